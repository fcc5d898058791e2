/*
 * Checks the sponge against vectors read from the file named by QV_KECCAK_TESTDATA, first in one
 * go and then in uneven pieces. Both vector tests share one parsed list, and ForKind turns a
 * vector's kind into a fresh sponge. The other tests use fixed inputs for the empty digest, the
 * bare permutation, and reuse or misuse of a sponge.
 */
#include "engine/crypto/keccak/keccak.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/errors/panic.h"

namespace engine::crypto::keccak {
namespace {

using framework::core::HexDecode;
using framework::core::HexLower;

struct Vector {
  std::string kind;
  Bytes msg;
  size_t out_len = 0;
  Bytes out;
};

// An empty message is written as "-", because >> skips blanks and cannot read an empty field.
Bytes Unhex(const std::string& h) { return h == "-" ? Bytes() : HexDecode(h).value(); }

// Vectors made by an independent implementation (tests/oracles).
const std::vector<Vector>& Vectors() {
  // Parsed on the first call, then shared by the tests that loop over it.
  static const std::vector<Vector> v = [] {
    std::vector<Vector> out;
    std::ifstream in(QV_KECCAK_TESTDATA);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      Vector x;
      std::string msg, out_hex;
      ls >> x.kind >> msg;
      // Only the shake lines carry a length between message and output; reading one on other lines
      // would consume the digest.
      if (x.kind == "shake128" || x.kind == "shake256") ls >> x.out_len;
      ls >> out_hex;
      x.msg = Unhex(msg);
      x.out = Unhex(out_hex);
      // Digest lines name no length, so it is taken from the expected output.
      if (x.out_len == 0) x.out_len = x.out.size();
      out.push_back(std::move(x));
    }
    return out;
  }();
  return v;
}

// Slicing Shake128 or Shake256 to Sponge loses nothing, since they add no fields. A kind not named
// here falls through to Shake256.
Sponge ForKind(const std::string& kind) {
  if (kind == "keccak256") return Sponge(kRate256, 0x01);
  if (kind == "sha3_256") return Sponge(kRate256, 0x06);
  if (kind == "shake128") return Shake128();
  return Shake256();
}

TEST(Keccak256, OneShotMatchesOracle) {
  // A file that failed to open would give an empty list, and the loop below would pass without
  // checking anything.
  ASSERT_GT(Vectors().size(), 50u);
  for (const auto& v : Vectors()) {
    Bytes got;
    if (v.kind == "keccak256") {
      got = Keccak256Bytes(v.msg);
    } else if (v.kind == "shake128") {
      got = Shake128Sum(v.msg, v.out_len);
    } else if (v.kind == "shake256") {
      got = Shake256Sum(v.msg, v.out_len);
    } else {
      // SHA3-256 is the same sponge with domain byte 0x06: the only difference.
      Sponge s = ForKind(v.kind);
      s.Absorb(v.msg);
      got.resize(32);
      s.Squeeze(reinterpret_cast<uint8_t*>(got.data()), 32);
    }
    EXPECT_EQ(HexLower(got), HexLower(v.out)) << v.kind << " of " << v.msg.size() << " bytes";
  }
}

TEST(Keccak256, KnownDigestsDifferFromSha3) {
  EXPECT_EQ(HexLower(Keccak256Bytes("")), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_NE(HexLower(Keccak256Bytes("")), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
}

// The bare permutation, as the Merlin transcript uses it: Keccak-f[1600] of
// the zero state (engine/crypto/merlin/testdata/merlin_oracle.py, whose
// permutation rebuilds hashlib's SHA3-256).
TEST(Keccak256, PermutationOfZeroState) {
  uint64_t st[25] = {};
  KeccakF1600(st);
  EXPECT_EQ(HexLower(BytesView(reinterpret_cast<const char*>(st), 32)),
            "e7dde140798f25f18a47c033f9ccd584eea95aa61e2698d54d49806f304715bd");
}

// Absorbing in uneven pieces and squeezing in uneven pieces gives the
// one-shot output: the partial-block paths of both directions.
TEST(Keccak256, IncrementalAbsorbAndSqueeze) {
  // At rate 136 and start 0, pieces 1, 7 and 8 reach offset 16, so a full 135-byte piece fills the
  // block with its first 120 bytes and leaves 15 in the next. k runs on into the squeeze, so
  // output is cut by a different part of the cycle.
  const size_t pieces[] = {1, 7, 8, 135, 136, 137, 13, 200};
  for (const auto& v : Vectors()) {
    for (size_t start = 0; start < 3; ++start) {
      Sponge s = ForKind(v.kind);
      size_t off = 0, k = start;
      while (off < v.msg.size()) {
        size_t n = std::min(pieces[k++ % 8], v.msg.size() - off);
        s.Absorb(BytesView(v.msg).substr(off, n));
        off += n;
      }
      Bytes got(v.out_len, '\0');
      off = 0;
      while (off < v.out_len) {
        size_t n = std::min(pieces[k++ % 8], v.out_len - off);
        s.Squeeze(reinterpret_cast<uint8_t*>(got.data()) + off, n);
        off += n;
      }
      ASSERT_EQ(HexLower(got), HexLower(v.out)) << v.kind << " of " << v.msg.size() << " bytes";
    }
  }
}

TEST(Keccak256, ResetAndMisuse) {
  Keccak256 h;
  h.Update("abc");
  uint8_t out[32];
  h.Final(out);
  // Final left the sponge squeezing, so without Reset the next Update would throw.
  h.Reset();
  h.Update("abc");
  uint8_t again[32];
  h.Final(again);
  EXPECT_EQ(0, memcmp(out, again, 32));
  Shake128 s;
  // A single output byte is enough to end absorbing.
  s.Squeeze(out, 1);
  EXPECT_THROW(s.Absorb("x"), framework::errors::Panic);
}

}  // namespace
}  // namespace engine::crypto::keccak
