/*
 * Checks the key file and node ID against a fixed key, then the paths for creating, reloading,
 * damaged and missing files. The tests run SaveAs and the load functions on real files in a fresh
 * TempDir, so no file carries over from one test to the next. Where a file must stay as it was,
 * its bytes are compared as well as the returned values.
 */
#include "engine/p2p/key.h"

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/privval/testutil_test.h"
#include "framework/core/base64.h"

namespace engine::p2p {
namespace {

using engine::privval::testing::Mode;
using engine::privval::testing::Slurp;
using engine::privval::testing::Spit;
using engine::privval::testing::Join;
using engine::privval::testing::TempDir;

// The ed25519 key of seed 01 02 .. 20, its file and its node ID, computed
// with python3-cryptography and hashlib (sha256(pub)[:20].hex()).
constexpr char kFixedPrivB64[] =
    "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyB5tVYuj+ZU+UB4sRLoqYunkB+FOuaVvtfg45ELrQSWZA==";
constexpr char kFixedID[] = "65b60673d6ed884bf01c2c222d82ada0740f29ac";

// The decoded bytes are the whole private key, seed then public half, so nothing is generated and
// the ID can be compared with kFixedID.
std::shared_ptr<const engine::crypto::PrivKey> FixedKey() {
  auto raw = framework::core::Base64Decode(kFixedPrivB64);
  return std::make_shared<const engine::crypto::ed25519::PrivKey>(*raw);
}

TEST(NodeKey, FileBytesAndIDOfAFixedKey) {
  TempDir home;
  const auto path = Join(home, "node_key.json");
  NodeKey key{FixedKey()};
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means success here; a load
  // Result works the other way round.
  ASSERT_FALSE(key.SaveAs(path));
  // The whole file is compared, so even added whitespace or a renamed field fails the test.
  EXPECT_EQ(Slurp(path), std::string(R"({"priv_key":{"type":"olvenar/PrivKeyEd25519","value":")") + kFixedPrivB64 +
                             R"("}})");
  EXPECT_EQ(Mode(path), 0600);
  EXPECT_EQ(key.ID(), kFixedID);
  EXPECT_EQ(PubKeyToID(*key.PubKey()), kFixedID);

  auto loaded = LoadNodeKey(path);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_TRUE((*loaded)->PrivKey->Equals(*key.PrivKey));
  EXPECT_EQ((*loaded)->ID(), kFixedID);
}

TEST(NodeKey, LoadOrGenCreatesOnceThenLoads) {
  TempDir home;
  const auto path = Join(home, "node_key.json");
  auto first = LoadOrGenNodeKey(path);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(Mode(path), 0600);
  const auto id = (*first)->ID();
  ASSERT_EQ(id.size(), 40u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ((*first)->PrivKey->Type(), "ed25519");

  const auto bytes = Slurp(path);
  auto second = LoadOrGenNodeKey(path);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ((*second)->ID(), id);
  // Together with the equal ID, unchanged bytes show that the second call kept the first key.
  EXPECT_EQ(Slurp(path), bytes);
}

TEST(NodeKey, DamagedFileIsReportedAndKept) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // a part of the message
  };
  // Some texts fail in the codec, while {} and the null key decode and are then refused by
  // LoadNodeKey's own check.
  const Case cases[] = {
      {"empty", "", "cannot decode empty bytes"},
      {"not json", "node key", ""},
      {"no key", "{}", "holds no key"},
      {"null key", R"({"priv_key":null})", "holds no key"},
      {"short key", R"({"priv_key":{"type":"olvenar/PrivKeyEd25519","value":"AQID"}})", "invalid size"},
      {"unknown type", R"({"priv_key":{"type":"olvenar/PrivKeyNone","value":"AQID"}})", ""},
      // 64 bytes whose public half is zero: no public key to take.
      {"zero public half",
       R"({"priv_key":{"type":"olvenar/PrivKeyEd25519","value":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="}})",
       "concatenated pubkey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const auto path = Join(home, "node_key.json");
    Spit(path, c.text);
    // The file exists in every case, so LoadOrGenNodeKey must pass on LoadNodeKey's error instead
    // of generating a key.
    for (auto load : {&LoadNodeKey, &LoadOrGenNodeKey}) {
      auto key = load(path);
      ASSERT_FALSE(key);
      EXPECT_NE(key.error().Message().find(c.error), std::string::npos) << key.error().Message();
    }
    // Compared after both calls, so a replacement by either one would show.
    EXPECT_EQ(Slurp(path), c.text);
  }
}

TEST(NodeKey, MissingFileAndDirectory) {
  TempDir home;
  auto missing = LoadNodeKey(Join(home, "node_key.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + (Join(home, "node_key.json")) + ": No such file or directory");
  // Saving needs the directory to exist.
  auto nodir = LoadOrGenNodeKey(Join(home, "config/node_key.json"));
  ASSERT_FALSE(nodir);
  // The failed save must not have created the directory on the way.
  EXPECT_EQ(Mode(Join(home, "config")), -1);
}

}  // namespace
}  // namespace engine::p2p
