/*
 * Runs the loaders, savers and one signing call of the file validator against temporary homes and
 * an in-memory file system whose power can fail. Expected files are whole texts compared byte for
 * byte, so indentation, member order, hex case and the lack of a final newline all count. The
 * constants belong together: the signed record verifies only under the fixed key, so tests that
 * load it put the fixed key's file beside it. The typical course is to place or save files, load
 * them through a public loader, then check both the returned object and what is left on disk.
 */
#include "engine/privval/file.h"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/libs/os/fault_fs.h"
#include "engine/libs/os/fs.h"
#include "engine/libs/tempfile/testutil_test.h"
#include "engine/privval/testutil_test.h"
#include "framework/core/base64.h"
#include "framework/core/bytes.h"

namespace engine::privval {
namespace {

using testing::FixedKey;
using testing::Home;
using testing::Mode;
using testing::Slurp;
using testing::Spit;
using testing::Join;
using testing::TempDir;

// The files of the fixed key (testing::FixedKey), written by Python's
// json.dumps(indent=2) from python3-cryptography's key and hashlib's address.
constexpr char kFixedKeyFile[] = R"({
  "address": "65B60673D6ED884BF01C2C222D82ADA0740F29AC",
  "pub_key": {
    "type": "olvenar/PubKeyEd25519",
    "value": "ebVWLo/mVPlAeLES6KmLp5AfhTrmlb7X4OORC60ElmQ="
  },
  "priv_key": {
    "type": "olvenar/PrivKeyEd25519",
    "value": "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyB5tVYuj+ZU+UB4sRLoqYunkB+FOuaVvtfg45ELrQSWZA=="
  }
})";
// The height is a quoted decimal while round and step are bare numbers, as the engine's JSON
// writes 64-bit and smaller integers. There are no signature members because empty ones are left
// out.
constexpr char kEmptyStateFile[] = R"({
  "height": "0",
  "round": 0,
  "step": 0
})";
// A precommit of the fixed key at height 7, round 2 for a block, from
// testdata/file_pv_vectors.py.
constexpr char kSignedSigB64[] =
    "nEnHqRxTY3N9r8NhqKCwMuKW10GSmNqhxSo8ei6bfE0ro9v0SuOISn0jYW7GC50TPqjjQfrZ+u+MeFGYn3EODg==";
// The same bytes stand in kSignedStateFile and in the last entry of
// StatesAtTheEdgesOfTheRulesLoad. A change here has to be made in those places too, with a new
// signature in each, since loading verifies the signature over exactly these bytes.
constexpr char kSignedBytesHex[] =
    "75080211070000000000000019020000000000000022480A201111111111111111111111111111111111111111111111111111111111"
    "11111112240801122022222222222222222222222222222222222222222222222222222222222222222A090880E2CFAA0610F403320A"
    "746573742D636861696E";
// Serves as expected output of a save and as input to the loaders, so it must satisfy the load
// checks as well: height 7, round 2 and step 3 agree with the vote inside the sign bytes.
constexpr char kSignedStateFile[] = R"({
  "height": "7",
  "round": 2,
  "step": 3,
  "signature": "nEnHqRxTY3N9r8NhqKCwMuKW10GSmNqhxSo8ei6bfE0ro9v0SuOISn0jYW7GC50TPqjjQfrZ+u+MeFGYn3EODg==",
  "signbytes": "75080211070000000000000019020000000000000022480A20111111111111111111111111111111111111111111111111111111111111111112240801122022222222222222222222222222222222222222222222222222222222222222222A090880E2CFAA0610F403320A746573742D636861696E"
})";
// The same height, round and step recorded without a signature, as a
// validator whose state outlived its key keeps it.
constexpr char kUnsignedStateFile[] = R"({
  "height": "7",
  "round": 2,
  "step": 3
})";

