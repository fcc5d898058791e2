/*
 * Checks raw store queries from the path split up to a proof that ends in the app hash. Apart from
 * the pure path test, the tests build a fresh in-memory multistore with three committed versions,
 * so they may prune it or damage its records freely. Expected values follow from the version and
 * key number, and the saved commit ids supply the app hashes that proofs are verified against.
 */
#include <gtest/gtest.h>

#include "framework/store/ics23/proof_spec.h"
#include "framework/store/ics23/verify.h"
#include "framework/store/rootmulti/testutil_test.h"
#include "olvenar/crypto/proof.pb.h"

namespace framework::store::rootmulti {
namespace {

using namespace testing;
using types::StoreType;

TEST(RootMultiQuery, ParsePath) {
  struct Case {
    std::string path, store, sub;
    bool ok;
  };
  // The split is at the second slash, which stays with the sub-path: "/bank/key/x" gives "bank"
  // and "/key/x". A lone "/" parses to an empty store name; Query is what rejects it.
  const Case cases[] = {
      {"/bank", "bank", "", true},          {"/bank/key", "bank", "/key", true},
      {"/bank/key/x", "bank", "/key/x", true}, {"/", "", "", true},
      {"bank", "", "", false},              {"", "", "", false},
  };
  for (const auto& c : cases) {
    auto r = parsePath(c.path);
    ASSERT_EQ(r.has_value(), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(r->first, c.store);
      EXPECT_EQ(r->second, c.sub);
    } else {
      EXPECT_EQ(r.error().Message(), "invalid path: " + c.path + ": unknown request");
      EXPECT_TRUE(errors::Is(r.error(), types::ErrUnknownRequest));
    }
  }
  EXPECT_TRUE(RequireProof("/key"));
  // The match is exact, so a longer path under "/key" gets no multistore proof step.
  EXPECT_FALSE(RequireProof("/key/x"));
  EXPECT_FALSE(RequireProof("/subspace"));
}

// Three versions of two trees: at version v, "bank" holds k0 to k19 with values "v<v>.<i>" and
// "acc" holds "a" = v. The database is declared before the root because members are initialised in
// declaration order and the root is built from it.
struct QueryFixture {
  std::shared_ptr<db::DB> database = memDB();
  std::shared_ptr<types::KVStoreKey> bank = types::NewKVStoreKey("bank");
  std::shared_ptr<types::KVStoreKey> acc = types::NewKVStoreKey("acc");
  std::shared_ptr<Store> root = NewStore(database, nullptr);
  std::vector<types::CommitID> ids;

  QueryFixture() {
    root->MountStoreWithDB(bank, StoreType::StoreTypeVARNEL, nullptr);
    root->MountStoreWithDB(acc, StoreType::StoreTypeVARNEL, nullptr);
    root->MountStoreWithDB(types::NewTransientStoreKey("tr"), StoreType::StoreTypeTransient, nullptr);
    root->SetVARNELSyncPruning(true);
    // A constructor cannot use ASSERT macros, which return from the function on failure. A false
    // result means the load succeeded.
    EXPECT_FALSE(root->LoadLatestVersion());
    for (int v = 1; v <= 3; ++v) {
      for (int i = 0; i < 20; ++i) root->GetKVStore(bank)->Set(fmt::format("k{}", i), fmt::format("v{}.{}", v, i));
      root->GetKVStore(acc)->Set("a", fmt::format("{}", v));
      // Version v lands at ids[v - 1].
      ids.push_back(root->Commit());
    }
  }
};

TEST(RootMultiQuery, Errors) {
  QueryFixture f;
  struct Case {
    std::string path, err;
  };
  // The first four errors arise in the root's Query, before any store is asked. The last comes
  // from the store itself, which sees only the sub-path, hence "/other" without "/bank".
  const Case cases[] = {
      {"bank", "invalid path: bank: unknown request"},
      {"/", "no such store: : unknown request"},
      {"/nope/key", "no such store: nope: unknown request"},
      {"/tr/key", "store tr (type transient.Store) doesn't support queries: unknown request"},
      {"/bank/other", "unexpected query path: /other: unknown request"},
  };
  for (const auto& c : cases) {
    auto r = f.root->Query(types::RequestQuery{"k1", c.path, 0, false});
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().Message(), c.err);
  }
  // A pruned height has no proof to give.
  ASSERT_FALSE(f.root->PruneStores(1));
  auto r = f.root->Query(types::RequestQuery{"k1", "/bank/key", 1, true});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "proof is unexpectedly empty; ensure height has not been pruned: invalid request");
}

