// Scripted sets and removes against std::map models, indexes included, and
// the genesis round trip of the result.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "collections/indexes/testing_bank.h"
#include "core/genesis/genesis.h"

namespace collections {
namespace {

using framework::math::NewInt;
using testing::Addr;

// Gives the bank's genesis as JSON text, so that two banks compare as strings. The check is an
// EXPECT because gtest's ASSERT macros need a function returning void.
std::string Export(testing::Bank& b) {
  ::core::genesis::RawJSONTarget t;
  EXPECT_FALSE(b.schema.ExportGenesis(b.f.ctx, t.Target()));
  return *t.JSON();
}

TEST(CollectionsModel, ScriptedOperationsAgreeWithModel) {
  testing::Bank b;
  // The standard fixes mt19937's output for a seed, so each run replays the same script and a step
  // number in a failure can be reproduced. An added or reordered draw changes every later step.
  std::mt19937 rng(16);
  std::map<std::pair<int, std::string>, int64_t> balances;
  std::map<int, uint64_t> accounts;  // address -> number
  uint64_t seq = 0;
  std::optional<std::string> params;
  const std::vector<std::string> denoms = {"atom", "stake", "z<"};

  for (int step = 0; step < 1000; ++step) {
    // Eight addresses and three denoms give only 24 balance keys, so the script overwrites entries
    // and removes both present and absent ones.
    int addr = static_cast<int>(rng() % 8);
    switch (rng() % 6) {
      case 0:
      case 1: {
        std::string denom = denoms[rng() % denoms.size()];
        int64_t amount = static_cast<int64_t>(rng() % 1000);
        ASSERT_FALSE(b.balances.Set(b.f.ctx, NewPair(Addr(addr), denom), NewInt(amount)));
        balances[{addr, denom}] = amount;
        break;
      }
      case 2: {
        std::string denom = denoms[rng() % denoms.size()];
        // Succeeds for an absent key too, since the reverse-pair index never reads the old value;
        // the model's erase is then a no-op as well.
        ASSERT_FALSE(b.balances.Remove(b.f.ctx, NewPair(Addr(addr), denom)));
        balances.erase({addr, denom});
        break;
      }
      case 3: {
        uint64_t number = rng() % 10;
        bool taken = false;
        // A number is taken only when another address holds it: with {1: 7}, setting address 2 to
        // 7 conflicts, while setting address 1 to 7 again does not.
        for (auto& [a, n] : accounts) taken |= (n == number && a != addr);
        auto err = b.accounts.Set(b.f.ctx, Addr(addr), number);
        if (taken) {
          // The model stays as it was, so the comparison below also shows that the refused write
          // changed nothing.
          ASSERT_TRUE(errors::Is(err, ErrConflict)) << step;
        } else {
          ASSERT_FALSE(err) << step << ": " << err.Message();
          accounts[addr] = number;
        }
        break;
      }
      case 4: {
        auto err = b.accounts.Remove(b.f.ctx, Addr(addr));
        // erase returns 0 for an absent address; there the unique index asks for the old value and
        // its not-found error stops the removal.
        if (accounts.erase(addr) == 0) {
          ASSERT_TRUE(errors::Is(err, ErrNotFound)) << step;
        } else {
          ASSERT_FALSE(err) << step;
        }
        break;
      }
      case 5:
        if (rng() % 2) {
          ASSERT_EQ(*b.nextNumber.Next(b.f.ctx), seq++);
        } else {
          params = "p" + std::to_string(step);
          ASSERT_FALSE(b.params.Set(b.f.ctx, *params));
        }
        break;
    }

    // The whole state against the models.
    auto all = b.balances.Iterate(b.f.ctx)->KeyValues();
    ASSERT_TRUE(all);
    // Must stop the test on a mismatch: the loop below advances m once per stored entry and would
    // run past the model's end.
    ASSERT_EQ(all->size(), balances.size()) << step;
    // Lockstep works because both sides sort alike: Addr(i) is twenty bytes of i, so addresses
    // order as the model's ints do, then by denom.
    auto m = balances.begin();
    for (const auto& kv : *all) {
      EXPECT_EQ(kv.Key, NewPair(Addr(m->first.first), m->first.second));
      EXPECT_EQ(kv.Value, NewInt(m->second));
      ++m;
    }
    for (const auto& denom : denoms) {
      std::vector<testing::Balance> want;
      for (const auto& [k, v] : balances) {
        if (k.second == denom) want.push_back(NewPair(Addr(k.first), denom));
      }
      ASSERT_EQ(*b.balances.Indexes().Denom.MatchExact(b.f.ctx, denom)->PrimaryKeys(), want) << step;
    }
    // Inverting loses nothing, as the model never holds one number twice, and it gives the index's
    // own order, ascending by number.
    std::map<uint64_t, int> byNumber;
    for (auto& [a, n] : accounts) byNumber[n] = a;
    auto refs = b.accounts.Indexes().Number.Iterate(b.f.ctx)->FullKeys();
    ASSERT_TRUE(refs);
    ASSERT_EQ(refs->size(), byNumber.size()) << step;
    auto r = byNumber.begin();
    for (const auto& ref : *refs) {
      EXPECT_EQ(ref, NewPair(r->first, Addr(r->second)));
      ++r;
    }
    ASSERT_EQ(b.accounts.Iterate(b.f.ctx)->Keys()->size(), accounts.size());
    ASSERT_EQ(*b.nextNumber.Peek(b.f.ctx), seq);
    ASSERT_EQ(*b.params.Has(b.f.ctx), params.has_value());
  }

  // Every write of the script, as the listening store recorded it, decodes
  // to one valid update of its collection; the reverse-pair key set (0x03)
  // is a secondary index and decodes to none.
  auto mc = b.schema.ModuleCodec();
  ASSERT_TRUE(mc) << mc.error().Message();
  auto writes = b.listener->PopStateCache();
  size_t deletes = 0, indexWrites = 0;
  for (const auto& w : writes) {
    auto r = mc->KVDecoder({w.Key, w.Value.value_or(Bytes()), w.Delete});
    ASSERT_FALSE(r.err) << r.err.Message();
    // The first key byte is the collection's prefix. The unique index (0x04) is an ordinary
    // collection, so its writes go on to the checks below.
    if (w.Key[0] == 0x03) {
      EXPECT_TRUE(r.updates.empty());
      ++indexWrites;
      continue;
    }
    ASSERT_EQ(r.updates.size(), 1u);
    const auto& u = r.updates[0];
    EXPECT_FALSE(mc->Schema.ValidateObjectUpdate(u)) << mc->Schema.ValidateObjectUpdate(u).Message();
    EXPECT_EQ(u.Delete, w.Delete);
    if (w.Delete) {
      EXPECT_TRUE(u.Value.IsNull());
      ++deletes;
    }
  }
  // These bounds keep the loop above from passing on an empty or one-sided record.
  EXPECT_GT(writes.size(), 1000u);
  EXPECT_GT(deletes, 0u);
  EXPECT_GT(indexWrites, 0u);

  std::string first = Export(b);
  testing::Bank fresh;
  auto src = ::core::genesis::SourceFromRawJSON(first);
  ASSERT_TRUE(src);
  ASSERT_FALSE(fresh.schema.ValidateGenesis(*src));
  ASSERT_FALSE(fresh.schema.InitGenesis(fresh.f.ctx, *src));
  EXPECT_EQ(Export(fresh), first);
  // Compares raw entries, so both indexes must have been rebuilt too, byte for byte.
  EXPECT_EQ(fresh.Dump(), b.Dump());
}

}  // namespace
}  // namespace collections
