/*
 * Checks merkle proofs built by ProofsFromByteSlices against fixed hashes, then carries them
 * through Verify, ValidateBasic, protobuf, text and JSON. The items "a".."e" and their precomputed
 * leaf and inner hashes are shared by the build tests, so an expected aunt list can be written out
 * by name. The failure tests start from a good proof or a hand-built one and compare exact error
 * texts, which pins down the wording as well as the order of the checks. An error object that
 * converts to false means success, hence the many EXPECT_FALSE calls around Verify and
 * ValidateBasic.
 */
#include "engine/crypto/merkle/proof.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/crypto/merkle/tree.h"
#include "framework/core/bytes.h"
#include "olvenar/crypto/proof.pb.h"

namespace engine::crypto::merkle {
namespace {

using framework::core::HexDecode;
using framework::core::HexUpper;

// Hashes computed with Python's hashlib over the items "a".."e".
constexpr char kLeafA[] = "022A6979E6DAB7AA5AE4C3E5E45F7E977112A7E63593820DBEC1EC738A24F93C";
constexpr char kLeafB[] = "57EB35615D47F34EC714CACDF5FD74608A5E8E102724E80B24B287C0C27B6A31";
constexpr char kLeafC[] = "597FCB31282D34654C200D3418FCA5705C648EBF326EC73D8DDEF11841F876D8";
constexpr char kLeafD[] = "D070DC5B8DA9AEA7DC0F5AD4C29D89965200059C9A0CECA3ABD5DA2492DCB71D";
constexpr char kLeafE[] = "2824A7CCDA2CAA720C85C9FBA1E8B5B735EECFDB03878E4F8DFE6C3625030BC4";
// Inner hashes are named after the leaves they cover. kABC joins kAB with the lone leaf C, and
// kABCDE joins kABCD with the lone leaf E, because the left side takes the largest power of two
// below the item count.
constexpr char kAB[] = "B137985FF484FB600DB93107C77B0365C80D78F5B429DED0FD97361D077999EB";
constexpr char kCD[] = "DBBD68C325614A73DACB4E7A87A2B7B4AE9724B489E5629EE83151FE8F0EAFD7";
constexpr char kABC[] = "36642E73C2540AB121E3A6BF9545B0A24982CD830EB13D3CD19DE3CE6C021EC1";
constexpr char kABCD[] = "33376A3BD63E9993708A84DDFE6C28AE58B83505DD1FED711BD924EC5A6239F0";
constexpr char kABCDE[] = "FE14A5426FBD70C0FA73F52342AFED0DA0BD23C4838662CCF6B88A3070EAD97B";

const std::vector<Bytes> kItems = {"a", "b", "c", "d", "e"};

// Returns the first n shared items. n must not exceed 5, since the end iterator is computed
// without a bounds check.
std::vector<Bytes> Items(size_t n) { return {kItems.begin(), kItems.begin() + static_cast<long>(n)}; }

// Turns aunts into hex so that they compare directly with the constants and a mismatch prints
// readably.
std::vector<std::string> HexList(const std::vector<Bytes>& v) {
  std::vector<std::string> out;
  for (const Bytes& b : v) out.push_back(HexUpper(b));
  return out;
}

TEST(ProofsFromByteSlicesTest, EmptyListHasEmptyRootAndNoProofs) {
  // The vector type is spelled out because a bare {} would not say whether the Bytes or the
  // BytesView overload is meant.
  auto [root, proofs] = ProofsFromByteSlices(std::vector<Bytes>{});
  EXPECT_EQ(HexUpper(root), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  EXPECT_TRUE(proofs.empty());
}

// Aunts are listed from the leaf's own sibling up to the child of the root. For item 2 ("c") of 5
// that is D, then AB, then E: C+D gives CD, AB+CD gives ABCD, ABCD+E gives the root. Item 4 ("e")
// sits directly under the root and so has the single aunt ABCD.
TEST(ProofsFromByteSlicesTest, RootsAndAuntsOfOneToFiveItems) {
  struct Case {
    size_t n;
    const char* root;
    std::vector<std::vector<std::string>> aunts;  // per item
  };
  const std::vector<Case> cases = {
      {1, kLeafA, {{}}},
      {2, kAB, {{kLeafB}, {kLeafA}}},
      {3, kABC, {{kLeafB, kLeafC}, {kLeafA, kLeafC}, {kAB}}},
      {4, kABCD, {{kLeafB, kCD}, {kLeafA, kCD}, {kLeafD, kAB}, {kLeafC, kAB}}},
      {5,
       kABCDE,
       {{kLeafB, kCD, kLeafE}, {kLeafA, kCD, kLeafE}, {kLeafD, kAB, kLeafE}, {kLeafC, kAB, kLeafE}, {kABCD}}},
  };
  const char* leaves[] = {kLeafA, kLeafB, kLeafC, kLeafD, kLeafE};
  for (const Case& c : cases) {
    const std::vector<Bytes> items = Items(c.n);
    auto [root, proofs] = ProofsFromByteSlices(items);
    EXPECT_EQ(HexUpper(root), c.root) << c.n;
    // The proof builder and the plain root function have to agree, or proofs would not verify
    // against roots computed elsewhere.
    EXPECT_EQ(root, HashFromByteSlices(items));
    // Fatal on mismatch, because the loop below indexes proofs up to c.n.
    ASSERT_EQ(proofs.size(), c.n);
    for (size_t i = 0; i < c.n; ++i) {
      SCOPED_TRACE(testing::Message() << c.n << " items, proof " << i);
      EXPECT_EQ(proofs[i].Total, static_cast<int64_t>(c.n));
      EXPECT_EQ(proofs[i].Index, static_cast<int64_t>(i));
      EXPECT_EQ(HexUpper(proofs[i].LeafHash), leaves[i]);
      EXPECT_EQ(HexList(proofs[i].Aunts), c.aunts[i]);
      EXPECT_FALSE(proofs[i].ValidateBasic());
      // The second Verify call is evaluated only when the expectation fails, to print the reason.
      EXPECT_FALSE(proofs[i].Verify(root, items[i])) << proofs[i].Verify(root, items[i]).Message();
    }
    // Views give the same proofs.
    const std::vector<BytesView> views(items.begin(), items.end());
    EXPECT_EQ(ProofsFromByteSlices(views).second, proofs);
  }
}

TEST(ProofVerifyTest, TamperedProofsFail) {
  const std::vector<Bytes> items = Items(5);
  auto [root, proofs] = ProofsFromByteSlices(items);

  // Every flipped bit of every aunt changes the computed root.
  for (const Proof& good : proofs) {
    // Items 0 to 3 carry three aunts each and item 4 carries one, so 13 altered proofs are tried.
    for (size_t a = 0; a < good.Aunts.size(); ++a) {
      Proof p = good;
      // Changes one bit and keeps the aunt's length, so the failure has to come from comparing
      // roots and not from a size or count check.
      p.Aunts[a][7] ^= 0x10;
      const auto err = p.Verify(root, items[static_cast<size_t>(p.Index)]);
      ASSERT_TRUE(err);
      EXPECT_TRUE(err.Message().starts_with("invalid root hash: wanted " + HexUpper(root) + " got ")) << err.Message();
    }
  }

  // A wrong leaf item.
  auto err = proofs[2].Verify(root, "x");
  ASSERT_TRUE(err);
  // The leaf is compared before the root is computed, so a wrong item is reported as a leaf
  // mismatch. "wanted" shows the hash of the item passed in, and "got" the hash stored in the
  // proof, here that of "c".
  EXPECT_EQ(err.Message(), "invalid leaf hash: wanted " + HexUpper(leafHash("x")) + " got " + kLeafC);

  // The right path under another index is a different root.
  Proof moved = proofs[0];
  // The index decides on which side each aunt is joined. Under index 1 the leaf A becomes the
  // right child, giving the hash of B then A instead of A then B. The leaf hash itself still
  // matches, so only the root check can notice.
  moved.Index = 1;
  EXPECT_TRUE(moved.Verify(root, "a").Message().starts_with("invalid root hash: wanted "));

  // Another root.
  EXPECT_TRUE(proofs[0].Verify(Bytes(32, '\0'), "a"));
  // A present but empty root is compared as usual.
  EXPECT_EQ(proofs[0].Verify(Bytes(), "a").Message(), "invalid root hash: wanted  got " + std::string(kABCDE));
}

// Each row passes the checks that precede the one it is meant to hit. leaf_a is the real hash of
// "a", so rows that reach the root computation have already passed the leaf comparison. A total of
// 0 is not caught by "must be positive", which rejects -1; it fails later, in the root
// computation. For {5, 0, one aunt} the aunt is used at the top split of 4 and 1, leaving the
// subtree of 4 with none.
TEST(ProofVerifyTest, ErrorsInOrder) {
  const Bytes leaf_a = leafHash("a");
  const Bytes h32(32, 'h');
  struct Case {
    Proof proof;
    std::optional<Bytes> root;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{1, 0, leaf_a, {}}, std::nullopt, "invalid root hash: cannot be nil"},
      {{-1, 0, leaf_a, {}}, leaf_a, "proof total must be positive"},
      {{1, -1, leaf_a, {}}, leaf_a, "proof index cannot be negative"},
      {{3, 3, leaf_a, {h32, h32}}, leaf_a, "compute root hash: invalid index 3 and/or total 3"},
      {{0, 0, leaf_a, {}}, leaf_a, "compute root hash: invalid index 0 and/or total 0"},
      {{1, 0, leaf_a, {h32}}, leaf_a, "compute root hash: unexpected inner hashes"},
      {{2, 0, leaf_a, {}}, leaf_a, "compute root hash: expected at least one inner hash"},
      // Too few aunts for the tree height fail inside the recursion.
      {{5, 0, leaf_a, {h32}}, leaf_a, "compute root hash: expected at least one inner hash"},
      // Too many aunts reach a subtree of one with some left over.
      {{2, 0, leaf_a, {h32, h32}}, leaf_a, "compute root hash: unexpected inner hashes"},
  };
  for (const Case& c : cases) {
    // The optional root stays optional through View, so the first row can tell a missing root from
    // an empty one.
    const auto err = c.proof.Verify(framework::core::View(c.root), "a");
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err.Message(), c.want);
  }

