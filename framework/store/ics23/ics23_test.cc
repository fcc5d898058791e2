/*
 * Tests proof encoding and the checking of membership and non-membership proofs against a root
 * hash. A small three-key tree is hashed by hand in the fixture, and proofs for its keys are built
 * from the same sibling hashes, so the verifier is measured against an independent calculation.
 * Further tests alter one part of a valid proof at a time and expect a specific error. The last
 * group feeds in empty, inconsistent or undecodable input, which must end in an error and not in a
 * crash.
 */
#include <openssl/sha.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/bytes.h"
#include "framework/store/ics23/ops.h"
#include "framework/store/ics23/proofs.h"
#include "framework/store/ics23/proof_spec.h"
#include "framework/store/ics23/verify.h"

namespace framework::store::ics23 {
namespace {

Bytes Sha(BytesView b) {
  Bytes out(32, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// The decode result is dereferenced unchecked, so the argument must be valid hex.
Bytes Hex(std::string_view h) { return *core::HexDecode(h); }

// Gives an empty string for success, so one comparison covers both the outcome and the message.
std::string ErrText(const Error& e) { return e ? e.Message() : std::string(); }

// ---- operations ----

TEST(Ics23Ops, LengthAndHashOps) {
  // 300 does not fit in seven bits. The varint holds the low seven bits, 0x2c, with the
  // continuation bit set as 0xac, and then 300 >> 7 = 2.
  EXPECT_EQ(*DoLengthOp(LengthOp::VAR_PROTO, Bytes(300, 'x')), Hex("ac02") + Bytes(300, 'x'));
  EXPECT_EQ(*DoLengthOp(LengthOp::FIXED32_BIG, "ab"), Hex("00000002") + "ab");
  EXPECT_EQ(*DoLengthOp(LengthOp::FIXED32_LITTLE, "ab"), Hex("02000000") + "ab");
  EXPECT_EQ(*DoLengthOp(LengthOp::FIXED64_BIG, "ab"), Hex("0000000000000002") + "ab");
  EXPECT_EQ(*DoLengthOp(LengthOp::NO_PREFIX, "ab"), "ab");
  EXPECT_EQ(*DoLengthOp(LengthOp::REQUIRE_32_BYTES, Bytes(32, 'a')), Bytes(32, 'a'));
  EXPECT_EQ(DoLengthOp(LengthOp::REQUIRE_32_BYTES, "ab").error().Message(), "data was not 32 bytes");
  EXPECT_EQ(DoLengthOp(LengthOp::VAR_RLP, "ab").error().Message(), "unsupported lengthop 2");
  // The cast makes a value outside the enum, as a decoded message could carry. It must come back
  // as an error that names the number.
  EXPECT_EQ(DoLengthOp(static_cast<LengthOp>(99), "ab").error().Message(), "unsupported lengthop 99");

  // SHA-256 of "abc" (FIPS 180-2 example).
  EXPECT_EQ(core::HexLower(*DoHash(HashOp::SHA256, "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // For SHA-512 just the digest length of 64 bytes is checked.
  EXPECT_EQ(DoHash(HashOp::SHA512, "abc")->size(), 64u);
  EXPECT_EQ(*DoHash(HashOp::NO_HASH, "abc"), "abc");
  EXPECT_EQ(DoHash(HashOp::KECCAK256, "abc").error().Message(), "unsupported hash op 3");
  EXPECT_EQ(DoHash(static_cast<HashOp>(-5), "abc").error().Message(), "unsupported hash op -5");
}

TEST(Ics23Ops, LeafOfTheSimpleTree) {
  // SHA-256(00 03 "acc" 20 SHA-256(32 x 0x11)), from hashlib.
  Bytes value(32, '\x11');
  // The key goes in as it is, after its length byte 03. The value is hashed first, so its length
  // byte is 0x20, the 32 bytes of a SHA-256 digest.
  EXPECT_EQ(core::HexLower(*ApplyLeaf(OlvenarSpec().LeafSpec, "acc", value)),
            "a363a3918c97a39f04278a67f147442e1aa22ea98ffd14b3d25f767fa7d28d71");
  EXPECT_EQ(ApplyLeaf(OlvenarSpec().LeafSpec, "", value).error().Message(), "leaf op needs key");
  EXPECT_EQ(ApplyLeaf(OlvenarSpec().LeafSpec, "acc", "").error().Message(), "leaf op needs value");
  // The child is the empty second argument; the operation itself is well formed.
  EXPECT_EQ(ApplyInner(InnerOp{HashOp::SHA256, "\x01", ""}, "").error().Message(), "inner op needs child value");
}

TEST(Ics23Proofs, EncodingIsTheStandardWireForm) {
  ExistenceProof ex{"k", "v", LeafOp{HashOp::SHA256, HashOp::NO_HASH, HashOp::SHA256, LengthOp::VAR_PROTO, Hex("00")},
                    {InnerOp{HashOp::SHA256, Hex("01"), ""}}};
  CommitmentProof proof{ex};
  // Hand-encoded with the published field numbers.
  EXPECT_EQ(core::HexLower(*Encode(proof)), "0a180a016b1201761a090801180120012a010022050801120101");
  EXPECT_EQ(*DecodeCommitmentProof(*Encode(proof)), proof);

  NonExistenceProof ne{"k", ex, std::nullopt};
  // The last entry holds neither kind of proof and must survive the round trip as such.
  BatchProof batch{{BatchEntry{ex}, BatchEntry{ne}, BatchEntry{}}};
  // Both path indexes are 0, so the single lookup entry is used twice, and the zeros must not get
  // lost in encoding.
  CompressedBatchProof comp{{CompressedBatchEntry{CompressedExistenceProof{"k", "v", ex.Leaf, {0, 0}}}},
                            {InnerOp{HashOp::SHA256, Hex("01"), ""}}};
  // The final CommitmentProof holds nothing at all, the smallest input of the encoder.
  for (const CommitmentProof& p : {CommitmentProof{ne}, CommitmentProof{batch}, CommitmentProof{comp},
                                   CommitmentProof{}}) {
    EXPECT_EQ(*DecodeCommitmentProof(*Encode(p)), p);
  }
}

// ---- a three-key versioned tree, built from its node-hash rules ----
//
//            root (h2, s3)
//           /            \.
//      n1 (h1, s2)      leaf f
//      /       \.
//   leaf b    leaf d
// every node of version 1 (zig-zag varint 0x02).
class VarnelTree : public ::testing::Test {
 protected:
  // The prefix is height 0, size 1 and version 1 as zig-zag varints, where n is stored as 2n. The
  // key length is written as one byte, which equals its varint form for keys shorter than 128
  // bytes.
  static Bytes Leaf(BytesView k, BytesView v) {
    return Sha(Hex("000202") + Bytes(1, static_cast<char>(k.size())) + Bytes(k) + Hex("20") + Sha(v));
  }
  // Each child hash is preceded by 0x20, its length of 32 bytes. The proof steps below must
  // reproduce this layout byte for byte.
  static Bytes Inner(BytesView header, BytesView l, BytesView r) {
    return Sha(Bytes(header) + Hex("20") + Bytes(l) + Hex("20") + Bytes(r));
  }

  // Works from the leaves upwards, since each inner hash takes the finished hashes of its
  // children.
  void SetUp() override {
    lb = Leaf("b", "vb");
    ld = Leaf("d", "vd");
    lf = Leaf("f", "vf");
    n1 = Inner(kN1, lb, ld);
    root = Inner(kRoot, n1, lf);
  }

  // The step of a node whose proven child is on the left (sibling right) or
  // on the right (sibling left).
  static InnerOp LeftChild(BytesView header, BytesView sibling) {
    // A step hashes prefix + child + suffix. For a left child the prefix ends with the child's own
    // length byte, and the suffix carries the right sibling with its length.
    return InnerOp{HashOp::SHA256, Bytes(header) + Hex("20"), Hex("20") + Bytes(sibling)};
  }
  static InnerOp RightChild(BytesView header, BytesView sibling) {
    // For a right child the left sibling sits inside the prefix, so the suffix stays empty. The
    // prefix is 3 + 1 + 32 + 1 = 37 bytes, against 4 for a left child.
    return InnerOp{HashOp::SHA256, Bytes(header) + Hex("20") + Bytes(sibling) + Hex("20"), ""};
  }
  // The path runs from the leaf up to the root. The leaf operation uses the same prefix bytes as
  // Leaf, or the calculated hash would not match.
  static ExistenceProof Exist(BytesView k, BytesView v, std::vector<InnerOp> path) {
    return ExistenceProof{Bytes(k), Bytes(v),
                          LeafOp{HashOp::SHA256, HashOp::NO_HASH, HashOp::SHA256, LengthOp::VAR_PROTO, Hex("000202")},
                          std::move(path)};
  }
  ExistenceProof B() const { return Exist("b", "vb", {LeftChild(kN1, ld), LeftChild(kRoot, lf)}); }
  ExistenceProof D() const { return Exist("d", "vd", {RightChild(kN1, lb), LeftChild(kRoot, lf)}); }
  // The leaf of f hangs directly under the root, so its path has one step where the others have
  // two.
  ExistenceProof F() const { return Exist("f", "vf", {RightChild(kRoot, n1)}); }

  const Bytes kN1 = Hex("020402");    // height 1, size 2, version 1
  const Bytes kRoot = Hex("040602");  // height 2, size 3, version 1
  // Filled by SetUp and read by the proof builders, so the builders give usable proofs after SetUp
  // has run.
  Bytes lb, ld, lf, n1, root;
};

TEST_F(VarnelTree, MembershipOfEveryKey) {
  // The root from hashlib over the same node-hash rules.
  ASSERT_EQ(core::HexLower(root), "65c5bb80c49b422a720b4957458f463b7593ce5c593c97871f2f17f71a524533");
  EXPECT_EQ(*CalculateRoot(B()), root);
  for (const auto& [ex, key, value] : {std::tuple{B(), "b", "vb"}, std::tuple{D(), "d", "vd"},
                                        std::tuple{F(), "f", "vf"}}) {
    EXPECT_EQ(ErrText(VerifyMembership(VarnelSpec(), root, CommitmentProof{ex}, key, value)), "") << key;
    // The same proof inside a batch.
    BatchProof batch{{BatchEntry{B()}, BatchEntry{ex}}};
    EXPECT_EQ(ErrText(VerifyMembership(VarnelSpec(), root, CommitmentProof{batch}, key, value)), "") << key;
  }
  // A tree of one key: the leaf is the root, no inner operation.
  ExistenceProof single = Exist("b", "vb", {});
  // With an empty path the leaf hash is the root, so lb is passed as the root here.
  EXPECT_EQ(ErrText(VerifyMembership(VarnelSpec(), lb, CommitmentProof{single}, "b", "vb")), "");
}

TEST_F(VarnelTree, TamperedMembershipFails) {
  CommitmentProof good{D()};
  Bytes bad_root = root;
  // Flips one bit of the root and leaves its length as it was.
  bad_root[5] ^= 1;
  EXPECT_EQ(ErrText(VerifyMembership(VarnelSpec(), bad_root, good, "d", "vd")),
            "calculated root doesn't match provided root");
  // The proof still holds vd, so the mismatch is found by comparing values and not by hashing.
  EXPECT_EQ(ErrText(VerifyMembership(VarnelSpec(), root, good, "d", "vX")), "provided value doesn't match proof");
  EXPECT_EQ(ErrText(VerifyMembership(VarnelSpec(), root, good, "e", "vd")),
            "commitment proof holds no existence proof for the key");

  struct Case {
    const char* name;
    void (*mutate)(ExistenceProof&);
    const char* want;
  };
  // Each case changes one thing in the proof of d. Path[0] is a right-child step, so Prefix[10]
  // lies in the sibling hash, after the 3 header bytes and the length byte. Path[1] is a
  // left-child step with a 4-byte prefix; adding 20 bytes gives 24, which fits neither a left
  // child at 4 nor a right child at 37. Changing its first byte to 0x02 claims height 1, too low
  // for the second step.
  const Case cases[] = {
      {"value", [](ExistenceProof& p) { p.Value = "vX"; }, "calculated root doesn't match provided root"},
      {"sibling byte", [](ExistenceProof& p) { p.Path[0].Prefix[10] ^= 1; },
       "calculated root doesn't match provided root"},
      {"suffix byte", [](ExistenceProof& p) { p.Path[1].Suffix[3] ^= 1; },
       "calculated root doesn't match provided root"},
      {"leaf version", [](ExistenceProof& p) { p.Leaf->Prefix = Hex("000204"); },
       "calculated root doesn't match provided root"},
      {"leaf hash op", [](ExistenceProof& p) { p.Leaf->Hash = HashOp::SHA512; }, "leaf: unexpected HashOp: 2"},
      {"leaf prehash", [](ExistenceProof& p) { p.Leaf->PrehashValue = HashOp::NO_HASH; },
       "leaf: unexpected PrehashValue: 0"},
      {"leaf length", [](ExistenceProof& p) { p.Leaf->Length = LengthOp::NO_PREFIX; }, "leaf: unexpected lengthOp: 0"},
      {"leaf prefix", [](ExistenceProof& p) { p.Leaf->Prefix = Hex("010202"); },
       "leaf: leaf Prefix doesn't start with 00"},
      {"leaf height", [](ExistenceProof& p) { p.Leaf->Prefix = Hex("000402"); }, "leaf: varnel leaf op has a wrong prefix"},
      {"inner hash op", [](ExistenceProof& p) { p.Path[0].Hash = HashOp::NO_HASH; }, "inner: unexpected HashOp: 0"},
      {"inner as leaf", [](ExistenceProof& p) { p.Path[0].Prefix[0] = 0; }, "inner: inner Prefix starts with 00"},
      {"short prefix", [](ExistenceProof& p) { p.Path[1].Prefix = Hex("0420"); }, "inner: innerOp prefix too short (2)"},
      {"long prefix", [](ExistenceProof& p) { p.Path[1].Prefix = Hex("04") + Bytes(60, '\x20'); },
       "inner: innerOp prefix too long (61)"},
      {"ragged suffix", [](ExistenceProof& p) { p.Path[1].Suffix += "x"; }, "inner: InnerOp suffix malformed"},
      {"no position", [](ExistenceProof& p) { p.Path[1].Prefix += Bytes(20, '\x20'); },
       "inner: innerOp does not fit any child position"},
      {"height below layer", [](ExistenceProof& p) { p.Path[1].Prefix[0] = 0x02; },
       "inner: varnel inner op has a wrong height or size"},
      {"child layout", [](ExistenceProof& p) { p.Path[1].Prefix[3] = 0x21; },
       "inner: varnel inner op has a wrong child layout"},
      {"no leaf", [](ExistenceProof& p) { p.Leaf.reset(); }, "existence proof needs defined LeafOp"},
  };
  for (const Case& c : cases) {
    ExistenceProof p = D();
    c.mutate(p);
    // The value is taken from the altered proof, so the case that changes it passes the value
    // comparison and fails at the root.
    EXPECT_EQ(ErrText(VerifyMembership(VarnelSpec(), root, CommitmentProof{p}, "d", p.Value)), c.want) << c.name;
  }
}

TEST_F(VarnelTree, NonMembershipBeforeBetweenAndAfter) {
  struct Case {
    const char* key;
    std::optional<ExistenceProof> left, right;
  };
  // Two neighbours show that no leaf lies between them. At either end one proof is enough, if its
  // path is the outermost on that side.
  const Case cases[] = {
      {"a", std::nullopt, B()},  // before every key
      {"c", B(), D()},           // siblings under n1
      {"e", D(), F()},           // the paths split at the root
      {"g", F(), std::nullopt},  // after every key
  };
  for (const Case& c : cases) {
    CommitmentProof p{NonExistenceProof{c.key, c.left, c.right}};
    EXPECT_EQ(ErrText(VerifyNonMembership(VarnelSpec(), root, p, c.key)), "") << c.key;
    // The same proof through a serialised round trip.
    EXPECT_EQ(ErrText(VerifyNonMembership(VarnelSpec(), root, *DecodeCommitmentProof(*Encode(p)), c.key)), "");
  }
}

TEST_F(VarnelTree, NonMembershipRejectsWrongNeighbours) {
  struct Case {
    const char* name;
    const char* key;
    std::optional<ExistenceProof> left, right;
    const char* want;
  };
  // In the first case b and f do enclose d, so the key order is fine and the gap between them
  // gives it away. Where d is its own left bound, or b serves as both bounds, the key does not lie
  // strictly between the two, and the proof is not taken as one for that key at all.
  const Case cases[] = {
      {"present key", "d", B(), F(), "left and right proofs are not neighbors"},
      {"present key as bound", "d", D(), F(), "commitment proof holds no non-existence proof for the key"},
      {"not adjacent", "c", B(), F(), "left and right proofs are not neighbors"},
      {"left not right-most", "e", D(), std::nullopt, "right proof missing, left proof must be right-most"},
      {"right not left-most", "c", std::nullopt, D(), "left proof missing, right proof must be left-most"},
      {"neither", "c", std::nullopt, std::nullopt, "both left and right proofs missing"},
      {"same leaf twice", "c", B(), B(), "commitment proof holds no non-existence proof for the key"},
  };
  for (const Case& c : cases) {
    CommitmentProof p{NonExistenceProof{c.key, c.left, c.right}};
    EXPECT_EQ(ErrText(VerifyNonMembership(VarnelSpec(), root, p, c.key)), c.want) << c.name;
  }
  // A tampered neighbour fails its own existence check.
  ExistenceProof bad = D();
  // The key stays d, so the order around c still holds and the failure comes from the neighbour's
  // root calculation. The message says which side failed.
  bad.Value = "vX";
  EXPECT_EQ(ErrText(VerifyNonMembership(VarnelSpec(), root, CommitmentProof{NonExistenceProof{"c", B(), bad}}, "c")),
            "right proof: calculated root doesn't match provided root");
  Bytes bad_root = root;
  bad_root[0] ^= 1;
  // Just the failure is checked here, not its wording.
  EXPECT_NE(ErrText(VerifyNonMembership(VarnelSpec(), bad_root, CommitmentProof{NonExistenceProof{"c", B(), D()}}, "c")),
            "");
  // A membership proof does not prove absence, nor the reverse.
  EXPECT_NE(ErrText(VerifyNonMembership(VarnelSpec(), root, CommitmentProof{B()}, "c")), "");
  EXPECT_NE(ErrText(VerifyMembership(VarnelSpec(), root, CommitmentProof{NonExistenceProof{"c", B(), D()}}, "c", "x")),
            "");
}

TEST_F(VarnelTree, NeighbourShapes) {
  const InnerSpec& s = VarnelSpec().InnerSpec;
  // b is the left child at both steps. d goes right under n1 and then left at the root, so it is
  // at neither edge.
  EXPECT_TRUE(IsLeftMost(s, B().Path));
  EXPECT_FALSE(IsLeftMost(s, D().Path));
  EXPECT_TRUE(IsRightMost(s, F().Path));
  EXPECT_FALSE(IsRightMost(s, D().Path));
  // The paths of b and d share the root step and part at n1, where they are the two children.
  EXPECT_TRUE(IsLeftNeighbor(s, B().Path, D().Path));
  // d and f part at the root. Below that point d is the right-most leaf of n1 and f has no further
  // steps, so nothing lies between them.
  EXPECT_TRUE(IsLeftNeighbor(s, D().Path, F().Path));
  EXPECT_FALSE(IsLeftNeighbor(s, D().Path, B().Path));
  // These also part at the root, but b is not the right-most leaf under n1, because d is.
  EXPECT_FALSE(IsLeftNeighbor(s, B().Path, F().Path));
  // An empty path has no step at which the two could part, so the answer must be false.
  EXPECT_FALSE(IsLeftNeighbor(s, {}, F().Path));
  EXPECT_FALSE(IsLeftNeighbor(s, D().Path, D().Path));
}

TEST_F(VarnelTree, CompressedBatch) {
  // D's path through a lookup table.
  std::vector<InnerOp> lookup = {RightChild(kN1, lb), LeftChild(kRoot, lf)};
  ExistenceProof d = D();
  CompressedBatchProof comp{{CompressedBatchEntry{CompressedExistenceProof{"d", "vd", d.Leaf, {0, 1}}}}, lookup};
  EXPECT_EQ(ErrText(VerifyMembership(VarnelSpec(), root, CommitmentProof{comp}, "d", "vd")), "");
  // The table has two entries, so index 2 is the first one past its end.
  comp.Entries[0] = CompressedBatchEntry{CompressedExistenceProof{"d", "vd", d.Leaf, {0, 2}}};
  EXPECT_EQ(ErrText(VerifyMembership(VarnelSpec(), root, CommitmentProof{comp}, "d", "vd")),
            "compressed proof path index out of range");
  // Indexes are signed, so a negative one must be refused as well as one that is too large.
  comp.Entries[0] = CompressedBatchEntry{CompressedExistenceProof{"d", "vd", d.Leaf, {-1}}};
  EXPECT_EQ(ErrText(VerifyMembership(VarnelSpec(), root, CommitmentProof{comp}, "d", "vd")),
            "compressed proof path index out of range");
}

// ---- malformed input ----

TEST(Ics23Malformed, NeverCrashes) {
  // Any 32 bytes will do as root here, since the proofs below lack the parts needed to calculate
  // one.
  Bytes root(32, '\x01');
  for (const ProofSpec* spec : {&VarnelSpec(), &OlvenarSpec()}) {
    EXPECT_NE(ErrText(VerifyMembership(*spec, root, CommitmentProof{}, "k", "v")), "");
    EXPECT_NE(ErrText(VerifyNonMembership(*spec, root, CommitmentProof{}, "k")), "");
    // This proof has the right key and value but no leaf operation and no path.
    EXPECT_NE(ErrText(VerifyMembership(*spec, root, CommitmentProof{ExistenceProof{"k", "v", {}, {}}}, "k", "v")), "");
    EXPECT_NE(ErrText(VerifyMembership(*spec, root, CommitmentProof{BatchProof{{BatchEntry{}}}}, "k", "v")), "");
    EXPECT_NE(ErrText(VerifyNonMembership(*spec, root,
                                          CommitmentProof{NonExistenceProof{"k", ExistenceProof{"a", "v", {}, {}},
                                                                            std::nullopt}},
                                          "k")),
              "");
  }
  // Pins the message for a missing leaf operation, both through the verifier and from
  // CalculateRoot called directly.
  EXPECT_EQ(ErrText(VerifyMembership(OlvenarSpec(), root, CommitmentProof{ExistenceProof{"k", "v", {}, {}}}, "k", "v")),
            "existence proof needs defined LeafOp");
  EXPECT_EQ(CalculateRoot(ExistenceProof{"k", "v", {}, {}}).error().Message(), "existence proof needs defined LeafOp");
  // An empty key or value cannot make a leaf.
  ExistenceProof empty_key{"", "v", OlvenarSpec().LeafSpec, {}};
  EXPECT_EQ(ErrText(VerifyMembership(OlvenarSpec(), root, CommitmentProof{empty_key}, "", "v")),
            "error calculating root: leaf: leaf op needs key");

  // A proof spec that would divide by zero or index out of range.
  ProofSpec broken = OlvenarSpec();
  broken.InnerSpec.ChildSize = 0;
  // Has one inner step, so there is a path to which the child size and order would apply.
  ExistenceProof ex{"k", "v", OlvenarSpec().LeafSpec, {InnerOp{HashOp::SHA256, "\x01", Bytes(32, 'a')}}};
  EXPECT_EQ(ErrText(VerifyMembership(broken, root, CommitmentProof{ex}, "k", "v")),
            "invalid proof spec: child size must be positive");
  broken = OlvenarSpec();
  // A permutation of two children must hold 0 and 1; here 2 is out of range and 1 is missing.
  broken.InnerSpec.ChildOrder = {0, 2};
  EXPECT_EQ(ErrText(VerifyMembership(broken, root, CommitmentProof{ex}, "k", "v")),
            "invalid proof spec: child order is not a permutation");
  // A default InnerSpec describes no usable child layout, so the answer must be false and not a
  // crash.
  EXPECT_FALSE(IsLeftMost(InnerSpec{}, ex.Path));

  // Bytes that are no protobuf message, and messages of the wrong kind.
  for (const Bytes& garbage : {Hex("ff"), Hex("0a05"), Hex("0aff01"), Bytes("\x0a\x02\x1a\xff", 4)}) {
    EXPECT_EQ(DecodeCommitmentProof(garbage).error().Message(), "failed to decode commitment proof");
  }
  // These are empty or nearly empty messages, some of which may decode.
  for (const Bytes& odd : {Bytes(), Hex("0a00"), Hex("1200"), Hex("1a021200"), Hex("0a021a00"), Hex("0a04220208ff")}) {
    auto p = DecodeCommitmentProof(odd);
    // The decoder may refuse such input or accept it. If it accepts, both verifiers must still
    // return an error.
    if (!p) continue;
    // The empty key and value equal the defaults of an empty proof, so a mere comparison of the
    // fields would not be enough to refuse it.
    EXPECT_NE(ErrText(VerifyMembership(VarnelSpec(), root, *p, "", "")), "") << core::HexLower(odd);
    EXPECT_NE(ErrText(VerifyNonMembership(VarnelSpec(), root, *p, "k")), "") << core::HexLower(odd);
  }
}

}  // namespace
}  // namespace framework::store::ics23