// Sets the record in memory without SignVote, so nothing reaches the disk until the caller saves.
// `pv` must hold the fixed key if the saved record is to load again. Both decoded values are
// dereferenced unchecked, which relies on the constants being well formed.
void Sign(FilePV& pv) {
  pv.LastSignState.Height = 7;
  pv.LastSignState.Round = 2;
  pv.LastSignState.Step = kStepPrecommit;
  pv.LastSignState.Signature = *framework::core::Base64Decode(kSignedSigB64);
  pv.LastSignState.SignBytes = engine::libs::bytes::HexBytes(*framework::core::HexDecode(kSignedBytesHex));
}

TEST(FilePrivValidator, FilesOfAFixedKeyAndRoundTrip) {
  Home h;
  FilePV pv = NewFilePV(FixedKey(), h.key, h.state);
  EXPECT_EQ(Mode(h.key), -1) << "NewFilePV writes nothing";
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here asserts success. A
  // Result is the other way round: true means it holds a value.
  ASSERT_FALSE(pv.Save());
  EXPECT_EQ(Slurp(h.key), kFixedKeyFile);
  EXPECT_EQ(Slurp(h.state), kEmptyStateFile);
  EXPECT_EQ(Mode(h.key), 0600);
  EXPECT_EQ(Mode(h.state), 0600);
  EXPECT_EQ(pv.String(), "PrivValidator{65B60673D6ED884BF01C2C222D82ADA0740F29AC LH:0, LR:0, LS:0}");

  Sign(pv);
  // Saves the state alone; the key file is compared again below to show that it stays as it was.
  ASSERT_FALSE(pv.LastSignState.Save());
  EXPECT_EQ(Slurp(h.state), kSignedStateFile);
  EXPECT_EQ(Slurp(h.key), kFixedKeyFile);

  // Goes through the full record check, so this also shows that a record written by Save is
  // accepted by the loader's own rules.
  auto loaded = LoadFilePV(h.key, h.state);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_TRUE(loaded->Key.PrivKey->Equals(*pv.Key.PrivKey));
  EXPECT_TRUE(loaded->Key.PubKey->Equals(*pv.Key.PubKey));
  EXPECT_EQ(loaded->GetAddress(), pv.GetAddress());
  EXPECT_EQ(loaded->LastSignState.Height, 7);
  EXPECT_EQ(loaded->LastSignState.Round, 2);
  EXPECT_EQ(loaded->LastSignState.Step, kStepPrecommit);
  EXPECT_EQ(loaded->LastSignState.Signature, pv.LastSignState.Signature);
  EXPECT_EQ(loaded->LastSignState.SignBytes, pv.LastSignState.SignBytes);
  EXPECT_EQ(loaded->String(), "PrivValidator{65B60673D6ED884BF01C2C222D82ADA0740F29AC LH:7, LR:2, LS:3}");

  // The state path names no file, which LoadFilePV would report as an error. Success here shows
  // that the path is only bound for later saves and not read.
  auto empty = LoadFilePVEmptyState(h.key, Join(h.dir, "absent.json"));
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_EQ(empty->LastSignState.Height, 0);
  EXPECT_EQ(empty->LastSignState.filePath, Join(h.dir, "absent.json"));

  // Reset writes both files back to the state of a new validator.
  ASSERT_FALSE(loaded->Reset());
  // The object being reset was loaded with height 7, so the return to zeros and the loss of both
  // signature members come from Reset and not from a fresh validator.
  EXPECT_EQ(Slurp(h.state), kEmptyStateFile);
  EXPECT_EQ(Slurp(h.key), kFixedKeyFile);
}

