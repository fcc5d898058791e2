/*
 * These tests hold the ML-DSA-65 primitive and the key type built on it to vectors read from a
 * text file. Cases() parses that file once, and the tests that need known keys and signatures walk
 * the shared list it returns. The first test calls the primitive directly with each context, the
 * second repeats the work through the key classes, and later ones feed in wrong sizes, damaged
 * encodings and random bytes. The last compares Decompose with a plain calculation for each input.
 */
#include "engine/crypto/mldsa65/mldsa65.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/crypto/mldsa65/mldsa_internal.h"

namespace engine::crypto::mldsa65 {
namespace {

using framework::core::HexDecode;
using framework::core::HexLower;

// A lone "-" stands for an empty field, because an empty value would leave no token for the stream
// to read.
Bytes Unhex(const std::string& h) { return h == "-" ? Bytes() : HexDecode(h).value(); }

// One record of the vector file. ok starts as false, so a record with a valid signature but no
// "ok" line fails its test instead of passing unnoticed.
struct Case {
  Bytes seed, pk, sk, msg, ctx, sig;
  bool ok = false;
  std::vector<std::pair<size_t, bool>> tampered;  // byte index flipped, oracle verdict
  Bytes wrong_ctx;
  bool wrong_ctx_verdict = true;
};

// Cases made by an independent implementation (tests/oracles).
const std::vector<Case>& Cases() {
  // A function-local static, so the file is parsed on the first call and later calls share the
  // same vector.
  static const std::vector<Case> cases = [] {
    std::vector<Case> out;
    // A file that cannot be opened yields no lines and so an empty list, which the count check in
    // the first test reports.
    std::ifstream in(QV_MLDSA65_TESTDATA);
    std::string line;
    Case c;
    bool open = false;
    // Stores a record only when some line has been read into it, so several blank lines in a row
    // add no empty cases. Resetting c keeps one record's fields, above all the growing tampered
    // list, out of the next.
    auto flush = [&] {
      if (open) out.push_back(c);
      c = Case();
      open = false;
    };
    while (std::getline(in, line)) {
      // Checked before the blank-line test, so a comment line neither ends a record nor opens one.
      if (!line.empty() && line[0] == '#') continue;
      if (line.empty()) {
        flush();
        continue;
      }
      open = true;
      std::istringstream ls(line);
      std::string key, a, b;
      // A line with a single value leaves b empty, which reads as false where a verdict is taken
      // from it.
      ls >> key >> a >> b;
      if (key == "seed") c.seed = Unhex(a);
      else if (key == "pk") c.pk = Unhex(a);
      else if (key == "sk") c.sk = Unhex(a);
      else if (key == "msg") c.msg = Unhex(a);
      else if (key == "ctx") c.ctx = Unhex(a);
      else if (key == "sig") c.sig = Unhex(a);
      else if (key == "ok") c.ok = a == "true";
      else if (key == "tampered") c.tampered.emplace_back(std::stoul(a), b == "true");
      else if (key == "wrongctx") {
        c.wrong_ctx = Unhex(a);
        c.wrong_ctx_verdict = b == "true";
      }
    }
    // The last record may end at the end of the file with no blank line after it.
    flush();
    return out;
  }();
  return cases;
}

const uint8_t* u8(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }

TEST(MlDsa65, KeysSignaturesAndVerdictsMatchOracle) {
  ASSERT_EQ(Cases().size(), 5u);
  for (const auto& c : Cases()) {
    Bytes pk(kPublicKeySize, '\0'), sk(kPrivateKeySize, '\0');
    // The primitive writes through bare pointers, so both buffers must already have their full
    // fixed size.
    KeyGenFromSeed(u8(c.seed), reinterpret_cast<uint8_t*>(pk.data()), reinterpret_cast<uint8_t*>(sk.data()));
    ASSERT_EQ(HexLower(pk), HexLower(c.pk));
    ASSERT_EQ(HexLower(sk), HexLower(c.sk));
    Bytes sig(kSignatureSize, '\0');
    ASSERT_TRUE(Sign(u8(sk), c.msg, c.ctx, reinterpret_cast<uint8_t*>(sig.data())));
    ASSERT_EQ(HexLower(sig), HexLower(c.sig));
    EXPECT_EQ(Verify(c.pk, c.msg, c.ctx, c.sig), c.ok);
    ASSERT_FALSE(c.tampered.empty());
    for (auto [idx, verdict] : c.tampered) {
      Bytes bad = c.sig;
      // Flips the lowest bit of one byte in a fresh copy, so each verdict concerns a single
      // change.
      bad[idx] ^= 1;
      EXPECT_EQ(Verify(c.pk, c.msg, c.ctx, bad), verdict) << "byte " << idx;
    }
    EXPECT_EQ(Verify(c.pk, c.msg, c.wrong_ctx, c.sig), c.wrong_ctx_verdict);
  }
}

TEST(MlDsa65, KeyTypeSignsWithEmptyContextAsOracle) {
  int checked = 0;
  for (const auto& c : Cases()) {
    // The key type signs with the empty context, so a vector with another context has a different
    // signature and cannot be compared here.
    if (!c.ctx.empty()) continue;
    auto priv = GenPrivKeyFromSeed(c.seed).value();
    EXPECT_EQ(HexLower(priv->Bytes()), HexLower(c.sk));
    auto pub = priv->PubKey();
    EXPECT_EQ(HexLower(pub->Bytes()), HexLower(c.pk));
    EXPECT_EQ(HexLower(priv->Sign(c.msg).value()), HexLower(c.sig));
    EXPECT_TRUE(pub->VerifySignature(c.msg, c.sig));
    EXPECT_FALSE(pub->VerifySignature(c.msg + "x", c.sig));
    ++checked;
  }
  // Proves that the filter above did not skip every case.
  EXPECT_EQ(checked, 3);
}

TEST(MlDsa65, SeedsAndDecodingErrors) {
  EXPECT_EQ(GenPrivKeyFromSeed(Bytes(31, 'a')).error().Message(), "mldsa65: seed must be 32 bytes, got 31");
  EXPECT_EQ(GenPrivKeyFromSeed(Bytes()).error().Message(), "mldsa65: seed must be 32 bytes, got 0");
  auto a = GenPrivKeyFromSeed(Bytes(32, 'a')).value();
  auto b = GenPrivKeyFromSeed(Bytes(32, 'a')).value();
  EXPECT_TRUE(a->Equals(*b));
  EXPECT_EQ(a->Bytes(), b->Bytes());
  EXPECT_FALSE(a->Equals(*GenPrivKeyFromSeed(Bytes(32, 'b')).value()));

  EXPECT_EQ(NewPubKeyFromBytes(Bytes(1951, 0)).error().Message(), "mldsa65: invalid public key size, expected 1952 bytes");
  EXPECT_EQ(NewPubKeyFromBytes(Bytes(100, 0)).error(), ErrInvalidPubKeySize);
  EXPECT_EQ(NewPrivKeyFromBytes(Bytes(4031, 0)).error().Message(),
            "mldsa65: invalid private key size, expected 4032 bytes");

  auto back = NewPrivKeyFromBytes(a->Bytes()).value();
  EXPECT_EQ(back->Bytes().size(), kPrivateKeySize);
  EXPECT_TRUE(back->Equals(*a));
  EXPECT_TRUE(back->PubKey()->Equals(*a->PubKey()));

  // A secret coefficient out of [-4, 4] (nibble 15 in s1), a wrong tr and a
  // wrong t0 byte: keys that cannot belong to themselves.
  for (size_t at : {size_t(128), size_t(64), size_t(kPrivateKeySize - 1)}) {
    // FIPS 204 puts rho and K in bytes 0 to 63, tr in 64 to 127 and s1 from 128 on; t0 comes last.
    // A nibble n of s1 stands for 4 - n, so 0xFF gives 4 - 15 = -11 twice.
    Bytes bad = a->Bytes();
    bad[at] = static_cast<char>(at == 128 ? 0xFF : bad[at] ^ 0x01);
    auto r = NewPrivKeyFromBytes(bad);
    ASSERT_FALSE(r.has_value()) << at;
    EXPECT_EQ(r.error(), ErrDeserialization);
  }
}

TEST(MlDsa65, VerificationRefusesWithoutErring) {
  const auto& c = Cases().front();
  auto pub = NewPubKeyFromBytes(c.pk).value();
  EXPECT_TRUE(pub->VerifySignature(c.msg, c.sig));
  EXPECT_FALSE(pub->VerifySignature(c.msg, c.sig.substr(0, 3308)));
  EXPECT_FALSE(pub->VerifySignature(c.msg, c.sig + "x"));
  EXPECT_FALSE(pub->VerifySignature(c.msg, Bytes(kSignatureSize, '\xFF')));
  EXPECT_FALSE(pub->VerifySignature(c.msg, Bytes(kSignatureSize, '\0')));
  // Malformed hints: a count above omega, counts that fall, repeated
  // positions and non-zero padding.
  const size_t hints = 48 + 5 * 640;
  // Works on a new copy of the good signature each time, so the changes do not add up.
  auto tweak = [&](size_t at, uint8_t v) {
    Bytes s = c.sig;
    s[hints + at] = static_cast<char>(v);
    return pub->VerifySignature(c.msg, s);
  };
  // Slot 55 + 5 is the last running count, and 56 is one above the limit of 55.
  EXPECT_FALSE(tweak(55 + 5, 56));
  EXPECT_FALSE(tweak(55 + 0, 60));
  EXPECT_FALSE(tweak(54, 1));
  Bytes dup = c.sig;
  uint8_t n0 = static_cast<uint8_t>(dup[hints + 55]);
  // A repeat needs two positions in the first polynomial; with fewer, slot 1 does not belong to
  // it.
  if (n0 >= 2) {
    dup[hints + 1] = dup[hints + 0];
    EXPECT_FALSE(pub->VerifySignature(c.msg, dup));
  }
  EXPECT_FALSE(Verify(c.pk, c.msg, Bytes(256, 'c'), c.sig));  // context too long

  // Arbitrary bytes as keys and signatures: false, never a throw.
  std::mt19937 rng(7);
  auto random = [&](size_t n) {
    Bytes b(n, '\0');
    for (auto& ch : b) ch = static_cast<char>(rng());
    return b;
  };
  for (int i = 0; i < 40; ++i) {
    Bytes s = random(kSignatureSize);
    // Keep the hint section well formed half of the time, so the whole
    // arithmetic path runs on garbage.
    if (i % 2 == 0) s.replace(hints, 61, c.sig.substr(hints));
    EXPECT_FALSE(pub->VerifySignature(c.msg, s));
    EXPECT_FALSE(NewPubKeyFromBytes(random(kPublicKeySize)).value()->VerifySignature(c.msg, c.sig));
  }

  PubKey empty;
  EXPECT_EQ(empty.Bytes(), "");
  EXPECT_FALSE(empty.VerifySignature(c.msg, c.sig));
  PrivKey none;
  EXPECT_EQ(none.Sign("m").error().Message(), "mldsa65: no private key");
  EXPECT_EQ(none.PubKey()->Bytes(), "");
}

TEST(MlDsa65, AddressTextAndRedaction) {
  auto priv = GenPrivKeyFromSeed(Bytes(32, 'k')).value();
  auto pub = priv->PubKey();
  unsigned char d[32];
  Bytes pk = pub->Bytes();
  SHA256(reinterpret_cast<const unsigned char*>(pk.data()), pk.size(), d);
  EXPECT_EQ(pub->Address().size(), 20u);
  EXPECT_EQ(HexLower(pub->Address().Bytes()), HexLower(Bytes(reinterpret_cast<char*>(d), 20)));
  EXPECT_EQ(pub->String(), "PubKeyMlDsa65{" + framework::core::HexUpper(pk) + "}");
  EXPECT_EQ(pub->Type(), "ml_dsa_65");
  EXPECT_EQ(priv->Type(), "ml_dsa_65");
  EXPECT_EQ(fmt::format("{}", *priv), kRedactedPrivKey);
  auto random = GenPrivKey().value();
  EXPECT_EQ(random->Bytes().size(), kPrivateKeySize);
  EXPECT_FALSE(random->Equals(*priv));
  auto sig = random->Sign("m").value();
  EXPECT_TRUE(random->PubKey()->VerifySignature("m", sig));
  EXPECT_FALSE(pub->VerifySignature("m", sig));
}

// The constant-time Decompose against FIPS 204's definition, over all of
// [0, q).
TEST(MlDsa65, DecomposeMatchesDefinitionEverywhere) {
  using internal::kGamma2;
  using internal::kQ;
  for (int32_t a = 0; a < kQ; ++a) {
    // With 2 * kGamma2 = 523776, a = 261889 leaves 261889, which is above kGamma2 = 261888 and so
    // becomes -261887; r1 is then 523776 / 523776 = 1.
    int32_t r0 = a % (2 * kGamma2);
    if (r0 > kGamma2) r0 -= 2 * kGamma2;
    int32_t r1;
    // For a = q - 1 = 8380416 the quotient would be 16, one past the top value 15. It is folded to
    // r1 = 0 and r0 = -1, which is still q - 1 modulo q.
    if (a - r0 == kQ - 1) {
      r1 = 0;
      r0 -= 1;
    } else {
      r1 = (a - r0) / (2 * kGamma2);
    }
    int32_t g1, g0;
    internal::Decompose(a, &g1, &g0);
    if (g1 != r1 || g0 != r0) FAIL() << "a=" << a << " got " << g1 << "," << g0 << " want " << r1 << "," << r0;
  }
}

}  // namespace
}  // namespace engine::crypto::mldsa65
