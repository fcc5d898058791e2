/*
 * Pins the commit hash, its protobuf form and its store proofs to fixed values, so that a change
 * to consensus bytes shows up as a failed test. The hash, leaf, path and encoding tests compare
 * with constants worked out apart from the code. The proof test goes the whole way round: it takes
 * the root from Hash, gets an op from ProofOp, decodes its data and verifies that under
 * OlvenarSpec, then damages one input at a time and expects a refusal. Store, CommitOf and the H
 * constants supply the records.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/bytes.h"
#include "framework/errors/panic.h"
#include "framework/store/commitinfo/commit_info.h"
#include "framework/store/commitinfo/commit_info_proto.h"
#include "framework/store/commitinfo/maps.h"
#include "framework/store/commitinfo/proofs.h"
#include "framework/store/ics23/proof_spec.h"
#include "framework/store/ics23/verify.h"

namespace framework::store::commitinfo {
namespace {

using core::HexLower;

// The decoded result is dereferenced unchecked, so h must be valid hex.
core::Bytes Hex(std::string_view h) { return *core::HexDecode(h); }

StoreInfo Store(std::string name, core::Bytes hash, int64_t version = 1) {
  return StoreInfo{std::move(name), types::CommitID{version, std::move(hash)}};
}

// Three different fills of 32 bytes, the size of a SHA-256 digest, so that swapping two stores'
// hashes changes the root.
const core::Bytes H1(32, '\xab');
const core::Bytes H2(32, '\x02');
const core::Bytes H3(32, '\x03');

// App hashes computed with hashlib from the leaf and node rules.
constexpr std::string_view kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(CommitInfoHash, FixedVectors) {
  EXPECT_EQ(HexLower(CommitInfo{}.Hash()), kEmpty);
  EXPECT_EQ(HexLower(CommitInfo{7, {}, {99, 1}}.Hash()), kEmpty);

  // SHA-256(00 || 03 "acc" || 20 || SHA-256(H1)).
  EXPECT_EQ(HexLower(CommitInfo{1, {Store("acc", H1)}, {}}.Hash()),
            "36f927f5bd44fe25b57be7a3b72b880601b809a59c8c40ff3dc54856ab34e3b1");

  // Order, versions and time do not enter the hash.
  constexpr std::string_view kThree = "69bc79e4f97c1512f14808d8c5378c474de520c44af2da6fa6bd139ec8a755d3";
  CommitInfo a{1, {Store("acc", H1), Store("bank", H2), Store("staking", H3)}, {100, 0}};
  CommitInfo b{9, {Store("staking", H3, 4), Store("acc", H1, 8), Store("bank", H2, 2)}, {555, 7}};
  EXPECT_EQ(HexLower(a.Hash()), kThree);
  EXPECT_EQ(HexLower(b.Hash()), kThree);

  // A name listed twice counts once, with its last hash.
  CommitInfo dup{1, {Store("acc", H1), Store("bank", H2), Store("acc", H3)}, {}};
  // The name acc ends with H3, so this is the root over two leaves, acc with H3 and bank with H2.
  EXPECT_EQ(HexLower(dup.Hash()), "d2e606544cdccc78b7fa56940cf4a42ad867a883f6264263f71077d3ecade49b");

  // Five stores, one with an empty hash.
  CommitInfo five{1,
                  {Store("mint", ""), Store("gov", core::Bytes(32, '\x04')), Store("acc", H1), Store("bank", H2),
                   Store("staking", H3)},
                  {}};
  EXPECT_EQ(HexLower(five.Hash()), "ab610b9e43d02fb077b778e744c1762f5a7c7f3a373c3322635008ffa6d53858");
  EXPECT_EQ(five.CommitID(), (types::CommitID{1, five.Hash()}));

  EXPECT_THROW(CommitInfo({1, {Store("", H1)}, {}}).Hash(), errors::Panic);
}

TEST(CommitInfoMaps, LeafBytesAndOrder) {
  EXPECT_EQ(HexLower(KVPair{"acc", Hex("0102")}.Bytes()), "03616363020102");
  // A length of 200 takes two varint bytes: the low seven bits 0x48 with the continuation bit give
  // c8, then 200 >> 7 gives 01. The outer parentheses keep the commas of the braces from splitting
  // the macro's arguments.
  EXPECT_EQ((KVPair{core::Bytes(200, 'k'), ""}.Bytes()), Hex("c801") + core::Bytes(200, 'k') + Hex("00"));
  simpleMap sm;
  EXPECT_THROW(sm.Set("", "v"), errors::Panic);
  auto mp = ProofsFromMap({{"bank", H2}, {"acc", H1}, {"staking", H3}});
  EXPECT_EQ(mp.Keys, (std::vector<std::string>{"acc", "bank", "staking"}));
  // Last of three names in order, hence leaf 2. Index and Total are what convertInnerOps later
  // uses to find the side of each sibling.
  EXPECT_EQ(mp.Proofs.at("staking").Index, 2);
  EXPECT_EQ(mp.Proofs.at("staking").Total, 3);
}

TEST(CommitInfoProofs, BuildPathAndSplitPoint) {
  struct Case {
    int64_t idx, total;
    std::vector<bool> want;
  };
  // Paths read from the leaf upwards. For leaf 3 of 5 the root splits at 4 (left), the four split
  // at 2 (right, now leaf 1 of 2) and the two split at 1 (right), which reversed gives false,
  // false, true.
  const Case cases[] = {
      {0, 1, {}},          {0, 2, {true}},        {1, 2, {false}},
      {2, 3, {false}},     {0, 3, {true, true}},  {1, 3, {false, true}},
      {4, 5, {false}},     {3, 5, {false, false, true}},
      {0, 0, {}},          {5, 8, {false, true, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(buildPath(c.idx, c.total), c.want) << c.idx << "/" << c.total;
  EXPECT_EQ(getSplitPoint(2), 1);
  EXPECT_EQ(getSplitPoint(5), 4);
  // The split is strictly below the total, so an exact power of two is halved, while 9 keeps the
  // full 8.
  EXPECT_EQ(getSplitPoint(8), 4);
  EXPECT_EQ(getSplitPoint(9), 8);
  EXPECT_EQ(getSplitPoint(1), 0);
}

TEST(CommitInfoProofs, SiblingCountMustFitThePath) {
  engine::crypto::merkle::Proof p;
  p.Total = 4;
  p.Index = 0;
  // Leaf 0 of 4 has two levels above it and needs two siblings, but only one is given.
  p.Aunts = {core::Bytes(32, 'a')};
  EXPECT_EQ(convertInnerOps(p).error().Message(),
            "calculated a path different length (2) than provided by SimpleProof (1)");
  // The error of convertInnerOps comes through unchanged.
  EXPECT_EQ(ConvertExistenceProof(p, "k", "v").error().Message(),
            "calculated a path different length (2) than provided by SimpleProof (1)");
}

TEST(CommitIDTest, StringAndIsZero) {
  // Hash bytes print in decimal and the version in upper-case hex: ab is 171 and 26 is 1A.
  EXPECT_EQ((types::CommitID{26, Hex("01ab")}.String()), "CommitID{[1 171]:1A}");
  EXPECT_EQ((types::CommitID{0, ""}.String()), "CommitID{[]:0}");
  EXPECT_EQ((types::CommitID{-26, Hex("00")}.String()), "CommitID{[0]:-1A}");
  EXPECT_TRUE(types::CommitID{}.IsZero());
  // A hash alone, or a version alone, is enough to make the id non-zero.
  EXPECT_FALSE((types::CommitID{0, Hex("01")}.IsZero()));
  EXPECT_FALSE((types::CommitID{1, ""}.IsZero()));
}

// The first n of five stores, with n at most 5. The list is not in name order, so at n = 5 the
// leaf order differs from the list order.
CommitInfo CommitOf(size_t n) {
  const std::vector<StoreInfo> all = {Store("acc", H1), Store("bank", H2), Store("staking", H3),
                                      Store("gov", core::Bytes(32, '\x04')), Store("mint", Hex("0506"))};
  return CommitInfo{3, std::vector<StoreInfo>(all.begin(), all.begin() + static_cast<long>(n)), {}};
}

TEST(CommitInfoProofOp, EveryStoreVerifiesAgainstTheAppHash) {
  // One store is a lone leaf, two make a balanced tree, three and five uneven ones. With five,
  // staking sorts last and has a single sibling, while the other four have three.
  for (size_t n : {1u, 2u, 3u, 5u}) {
    CommitInfo ci = CommitOf(n);
    core::Bytes root = ci.Hash();
    for (const StoreInfo& si : ci.StoreInfos) {
      auto op = ci.ProofOp(si.Name);
      ASSERT_TRUE(op.has_value()) << op.error().Message();
      EXPECT_EQ(op->Type, "ics23:simple");
      EXPECT_EQ(op->Key, si.Name);
      // Verification uses the decoded bytes, so the serialised form is tested along with the
      // proof.
      auto proof = ics23::DecodeCommitmentProof(op->Data);
      ASSERT_TRUE(proof.has_value());
      const auto& ex = std::get<ics23::ExistenceProof>(proof->Proof);
      // A lone leaf has no siblings, and its hash is the root itself.
      if (n == 1) {
        EXPECT_TRUE(ex.Path.empty());
      }
      // An empty message means success. Below, the returned error is tested as a bool, so true
      // means the proof was refused.
      EXPECT_EQ(ics23::VerifyMembership(ics23::OlvenarSpec(), root, *proof, si.Name, si.GetHash()).Message(), "")
          << n << " " << si.Name;

      // Tampering with the root, key or value fails.
      core::Bytes bad_root = root;
      bad_root[31] ^= 1;
      EXPECT_TRUE(ics23::VerifyMembership(ics23::OlvenarSpec(), bad_root, *proof, si.Name, si.GetHash()));
      EXPECT_TRUE(ics23::VerifyMembership(ics23::OlvenarSpec(), root, *proof, si.Name + "x", si.GetHash()));
      core::Bytes bad_value = si.GetHash();
      bad_value[0] ^= 1;
      EXPECT_TRUE(ics23::VerifyMembership(ics23::OlvenarSpec(), root, *proof, si.Name, bad_value));
      // So does any flipped bit of the serialised proof.
      for (size_t i = 0; i < op->Data.size(); ++i) {
        // A fresh copy for each byte keeps one flip from adding to the last.
        core::Bytes data = op->Data;
        data[i] ^= 1;
        auto bad = ics23::DecodeCommitmentProof(data);
        // A flip that breaks the decoding counts as refused; only proofs that still decode go on
        // to the verifier.
        if (!bad) continue;
        EXPECT_TRUE(ics23::VerifyMembership(ics23::OlvenarSpec(), root, *bad, si.Name, si.GetHash()))
            << si.Name << " byte " << i;
      }
    }
  }
}

TEST(CommitInfoProofOp, UnknownStoreIsAnError) {
  CommitInfo ci = CommitOf(3);
  EXPECT_EQ(ci.ProofOp("ibc").error().Message(), "ProofOp for ibc but not registered store name");
  EXPECT_EQ(CommitInfo{}.ProofOp("acc").error().Message(), "ProofOp for acc but not registered store name");
  EXPECT_EQ(ProofOpFromMap({}, "").error().Message(), "ProofOp for  but not registered store name");
}

TEST(CommitmentOpTest, TypesAndSpecs) {
  ics23::CommitmentProof proof{ics23::ExistenceProof{"k", "v", ics23::LeafOp{}, {}}};
  CommitmentOp v = NewVarnelCommitmentOp("k", proof);
  EXPECT_EQ(v.Type, "ics23:varnel");
  // Compares addresses: Spec must point at the shared static spec, not at an equal copy.
  EXPECT_EQ(v.Spec, &ics23::VarnelSpec());
  CommitmentOp s = NewSimpleMerkleCommitmentOp("k", proof);
  EXPECT_EQ(s.Type, "ics23:simple");
  EXPECT_EQ(s.Spec, &ics23::OlvenarSpec());
  ProofOp op = v.ProofOp();
  EXPECT_EQ(op.Key, "k");
  EXPECT_EQ(*ics23::DecodeCommitmentProof(op.Data), proof);
  EXPECT_EQ(FromProto(ToProto(op)), op);
}

TEST(CommitInfoProto, EncodingAndDecoding) {
  CommitInfo ci{5, {Store("acc", Hex("abab")), StoreInfo{"x", {}}}, {1700000000, 5}};
  // Hand-encoded: the empty commit id and the timestamp are written.
  EXPECT_EQ(HexLower(Marshal(ci)), "0805120d0a03616363120608011202abab12050a017812001a080880e2cfaa061005");
  EXPECT_EQ(*UnmarshalCommitInfo(Marshal(ci)), ci);
  // A zero version is a protobuf default and is not written, so only the empty timestamp message
  // remains.
  EXPECT_EQ(HexLower(Marshal(CommitInfo{})), "1a00");
  EXPECT_EQ(*UnmarshalCommitInfo(""), CommitInfo{});

  // Both inputs announce a length and end before the bytes it promises.
  EXPECT_EQ(UnmarshalCommitInfo(Hex("0a05")).error().Message(), "failed to decode commit info");
  EXPECT_EQ(UnmarshalCommitInfo(Hex("1203")).error().Message(), "failed to decode commit info");
  // Nanos out of range, seconds past year 9999.
  EXPECT_EQ(UnmarshalCommitInfo(Hex("1a0610ffffffff0f")).error().Message(), "invalid commit info timestamp");
  EXPECT_EQ(UnmarshalCommitInfo(Hex("1a07088083d1ffaf07")).error().Message(), "invalid commit info timestamp");
}

}  // namespace
}  // namespace framework::store::commitinfo
