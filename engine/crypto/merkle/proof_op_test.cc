/*
 * Checks the key path text, chains of value operators and their wire records, comparing error
 * texts and encodings with fixed strings. Chain builds a two-layer proof used by both the direct
 * verification test and the one that goes through a ProofRuntime; each makes its own, so neither
 * depends on the other. An absent Error means success.
 */
#include "engine/crypto/merkle/proof_op.h"

#include <gtest/gtest.h>

#include "engine/crypto/merkle/key_path.h"
#include "engine/crypto/merkle/proof_value.h"
#include "framework/errors/panic.h"

namespace engine::crypto::merkle {
namespace {

using framework::core::HexDecode;
using framework::core::HexUpper;

Bytes Hex(std::string_view h) { return *HexDecode(h); }

TEST(ProofOperatorsTest, KeyPathText) {
  KeyPath p = KeyPath().AppendKey("a b/c", KeyEncodingURL).AppendKey(Hex("01ff"), KeyEncodingHex);
  // The slash inside the first key becomes %2F; left as it is, it would split the key in two when
  // the text is parsed.
  EXPECT_EQ(p.String(), "/a%20b%2Fc/x:01FF");
  auto keys = KeyPathToKeys(p.String());
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(*keys, (std::vector<Bytes>{"a b/c", Hex("01ff")}));

  EXPECT_EQ(KeyPath().String(), "");
  // Kept and escaped bytes of a path segment.
  EXPECT_EQ(KeyPath().AppendKey("aZ9-._~$&+:=@", 0).String(), "/aZ9-._~$&+:=@");
  // The length is given because the literal ends in a zero byte, which a plain C string conversion
  // would drop.
  EXPECT_EQ(KeyPath().AppendKey(std::string("?;,%\x80\x00", 6), 0).String(), "/%3F%3B%2C%25%80%00");
  EXPECT_THROW(KeyPath().AppendKey("k", 2).String(), framework::errors::Panic);
}

TEST(ProofOperatorsTest, KeyPathToKeysCases) {
  // Empty segments are keys too: "/" is one empty key and "/a//b" three keys. Hexadecimal is read
  // in either case, "+" stays a plus and does not become a space, and the number in an error
  // counts parts from 0.
  struct Case {
    std::string path;
    std::vector<Bytes> keys;
    std::string err;  // prefix of the error text; empty for success
  } cases[] = {
      {"/", {""}, ""},
      {"/a//b", {"a", "", "b"}, ""},
      {"/x:0aFf/a+b", {Hex("0aff"), "a+b"}, ""},
      {"/%41%62", {"Ab"}, ""},
      {"", {}, "key path string must start with a forward slash '/'"},
      {"store/key", {}, "key path string must start with a forward slash '/'"},
      {"/x:0g", {}, "decoding hex-encoded part #0: /x:0g: "},
      {"/a/x:abc", {}, "decoding hex-encoded part #1: /x:abc: "},
      {"/a/%zz", {}, "decoding url-encoded part #1: /%zz: "},
      {"/a%4", {}, "decoding url-encoded part #0: /a%4: "},
  };
  for (const auto& tc : cases) {
    auto r = KeyPathToKeys(tc.path);
    if (tc.err.empty()) {
      ASSERT_TRUE(r.has_value()) << tc.path << ": " << r.error().Message();
      EXPECT_EQ(*r, tc.keys) << tc.path;
    } else {
      ASSERT_FALSE(r.has_value()) << tc.path;
      EXPECT_TRUE(r.error().Message().starts_with(tc.err)) << r.error().Message();
    }
  }
}

// Two layers: "val" under k2 in tree A, whose root is the value of k1 in
// tree B. Roots computed independently (Python hashlib).
struct Chain {
  // Initialised before the constructor body runs, which uses rootA as the value of k1.
  Bytes rootA = Hex("B30F839ACA50F19E18677681A3C044A4E1D9D8542A969CF7ADBAEFF067379EDA");
  Bytes rootB = Hex("D70E98CB5248A3C48540500BCDE6B0C041766570E84DAFB6414ADE60273966CA");
  ProofOperators ops;
  Chain() {
    auto [ra, pa] = ProofsFromByteSlices(std::vector<Bytes>{valueOpLeafBytes("k2", "val"), valueOpLeafBytes("other", "x")});
    auto [rb, pb] = ProofsFromByteSlices(std::vector<Bytes>{valueOpLeafBytes("k1", rootA), valueOpLeafBytes("z", "y")});
    // Innermost first: k2 turns "val" into rootA, which k1 then takes as its value. Index 0 picks
    // the proof of each tree's first leaf.
    ops.ops = {std::make_shared<ValueOp>("k2", pa[0]), std::make_shared<ValueOp>("k1", pb[0])};
  }
};

TEST(ProofOperatorsTest, ChainVerify) {
  Chain c;
  EXPECT_TRUE(c.ops.VerifyValue(c.rootB, "/k1/k2", "val").IsAbsent());

  // Keys are matched from the end of the path. In "/k2/k1" operator k2 meets k1; in "/k2" it takes
  // the only key and k1 finds none; in "/k0/k1/k2" the root matches but k0 is left over. With
  // rootA as the expected root the chain still computes rootB, which the error shows.
  struct Case {
    std::string name, path, value;
    Bytes root;
    std::string err;
  } cases[] = {
      {"swapped path", "/k2/k1", "val", c.rootB, "key mismatch on operation #0: expected k1 but got k2"},
      {"short path", "/k2", "val", c.rootB, "key path has insufficient # of parts: expected no more keys but got k1"},
      {"extra key", "/k0/k1/k2", "val", c.rootB, "keypath not consumed all"},
      {"wrong root", "/k1/k2", "val", c.rootA,
       "calculated root hash is invalid: expected " + HexUpper(c.rootA) + " but got " + HexUpper(c.rootB)},
      {"bad path", "k1/k2", "val", c.rootB, "key path string must start with a forward slash '/'"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(c.ops.VerifyValue(tc.root, tc.path, tc.value).Message(), tc.err) << tc.name;
  }
  // A different value: the innermost leaf no longer matches.
  std::string e = c.ops.VerifyValue(c.rootB, "/k1/k2", "other").Message();
  // The key k2 still matches, so the failure comes from that operator's Run and not from the
  // comparison of roots.
  EXPECT_TRUE(e.starts_with("leaf hash mismatch: want ")) << e;
  // No operators and no arguments: nothing to compare with the root.
  EXPECT_TRUE(ProofOperators().Verify(c.rootB, "/", {}).Message().starts_with("calculated root hash is invalid"));
}

TEST(ProofOperatorsTest, RuntimeDecodeAndVerify) {
  Chain c;
  ProofRuntime rt = DefaultProofRuntime();
  ProofOps wire;
  for (const auto& op : c.ops.ops) wire.ops.push_back(op->GetProofOp());
  EXPECT_TRUE(rt.VerifyValue(wire, c.rootB, "/k1/k2", "val").IsAbsent());
  // A value operator wants exactly one argument, so a chain starting with one cannot show absence.
  EXPECT_EQ(rt.VerifyAbsence(wire, c.rootB, "/k1/k2").Message(), "expected 1 arg, got 0");

  ProofOps unknown{{ProofOp{"ics23:varnel", "k", ""}}};
  EXPECT_EQ(rt.Decode(unknown.ops[0]).error().Message(), "unrecognized proof type ics23:varnel");
  // Each layer puts its own prefix before the cause: none in Decode, one in DecodeProof, two in
  // Verify.
  EXPECT_EQ(rt.DecodeProof(unknown).error().Message(), "decoding a proof operator: unrecognized proof type ics23:varnel");
  EXPECT_EQ(rt.Verify(unknown, c.rootB, "/k", {"v"}).Message(),
            "decoding proof: decoding a proof operator: unrecognized proof type ics23:varnel");

  // Caught by hand so that the panic's text can be compared; without ADD_FAILURE a missing throw
  // would go unnoticed.
  try {
    rt.RegisterOpDecoder("simple:v", ValueOpDecoder);
    ADD_FAILURE() << "no panic";
  } catch (const framework::errors::Panic& p) {
    EXPECT_EQ(p.text(), "already registered for type simple:v");
  }
}

TEST(ProofOperatorsTest, ValueOpWireAndDecoder) {
  // data for key "k" holding "v" as the only leaf, encoded by hand.
  Bytes leaf = Hex("C2B106422CC900D3609F8AA8EFFD8704CDD41DE71375B36DEEF79DE19D4844B4");
  ValueOp op("k", Proof{1, 0, leaf, {}});
  ProofOp rec = op.GetProofOp();
  EXPECT_EQ(rec.type, "simple:v");
  EXPECT_EQ(rec.key, "k");
  // Compared with fixed bytes, so a change of the wire layout fails here even when encoder and
  // decoder still agree.
  EXPECT_EQ(HexUpper(rec.data), "0A016B122408011A20" + HexUpper(leaf));
  EXPECT_EQ(ValueOp("\x01\x02\xff", std::nullopt).String(), "ValueOp{[1 2 255]}");

  // The decoder takes the record's key, not the one inside data.
  auto d = ValueOpDecoder(ProofOp{"simple:v", "outer", rec.data});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ((*d)->GetKey(), "outer");
  // The key is part of the hashed leaf bytes, so running under "outer" gives a leaf hash other
  // than the one proven for "k".
  EXPECT_TRUE((*d)->Run({"v"}).error().Message().starts_with("leaf hash mismatch"));
  d = ValueOpDecoder(rec);
  ASSERT_TRUE(d.has_value());
  auto out = (*d)->Run({"v"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, std::vector<Bytes>{leaf});  // a one-leaf tree's root is its leaf
  EXPECT_EQ((*d)->Run({"v", "w"}).error().Message(), "expected 1 arg, got 2");

  // The first two errors speak of the operator record; the last two are the bare texts of
  // ProofFromProto and ValidateBasic.
  struct Case {
    std::string name;
    ProofOp op;
    std::string err;
  } cases[] = {
      {"wrong type", {"simple:x", "k", rec.data}, "unexpected ProofOp.Type; got simple:x, want simple:v"},
      {"bad data", {"simple:v", "k", "\x0a\x05k"}, "decoding ProofOp.Data into ValueOp: "},
      {"no proof", {"simple:v", "k", "\x0a\x01k"}, "nil proof"},
      {"short leaf hash", {"simple:v", "k", Hex("0A016B12020801")}, "expected LeafHash size to be 32, got 0"},
  };
  for (const auto& tc : cases) {
    auto r = ValueOpDecoder(tc.op);
    ASSERT_FALSE(r.has_value()) << tc.name;
    EXPECT_TRUE(r.error().Message().starts_with(tc.err)) << tc.name << ": " << r.error().Message();
  }
}

}  // namespace
}  // namespace engine::crypto::merkle