  // The wrapped cause stays reachable.
  auto inner = computeHashFromAunts(3, 3, leaf_a, std::vector<Bytes>{h32, h32});
  ASSERT_FALSE(inner.has_value());
  EXPECT_EQ(inner.error().Message(), "invalid index 3 and/or total 3");
  // The same proof as a table row above, now checked for the unwrapped cause beneath the prefixed
  // message.
  const auto err = Proof{1, 0, leaf_a, {h32}}.Verify(leaf_a, "a");
  EXPECT_TRUE(err->HasCause());
  EXPECT_EQ(err->Cause().Message(), "unexpected inner hashes");
}

// With one item there is nothing to join: the proof has no aunts and the root equals the leaf
// hash.
TEST(ProofVerifyTest, SingleItemProof) {
  auto [root, proofs] = ProofsFromByteSlices(std::vector<Bytes>{"only"});
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_EQ(proofs[0].Total, 1);
  EXPECT_EQ(proofs[0].Index, 0);
  EXPECT_TRUE(proofs[0].Aunts.empty());
  EXPECT_EQ(root, leafHash("only"));
  EXPECT_FALSE(proofs[0].Verify(root, "only"));
}

// ValidateBasic looks at signs, sizes and the aunt count only. The first row is valid with 100
// aunts and a Total of 1, so it does not check that the count suits the tree; that is left to the
// root computation.
TEST(ProofValidateBasicTest, Limits) {
  const Bytes h32(32, 'h');
  struct Case {
    Proof proof;
    std::string want;  // empty: valid
  };
  // The limit of 100 aunts is inclusive. In the last row both Aunts#1 (31 bytes) and Aunts#2 (33
  // bytes) are wrong, and the first, counted from zero, is the one reported.
  const std::vector<Case> cases = {
      {{1, 0, h32, std::vector<Bytes>(100, h32)}, ""},
      {{-1, 0, h32, {}}, "negative Total"},
      {{1, -1, h32, {}}, "negative Index"},
      {{1, 0, Bytes(31, 'h'), {}}, "expected LeafHash size to be 32, got 31"},
      {{1, 0, Bytes(), {}}, "expected LeafHash size to be 32, got 0"},
      {{1, 0, h32, std::vector<Bytes>(101, h32)}, "expected no more than 100 aunts, got 101"},
      {{1, 0, h32, {h32, Bytes(31, 'h'), Bytes(33, 'h')}}, "expected Aunts#1 size to be 32, got 31"},
  };
  for (const Case& c : cases) {
    // A successful result has an empty message, so valid and invalid rows share one comparison.
    EXPECT_EQ(c.proof.ValidateBasic().Message(), c.want);
  }
}

TEST(ProofProtoTest, RoundTripAndNil) {
  auto [root, proofs] = ProofsFromByteSlices(Items(3));
  const olvenar::crypto::Proof pb = proofs[0].ToProto();
  EXPECT_EQ(pb.total(), 3);
  EXPECT_EQ(pb.index(), 0);
  EXPECT_EQ(pb.leaf_hash(), proofs[0].LeafHash);
  // Fatal on mismatch; item 0 of three has the aunts B and C.
  ASSERT_EQ(pb.aunts_size(), 2);
  auto [back, err] = ProofFromProto(&pb);
  EXPECT_FALSE(err);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, proofs[0]);

