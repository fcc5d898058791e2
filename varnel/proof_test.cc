// Existence and non-existence proofs: fixed bytes, verification at the
// edges and inside a large tree, rejection of altered proofs, errors.
#include <gtest/gtest.h>

#include <random>

#include "framework/core/bytes.h"
#include "framework/store/ics23/proof_spec.h"
#include "framework/store/ics23/verify.h"
#include "varnel/testutil_test.h"

namespace varnel {
namespace {

using namespace varnel::testing;
using framework::core::HexDecode;
using framework::core::HexLower;

#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
// A tenth of the keys where the address sanitizer or assertions slow the build down.
constexpr int kLargeTree = 10000;
#else
constexpr int kLargeTree = 100000;
#endif

const ics23::ProofSpec& spec() { return ics23::VarnelSpec(); }

// Checks directly through ICS-23, without the tree's own Verify methods. A present value selects
// the membership check, an absent one the non-membership check.
bool verifies(const ics23::CommitmentProof& p, BytesView root, BytesView key, OptView value) {
  if (value) return !ics23::VerifyMembership(spec(), root, p, key, *value);
  return !ics23::VerifyNonMembership(spec(), root, p, key);
}

// Every variant of the proof with one byte of one hashed field flipped.
std::vector<ics23::CommitmentProof> flippedVariants(const ics23::CommitmentProof& p) {
  std::vector<ics23::CommitmentProof> out;
  // locate must run on the new copy c, since the pointer it returns points into that copy. The
  // loop ends when i reaches the field's size, so an empty field adds no variant. For the proof of
  // b in the three-key tree the fields hold 1 + 1 + 3 + 4 + 33 + 37 + 0 bytes, which gives 79
  // variants.
  auto flipAll = [&](auto&& locate) {
    for (size_t i = 0;; ++i) {
      ics23::CommitmentProof c = p;
      Bytes* b = locate(c);
      if (b == nullptr || i >= b->size()) return;
      (*b)[i] ^= 0x01;
      out.push_back(std::move(c));
    }
  };
  auto forExistence = [&](auto&& getEx) {
    flipAll([&](ics23::CommitmentProof& c) { return &getEx(c)->Key; });
    flipAll([&](ics23::CommitmentProof& c) { return &getEx(c)->Value; });
    flipAll([&](ics23::CommitmentProof& c) { return &getEx(c)->Leaf->Prefix; });
    // The getters take a non-const proof; the cast serves only to read the path's length, and p is
    // not changed.
    size_t n = getEx(const_cast<ics23::CommitmentProof&>(p))->Path.size();
    for (size_t j = 0; j < n; ++j) {
      flipAll([&](ics23::CommitmentProof& c) { return &getEx(c)->Path[j].Prefix; });
      flipAll([&](ics23::CommitmentProof& c) { return &getEx(c)->Path[j].Suffix; });
    }
  };
  if (std::holds_alternative<ics23::ExistenceProof>(p.Proof)) {
    forExistence([](ics23::CommitmentProof& c) { return &std::get<ics23::ExistenceProof>(c.Proof); });
  } else {
    const auto& ne = std::get<ics23::NonExistenceProof>(p.Proof);
    // The getters dereference the neighbour, so each runs only if that side is present. The
    // proof's own Key is not flipped, only the fields of the neighbours' existence proofs.
    if (ne.Left) forExistence([](ics23::CommitmentProof& c) { return &*std::get<ics23::NonExistenceProof>(c.Proof).Left; });
    if (ne.Right) {
      forExistence([](ics23::CommitmentProof& c) { return &*std::get<ics23::NonExistenceProof>(c.Proof).Right; });
    }
  }
  return out;
}

TEST(ProofTest, FixedBytesOfThreeKeyTree) {
  // Expected bytes computed independently with Python's hashlib: leaves
  // a=1, b=2, c=3 at version 1; root b over leaf a and inner c over b, c.
  auto t = NewTree(MemDB());
  MustSet(*t, "a", "1");
  MustSet(*t, "b", "2");
  MustSet(*t, "c", "3");
  auto [hash, v] = MustSave(*t);
  ASSERT_EQ(v, 1);
  EXPECT_EQ(HexLower(hash), "94ee7455e38ba1286d6f8e8317485dd90e8d9ced4795e233270868ce3f74814e");

  auto p = t->GetMembershipProof("b");
  ASSERT_TRUE(p) << p.error().Message();
  const auto& ex = std::get<ics23::ExistenceProof>(p->Proof);
  EXPECT_EQ(ex.Key, "b");
  EXPECT_EQ(ex.Value, "2");
  ASSERT_TRUE(ex.Leaf);
  EXPECT_EQ(ex.Leaf->Hash, ics23::HashOp::SHA256);
  EXPECT_EQ(ex.Leaf->PrehashKey, ics23::HashOp::NO_HASH);
  EXPECT_EQ(ex.Leaf->PrehashValue, ics23::HashOp::SHA256);
  EXPECT_EQ(ex.Leaf->Length, ics23::LengthOp::VAR_PROTO);
  // Height 0, size 1 and version 1, each doubled by the signed varint encoding.
  EXPECT_EQ(HexLower(ex.Leaf->Prefix), "000202");
  ASSERT_EQ(ex.Path.size(), 2u);
  // Height 1, size 2 and version 1, then 0x20, the length of b's hash. Leaf c is the right sibling
  // and therefore makes up the suffix.
  EXPECT_EQ(HexLower(ex.Path[0].Prefix), "02040220");
  EXPECT_EQ(HexLower(ex.Path[0].Suffix), "202de087ae4493e1758ed8d20422e2dc08a8b97beaa2250c130381350ef62e65d8");
  // Here b lies on the right, so the hash of leaf a stands in the prefix between two length bytes,
  // and the suffix below is empty.
  EXPECT_EQ(HexLower(ex.Path[1].Prefix),
            "04060220bbe33cd0a785b97b9fb1f964aa71159dacd9e0ade84df7403dc0f9dc2481840420");
  EXPECT_EQ(ex.Path[1].Suffix, "");
  auto root = ics23::CalculateRoot(ex);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, hash);
  // The explicit length is needed because the literal starts with a zero byte, which would
  // otherwise end the string at once.
  EXPECT_EQ(convertLeafOp(64).Prefix, Bytes("\x00\x02\x80\x01", 4));

