#include "framework/x/genutil/validator_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/p2p/key.h"
#include "engine/privval/file.h"
#include "engine/privval/testutil_test.h"
#include "framework/core/bytes.h"

namespace framework::x::genutil {
namespace {

using engine::privval::testing::Join;
using engine::privval::testing::Mode;
using engine::privval::testing::Slurp;
using engine::privval::testing::TempDir;

// A published BIP-39 test mnemonic (the Trezor vectors' all-zero entropy),
// as typed with stray white space around it.
constexpr char kTypedLine[] =
    "  abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about \n";
constexpr char kMnemonic[] =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// python3-cryptography: k = Ed25519PrivateKey.from_private_bytes(sha256(text.strip())),
// the public key raw, and base64 of seed + public key as the key file holds it.
constexpr char kRecoveredPubHex[] = "93a5f261984931e0df5c7434b16d468efb1953098d3cad4fa1506b9e052e7fc7";
constexpr char kRecoveredPrivB64[] =
    "xVfuyHjf2FK6P4gIfE81DwnFVTerXlScPNFDIOw87ziTpfJhmEkx4N9cdDSxbUaO+xlTCY08rU+hUGueBS5/xw==";
// hashlib: (int(sha256(sha256(text))) mod (N-1)) + 1, N the secp256k1 order.
constexpr char kRecoveredSecpHex[] = "a0ad2ab3b5964ed3fe03a45f842f41f140fc16a94871a347031fecdeb28cfe21";

struct Home {
  TempDir dir;
  engine::config::Config cfg;
  Home() {
    cfg = engine::config::DefaultConfig();
    cfg.SetRoot(dir.path());
    ::mkdir(Join(dir, "config").c_str(), 0755);  // the root pre-run's config.toml lives there
  }
  std::string NodeKey() const { return cfg.Base.NodeKeyFile(); }
  std::string Key() const { return cfg.Base.PrivValidatorKeyFile(); }
  std::string State() const { return cfg.Base.PrivValidatorStateFile(); }
};

std::string Hex(std::string_view b) { return framework::core::HexLower(b); }

TEST(ValidatorFiles, RecoverGivesTheSeededKeyOnEveryHome) {
  auto text = PrepareRecoverMnemonic(kTypedLine);
  ASSERT_TRUE(text) << text.error().Message();
  ASSERT_EQ(*text, kMnemonic);

  Home a, b;
  // The second home already has a random validator that has signed: the
  // mnemonic replaces its key and starts the sign state afresh.
  ::mkdir(Join(b.dir, "data").c_str(), 0755);
  auto old = engine::privval::LoadOrGenFilePV(b.Key(), b.State());
  ASSERT_TRUE(old) << old.error().Message();
  const auto old_key = Slurp(b.Key());
  old->LastSignState.Height = 9;
  ASSERT_FALSE(old->LastSignState.Save());

  std::string node_ids[2];
  int i = 0;
  for (auto [home, key_type] : {std::pair{&a, "ed25519"}, std::pair{&b, ""}}) {
    // b's other key is replaced only when asked to.
    auto files = InitializeNodeValidatorFilesFromMnemonicWithKeyType(home->cfg, *text, key_type, home == &b);
    ASSERT_TRUE(files) << files.error().Message();
    EXPECT_EQ(files->PubKey->Type(), "ed25519");
    EXPECT_EQ(Hex(files->PubKey->Bytes()), kRecoveredPubHex);
    EXPECT_NE(Slurp(home->Key()).find(kRecoveredPrivB64), std::string::npos);
    auto pv = engine::privval::LoadFilePV(home->Key(), home->State());
    ASSERT_TRUE(pv) << pv.error().Message();
    EXPECT_EQ(pv->LastSignState.Height, 0);
    auto node_key = engine::p2p::LoadNodeKey(home->NodeKey());
    ASSERT_TRUE(node_key);
    EXPECT_EQ(files->NodeID, (*node_key)->ID());
    node_ids[i++] = files->NodeID;
  }
  EXPECT_NE(Slurp(b.Key()), old_key);
  // Node keys stay each home's own.
  EXPECT_NE(node_ids[0], node_ids[1]);
}

// Another published BIP-39 test mnemonic (the Trezor vectors' 0x7f entropy).
constexpr char kOtherMnemonic[] = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// A recovery run again on a live home: the key that signed up to height 9
// keeps its sign state, so the signer still refuses height 9; another key
// changes nothing unless the files are to be overwritten.
TEST(RecoverSignState, RecoveringAgainKeepsWhatTheKeySigned) {
  struct Case {
    std::string name;
    const char* mnemonic;
    bool overwrite;
    std::string error;     // empty: success
    int64_t stateHeight;   // of the state file afterwards
  };
  const Case cases[] = {
      {"same key", kMnemonic, false, "", 9},
      {"same key, overwrite", kMnemonic, true, "", 9},
      {"another key", kOtherMnemonic, false, "holds another key; use --overwrite to replace it and its sign state", 9},
      {"another key, overwrite", kOtherMnemonic, true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    ::mkdir(Join(h.dir, "data").c_str(), 0755);
    ASSERT_TRUE(InitializeNodeValidatorFilesFromMnemonicWithKeyType(h.cfg, kMnemonic, "ed25519"));
    auto signer = engine::privval::LoadFilePV(h.Key(), h.State());
    ASSERT_TRUE(signer) << signer.error().Message();
    auto signed9 = engine::privval::testing::MakeVote(engine::types::PrecommitType, 9, 0);
    ASSERT_FALSE(signer->SignVote(engine::privval::testing::kChainID, signed9));
    const auto key = Slurp(h.Key());
    const auto state = Slurp(h.State());

    auto files = InitializeNodeValidatorFilesFromMnemonicWithKeyType(h.cfg, c.mnemonic, "ed25519", c.overwrite);
    if (!c.error.empty()) {
      ASSERT_FALSE(files);
      EXPECT_EQ(files.error().Message(), "validator key file " + h.Key() + " " + c.error);
      EXPECT_EQ(Slurp(h.Key()), key);
      EXPECT_EQ(Slurp(h.State()), state);
    } else {
      ASSERT_TRUE(files) << files.error().Message();
    }
    auto after = engine::privval::LoadFilePV(h.Key(), h.State());
    ASSERT_TRUE(after) << after.error().Message();
    EXPECT_EQ(after->LastSignState.Height, c.stateHeight);
    if (c.stateHeight == 9) {
      // The same height for another block: a double sign, refused.
      auto again = engine::privval::testing::MakeVote(engine::types::PrecommitType, 9, 0);
      engine::privval::testing::SetBlock(again.mutable_block_id(), 0x22);
      EXPECT_TRUE(after->SignVote(engine::privval::testing::kChainID, again));
    }
  }
}

TEST(ValidatorFiles, InvalidMnemonicIsRefusedBeforeAnyFile) {
  const char* bad[] = {
      "",
      " \t\n",
      "abandon abandon abandon",
      // twelve valid words, wrong checksum
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abou",
      "Abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    auto text = PrepareRecoverMnemonic(line);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().Message(), "invalid mnemonic");
    if (*line == '\0' || std::string_view(line).find_first_not_of(" \t\n") == std::string_view::npos) continue;
    for (const char* key_type : {"ed25519", "secp256k1"}) {
      Home h;
      auto files = InitializeNodeValidatorFilesFromMnemonicWithKeyType(h.cfg, line, key_type);
      ASSERT_FALSE(files);
      EXPECT_EQ(files.error().Message(), "invalid mnemonic");
      EXPECT_EQ(Mode(h.NodeKey()), -1);
      EXPECT_EQ(Mode(h.Key()), -1);
    }
  }
}

TEST(ValidatorFiles, KeyTypeTable) {
  struct Case {
    std::string type;
    std::string mnemonic;
    std::string error;   // empty: a key of `type`
    std::string priv;    // hex of the key when fixed
  };
  const Case cases[] = {
      {"secp256k1", kMnemonic, "", kRecoveredSecpHex},
      {"secp256k1eth", kMnemonic, "", kRecoveredSecpHex},
      {"secp256k1", "", "", ""},
      {"secp256k1eth", "", "", ""},
      {"ml_dsa_65", kMnemonic, "", ""},
      {"ml_dsa_65", "", "", ""},
      {"bls12_381", "", "bls12_381 GenPrivKey: bls12_381 is disabled", ""},
      {"bls12_381", kMnemonic, "bls12_381 GenPrivKeyFromSecret: bls12_381 is disabled", ""},
      {"Ed25519", "", R"(unsupported validator consensus key type "Ed25519")", ""},
      {"sr25519", kMnemonic, R"(unsupported validator consensus key type "sr25519")", ""},
      {"ed25519", "", R"(unsupported validator consensus key type "ed25519")", ""},  // the callers' own path
      {"a\"b\n", "", R"(unsupported validator consensus key type "a\"b\n")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " / " + c.mnemonic);
    auto key = generateValidatorPrivKey(c.type, c.mnemonic);
    if (!c.error.empty()) {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(key) << key.error().Message();
    EXPECT_EQ((*key)->Type(), c.type);
    if (!c.priv.empty()) {
      EXPECT_EQ(Hex((*key)->Bytes()), c.priv);
    }
    // Seeded keys repeat; random ones do not.
    auto again = generateValidatorPrivKey(c.type, c.mnemonic);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->Equals(**key), !c.mnemonic.empty());
  }
}

TEST(ValidatorFiles, Bls12381FailsAfterTheNodeKey) {
  for (const char* mnemonic : {"", kMnemonic}) {
    SCOPED_TRACE(mnemonic);
    Home h;
    auto files = InitializeNodeValidatorFilesFromMnemonicWithKeyType(h.cfg, mnemonic, "bls12_381");
    ASSERT_FALSE(files);
    EXPECT_NE(files.error().Message().find("bls12_381 is disabled"), std::string::npos);
    EXPECT_EQ(Mode(h.NodeKey()), 0600);
    EXPECT_EQ(Mode(h.Key()), -1);
    EXPECT_EQ(Mode(h.State()), -1);
  }
}

TEST(ValidatorFiles, ExistingFilesAreLoadedNotOverwritten) {
  for (const char* key_type : {"ed25519", "secp256k1", "secp256k1eth", "ml_dsa_65"}) {
    SCOPED_TRACE(key_type);
    Home h;
    auto first = InitializeNodeValidatorFilesFromMnemonicWithKeyType(h.cfg, "", key_type);
    ASSERT_TRUE(first) << first.error().Message();
    EXPECT_EQ(first->PubKey->Type(), key_type);
    for (const auto& f : {h.NodeKey(), h.Key(), h.State()}) EXPECT_EQ(Mode(f), 0600) << f;
    const std::string bytes[] = {Slurp(h.NodeKey()), Slurp(h.Key()), Slurp(h.State())};

    auto second = InitializeNodeValidatorFilesFromMnemonicWithKeyType(h.cfg, "", key_type);
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_EQ(second->NodeID, first->NodeID);
    EXPECT_TRUE(second->PubKey->Equals(*first->PubKey));
    EXPECT_EQ(Slurp(h.NodeKey()), bytes[0]);
    EXPECT_EQ(Slurp(h.Key()), bytes[1]);
    EXPECT_EQ(Slurp(h.State()), bytes[2]);
  }
}

TEST(ValidatorFiles, KeyOfAnotherTypeIsNotReplacedWithoutMnemonic) {
  Home h;
  ASSERT_TRUE(InitializeNodeValidatorFilesFromMnemonic(h.cfg, ""));
  const auto key_bytes = Slurp(h.Key());
  auto files = InitializeNodeValidatorFilesFromMnemonicWithKeyType(h.cfg, "", "secp256k1");
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().Message(), "validator key file " + h.Key() + " holds a ed25519 key, not secp256k1");
  EXPECT_EQ(Slurp(h.Key()), key_bytes);