  // A null pointer gives an empty optional with no error in this direction, while decoding null
  // below reports "nil proof".
  EXPECT_FALSE(ToProto(nullptr).has_value());
  auto [none, nil_err] = ProofFromProto(nullptr);
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(nil_err.Message(), "nil proof");

  // An invalid record still yields the proof, with the check's error.
  olvenar::crypto::Proof bad = pb;
  bad.set_leaf_hash("short");
  // Callers must look at the error, not only at whether a proof came back: here both are set.
  auto [kept, bad_err] = ProofFromProto(&bad);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->LeafHash, "short");
  EXPECT_EQ(bad_err.Message(), "expected LeafHash size to be 32, got 5");
}

TEST(ProofProtoTest, EncodedBytes) {
  // Hand-encoded: 08 total, 10 index, 1A leaf_hash, 22 per aunt (an empty
  // aunt is still written); zero scalars and empty bytes are left out.
  Proof p{3, 2, Bytes("\xAA\xBB", 2), {Bytes("\x01", 1), Bytes()}};
  // Reads as 08 03 (total 3), 10 02 (index 2), 1A 02 AABB (leaf hash), 22 01 01 and 22 00 (the two
  // aunts).
  EXPECT_EQ(HexUpper(p.ToProto().SerializeAsString()), "080310021A02AABB2201012200");
  EXPECT_EQ(HexUpper(Proof{}.ToProto().SerializeAsString()), "");
  // int64 is a plain varint: -1 takes ten bytes.
  EXPECT_EQ(HexUpper(Proof{-1, 0, Bytes(), {}}.ToProto().SerializeAsString()), "08FFFFFFFFFFFFFFFFFF01");

  olvenar::crypto::Proof decoded;
  ASSERT_TRUE(decoded.ParseFromString(*HexDecode("080310021A02AABB2201012200")));
  // The error is not examined: a two-byte leaf hash fails the size check, yet the proof is
  // returned and must equal p, empty aunt included.
  auto [back, err] = ProofFromProto(&decoded);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, p);
}