TEST(FilePrivValidator, OtherKeyTypesRoundTrip) {
  Home h;
  // The key is random, so no fixed text can be expected; the round trip is judged by type and
  // equality. The type tag in the key file is what leads the loader to the right key class.
  auto key = std::make_shared<const engine::crypto::secp256k1::PrivKey>(engine::crypto::secp256k1::GenPrivKey());
  ASSERT_FALSE(NewFilePV(key, h.key, h.state).Save());
  auto loaded = LoadFilePV(h.key, h.state);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(loaded->Key.PrivKey->Type(), "secp256k1");
  EXPECT_TRUE(loaded->Key.PrivKey->Equals(*key));
}

TEST(FilePrivValidator, LoadOrGenCreatesBothThenLoads) {
  Home h;
  auto first = LoadOrGenFilePV(h.key, h.state);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Key.PrivKey->Type(), "ed25519");
  EXPECT_EQ(Mode(h.key), 0600);
  EXPECT_EQ(Slurp(h.state), kEmptyStateFile);
  auto vote = testing::MakeVote(engine::types::PrecommitType, 7, 2);
  // Signing at height 7, round 2 passes the check against the empty record at height 0 and stores
  // the new record before returning. The snapshots below therefore already contain this signature.
  ASSERT_FALSE(first->SignVote(testing::kChainID, vote));
  const auto key_bytes = Slurp(h.key);
  const auto state_bytes = Slurp(h.state);

  // Both files now exist, so this call must load them: the same key, the signed record, and
  // neither file changed by a byte.
  auto second = LoadOrGenFilePV(h.key, h.state);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_TRUE(second->Key.PrivKey->Equals(*first->Key.PrivKey));
  EXPECT_EQ(second->LastSignState.Height, 7);
  EXPECT_EQ(second->LastSignState.Signature, vote.signature());
  EXPECT_EQ(Slurp(h.key), key_bytes);
  EXPECT_EQ(Slurp(h.state), state_bytes);
}

TEST(FilePrivValidator, StoredAddressAndPubKeyAreNotTrusted) {
  Home h;
  std::string text = kFixedKeyFile;
  // Each replacement has the length of what it replaces and stays valid hex or base64, so the file
  // still decodes and only the stored values are wrong. The second text occurs only in the public
  // key's value, which leaves the private key intact.
  text.replace(text.find("65B606"), 6, "000000");
  text.replace(text.find("ebVWLo"), 6, "AAAAAA");
  Spit(h.key, text);
  Spit(h.state, kEmptyStateFile);
  auto pv = LoadFilePV(h.key, h.state);
  ASSERT_TRUE(pv) << pv.error().Message();
  EXPECT_EQ(pv->GetAddress().String(), "65B60673D6ED884BF01C2C222D82ADA0740F29AC");
  EXPECT_TRUE(pv->Key.PubKey->Equals(*FixedKey()->PubKey()));
}