  // The tree's own path record hashes to the same values.
  auto imm = t->GetImmutable(1);
  ASSERT_TRUE(imm);
  PathToLeaf path;
  NodePtr leaf;
  // Every node here is saved and has its own version, so the version argument 2 does not show up
  // in the steps.
  ASSERT_FALSE(imm->root()->PathToLeaf(*imm, "b", 2, &path, &leaf));
  ASSERT_EQ(path.steps.size(), 2u);
  EXPECT_EQ(path.Index(), 1);
  // Hashing goes from the leaf up: the last step takes the leaf's hash, and its result feeds the
  // step before it.
  auto h1 = path.steps[1].Hash(leaf->hash);
  ASSERT_TRUE(h1);
  auto h0 = path.steps[0].Hash(*h1);
  ASSERT_TRUE(h0);
  EXPECT_EQ(*h0, hash);
  EXPECT_EQ(HexLower(leaf->hash), "33865dc40cf30b37d7125737a8ea8285e3e6bb7ae2fe836b7dd6b0f95f85b70c");
  // The root step has only Left set, so copying it to Right makes the invalid state with both
  // siblings.
  ProofInnerNode both = path.steps[0];
  both.Right = both.Left;
  EXPECT_EQ(both.Hash(leaf->hash).error().Message(), "both left and right child hashes are set");
  // The first two steps still add up to 1; the appended step is the one that turns the result into
  // -1.
  path.steps.push_back(both);
  EXPECT_EQ(path.Index(), -1);
  EXPECT_EQ(PathToLeaf{}.String(), "empty-PathToLeaf");
  ProofInnerNode step{1, 2, 3, "\x01", ""};
  EXPECT_EQ(step.String(),
            "ProofInnerNode{\n  Height:  1\n  Size:    2\n  Version: 3\n  Left:    01\n  Right:   \n}");
}

TEST(ProofTest, EdgesVerifyAndAlteredProofsFail) {
  // Keys k02, k04, ..., k40 saved over three versions, so leaves and inner
  // nodes carry different versions.
  auto t = NewTree(MemDB());
  for (int i = 2; i <= 40; i += 2) {
    MustSet(*t, fmt::format("k{:02}", i), fmt::format("v{}", i));
    // Saves happen after k14 and k28. The keys from k30 on are saved together with the changed k10
    // as the third version.
    if (i % 14 == 0) MustSave(*t);
  }
  MustSet(*t, "k10", "changed");
  auto [root, version] = MustSave(*t);
  auto tree = t->GetImmutable(version);
  ASSERT_TRUE(tree);

  struct Case {
    std::string name, key;
    OptBytes value;  // absent: not in the tree
    bool hasLeft, hasRight;
  };
  // "k" is a prefix of every stored key and sorts before them, so it has no left neighbour.
  // hasLeft and hasRight are compared only for absent keys; the false values of the other rows
  // have no effect.
  const std::vector<Case> cases = {
      {"before the first key", "k00", std::nullopt, false, true},
      {"after the last key", "k99", std::nullopt, true, false},
      {"between two keys", "k11", std::nullopt, true, true},
      {"shorter than its neighbours", "k", std::nullopt, false, true},
      {"first key", "k02", "v2", false, false},
      {"last key", "k40", "v40", false, false},
      {"updated key", "k10", "changed", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = tree->GetProof(c.key);
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(std::holds_alternative<ics23::ExistenceProof>(p->Proof), c.value.has_value());
    if (!c.value) {
      const auto& ne = std::get<ics23::NonExistenceProof>(p->Proof);
      EXPECT_EQ(ne.Left.has_value(), c.hasLeft);
      EXPECT_EQ(ne.Right.has_value(), c.hasRight);
    }
    // Checked twice: directly against the root returned by the save, then through the tree, which
    // supplies its own root and value.
    EXPECT_TRUE(verifies(*p, root, c.key, framework::core::View(c.value)));
    auto ok = tree->VerifyProof(*p, c.key);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(*ok);

    // Another root, another key, or another value fail.
    Bytes badRoot = root;
    badRoot[7] ^= 0x01;
    EXPECT_FALSE(verifies(*p, badRoot, c.key, framework::core::View(c.value)));
    // Both replacement keys are in the tree. k12 is even the right neighbour in the proof for k11,
    // so this also shows that a neighbour cannot be passed off as absent.
    Bytes badKey = c.value ? Bytes("k06") : Bytes("k12");
    if (c.key == "k06") badKey = "k08";
    // v6 is the real value of k06, so the claim itself is true and fails only because the proof
    // belongs to another key.
    EXPECT_FALSE(verifies(*p, root, badKey, c.value ? OptView("v6") : OptView()));
    if (c.value) {
      EXPECT_FALSE(verifies(*p, root, c.key, OptView(*c.value + "x")));
    }

    // Any flipped byte of a hashed field fails.
    auto variants = flippedVariants(*p);
    // Makes sure that the loop below has something to check.
    EXPECT_GT(variants.size(), 10u);
    for (size_t i = 0; i < variants.size(); ++i) {
      EXPECT_FALSE(verifies(variants[i], root, c.key, framework::core::View(c.value))) << "variant " << i;
    }
    // And so does any flipped byte of an encoded existence proof.
    if (c.value) {
      auto enc = ics23::Encode(*p);
      ASSERT_TRUE(enc);
      for (size_t i = 0; i < enc->size(); ++i) {
        Bytes b = *enc;
        b[i] ^= 0x01;
        auto d = ics23::DecodeCommitmentProof(b);
        // A decoding failure counts as a rejection; only bytes that still decode have to fail
        // verification.
        if (d) {
          EXPECT_FALSE(verifies(*d, root, c.key, framework::core::View(c.value))) << "byte " << i;
        }
      }
    }
  }
  // A non-existence proof is no proof for a present key.
  auto between = tree->GetNonMembershipProof("k11");
  ASSERT_TRUE(between);
  // k10 is the left neighbour in this proof, the closest present key that could be mistaken for an
  // absent one.
  EXPECT_FALSE(*tree->VerifyNonMembership(*between, "k10"));
}

TEST(ProofTest, LargeTree) {
  auto t = NewTree(MemDB(), /*skipFast=*/true);
  std::mt19937_64 rng(7);
  // Only even numbers are stored, padded to eight digits so that text order equals number order.
  // Key number 2i is therefore at position i, and 2i + 1 is absent right after it: i = 3 gives
  // key00000006 at index 3, with key00000007 missing.
  for (int i = 0; i < kLargeTree; ++i) MustSet(*t, fmt::format("key{:08}", i * 2), fmt::format("value{}", rng()));
  auto [root, version] = MustSave(*t);
  auto tree = t->GetImmutable(version);
  ASSERT_TRUE(tree);
  for (int n = 0; n < 200; ++n) {
    int i = static_cast<int>(rng() % kLargeTree);
    std::string present = fmt::format("key{:08}", i * 2);
    std::string absent = fmt::format("key{:08}", i * 2 + 1);
    auto value = tree->Get(present);
    ASSERT_TRUE(value && *value);
    auto p = tree->GetProof(present);
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_TRUE(verifies(*p, root, present, OptView(**value))) << present;
    auto q = tree->GetProof(absent);
    ASSERT_TRUE(q) << q.error().Message();
    EXPECT_TRUE(verifies(*q, root, absent, std::nullopt)) << absent;
    // The present key is the left neighbour in q, so q must not prove it absent.
    EXPECT_FALSE(verifies(*q, root, present, std::nullopt)) << present;

    PathToLeaf path;
    NodePtr leaf;
    ASSERT_FALSE(tree->root()->PathToLeaf(*tree, present, version + 1, &path, &leaf));
    EXPECT_EQ(path.Index(), i);
  }
  PathToLeaf last;
  NodePtr leaf;
  // Version 0 does no harm here, since all nodes are saved and the argument stands in only for
  // unsaved ones.
  ASSERT_FALSE(tree->root()->PathToLeaf(*tree, fmt::format("key{:08}", (kLargeTree - 1) * 2), 0, &last, &leaf));
  EXPECT_EQ(last.Index(), kLargeTree - 1);
}

TEST(ProofTest, WorkingTreeProofsMatchTheSavedVersion) {
  // With an initial version the working version is not version + 1.
  auto t = NewTree(MemDB(), false, {InitialVersionOption(9)});
  for (auto k : {"a", "c", "e", "g"}) MustSet(*t, k, std::string("v") + k);
  // Both proofs are made before the save, when the nodes have no version of their own yet. They
  // can match the saved root only if the working version 9 was hashed into them.
  auto p = t->GetProof("c");
  ASSERT_TRUE(p);
  auto q = t->GetProof("d");
  ASSERT_TRUE(q);
  EXPECT_TRUE(*t->VerifyProof(*p, "c"));
  EXPECT_TRUE(*t->VerifyProof(*q, "d"));
  auto [hash, v] = MustSave(*t);
  ASSERT_EQ(v, 9);
  EXPECT_TRUE(verifies(*p, hash, "c", OptView("vc")));
  EXPECT_TRUE(verifies(*q, hash, "d", std::nullopt));
  auto saved = t->GetVersionedProof("c", 9);
  ASSERT_TRUE(saved);
  // Equality covers the leaf prefix and each inner operation, so the save changed none of the
  // proven hashes or versions.
  EXPECT_EQ(*saved, *p);
}

TEST(ProofTest, Errors) {
  auto t = NewTree(MemDB());
  auto empty = t->GetProof("a");
  EXPECT_EQ(empty.error().Message(), "cannot generate the proof with nil root");
  EXPECT_FALSE(t->GetMembershipProof("a"));
  // Called directly, the method skips the nil-root check that GetProof makes first.
  auto none = t->GetNonMembershipProof("a");
  ASSERT_TRUE(none);  // neither neighbour; ICS-23 accepts no such proof
  const auto& ne = std::get<ics23::NonExistenceProof>(none->Proof);
  EXPECT_FALSE(ne.Left || ne.Right);

  MustSet(*t, "a", "1");
  MustSet(*t, "b", "2");
  MustSave(*t);
  EXPECT_EQ(t->GetMembershipProof("c").error().Message(), "key does not exist");
  EXPECT_EQ(t->GetNonMembershipProof("a").error().Message(), "cannot create NonExistanceProof when Key in State");
  EXPECT_EQ(t->GetVersionedProof("a", 2).error().Message(), "version does not exist");
  auto p = t->GetProof("a");
  ASSERT_TRUE(p);
  // b is present, so the tree supplies its value 2 and the check fails on the proof, which is for
  // a. The absent key below returns false before any verification.
  EXPECT_FALSE(*t->VerifyMembership(*p, "b"));
  EXPECT_FALSE(*t->VerifyMembership(*p, "zz"));  // absent key
  EXPECT_FALSE(*t->VerifyProof(ics23::CommitmentProof{}, "a"));
  // The change is not saved, yet both the value and the working hash that VerifyMembership uses
  // already reflect it.
  MustSet(*t, "a", "changed");  // the working tree no longer matches
  EXPECT_FALSE(*t->VerifyMembership(*p, "a"));
}

}  // namespace
}  // namespace varnel
