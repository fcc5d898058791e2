#include "engine/privval/file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/privval/testutil_test.h"
#include "framework/core/base64.h"

namespace engine::privval {
namespace {

using testing::Mode;
using testing::Slurp;
using testing::Spit;
using testing::Join;
using testing::TempDir;

// The ed25519 key of seed 01 02 .. 20 and its files, written by Python's
// json.dumps(indent=2) from python3-cryptography's key and hashlib's address.
constexpr char kFixedPrivB64[] =
    "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyB5tVYuj+ZU+UB4sRLoqYunkB+FOuaVvtfg45ELrQSWZA==";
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
constexpr char kEmptyStateFile[] = R"({
  "height": "0",
  "round": 0,
  "step": 0
})";
// Height 7, round 2, step 3, signature de ad be ef, sign bytes 01 02 ab.
constexpr char kSignedStateFile[] = R"({
  "height": "7",
  "round": 2,
  "step": 3,
  "signature": "3q2+7w==",
  "signbytes": "0102AB"
})";

engine::crypto::PrivKeyPtr FixedKey() {
  return std::make_shared<const engine::crypto::ed25519::PrivKey>(*framework::core::Base64Decode(kFixedPrivB64));
}

struct Home {
  TempDir dir;
  std::string key = Join(dir, "priv_validator_key.json");
  std::string state = Join(dir, "priv_validator_state.json");
};

void Sign(FilePV& pv) {
  pv.LastSignState.Height = 7;
  pv.LastSignState.Round = 2;
  pv.LastSignState.Step = kStepPrecommit;
  pv.LastSignState.Signature = "\xde\xad\xbe\xef";
  pv.LastSignState.SignBytes = engine::libs::bytes::HexBytes("\x01\x02\xab");
}

TEST(FilePrivValidator, FilesOfAFixedKeyAndRoundTrip) {
  Home h;
  FilePV pv = NewFilePV(FixedKey(), h.key, h.state);
  EXPECT_EQ(Mode(h.key), -1) << "NewFilePV writes nothing";
  ASSERT_FALSE(pv.Save());
  EXPECT_EQ(Slurp(h.key), kFixedKeyFile);
  EXPECT_EQ(Slurp(h.state), kEmptyStateFile);
  EXPECT_EQ(Mode(h.key), 0600);
  EXPECT_EQ(Mode(h.state), 0600);
  EXPECT_EQ(pv.String(), "PrivValidator{65B60673D6ED884BF01C2C222D82ADA0740F29AC LH:0, LR:0, LS:0}");

  Sign(pv);
  ASSERT_FALSE(pv.LastSignState.Save());
  EXPECT_EQ(Slurp(h.state), kSignedStateFile);
  EXPECT_EQ(Slurp(h.key), kFixedKeyFile);

  auto loaded = LoadFilePV(h.key, h.state);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_TRUE(loaded->Key.PrivKey->Equals(*pv.Key.PrivKey));
  EXPECT_TRUE(loaded->GetPubKey()->Equals(*pv.GetPubKey()));
  EXPECT_EQ(loaded->GetAddress(), pv.GetAddress());
  EXPECT_EQ(loaded->LastSignState.Height, 7);
  EXPECT_EQ(loaded->LastSignState.Round, 2);
  EXPECT_EQ(loaded->LastSignState.Step, kStepPrecommit);
  EXPECT_EQ(loaded->LastSignState.Signature, "\xde\xad\xbe\xef");
  EXPECT_EQ(loaded->LastSignState.SignBytes, engine::libs::bytes::HexBytes("\x01\x02\xab"));
  EXPECT_EQ(loaded->String(), "PrivValidator{65B60673D6ED884BF01C2C222D82ADA0740F29AC LH:7, LR:2, LS:3}");

  auto empty = LoadFilePVEmptyState(h.key, Join(h.dir, "absent.json"));
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_EQ(empty->LastSignState.Height, 0);
  EXPECT_EQ(empty->LastSignState.filePath, Join(h.dir, "absent.json"));

  // Reset writes both files back to the state of a new validator.
  ASSERT_FALSE(loaded->Reset());
  EXPECT_EQ(Slurp(h.state), kEmptyStateFile);
  EXPECT_EQ(Slurp(h.key), kFixedKeyFile);
}