TEST(FilePrivValidator, DamagedOrMissingFilesAreReportedAndKept) {
  enum Named { kKey, kState };
  struct Case {
    const char* name;
    const char* key;    // null: no file
    const char* state;  // null: no file
    std::string error;  // the message's start, the path of `named` following
    Named named;
    std::string cause;  // a part of the message
  };
  const std::string no_file = "No such file or directory";
  const std::string bad_key = "Error reading PrivValidator key from ";
  const std::string bad_state = "Error reading PrivValidator state from ";
  const Case cases[] = {
      {"missing state", kFixedKeyFile, nullptr, "open ", kState, no_file},
      {"empty key", "", kEmptyStateFile, bad_key, kKey, "cannot decode empty bytes"},
      {"key not json", "{", kEmptyStateFile, bad_key, kKey, ""},
      {"key without priv_key", R"({"address":"00"})", kEmptyStateFile, bad_key, kKey, "priv_key"},
      {"short priv_key", R"({"priv_key":{"type":"olvenar/PrivKeyEd25519","value":"AQID"}})", kEmptyStateFile,
       bad_key, kKey, "invalid size"},
      {"zero public half",
       R"({"priv_key":{"type":"olvenar/PrivKeyEd25519","value":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="}})",
       kEmptyStateFile, bad_key, kKey, "concatenated pubkey"},
      {"empty state", kFixedKeyFile, "", bad_state, kState, "cannot decode empty bytes"},
      {"height as number", kFixedKeyFile, R"({"height":7,"round":0,"step":0})", bad_state, kState, ""},
      {"step beyond int8", kFixedKeyFile, R"({"height":"1","round":0,"step":300})", bad_state, kState, ""},
      {"state a list", kFixedKeyFile, "[]", bad_state, kState, "object"},
      // Each of the rest decodes; only the record's own rules refuse it.
      {"state null", kFixedKeyFile, " null\n", bad_state, kState, ": the sign state is null, not an object"},
      {"no height", kFixedKeyFile, R"({"round":0,"step":0})", bad_state, kState, R"(: no "height" member)"},
      {"no round", kFixedKeyFile, R"({"height":"1","step":0})", bad_state, kState, R"(: no "round" member)"},
      {"no step", kFixedKeyFile, R"({"height":"1","round":0})", bad_state, kState, R"(: no "step" member)"},
      {"height null", kFixedKeyFile, R"({"height":null,"round":0,"step":0})", bad_state, kState,
       R"(: "height" is null)"},
      {"step null", kFixedKeyFile, R"({"height":"1","round":0,"step":null})", bad_state, kState,
       R"(: "step" is null)"},
      {"negative height", kFixedKeyFile, R"({"height":"-5","round":0,"step":0})", bad_state, kState,
       R"(: "height" -5 is negative)"},
      {"negative round", kFixedKeyFile, R"({"height":"1","round":-1,"step":0})", bad_state, kState,
       R"(: "round" -1 is negative)"},
      {"step 9", kFixedKeyFile, R"({"height":"1","round":0,"step":9})", bad_state, kState,
       R"(: "step" 9 is not a step code (0 to 3))"},
      {"step 4", kFixedKeyFile, R"({"height":"1","round":0,"step":4})", bad_state, kState,
       R"(: "step" 4 is not a step code (0 to 3))"},
      {"negative step", kFixedKeyFile, R"({"height":"1","round":0,"step":-1})", bad_state, kState,
       R"(: "step" -1 is not a step code (0 to 3))"},
      {"sign bytes alone", kFixedKeyFile, R"({"height":"7","round":2,"step":3,"signbytes":"0102AB"})", bad_state,
       kState, R"(: "signbytes" without "signature")"},
      {"signature alone", kFixedKeyFile, R"({"height":"7","round":2,"step":3,"signature":"3q2+7w=="})", bad_state,
       kState, R"(: "signature" without "signbytes")"},
  };
  // Each case supplies a key file, so LoadOrGenFilePV takes its loading path and must fail just as
  // LoadFilePV does.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    if (c.key) Spit(h.key, c.key);
    if (c.state) Spit(h.state, c.state);
    // Both loaders run on the same home, one after the other, so the second also meets whatever
    // the first left behind. LoadOrNewFilePV has another signature and could not stand in this
    // list.
    for (auto load : {&LoadFilePV, &LoadOrGenFilePV}) {
      auto pv = load(h.key, h.state);
      EXPECT_FALSE(pv);
      if (pv) continue;
      const auto msg = pv.error().Message();
      // rfind with position 0 can match only at the start, which makes this a prefix test: for
      // "missing state" the message must begin with "open " followed by the state path.
      EXPECT_EQ(msg.rfind(c.error + (c.named == kKey ? h.key : h.state), 0), 0u) << msg;
      // An empty cause is found at position 0 of any message, so cases that leave it empty check
      // only the prefix and not the decoder's wording.
      EXPECT_NE(msg.find(c.cause), std::string::npos) << msg;
    }
    // Nothing is replaced: a broken file is the operator's to look at.
    if (c.key) {
      EXPECT_EQ(Slurp(h.key), c.key);
    }
    if (c.state) {
      EXPECT_EQ(Slurp(h.state), c.state);
    }
    // For "missing state" both sides are true: a loader that finds a key without its state must
    // not create an empty one, which would forget what the key has signed.
    EXPECT_EQ(Mode(h.state) == -1, c.state == nullptr);
  }
}

