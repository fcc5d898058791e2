/*
 * Checks that node keys lead to the expected libp2p peer IDs, that unsupported keys and malformed
 * ID texts give exact errors, and that base58 and the hashing of long keys keep their edge cases.
 * Fixed keys and IDs from the shared test helper serve as known answers, and OtherKey supplies a
 * key type that must be refused.
 */
#include "engine/lp2p/host/peer_id.h"

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/lp2p/base58.h"
#include "engine/lp2p/host/hex_test.h"

namespace engine::lp2p::host {
namespace {

using testing::Unhex;

// A node key of a type libp2p has no form for.
class OtherKey final : public engine::crypto::PrivKey {
 public:
  framework::core::Bytes Bytes() const override { return "k"; }
  bool Equals(const engine::crypto::PrivKey&) const override { return false; }
  std::shared_ptr<const engine::crypto::PubKey> PubKey() const override { return nullptr; }
  framework::errors::Result<framework::core::Bytes> Sign(framework::core::BytesView) const override { return ""; }
  // This text must reappear, quoted, in the expected errors.
  std::string Type() const override { return "sr25519"; }
};

TEST(Lp2pHost, PeerIDOfFixedKeys) {
  auto ed = engine::crypto::ed25519::PrivKeyFromBytes(Unhex(testing::kEdSeedAndPub));
  ASSERT_TRUE(ed) << ed.error().Message();
  auto edID = IDFromPrivateKey(**ed);
  ASSERT_TRUE(edID) << edID.error().Message();
  EXPECT_EQ(edID->String(), testing::kEdPeerID);
  EXPECT_EQ(edID->Bytes(), Unhex(testing::kEdMultihash));

  auto secp = engine::crypto::secp256k1::PrivKeyFromBytes(Unhex(testing::kSecpPriv));
  ASSERT_TRUE(secp) << secp.error().Message();
  auto secpID = IDFromPrivateKey(**secp);
  ASSERT_TRUE(secpID) << secpID.error().Message();
  EXPECT_EQ(secpID->String(), testing::kSecpPeerID);

  auto edKey = PrivateKeyFromHalvoroKey(*ed);
  ASSERT_TRUE(edKey);
  EXPECT_EQ(edKey->Public().type, KeyType::kEd25519);
  // The ed25519 private key is the seed followed by the public key, so the part from byte 32 on is
  // the public half.
  EXPECT_EQ(edKey->Public().data, Unhex(testing::kEdSeedAndPub).substr(32));
  EXPECT_EQ(edKey->ID(), *edID);
  auto secpKey = PrivateKeyFromHalvoroKey(*secp);
  ASSERT_TRUE(secpKey);
  EXPECT_EQ(secpKey->Public().type, KeyType::kSecp256k1);
  EXPECT_EQ(secpKey->ID(), *secpID);
}

TEST(Lp2pHost, UnsupportedKeyTypeIsRefused) {
  auto key = PrivateKeyFromHalvoroKey(std::make_shared<const OtherKey>());
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Message(), "unsupported private key type \"sr25519\"");
  auto id = IDFromPrivateKey(OtherKey());
  ASSERT_FALSE(id);
  // IDFromPrivateKey puts its own context before the reason that the key conversion gives.
  EXPECT_EQ(id.error().Message(), "failed to convert private key to libp2p: unsupported private key type \"sr25519\"");
}

TEST(Lp2pHost, PeerIDTextRoundTripsAndBadTextsAreRefused) {
  auto id = DecodePeerID(testing::kEdPeerID);
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(id->Bytes(), Unhex(testing::kEdMultihash));
  EXPECT_EQ(id->String(), testing::kEdPeerID);

  // 12 is the multihash code of SHA-256 and 20 the length, 32 bytes.
  const std::string sha = Base58Encode(Unhex("1220" + std::string(64, 'a')));
  EXPECT_TRUE(DecodePeerID(sha)) << "a SHA-256 multihash is a peer ID";
  // 2a is 42, the most an identity multihash may hold; 2b in the table below is one more and is
  // refused.
  const std::string longest = Base58Encode(Unhex("002a" + std::string(84, 'f')));
  EXPECT_TRUE(DecodePeerID(longest)) << longest.size() << " digits";

  struct Case {
    std::string text, err;
  };
  // 0 and l are not in the base58 alphabet, and the reported position counts from zero. 0024080112
  // announces 0x24 = 36 bytes but has three, and 1210 announces 16 for a hash that needs 32.
  const std::vector<Case> cases = {
      {"", "empty peer ID"},
      {"12D3KooW0", "invalid base58 character '0' at 8"},
      {"12D3KooWl", "invalid base58 character 'l' at 8"},
      {Base58Encode(Unhex("0024080112")), "multihash length mismatch"},  // length past the end
      {Base58Encode(Unhex("1210" + std::string(32, 'a'))), "sha2-256 multihash of the wrong length"},
      {Base58Encode(Unhex("002b" + std::string(86, 'a'))), "identity multihash longer than 42 bytes"},
      {Base58Encode(Unhex("1320" + std::string(64, 'a'))), "unsupported multihash code 19"},
      {Base58Encode(Unhex("00")), "multihash too short"},
      {std::string(65, '2'), "peer id text too long"},  // longer than any ID
  };
  for (const auto& c : cases) {
    auto r = DecodePeerID(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().Message(), c.err) << c.text;
  }
}

TEST(Lp2pHost, Base58KeepsLeadingZeros) {
  // Each leading zero byte becomes one "1", and 0x0102 = 258 = 4 * 58 + 26 gives the digits 5 and
  // T.
  EXPECT_EQ(Base58Encode(Unhex("00000102")), "115T");
  EXPECT_EQ(*Base58Decode("115T"), Unhex("00000102"));
  EXPECT_EQ(Base58Encode(""), "");
  EXPECT_EQ(*Base58Decode(""), "");
}

TEST(Lp2pHost, LongKeysAreHashed) {
  const std::string key(300, 'k');
  const std::string marshaled = MarshalPublicKey(KeyType::kRSA, key);
  // 08 00 is the key type and 12 the tag of the data, whose length 300 is written ac02: 0x2c + 2 *
  // 128.
  EXPECT_EQ(marshaled.substr(0, 5), Unhex("080012ac02"));
  const PeerID id = PeerIDFromMarshaledKey(marshaled);
  // At 305 bytes the marshaled key is over the 42-byte identity limit, so the ID holds its
  // SHA-256.
  EXPECT_EQ(id.Bytes().substr(0, 2), Unhex("1220"));
  EXPECT_EQ(id.Bytes().substr(2), engine::crypto::Sha256(marshaled));
}

}  // namespace
}  // namespace engine::lp2p::host