TEST(ProofProtoTest, ProofOpsEncodedBytes) {
  olvenar::crypto::ProofOps ops;
  auto* op = ops.add_ops();
  op->set_type("t");
  op->set_key("k");
  ops.add_ops();  // an empty operation is still written
  // The first 0A 06 wraps six bytes: 0A 01 74 for type "t" and 12 01 6B for key "k". The unset
  // data field takes no bytes, and the second operation is just 0A 00.
  EXPECT_EQ(HexUpper(ops.SerializeAsString()), "0A060A017412016B0A00");
}

// Only the aunts are printed, as uppercase hex separated by spaces. The indent goes in front of
// every line but the first, since the caller has already placed that one.
TEST(ProofStringTest, TextForm) {
  Proof p{2, 0, Bytes(32, 'h'), {Bytes("\x0A\xFF", 2), Bytes("\x01", 1)}};
  EXPECT_EQ(p.String(), "Proof{\n  Aunts: [0AFF 01]\n}");
  EXPECT_EQ(p.StringIndented("\t"), "Proof{\n\t  Aunts: [0AFF 01]\n\t}");
  EXPECT_EQ(Proof{}.String(), "Proof{\n  Aunts: []\n}");
}

TEST(ProofJSONTest, FormsAndErrors) {
  namespace json = engine::libs::json;
  // Vectors from tests/oracles/engine_types_vectors.py (base64 of the leaf
  // hashes of "ab" and "c").
  const std::vector<Bytes> items = {"ab", "c"};
  auto [root, proofs] = ProofsFromByteSlices(std::span<const Bytes>(items));
  const std::string want =
      R"({"total":"2","index":"1","leaf_hash":"WX/LMSgtNGVMIA00GPylcFxkjr8ybsc9jd7xGEH4dtg=",)"
      R"("aunts":["C9Haml9bFK8lgrFmJYJX5BbqPmol378+gJ5mLg/9ZUI="]})";
  // Total and index are written as strings, byte fields as base64.
  EXPECT_EQ(*json::Marshal(proofs[1]), want);
  Proof back;
  ASSERT_FALSE(json::Unmarshal(want, &back));
  EXPECT_EQ(back, proofs[1]);
  EXPECT_FALSE(back.Verify(root, "c"));

  // Without aunts the member is left out; an empty leaf hash is null.
  const std::vector<Bytes> one = {"ab"};
  EXPECT_EQ(*json::Marshal(ProofsFromByteSlices(std::span<const Bytes>(one)).second[0]),
            R"({"total":"1","index":"0","leaf_hash":"C9Haml9bFK8lgrFmJYJX5BbqPmol378+gJ5mLg/9ZUI="})");
  EXPECT_EQ(*json::Marshal(Proof{}), R"({"total":"0","index":"0","leaf_hash":null})");

  // Covers wrong JSON kinds as well as bad base64. The length is judged before the characters:
  // "C9Ha*" has five characters and is reported as a bad length, while "C9H!" has four and gets
  // the zero-based position of the "!".
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {R"({"total":2})", R"(invalid 64-bit integer encoding "2", expected string)"},
      {R"({"leaf_hash":"C9Ha*"})", "illegal base64 data: bad length"},
      {R"({"leaf_hash":[1]})", "json: cannot unmarshal array into a value of kind base64 string"},
      {R"({"aunts":"C9Ha"})", "json: cannot unmarshal string into a value of kind array"},
      {R"({"aunts":["C9H!"]})", "illegal base64 data at input byte 3"},
      {R"([])", "json: cannot unmarshal array into a value of kind object"},
  };
  for (const auto& c : cases) {
    // A fresh target for each row, so nothing decoded earlier carries over.
    Proof p;
    EXPECT_EQ(json::Unmarshal(c.in, &p).Message(), c.err) << c.in;
  }
}

}  // namespace
}  // namespace engine::crypto::merkle