TEST(FilePrivValidator, StatesAtTheEdgesOfTheRulesLoad) {
  // In turn: all zeros; the largest int64 height and int32 round with the last step code; empty
  // signature members, which count as absent even at step 1; and a signed record with its members
  // reordered and an unknown one added, which is ignored.
  const char* states[] = {
      R"({"height":"0","round":0,"step":0})",
      R"({"height":"9223372036854775807","round":2147483647,"step":3})",
      R"({"height":"1","round":0,"step":1,"signature":"","signbytes":""})",
      R"({"step":3,"round":2,"height":"7","signature":"nEnHqRxTY3N9r8NhqKCwMuKW10GSmNqhxSo8ei6bfE0ro9v0SuOISn0jYW7GC50TPqjjQfrZ+u+MeFGYn3EODg==","extra":null,"signbytes":"75080211070000000000000019020000000000000022480A20111111111111111111111111111111111111111111111111111111111111111112240801122022222222222222222222222222222222222222222222222222222222222222222A090880E2CFAA0610F403320A746573742D636861696E"})",
  };
  for (const char* state : states) {
    SCOPED_TRACE(state);
    Home h;
    Spit(h.key, kFixedKeyFile);
    Spit(h.state, state);
    auto pv = LoadFilePV(h.key, h.state);
    ASSERT_TRUE(pv) << pv.error().Message();
  }
}

// What a crash between a new validator's two writes leaves is the state
// alone; the loaders give it a key and keep its record as it is.
TEST(FilePrivValidator, AStateWithoutItsKeyGetsANewKey) {
  auto secp = std::make_shared<const engine::crypto::secp256k1::PrivKey>(engine::crypto::secp256k1::GenPrivKey());
  // std::function gives both loaders one call shape. The lambda captures `secp` by reference, so
  // that pointer has to outlive the array, as it does here.
  const std::pair<std::string, std::function<Result<FilePV>(const std::string&, const std::string&)>> loaders[] = {
      {"ed25519", &LoadOrGenFilePV},
      {"secp256k1", [&](const std::string& k, const std::string& s) { return LoadOrNewFilePV(secp, k, s); }},
  };
  for (const auto& [type, load] : loaders) {
    SCOPED_TRACE(type);
    Home h;
    // The record has no signature, which is why a new key may adopt it. The step must survive all
    // the same, so that the new key cannot sign at or before height 7, round 2, step 3.
    Spit(h.state, kUnsignedStateFile);
    auto pv = load(h.key, h.state);
    ASSERT_TRUE(pv) << pv.error().Message();
    EXPECT_EQ(pv->Key.PrivKey->Type(), type);
    EXPECT_EQ(pv->LastSignState.Height, 7);
    EXPECT_EQ(pv->LastSignState.Step, kStepPrecommit);
    // Byte equality shows that only the key file was written; even a rewrite that changed the
    // layout would fail here.
    EXPECT_EQ(Slurp(h.state), kUnsignedStateFile);
    EXPECT_EQ(Mode(h.key), 0600);
    auto again = LoadFilePV(h.key, h.state);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_TRUE(again->Key.PrivKey->Equals(*pv->Key.PrivKey));
    EXPECT_EQ(again->LastSignState.Height, 7);
  }
  // A damaged state is not made whole by a new key, nor is another key's
  // signature taken for the new key's.
  for (const char* state : {"null", kSignedStateFile}) {
    // "null" fails the rule that the record is an object. The signed record is well formed, but
    // its signature was made by the fixed key and cannot verify under a fresh one.
    SCOPED_TRACE(state);
    Home h;
    Spit(h.state, state);
    auto pv = LoadOrGenFilePV(h.key, h.state);
    ASSERT_FALSE(pv);
    EXPECT_EQ(pv.error().Message().rfind("Error reading PrivValidator state from " + h.state + ": ", 0), 0u);
    // The state is checked before the new key is written, so a refusal leaves no key file behind
    // that a later start would load.
    EXPECT_EQ(Mode(h.key), -1);
  }
}

