/*
 * Converts keys to the protobuf form and back, and checks the exact wire bytes and the refusals.
 * Wire bytes are compared literally because they fix the field numbers, which a round trip alone
 * would not notice changing. Refusals are checked by message text, and by concrete error type
 * where callers can tell them apart.
 */
#include "engine/crypto/encoding/codec.h"

#include <gtest/gtest.h>

#include "engine/crypto/bls12381/bls12381.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/mldsa65/mldsa65.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/crypto/secp256k1eth/secp256k1eth.h"
#include "olvenar/crypto/keys.pb.h"

namespace engine::crypto::encoding {
namespace {

using framework::core::Bytes;
using framework::core::HexDecode;
using olvenar::crypto::PublicKey;

// RFC 8032 test 1's public key.
const Bytes kKey = *HexDecode("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");

TEST(PubKeyProto, Ed25519RoundTripAndWireBytes) {
  ed25519::PubKey key(kKey);
  auto pk = PubKeyToProto(&key);
  ASSERT_TRUE(pk.has_value());
  // Field 1, length-delimited (0x0A), length 32, the key: 34 bytes.
  EXPECT_EQ(pk->SerializeAsString(), std::string("\x0a\x20", 2) + kKey);
  auto back = PubKeyFromProto(*pk);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE((*back)->Equals(key));
  EXPECT_EQ((*back)->Type(), "ed25519");
  // A fresh copy: changing the message leaves the key alone.
  pk->mutable_ed25519()->at(0) ^= 1;
  EXPECT_EQ((*back)->Bytes(), kKey);
}

// Each row pairs a message with the full error text it must produce; the row name is printed when
// a check fails.
TEST(PubKeyProto, Refusals) {
  struct Case {
    const char* name;
    PublicKey pk;
    std::string want;
  };
  std::vector<Case> cases;
  PublicKey short_ed;
  short_ed.set_ed25519(kKey.substr(0, 31));
  cases.push_back({"ed25519 31 bytes", short_ed, "invalid size for PubKeyEd25519. Got 31, expected 32"});
  PublicKey long_ed;
  long_ed.set_ed25519(kKey + "x");
  cases.push_back({"ed25519 33 bytes", long_ed, "invalid size for PubKeyEd25519. Got 33, expected 32"});
  PublicKey empty_ed;
  // Setting a one-of member to an empty string still selects it, so this reaches the length check
  // and reports 0 bytes. The row without a member reaches the final refusal instead.
  empty_ed.set_ed25519("");
  cases.push_back({"ed25519 empty", empty_ed, "invalid size for PubKeyEd25519. Got 0, expected 32"});
  PublicKey none;
  cases.push_back({"no member", none, "fromproto: key type {<nil>} is not supported"});
  for (const auto& c : cases) {
    auto r = PubKeyFromProto(c.pk);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Message(), c.want) << c.name;
  }
}

TEST(PubKeyProto, MlDsa65LengthAndRoundTrip) {
  PublicKey pk;
  pk.set_mldsa65(Bytes(1000, 'a'));
  auto r = PubKeyFromProto(pk);
  ASSERT_FALSE(r.has_value());
  // Recovers the concrete error to read its sizes as numbers, not just as text.
  const auto* e = dynamic_cast<const ErrInvalidKeyLen*>(r.error().get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Got(), 1000);
  EXPECT_EQ(e->Want(), 1952);
  // The message contains the whole key in hex, 2000 digits for 1000 bytes, so just its beginning
  // and end are compared.
  EXPECT_TRUE(r.error().Message().starts_with("encoding: invalid key length for PublicKey_Mldsa65{"));
  EXPECT_TRUE(r.error().Message().ends_with("}, got 1000, want 1952"));

  auto priv = mldsa65::GenPrivKeyFromSeed(Bytes(32, 's'));
  ASSERT_TRUE(priv.has_value());
  auto pub = (*priv)->PubKey();
  auto proto = PubKeyToProto(pub.get());
  ASSERT_TRUE(proto.has_value());
  // PubKeyToProto checks no length, so this confirms that a generated key has the 1952 bytes the
  // reverse conversion requires.
  EXPECT_EQ(proto->mldsa65().size(), 1952u);
  auto back = PubKeyFromProto(*proto);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE((*back)->Equals(*pub));
}

TEST(PubKeyProto, Secp256k1Members) {
  secp256k1::PrivKey priv = secp256k1::GenPrivKeySecp256k1("proto");
  auto pub = priv.PubKey();
  auto proto = PubKeyToProto(pub.get());
  ASSERT_TRUE(proto.has_value());
  // 0x12 is field 2 with the length-delimited wire type (2 * 8 + 2 = 18), and 0x21 is the length,
  // 33.
  EXPECT_EQ(proto->SerializeAsString(), std::string("\x12\x21", 2) + pub->Bytes());
  auto back = PubKeyFromProto(*proto);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE((*back)->Equals(*pub));

  secp256k1eth::PrivKey eth = secp256k1eth::GenPrivKeySecp256k1Eth("proto");
  auto eth_pub = eth.PubKey();
  auto eth_proto = PubKeyToProto(eth_pub.get());
  ASSERT_TRUE(eth_proto.has_value());
  // 0x2A is field 5, length-delimited (5 * 8 + 2 = 42). The different tag is what keeps the two
  // 33-byte key kinds apart on the wire.
  EXPECT_EQ(eth_proto->SerializeAsString(), std::string("\x2a\x21", 2) + eth_pub->Bytes());
  auto eth_back = PubKeyFromProto(*eth_proto);
  ASSERT_TRUE(eth_back.has_value());
  EXPECT_TRUE((*eth_back)->Equals(*eth_pub));
  // Both keys come from the secret "proto", yet keys of different types must not compare equal.
  EXPECT_FALSE((*eth_back)->Equals(*pub));

  // 33 bytes that are no compressed point: refused as secp256k1eth with the
  // key package's error, accepted as plain secp256k1 (no curve check there).
  const Bytes not_point = "\x05" + Bytes(32, '\x01');
  // The length is the correct 33, so the refusal comes from the point check: a compressed point
  // begins with 0x02 or 0x03, not 0x05.
  PublicKey as_eth;
  as_eth.set_secp256k1eth(not_point);
  auto r = PubKeyFromProto(as_eth);
  ASSERT_FALSE(r.has_value());
  // The expected text is taken from the key package itself, which shows that the codec passes that
  // error on unchanged.
  EXPECT_EQ(r.error().Message(), secp256k1eth::NewPubKeyFromBytes(not_point).error().Message());
  PublicKey as_plain;
  as_plain.set_secp256k1(not_point);
  EXPECT_TRUE(PubKeyFromProto(as_plain).has_value());

  PublicKey short_plain;
  short_plain.set_secp256k1(Bytes(32, '\x02'));
  // The same 32 bytes are refused in two ways: plain secp256k1 gives its key package's text, while
  // secp256k1eth gives the typed ErrInvalidKeyLen made by the codec.
  EXPECT_EQ(PubKeyFromProto(short_plain).error().Message(), "invalid size for PubKeySecp256k1. Got 32, expected 33");
  PublicKey short_eth;
  short_eth.set_secp256k1eth(Bytes(32, '\x02'));
  auto se = PubKeyFromProto(short_eth);
  ASSERT_FALSE(se.has_value());
  const auto* e = dynamic_cast<const ErrInvalidKeyLen*>(se.error().get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Got(), 32);
  EXPECT_EQ(e->Want(), 33);
}

TEST(PubKeyProto, Bls12381RefusedBothWays) {
  // Three bytes are enough here, because the refusal depends on the key's type and not on its
  // contents.
  bls12381::PubKey bls("abc");
  auto to = PubKeyToProto(&bls);
  ASSERT_FALSE(to.has_value());
  EXPECT_NE(dynamic_cast<const ErrUnsupportedKey*>(to.error().get()), nullptr);
  EXPECT_EQ(to.error().Message(), "encoding: unsupported key bls12_381");
  PublicKey pk;
  pk.set_bls12381("abc");
  auto from = PubKeyFromProto(pk);
  ASSERT_FALSE(from.has_value());
  EXPECT_NE(dynamic_cast<const ErrUnsupportedKey*>(from.error().get()), nullptr);
  // This direction names the member with its bytes in hex (61 62 63 is "abc"), whereas the
  // outgoing refusal above carries the key's type name.
  EXPECT_EQ(from.error().Message(), "encoding: unsupported key PublicKey_Bls12381{616263}");

  auto nil = PubKeyToProto(nullptr);
  ASSERT_FALSE(nil.has_value());
  EXPECT_EQ(nil.error().Message(), "toproto: key type <nil> is not supported");
}

}  // namespace
}  // namespace engine::crypto::encoding
