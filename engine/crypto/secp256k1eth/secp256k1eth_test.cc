/*
 * Tests the recoverable-signature key type against recorded vectors, altered signatures, refused
 * keys and the plain secp256k1 type. Most tests derive a fixed key from a short secret, so their
 * signatures are the same on every run. The altered cases are built by cutting a valid signature
 * into r, s and v and replacing one part. Error cases compare whole messages, so rewording an
 * error in the implementation breaks them.
 */
#include "engine/crypto/secp256k1eth/secp256k1eth.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/crypto/secp256k1/testdata_reader.h"
#include "framework/errors/panic.h"

namespace engine::crypto::secp256k1eth {
namespace {

using framework::core::Bytes;
using framework::core::HexDecode;
using framework::core::HexLower;

// The group order as 32 bytes, the smallest value that is too large for a key scalar, r or s.
const Bytes kN = HexDecode("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141").value();

const std::vector<secp256k1::testdata::Vector>& Vectors() {
  static const auto v = secp256k1::testdata::Read(QV_SECP256K1_TESTDATA);
  return v;
}

TEST(Secp256k1Eth, SignaturesKeysAndAddressesMatchOracle) {
  int n = 0;
  for (const auto& v : Vectors()) {
    if (v.kind != "eth") continue;
    ++n;
    // Uses the checked constructor, so the oracle's keys must also pass the size and range checks.
    auto priv = NewPrivKeyFromBytes(v.a).value();
    auto pub = priv->PubKey();
    EXPECT_EQ(HexLower(pub->Bytes()), HexLower(v.b));
    auto sig = priv->Sign(v.c).value();
    EXPECT_EQ(HexLower(sig), HexLower(v.d));
    EXPECT_EQ(priv->Sign(v.c).value(), sig);  // deterministic
    EXPECT_TRUE(pub->VerifySignature(v.c, sig));
    EXPECT_FALSE(pub->VerifySignature(v.c + "x", sig));
    EXPECT_EQ(HexLower(pub->Address().Bytes()), HexLower(v.e));
  }
  // Guards against a vector file that is missing or lacks these rows, when the loop would check
  // nothing.
  EXPECT_EQ(n, 18);
  // These rows also serve the plain type's test, as both types derive the same scalar from a
  // secret.
  for (const auto& v : Vectors()) {
    if (v.kind != "secret") continue;
    EXPECT_EQ(HexLower(GenPrivKeySecp256k1Eth(v.a).Bytes()), HexLower(v.b));
  }
}

TEST(Secp256k1Eth, VerificationOfAlteredSignatures) {
  PrivKey priv = GenPrivKeySecp256k1Eth("eth verify");
  auto pub = priv.PubKey();
  const Bytes msg = "a vote";
  const Bytes sig = priv.Sign(msg).value();
  const Bytes r = sig.substr(0, 32), s = sig.substr(32, 32);
  const char v = sig[64];
  // Swaps 0 and 1. The signature stays well formed but recovers another key, so it fails at the
  // final comparison and not at a format check.
  const char flipped = static_cast<char>(v ^ 1);
  // Each row spoils one part and keeps the rest valid. The extra byte in the last row is written
  // Bytes(1, 0), because appending the literal "\0" would add nothing.
  struct Case {
    const char* name;
    Bytes sig;
  } bad[] = {
      {"v = 2", r + s + "\x02"},
      {"v = 27", r + s + "\x1b"},
      {"v flipped", r + s + flipped},
      {"r zero", Bytes(32, '\0') + s + v},
      {"s zero", r + Bytes(32, '\0') + v},
      {"r = N", kN + s + v},
      {"s = N", r + kN + v},
      {"r all ones", Bytes(32, '\xFF') + s + v},
      {"64 bytes", sig.substr(0, 64)},
      {"66 bytes", sig + Bytes(1, 0)},
  };
  // Shows that the unaltered signature is good, so the refusals below come from the alterations.
  EXPECT_TRUE(pub->VerifySignature(msg, sig));
  for (const auto& c : bad) EXPECT_FALSE(pub->VerifySignature(msg, c.sig)) << c.name;
  // The same signature under another key, and under a key that is no point.
  EXPECT_FALSE(GenPrivKeySecp256k1Eth("other").PubKey()->VerifySignature(msg, sig));
  // Verification never parses the stored key; these bytes just differ from the recovered key, and
  // the empty key below fails on length.
  EXPECT_FALSE(PubKey(Bytes(33, '\x02')).VerifySignature(msg, sig));
  EXPECT_FALSE(PubKey(Bytes()).VerifySignature(msg, sig));
  // Arbitrary bytes (v kept valid half of the time): false, never a throw.
  std::mt19937 rng(5);
  // The generator has a fixed seed, so a failure shows up again on the next run.
  for (int i = 0; i < 200; ++i) {
    Bytes b(65, '\0');
    for (auto& ch : b) ch = static_cast<char>(rng());
    // Even rounds get a valid v in turn: i = 0 gives 0, i = 2 gives 1, i = 4 gives 0. Odd rounds
    // keep the random byte.
    if (i % 2 == 0) b[64] = static_cast<char>(i % 4 / 2);
    EXPECT_FALSE(pub->VerifySignature(msg, b));
    EXPECT_FALSE(secp256k1::PubKey(pub->Bytes()).VerifySignature(msg, b.substr(0, 64)));
  }
}

TEST(Secp256k1Eth, SigningAndDecodingErrors) {
  EXPECT_EQ(PrivKey(Bytes(31, '\x01')).Sign("m").error().Message(),
            "secp256k1eth: invalid private key size, expected 32 bytes, got 31");
  // The two values just outside 1..N-1. Sign and the checked constructor share one check, hence
  // the same text from both.
  for (const Bytes& key : {Bytes(32, '\0'), kN}) {
    EXPECT_EQ(PrivKey(key).Sign("m").error().Message(),
              "secp256k1eth: private key scalar is not in the valid range (0, N)");
    EXPECT_EQ(NewPrivKeyFromBytes(key).error().Message(),
              "secp256k1eth: private key scalar is not in the valid range (0, N)");
  }
  EXPECT_EQ(NewPrivKeyFromBytes(Bytes(33, '\x01')).error().Message(),
            "secp256k1eth: invalid private key size, expected 32 bytes, got 33");

  EXPECT_EQ(NewPubKeyFromBytes(Bytes(65, '\x04')).error().Message(),
            "secp256k1eth: invalid public key size, expected 33 bytes, got 65");
  auto good = GenPrivKey().PubKey()->Bytes();
  Bytes prefix4 = good;
  // The length is still 33, so the size check passes and the error comes from the point parser,
  // behind this type's own prefix.
  prefix4[0] = '\x04';
  auto err = NewPubKeyFromBytes(prefix4).error();
  EXPECT_EQ(err.Message(), "secp256k1eth: invalid public key: unsupported format: 4");
  Bytes off_curve(33, '\0');
  off_curve[0] = '\x02';
  off_curve[32] = '\x05';  // x = 5: x^3 + 7 = 132 is no square mod p
  EXPECT_EQ(NewPubKeyFromBytes(off_curve).error().Message(),
            "secp256k1eth: invalid public key: invalid public key: the point is not on the secp256k1 curve");
  EXPECT_TRUE(NewPubKeyFromBytes(good).value()->Equals(PubKey(good)));

  try {
    PubKey(Bytes(32, '\x02')).Address();
    FAIL() << "no panic";
  } catch (const framework::errors::Panic& p) {
    EXPECT_STREQ(p.what(), "length of pubkey is incorrect");
  }
  // The length is right here, so this panic comes from the point parser and not from the size
  // check.
  EXPECT_THROW(PubKey(off_curve).Address(), framework::errors::Panic);
}

TEST(Secp256k1Eth, KeyTypesAreDistinct) {
  // One secret under both types gives identical key bytes, so the inequalities below can come only
  // from the type.
  PrivKey priv = GenPrivKeySecp256k1Eth("same");
  secp256k1::PrivKey plain = secp256k1::GenPrivKeySecp256k1("same");
  EXPECT_EQ(priv.Bytes(), plain.Bytes());
  EXPECT_FALSE(priv.Equals(plain));
  EXPECT_FALSE(priv.PubKey()->Equals(*plain.PubKey()));
  EXPECT_EQ(priv.PubKey()->Bytes(), plain.PubKey()->Bytes());
  EXPECT_EQ(priv.PubKey()->Type(), "secp256k1eth");
  EXPECT_EQ(priv.PubKey()->String(), "PubKeySecp256k1eth{" + framework::core::HexUpper(priv.PubKey()->Bytes()) + "}");
  EXPECT_EQ(fmt::format("{}", priv), kRedactedPrivKey);
  // A plain signature is no eth signature and the other way round.
  EXPECT_FALSE(priv.PubKey()->VerifySignature("m", plain.Sign("m").value() + '\0'));
  // Dropping v leaves the 64 bytes the plain type expects, as adding a zero byte above makes 65,
  // so neither refusal is about length.
  EXPECT_FALSE(plain.PubKey()->VerifySignature("m", priv.Sign("m").value().substr(0, 64)));
}

}  // namespace
}  // namespace engine::crypto::secp256k1eth