// A key that cannot be written leaves what a crash there would: the state
// alone, which the next LoadOrGenFilePV completes. Over an existing key the
// new key goes first, so the old key never meets a reset state.
TEST(FilePrivValidator, ANewValidatorWritesItsStateFirst) {
  // ErrorOf reduces the loader's Result to its Error so that both writers share a type. The second
  // reaches the same order of writes through Save, which turns to SaveNew when there is no key
  // file.
  const std::function<Error(const std::string&, const std::string&)> writers[] = {
      [](const std::string& k, const std::string& s) { return framework::errors::ErrorOf(LoadOrGenFilePV(k, s)); },
      [](const std::string& k, const std::string& s) { return NewFilePV(FixedKey(), k, s).Save(); },
  };
  for (const auto& write : writers) {
    Home h;
    // The "config" directory does not exist yet, so the key's write fails while the state,
    // directly in the home, can be written. This imitates a stop between the two writes.
    const auto key = Join(h.dir, "config/priv_validator_key.json");
    EXPECT_NE(write(key, h.state).Message().find("No such file or directory"), std::string::npos);
    EXPECT_EQ(Mode(key), -1);
    EXPECT_EQ(Slurp(h.state), kEmptyStateFile);
    ASSERT_TRUE(std::filesystem::create_directory(Join(h.dir, "config")));
    // With the directory in place, the state left by the failed attempt is completed with a fresh
    // key, whichever writer made it.
    auto pv = LoadOrGenFilePV(key, h.state);
    ASSERT_TRUE(pv) << pv.error().Message();
    EXPECT_EQ(Mode(key), 0600);
  }

  Home h;
  ASSERT_FALSE(GenFilePV(h.key, h.state).Save());
  const auto state = Join(h.dir, "data/priv_validator_state.json");
  // Here the failing side is swapped: the state's directory is missing and a random key already
  // exists. Finding the fixed key's file afterwards proves that the key was replaced before the
  // state write failed.
  EXPECT_NE(NewFilePV(FixedKey(), h.key, state).Save().Message().find("No such file or directory"),
            std::string::npos);
  EXPECT_EQ(Slurp(h.key), kFixedKeyFile);
}