TEST(FilePrivValidator, OtherKeyTypesRoundTrip) {
  Home h;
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
  Sign(*first);
  ASSERT_FALSE(first->LastSignState.Save());
  const auto key_bytes = Slurp(h.key);

  auto second = LoadOrGenFilePV(h.key, h.state);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_TRUE(second->Key.PrivKey->Equals(*first->Key.PrivKey));
  EXPECT_EQ(second->LastSignState.Height, 7);
  EXPECT_EQ(Slurp(h.key), key_bytes);
  EXPECT_EQ(Slurp(h.state), kSignedStateFile);
}

TEST(FilePrivValidator, StoredAddressAndPubKeyAreNotTrusted) {
  Home h;
  std::string text = kFixedKeyFile;
  text.replace(text.find("65B606"), 6, "000000");
  text.replace(text.find("ebVWLo"), 6, "AAAAAA");
  Spit(h.key, text);
  Spit(h.state, kEmptyStateFile);
  auto pv = LoadFilePV(h.key, h.state);
  ASSERT_TRUE(pv) << pv.error().Message();
  EXPECT_EQ(pv->GetAddress().String(), "65B60673D6ED884BF01C2C222D82ADA0740F29AC");
  EXPECT_TRUE(pv->GetPubKey()->Equals(*FixedKey()->PubKey()));
}

TEST(FilePrivValidator, DamagedOrMissingFilesAreReportedAndKept) {
  struct Case {
    const char* name;
    const char* key;    // null: no file
    const char* state;  // null: no file
    std::string error;  // the message's start, the path following
    std::string cause;  // a part of the message
  };
  const std::string no_file = "No such file or directory";
  const Case cases[] = {
      {"missing state", kFixedKeyFile, nullptr, "open ", no_file},
      {"empty key", "", kEmptyStateFile, "Error reading PrivValidator key from ", "cannot decode empty bytes"},
      {"key not json", "{", kEmptyStateFile, "Error reading PrivValidator key from ", ""},
      {"key without priv_key", R"({"address":"00"})", kEmptyStateFile, "Error reading PrivValidator key from ",
       "priv_key"},
      {"short priv_key", R"({"priv_key":{"type":"olvenar/PrivKeyEd25519","value":"AQID"}})", kEmptyStateFile,
       "Error reading PrivValidator key from ", "invalid size"},
      {"zero public half",
       R"({"priv_key":{"type":"olvenar/PrivKeyEd25519","value":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="}})",
       kEmptyStateFile, "Error reading PrivValidator key from ", "concatenated pubkey"},
      {"empty state", kFixedKeyFile, "", "Error reading PrivValidator state from ", "cannot decode empty bytes"},
      {"height as number", kFixedKeyFile, R"({"height":7,"round":0,"step":0})",
       "Error reading PrivValidator state from ", ""},
      {"step out of range", kFixedKeyFile, R"({"height":"1","round":0,"step":300})",
       "Error reading PrivValidator state from ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    if (c.key) Spit(h.key, c.key);
    if (c.state) Spit(h.state, c.state);
    for (auto load : {&LoadFilePV, &LoadOrGenFilePV}) {
      auto pv = load(h.key, h.state);
      ASSERT_FALSE(pv);
      const auto msg = pv.error().Message();
      EXPECT_EQ(msg.rfind(c.error, 0), 0u) << msg;
      EXPECT_NE(msg.find(c.cause), std::string::npos) << msg;
    }
    // Nothing is replaced: a broken file is the operator's to look at.
    if (c.key) {
      EXPECT_EQ(Slurp(h.key), c.key);
    }
    if (c.state) {
      EXPECT_EQ(Slurp(h.state), c.state);
    }
    EXPECT_EQ(Mode(h.state) == -1, c.state == nullptr);
  }
}

TEST(FilePrivValidator, SaveWithoutPathIsRefused) {
  FilePV pv = NewFilePV(FixedKey(), "", "");
  EXPECT_EQ(pv.Key.Save().Message(), "cannot save PrivValidator key: filePath not set");
  EXPECT_EQ(pv.LastSignState.Save().Message(), "cannot save FilePVLastSignState: filePath not set");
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
  ASSERT_EQ(::link(h.state.c_str(), old_link.c_str()), 0);
  Sign(pv);
  ASSERT_FALSE(pv.LastSignState.Save());
  EXPECT_EQ(Slurp(h.state), kSignedStateFile);
  EXPECT_EQ(Slurp(old_link), kEmptyStateFile);
  EXPECT_EQ(Mode(h.state), 0600);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(h.dir.path())) ++files;
  EXPECT_EQ(files, 3u);  // key, state, old link
}

}  // namespace
}  // namespace engine::privval
