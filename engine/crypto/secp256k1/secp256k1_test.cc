/*
 * Checks the plain secp256k1 keys and signatures against recorded vectors, and against bad inputs
 * built by hand whose scalars come from OpenSSL's big numbers. The vector tests walk one shared
 * list, pick their rows by kind and then compare the number of rows seen. The other tests start
 * from one valid signature, or from scalars next to the group order N, and pin down which inputs
 * are refused and with which message. The vector list is only read after loading, so the tests may
 * run in any order.
 */
#include "engine/crypto/secp256k1/secp256k1.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <string>

#include "engine/crypto/secp256k1/curve.h"
#include "engine/crypto/secp256k1/testdata_reader.h"
#include "framework/errors/panic.h"

namespace engine::crypto::secp256k1 {
namespace {

using framework::core::Bytes;
using framework::core::HexDecode;
using framework::core::HexLower;

// The order N of the secp256k1 group, big-endian. A private scalar, r and s must all lie in
// 1..N-1.
const char kNHex[] = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// (a op N) as 32 bytes, with OpenSSL's big numbers as the independent
// arithmetic; op is '+' or '-' (N - a).
Bytes WithN(const Bytes& a, char op) {
  // BN_hex2bn allocates the number only when the pointer it gets is null; it is freed below with
  // the others.
  BIGNUM* n = nullptr;
  BN_hex2bn(&n, kNHex);
  BIGNUM* x = BN_bin2bn(reinterpret_cast<const unsigned char*>(a.data()), static_cast<int>(a.size()), nullptr);
  BIGNUM* r = BN_new();
  if (op == '+') BN_add(r, x, n); else BN_sub(r, n, x);
  Bytes out(32, '\0');
  // Pads on the left to 32 bytes, so small results keep their leading zeros. A sum must stay below
  // 2^256: N is a little over 2^128 short of that, so the values 0 and 5 added below fit.
  BN_bn2binpad(r, reinterpret_cast<unsigned char*>(out.data()), 32);
  BN_free(n);
  BN_free(x);
  BN_free(r);
  return out;
}

const std::vector<testdata::Vector>& Vectors() {
  // Parsed on the first call and shared by reference afterwards.
  static const auto v = testdata::Read(QV_SECP256K1_TESTDATA);
  return v;
}

TEST(Secp256k1, SignaturesKeysAndAddressesMatchOracle) {
  int n = 0;
  for (const auto& v : Vectors()) {
    if (v.kind != "plain") continue;
    ++n;
    PrivKey priv(v.a);
    auto pub = priv.PubKey();
    EXPECT_EQ(HexLower(pub->Bytes()), HexLower(v.b));
    auto sig = priv.Sign(v.c).value();
    EXPECT_EQ(HexLower(sig), HexLower(v.d));
    EXPECT_EQ(priv.Sign(v.c).value(), sig);  // deterministic
    // Verifies the oracle's signature, not the one just made, so signing and verifying are tested
    // apart.
    EXPECT_TRUE(pub->VerifySignature(v.c, v.d));
    EXPECT_FALSE(pub->VerifySignature(v.c + "x", v.d));
    EXPECT_EQ(HexLower(pub->Address().Bytes()), HexLower(v.e));
  }
  // A file that cannot be opened reads as an empty list, and the loop would then check nothing;
  // the count catches that.
  EXPECT_EQ(n, 18);
}

TEST(Secp256k1, KeysFromSecretsMatchOracle) {
  int n = 0;
  for (const auto& v : Vectors()) {
    if (v.kind != "secret") continue;
    ++n;
    EXPECT_EQ(HexLower(GenPrivKeySecp256k1(v.a).Bytes()), HexLower(v.b));
  }
  EXPECT_EQ(n, 3);
}

// The verification rules on altered signatures of one valid signature.
TEST(Secp256k1, VerificationOfAlteredSignatures) {
  PrivKey priv(GenPrivKeySecp256k1("verify"));
  auto pub = priv.PubKey();
  const Bytes msg = "a vote";
  const Bytes sig = priv.Sign(msg).value();
  const Bytes r = sig.substr(0, 32), s = sig.substr(32);
  // If (r, s) satisfies the ECDSA equation, so does (r, N - s), so only the lower-half rule can
  // refuse that row. N is zero modulo N, and the all-ones row puts both r and s above N.
  struct Case {
    const char* name;
    Bytes sig;
    bool want;
  } cases[] = {
      {"valid", sig, true},
      {"s -> N - s (upper half)", r + WithN(s, '-'), false},
      {"r zero", Bytes(32, '\0') + s, false},
      {"s zero", r + Bytes(32, '\0'), false},
      {"s = N reads as zero", r + HexDecode(kNHex).value(), false},
      {"all ones", Bytes(64, '\xFF'), false},
      {"63 bytes", sig.substr(0, 63), false},
      {"65 bytes", sig + "\x01", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pub->VerifySignature(msg, c.sig), c.want) << c.name;

  // Keys that are no point, of any length, verify nothing.
  for (const Bytes& key : {Bytes(), Bytes(33, '\x02'), Bytes(33, '\x05'), Bytes(65, '\x04')})
    EXPECT_FALSE(PubKey(key).VerifySignature(msg, sig));
  // The uncompressed form of the same key is accepted by the parser.
  Bytes unc = HexDecode("0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
                        "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8")
                  .value();
  // The public key of scalar 1 is the curve's generator, which is the point written out in unc.
  PrivKey one(Bytes(31, '\0') + "\x01");
  EXPECT_TRUE(PubKey(unc).VerifySignature(msg, one.Sign(msg).value()));
}

// Signing with a key outside 1..N-1 is refused with the range error.
TEST(Secp256k1, SigningRefusesKeysOutOfRange) {
  const Bytes n = HexDecode(kNHex).value();
  // Zero, N, N + 1 and 2^256 - 1. N ends in the byte 41, so replacing its last byte with 42 gives
  // N + 1.
  for (const Bytes& key : {Bytes(32, '\0'), n, WithN(Bytes(32, '\0'), '+').substr(0, 31) + "\x42", Bytes(32, '\xFF')}) {
    auto r = PrivKey(key).Sign("m");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "secp256k1: private key scalar is not in the valid range (0, N)");
  }
  EXPECT_EQ(PrivKey(Bytes(31, '\x01')).Sign("m").error().Message(),
            "secp256k1: invalid private key size, expected 32 bytes, got 31");
  // PubKey() returns no error value, so a scalar without a public key ends in a panic.
  EXPECT_THROW(PrivKey(Bytes(32, '\0')).PubKey(), framework::errors::Panic);
  // N - 1 is the largest valid key.
  EXPECT_TRUE(PrivKey(WithN(Bytes(31, '\0') + "\x01", '-')).Sign("m").has_value());
}

TEST(Secp256k1, KeysAddressesAndTexts) {
  PrivKey a = GenPrivKey(), b = GenPrivKey();
  EXPECT_EQ(a.Bytes().size(), 32u);
  EXPECT_FALSE(a.Equals(b));
  EXPECT_TRUE(a.Equals(PrivKey(a.Bytes())));
  // An empty secret is accepted and still gives a full-length key.
  EXPECT_EQ(GenPrivKeySecp256k1("").Bytes().size(), 32u);
  auto pub = a.PubKey();
  EXPECT_EQ(pub->Type(), "secp256k1");
  EXPECT_EQ(a.Type(), "secp256k1");
  EXPECT_EQ(pub->Bytes().size(), 33u);
  EXPECT_EQ(pub->String(), "PubKeySecp256k1{" + framework::core::HexUpper(pub->Bytes()) + "}");
  EXPECT_EQ(pub->Address().size(), 20u);
  EXPECT_EQ(fmt::format("{}", a), kRedactedPrivKey);
  try {
    // Address refuses the 65-byte length, although VerifySignature accepts an uncompressed key.
    PubKey(Bytes(65, '\x04')).Address();
    FAIL() << "no panic";
  } catch (const framework::errors::Panic& p) {
    EXPECT_STREQ(p.what(), "length of pubkey is incorrect");
  }

  EXPECT_EQ(PubKeyFromBytes(Bytes(31, 'a')).error().Message(), "invalid size for PubKeySecp256k1. Got 31, expected 33");
  EXPECT_EQ(PrivKeyFromBytes(Bytes(64, 'a')).error().Message(),
            "invalid size for PrivKeySecp256k1. Got 64, expected 32");
  EXPECT_TRUE(PubKeyFromBytes(pub->Bytes()).value()->Equals(*pub));
  EXPECT_TRUE(PrivKeyFromBytes(a.Bytes()).value()->Equals(a));
}

TEST(Secp256k1, ScalarHelpers) {
  const Bytes n = HexDecode(kNHex).value();
  // The pointer leads into b, so a temporary argument lasts only to the end of the full
  // expression; the calls below use it within that.
  auto u = [](const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); };
  EXPECT_FALSE(InRange(u(n)));
  EXPECT_FALSE(InRange(u(Bytes(32, '\0'))));
  EXPECT_TRUE(InRange(u(WithN(Bytes(31, '\0') + "\x01", '-'))));
  uint8_t out[32];
  const Bytes n_plus_5 = WithN(Bytes(31, '\0') + "\x05", '+');
  ReduceModN(u(n_plus_5), out);
  EXPECT_EQ(HexLower(Bytes(reinterpret_cast<char*>(out), 32)), HexLower(Bytes(31, '\0') + "\x05"));
  // A value already below N comes back unchanged, whereas N + 5 above wraps to 5.
  ReduceModN(u(Bytes(32, '\x07')), out);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), 32), Bytes(32, '\x07'));
}

}  // namespace
}  // namespace engine::crypto::secp256k1