// A power loss at any call of a new validator's save leaves neither file,
// the state alone or both, never the key alone; a save that returned has
// both on disk. The state's directories were made just before and never
// synced, as init leaves them.
TEST(FilePrivValidator, ANewValidatorCutByPowerLossNeverLeavesItsKeyAlone) {
  using engine::libs::os::FaultFileSystem;
  struct Layout {
    const char* name;
    std::string key, state;
    std::vector<std::string> new_dirs;  // made in this order, unsynced
  };
  // In both layouts the nearest directory shared by key and state is /home. "deeper" puts two
  // unsynced directories between it and the state file, so syncing only the file's own directory
  // would not be enough.
  const Layout layouts[] = {
      {"beside", "/home/config/priv_validator_key.json", "/home/data/priv_validator_state.json", {"/home/data"}},
      {"deeper", "/home/config/priv_validator_key.json", "/home/data/pv/priv_validator_state.json",
       {"/home/data", "/home/data/pv"}},
  };
  for (const auto& l : layouts) {
    for (auto crash : {FaultFileSystem::Crash::kPowerLoss, FaultFileSystem::Crash::kPowerLossTorn}) {
      SCOPED_TRACE(l.name + std::string(crash == FaultFileSystem::Crash::kPowerLoss ? " power loss" : " torn"));
      bool saw_state_alone = false;
      // Moves the power cut one writing call later each round, on a new file system, until a save
      // completes within its allowance. With ops 0 the first writing call already fails; the loop
      // has no upper bound of its own and ends at the first uncut save.
      for (int64_t ops = 0;; ++ops) {
        FaultFileSystem fs;
        for (const char* dir : {"/home", "/home/config"}) {
          ASSERT_EQ(fs.Mkdir(dir, 0755), 0);
          // Syncing the parent makes the new directory's entry durable. The key's directory must
          // survive the cut, so that a lost key or state is due to the save and not to this setup.
          ASSERT_FALSE(engine::libs::os::SyncDir(fs, engine::libs::os::DirName(dir)));
        }
        for (const auto& dir : l.new_dirs) ASSERT_EQ(fs.Mkdir(dir, 0755), 0);
        engine::libs::tempfile::testing::FaultLayer layer(fs);
        // Armed only after the directories are made, so the count covers the calls of SaveNew
        // alone.
        fs.FailAfter(ops);
        Error err = NewFilePV(FixedKey(), l.key, l.state).SaveNew(&layer);
        // Taken before Restart, so that it tells whether the cut struck during the save.
        const bool finished = !fs.IsOff();
        fs.Restart(crash);
        const auto key = fs.Contents(l.key);
        const auto state = fs.Contents(l.state);
        if (key) {
          EXPECT_EQ(*key, kFixedKeyFile);
          EXPECT_TRUE(state.has_value()) << "the key alone after " << ops << " writing calls";
        }
        if (state) {
          // Even a torn power loss may not leave part of a record under the final name: the file
          // is either absent or whole.
          EXPECT_EQ(*state, kEmptyStateFile);
        }
        if (state && !key) saw_state_alone = true;
        if (finished) {
          EXPECT_FALSE(err) << err.Message();
          EXPECT_TRUE(key && state) << "a returned save lost a file";
          break;
        }
      }
      // Guards against an empty proof: at least one cut must have fallen between the two writes,
      // or the loop never met the case the order of writes is meant for.
      EXPECT_TRUE(saw_state_alone);
    }
  }
}

TEST(FilePrivValidator, SaveWithoutPathIsRefused) {
  FilePV pv = NewFilePV(FixedKey(), "", "");
  EXPECT_EQ(pv.Key.Save().Message(), "cannot save PrivValidator key: filePath not set");
  EXPECT_EQ(pv.LastSignState.Save().Message(), "cannot save FilePVLastSignState: filePath not set");
  // With both paths empty, the key's error is the one reported, not the state's.
  EXPECT_EQ(pv.Save().Message(), "cannot save PrivValidator key: filePath not set");
}

// The state file is replaced, never rewritten in place: a reader holding the
// old file (here a second link to it) still sees the whole old record, and
// no temporary file is left beside it.
TEST(FilePrivValidator, StateFileIsReplacedInOneStep) {
  Home h;
  FilePV pv = NewFilePV(FixedKey(), h.key, h.state);
  ASSERT_FALSE(pv.Save());
  const auto old_link = Join(h.dir, "old_state.json");
  // A hard link names the same file, not the path. A rename over the state path leaves the linked
  // file alone, whereas writing in place would change what both names show.
  ASSERT_EQ(::link(h.state.c_str(), old_link.c_str()), 0);
  Sign(pv);
  ASSERT_FALSE(pv.LastSignState.Save());
  EXPECT_EQ(Slurp(h.state), kSignedStateFile);
  EXPECT_EQ(Slurp(old_link), kEmptyStateFile);
  EXPECT_EQ(Mode(h.state), 0600);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(h.dir.path())) ++files;
  // A temporary file left in the directory would make this 4.
  EXPECT_EQ(files, 3u);  // key, state, old link
}

}  // namespace
}  // namespace engine::privval
