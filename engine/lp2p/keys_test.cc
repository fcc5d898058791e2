/*
 * Pins the libp2p identity code to fixed values: peer IDs and the public key record of known keys,
 * signatures taken through sign and verify, and base58 text. The rest feeds in malformed input.
 * EdKey and SecpKey supply the keys that the constants below belong to, and error messages are
 * compared word for word.
 */
#include "engine/lp2p/keys.h"

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/mldsa65/mldsa65.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "framework/core/base64.h"
#include "framework/core/bytes.h"

namespace engine::lp2p {
namespace {

// From testdata/lp2p_vectors.py.
constexpr char kEdPeerID[] = "12D3KooWJ1TsijH7H5F74hfAD5XishQz3sxrmAtVY37GtNd9CqYf";
// Also the raw material for damaged records further down: 36 bytes, of which the first 4 are the
// two field tags, the type and the data length.
constexpr char kEdRecordHex[] = "0801122079b5562e8fe654f94078b112e8a98ba7901f853ae695bed7e0e3910bad049664";
constexpr char kSecpSecretHex[] = "17b24cd923c43c6ae0fa0e7bddf42dae81c3b8d2f10ef3613dd2726442c84d6a";
constexpr char kSecpPeerID[] = "16Uiu2HAmJWbUYJHLDtSUYh7NZ9H6rrzpAfjmrtxMces8KywHPczf";

std::string Unhex(std::string_view h) { return *framework::core::HexDecode(h); }

// The ed25519 key of seed 01 02 .. 20 (seed and public key).
engine::crypto::PrivKeyPtr EdKey() {
  return std::make_shared<const engine::crypto::ed25519::PrivKey>(*framework::core::Base64Decode(
      "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyB5tVYuj+ZU+UB4sRLoqYunkB+FOuaVvtfg45ELrQSWZA=="));
}

engine::crypto::PrivKeyPtr SecpKey() {
  return std::make_shared<const engine::crypto::secp256k1::PrivKey>(Unhex(kSecpSecretHex));
}

// Goes from key to ID to text and from text back to ID, so encoder and decoder must agree with the
// stored text and with each other.
TEST(Lp2pKeys, PeerIDsOfFixedKeys) {
  struct Case {
    const char* name;
    engine::crypto::PrivKeyPtr key;
    const char* id;
  };
  for (const auto& c : {Case{"ed25519", EdKey(), kEdPeerID}, Case{"secp256k1", SecpKey(), kSecpPeerID}}) {
    SCOPED_TRACE(c.name);
    auto id = IDFromPrivateKey(*c.key);
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_EQ(id->String(), c.id);
    auto back = DecodePeerID(c.id);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, *id);
  }
  auto identity = PrivateKeyFromHalvoroKey(EdKey());
  ASSERT_TRUE(identity);
  EXPECT_EQ(framework::core::HexLower(identity->Public().Marshal()), kEdRecordHex);
}

TEST(Lp2pKeys, SignaturesVerifyAsLibp2pChecksThem) {
  for (const auto& key : {EdKey(), SecpKey()}) {
    SCOPED_TRACE(key->Type());
    auto identity = PrivateKeyFromHalvoroKey(key);
    ASSERT_TRUE(identity);
    auto sig = identity->Sign("message");
    ASSERT_TRUE(sig);
    EXPECT_TRUE(identity->Public().Verify("message", *sig));
    EXPECT_FALSE(identity->Public().Verify("other", *sig));
    // A key rebuilt from its record must accept the same signature, so Marshal and Unmarshal lose
    // nothing that Verify needs.
    auto record = PublicKey::Unmarshal(identity->Public().Marshal());
    ASSERT_TRUE(record) << record.error().Message();
    EXPECT_TRUE(record->Verify("message", *sig));
  }
  // secp256k1 signatures are DER: a SEQUENCE of two INTEGERs.
  auto sig = PrivateKeyFromHalvoroKey(SecpKey())->Sign("message");
  // Byte 1 is the SEQUENCE's length, so the first INTEGER's tag sits at byte 2.
  EXPECT_EQ(static_cast<uint8_t>((*sig)[0]), 0x30);
  EXPECT_EQ(static_cast<uint8_t>((*sig)[2]), 0x02);
}

// The expected text has a prefix before PrivateKeyFromHalvoroKey's own message: IDFromPrivateKey
// reports the conversion's error inside its own.
TEST(Lp2pKeys, OtherKeyTypesHaveNoLibp2pForm) {
  auto key = *engine::crypto::mldsa65::GenPrivKey();
  auto id = IDFromPrivateKey(*key);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().Message(),
            "failed to convert private key to libp2p: unsupported private key type \"" + key->Type() + "\"");
}

TEST(Lp2pKeys, Base58) {
  struct Case {
    std::string hex, text;
  };
  // Each leading zero byte becomes one '1', apart from the number itself: 00 00 01 gives "11" and
  // then "2" for the value 1.
  const Case cases[] = {
      {"", ""},
      {"000001", "112"},
      {"48656c6c6f20576f726c6421", "2NEpo7TZRRrLZSi2U"},
      {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
       "4wBqpZM9xaSheZzJSMawUKKwhdpChKbZ5eu5ky4Vigw"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base58Encode(Unhex(c.hex)), c.text);
    EXPECT_EQ(framework::core::HexLower(*Base58Decode(c.text)), c.hex);
  }
  // None of these four characters is in the base58 alphabet; the error names the first, at
  // position 0.
  EXPECT_EQ(Base58Decode("0OIl").error().Message(), "invalid base58 character '0' at 0");
}

TEST(Lp2pKeys, MalformedPeerIDsAndKeysAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // A multihash is a code, a length and the digest. "a byte short" states 0x24 = 36 bytes but
  // keeps 35 (37 less the 2-byte header); 0x11 is code 17; 0x2b = 43 is one over the limit.
  const Case cases[] = {
      {"not base58", "12D3KooW0", "invalid base58 character '0' at 8"},
      {"empty", "", "empty peer ID"},
      {"no length", Base58Encode(Unhex("00")), "multihash too short"},
      {"a byte short", Base58Encode(Unhex(std::string("0024") + kEdRecordHex).substr(0, 37)), "multihash length mismatch"},
      {"another code", Base58Encode(Unhex("1114") + std::string(20, 'x')), "unsupported multihash code 17"},
      {"long identity", Base58Encode(Unhex("002b") + std::string(43, 'x')), "identity multihash longer than 42 bytes"},
      {"long text", std::string(65, '1'), "peer id text too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = DecodePeerID(c.text);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().Message(), c.error);
  }
  // `text` holds raw record bytes here, not a peer ID. 0x18 is tag 24, and a record cut to 20
  // bytes has 16 of its 32 data bytes.
  const Case keys[] = {
      {"rsa", Unhex("08001202abcd"), "unsupported key type 0"},
      {"short ed25519", Unhex("080112020102"), "public key: 2 bytes of key data, expected 32"},
      {"no data", Unhex("0801"), "public key: missing type or data"},
      {"extra field", Unhex(kEdRecordHex) + Unhex("1801"), "public key: unexpected field tag 24"},
      {"cut data", Unhex(kEdRecordHex).substr(0, 20), "public key: truncated data"},
  };
  for (const auto& c : keys) {
    SCOPED_TRACE(c.name);
    auto k = PublicKey::Unmarshal(c.text);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace engine::lp2p