  // A mnemonic asks for the replacement, and replaces only when told to
  // overwrite.
  EXPECT_FALSE(InitializeNodeValidatorFilesFromMnemonicWithKeyType(h.cfg, kMnemonic, "secp256k1"));
  EXPECT_EQ(Slurp(h.Key()), key_bytes);
  auto recovered = InitializeNodeValidatorFilesFromMnemonicWithKeyType(h.cfg, kMnemonic, "secp256k1", true);
  ASSERT_TRUE(recovered) << recovered.error().Message();
  EXPECT_EQ(recovered->PubKey->Type(), "secp256k1");
}

// An init cut off between the two validator files leaves the state alone
// (it is written first): the next init makes the key and keeps the state.
// A key alone, or a state that is not one, is refused and left as it is.
TEST(ValidatorFiles, AHomeCutBetweenTheValidatorFiles) {
  constexpr char kSignedState[] = R"({"height":"9","round":1,"step":2})";
  for (const char* key_type : {"ed25519", "secp256k1"}) {
    SCOPED_TRACE(key_type);
    Home h;
    ::mkdir(Join(h.dir, "data").c_str(), 0755);
    engine::privval::testing::Spit(h.State(), kSignedState);
    auto files = InitializeNodeValidatorFilesFromMnemonicWithKeyType(h.cfg, "", key_type);
    ASSERT_TRUE(files) << files.error().Message();
    EXPECT_EQ(files->PubKey->Type(), key_type);
    EXPECT_EQ(Slurp(h.State()), kSignedState);
    auto pv = engine::privval::LoadFilePV(h.Key(), h.State());
    ASSERT_TRUE(pv) << pv.error().Message();
    EXPECT_EQ(pv->LastSignState.Height, 9);
    EXPECT_TRUE(files->PubKey->Bytes() == pv->Key.PubKey->Bytes());

    const std::pair<const char*, std::string> refused[] = {
        {nullptr, "open " + h.State() + ": No such file or directory"},
        {"null", "Error reading PrivValidator state from " + h.State() + ": the sign state is null, not an object"},
    };
    const auto key = Slurp(h.Key());
    for (const auto& [state, error] : refused) {
      if (state) {
        engine::privval::testing::Spit(h.State(), state);
      } else {
        ::unlink(h.State().c_str());
      }
      auto again = InitializeNodeValidatorFilesFromMnemonicWithKeyType(h.cfg, "", key_type);
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().Message(), error);
      EXPECT_EQ(Slurp(h.Key()), key);
      EXPECT_EQ(Mode(h.State()) == -1, state == nullptr);
    }
  }
}

TEST(ValidatorFiles, DirectoryThatCannotBeMade) {
  Home h;
  // A plain file where the state's directory should be.
  engine::privval::testing::Spit(Join(h.dir, "blocker"), "");
  h.cfg.Base.PrivValidatorState = "blocker/priv_validator_state.json";
  for (const char* key_type : {"ed25519", "secp256k1"}) {
    auto files = InitializeNodeValidatorFilesFromMnemonicWithKeyType(h.cfg, "", key_type);
    ASSERT_FALSE(files);
    const auto prefix = "could not create directory \"" + Join(h.dir, "blocker") + "\": ";
    EXPECT_EQ(files.error().Message().rfind(prefix, 0), 0u) << files.error().Message();
    EXPECT_EQ(Mode(h.Key()), -1);
  }
}

}  // namespace
}  // namespace framework::x::genutil