TEST(RootMultiQuery, ProvenKeyVerifiesUpToTheAppHash) {
  QueryFixture f;
  // Height 3 is the latest, so its commit info comes from memory; height 2 has to be read from the
  // database.
  for (int64_t height : {2, 3}) {
    const Bytes& appHash = f.ids[height - 1].Hash;
    types::RequestQuery req{"k7", "/bank/key", height, true};
    auto res = f.root->Query(req);
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    EXPECT_EQ(req.Path, "/bank/key");  // the caller's request is left alone
    EXPECT_EQ(res->Value, fmt::format("v{}.7", height));
    ASSERT_TRUE(res->ProofOps);
    ASSERT_EQ(res->ProofOps->ops_size(), 2);
    // The order runs from leaf to root: the store's own proof first, then the step that Query
    // appends.
    const auto& treeOp = res->ProofOps->ops(0);
    const auto& storeOp = res->ProofOps->ops(1);
    EXPECT_EQ(treeOp.type(), "ics23:varnel");
    EXPECT_EQ(storeOp.type(), "ics23:simple");
    EXPECT_EQ(storeOp.key(), "bank");

    auto treeProof = ics23::DecodeCommitmentProof(treeOp.data());
    auto storeProof = ics23::DecodeCommitmentProof(storeOp.data());
    ASSERT_TRUE(treeProof.has_value() && storeProof.has_value());
    // The tree proof gives the store hash; the store proof puts it in the app hash.
    const auto& ex = std::get<ics23::ExistenceProof>(treeProof->Proof);
    auto storeHash = ics23::CalculateRoot(ex);
    ASSERT_TRUE(storeHash.has_value());
    // VerifyMembership returns an error that is false on success, so EXPECT_FALSE here means the
    // proof holds.
    EXPECT_FALSE(ics23::VerifyMembership(ics23::VarnelSpec(), *storeHash, *treeProof, "k7", res->Value));
    EXPECT_FALSE(ics23::VerifyMembership(ics23::OlvenarSpec(), appHash, *storeProof, "bank", *storeHash));

    // One changed bit in the store hash or the app hash, or one extra byte in the value, must make
    // verification fail.
    Bytes flipped = *storeHash;
    flipped[0] ^= 0x80;
    EXPECT_TRUE(ics23::VerifyMembership(ics23::OlvenarSpec(), appHash, *storeProof, "bank", flipped));
    Bytes badApp = appHash;
    badApp[31] ^= 1;
    EXPECT_TRUE(ics23::VerifyMembership(ics23::OlvenarSpec(), badApp, *storeProof, "bank", *storeHash));
    EXPECT_TRUE(ics23::VerifyMembership(ics23::VarnelSpec(), *storeHash, *treeProof, "k7", res->Value + "x"));
  }
}

TEST(RootMultiQuery, CommitInfoSources) {
  QueryFixture f;
  // The latest height is proven from memory even when its record is gone.
  ASSERT_FALSE(f.database->Delete("s/3"));
  // The commit info in memory has version 3, equal to the answer's height, so "s/3" is never read.
  auto latest = f.root->Query(types::RequestQuery{"k1", "/bank/key", 3, true});
  ASSERT_TRUE(latest.has_value()) << latest.error().Message();
  EXPECT_EQ(latest->ProofOps->ops_size(), 2);
  // An older height needs its record.
  ASSERT_FALSE(f.database->Delete("s/2"));
  // The tree still answers at height 2; the failure comes from looking up the commit info, and
  // Query passes that error on unchanged.
  auto older = f.root->Query(types::RequestQuery{"k1", "/bank/key", 2, true});
  ASSERT_FALSE(older.has_value());
  EXPECT_EQ(older.error().Message(), "no commit info found");
  // A damaged record is an error, not a crash.
  ASSERT_FALSE(f.database->Set("s/1", Bytes("\xff\xff\xff", 3)));
  auto bad = f.root->Query(types::RequestQuery{"k1", "/bank/key", 1, true});
  ASSERT_FALSE(bad.has_value());
  // rfind with position 0 matches only a prefix, which leaves the rest of the message unchecked.
  EXPECT_EQ(bad.error().Message().rfind("failed unmarshal commit info", 0), 0u) << bad.error().Message();
}

TEST(RootMultiQuery, UnprovenPathsAndHeights) {
  QueryFixture f;
  // A proof is requested, but the sub-path is not "/key", so Query returns the store's answer
  // without adding a step.
  auto sub = f.root->Query(types::RequestQuery{"k", "/bank/subspace", 0, true});
  ASSERT_TRUE(sub.has_value());
  EXPECT_FALSE(sub->ProofOps);
  auto plain = f.root->Query(types::RequestQuery{"a", "/acc/key", 0, false});
  ASSERT_TRUE(plain.has_value());
  // With height 0 the store picks the version: here 2, one below the latest, where "a" holds "2".
  EXPECT_EQ(plain->Height, 2);
  EXPECT_EQ(plain->Value, "2");
  // An absent key is a successful query with an empty value, and it still carries both proof
  // steps.
  auto absent = f.root->Query(types::RequestQuery{"nothing", "/bank/key", 3, true});
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(absent->Value.empty());
  EXPECT_EQ(absent->ProofOps->ops_size(), 2);
}

}  // namespace
}  // namespace framework::store::rootmulti
