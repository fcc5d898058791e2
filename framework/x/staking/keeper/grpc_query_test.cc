/*
 * Checks the staking queries for validators, a delegator's validators, historical info, the pool
 * and the parameters, and then runs several queries while blocks are being committed. The first
 * tests each seed a small fixture and compare answers and errors with it. The last one builds a
 * chain on a real multi-version store, where block h leaves a state that can be recognised from
 * its size and values alone. Reader threads open a committed version, query it and work back to
 * the height they were shown, while the main thread goes on committing.
 */
#include "framework/x/staking/keeper/grpc_query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/core/wait_test.h"
#include "framework/store/db/memdb.h"
#include "framework/store/rootmulti/store.h"

#include "framework/x/staking/keeper/grpc_query_testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::ExpectPlain;
using testutil::ExpectStatus;
using testutil::QueryFixture;
using testutil::kBoth;
using testutil::kEmptyAddr;
using testutil::kInternal;
using testutil::kInvalid;
using testutil::kNotFound;
using testutil::Page;



// Takes anything that can be looped over and whose elements have operator_address. The order is
// kept, so the callers check sorting and content in one comparison.
std::vector<std::string> Operators(const auto& validators) {
  std::vector<std::string> out;
  for (const auto& v : validators) out.push_back(v.operator_address());
  return out;
}

// a and c bonded, b and d unbonding, e unbonded: key order a..e.
struct ValidatorsFixture : QueryFixture {
  // The letters run in key order while the states alternate, so a status filter has to step over
  // records between its matches.
  ValidatorsFixture() {
    NewVal('a', 10, st::Bonded);
    NewVal('b', 10, st::Unbonding);
    NewVal('c', 10, st::Bonded);
    NewVal('d', 10, st::Unbonding);
    NewVal('e', 10, st::Unbonded);
  }
  std::string V(char c) const { return ValText(Addr(c)); }
};

TEST(QueryValidators, FailureRows) {
  ValidatorsFixture f;
  EXPECT_FALSE(f.q.Validators(f.Call(), nullptr).has_value());
  ExpectStatus(f.q.Validators(f.Call(), nullptr).error(), kInvalid, "empty request");
  // The status must match a known name exactly. The unspecified value, lower case, the short name
  // and a leading space are each refused, and the message repeats the input unchanged.
  for (const char* bad : {"BOND_STATUS_UNSPECIFIED", "bond_status_bonded", "BONDED", " BOND_STATUS_BONDED"}) {
    sq::QueryValidatorsRequest r;
    r.set_status(bad);
    ExpectStatus(f.q.Validators(f.Call(), &r).error(), kInvalid, std::string("invalid validator status ") + bad);
  }
  sq::QueryValidatorsRequest both;
  *both.mutable_pagination() = Page(1, false, "k", 1);
  ExpectStatus(f.q.Validators(f.Call(), &both).error(), kInternal, kBoth);
  // A record that does not decode ends the walk as Internal, not the server.
  f.Damage(st::GetValidatorKey(Addr('f')));
  // The damaged record f sorts after the five good ones, so the walk reads those first and still
  // returns an error rather than a partial list.
  sq::QueryValidatorsRequest all;
  auto got = f.q.Validators(f.Call(), &all);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(errors::GRPCStatusOf(got.error()).code, kInternal);
}

TEST(QueryValidators, FilterPagesCountMatchingOnly) {
  ValidatorsFixture f;
  sq::QueryValidatorsRequest all;  // no page: 100 entries with the total
  auto r = f.q.Validators(f.Call(), &all);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(Operators(r->validators()), (std::vector<std::string>{f.V('a'), f.V('b'), f.V('c'), f.V('d'), f.V('e')}));
  EXPECT_EQ(r->pagination().total(), 5u);

  sq::QueryValidatorsRequest unbonding;
  unbonding.set_status("BOND_STATUS_UNBONDING");
  *unbonding.mutable_pagination() = Page(2, true);
  // The limit of 2 is used up exactly by b and d. The total counts the matches and not the five
  // stored records, and next_key stays empty although e follows, because e does not match.
  r = f.q.Validators(f.Call(), &unbonding);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Operators(r->validators()), (std::vector<std::string>{f.V('b'), f.V('d')}));
  EXPECT_EQ(r->pagination().total(), 2u);
  EXPECT_TRUE(r->pagination().next_key().empty());

  // By key through the bonded ones, forwards and backwards.
  for (bool reverse : {false, true}) {
    sq::QueryValidatorsRequest bonded;
    bonded.set_status("BOND_STATUS_BONDED");
    *bonded.mutable_pagination() = Page(1);
    bonded.mutable_pagination()->set_reverse(reverse);
    std::vector<std::string> seen;
    // Two pages of one validator each cover a and c, so the loop normally ends at the break in its
    // second round. The bound of three stops a key that never becomes empty from looping forever,
    // and the comparison below would then fail.
    for (int i = 0; i < 3; ++i) {
      r = f.q.Validators(f.Call(), &bonded);
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      for (const auto& op : Operators(r->validators())) seen.push_back(op);
      if (r->pagination().next_key().empty()) break;
      bonded.mutable_pagination()->set_key(r->pagination().next_key());
    }
    EXPECT_EQ(seen, reverse ? (std::vector<std::string>{f.V('c'), f.V('a')})
                            : (std::vector<std::string>{f.V('a'), f.V('c')}));
  }
}

// Looks up one validator by address. A damaged record is reported as NotFound, the same as an
// absent one, which differs from the listing above, where such a record gives Internal.
TEST(QueryValidator, Rows) {
  QueryFixture f;
  const auto v = f.NewVal('a', 10, st::Bonded);
  f.Damage(st::GetValidatorKey(Addr('z')));
  const std::string bad = "halvorovaloper1xyz";
  const std::string codec_text = f.valCodec->StringToBytes(bad).error().Message();
  ExpectStatus(f.q.Validator(f.Call(), nullptr).error(), kInvalid, "empty request");
  struct Row {
    std::string addr;
    uint32_t code;  // 0: the codec's own error
    std::string msg;
  };
  const std::string absent = f.ValText(Addr('q')), damaged = f.ValText(Addr('z'));
  for (const auto& row : std::vector<Row>{{"", kInvalid, "validator address cannot be empty"},
                                          {bad, 0, codec_text},
                                          {absent, kNotFound, "validator " + absent + " not found"},
                                          {damaged, kNotFound, "validator " + damaged + " not found"}}) {
    SCOPED_TRACE(row.addr);
    sq::QueryValidatorRequest r;
    r.set_validator_addr(row.addr);
    auto got = f.q.Validator(f.Call(), &r);
    ASSERT_FALSE(got.has_value());
    // Code 0 marks the row whose error comes straight from the codec and therefore is compared by
    // text alone.
    if (row.code == 0) {
      ExpectPlain(got.error(), row.msg);
    } else {
      ExpectStatus(got.error(), row.code, row.msg);
    }
  }
  sq::QueryValidatorRequest ok;
  ok.set_validator_addr(*v.OperatorAddress);
  auto got = f.q.Validator(f.Call(), &ok);
  ASSERT_TRUE(got.has_value());
  // Compares the whole record and not just the address, so a field lost on the way out would show
  // up.
  EXPECT_EQ(got->validator().SerializeAsString(), v.ToProto().SerializeAsString());
}

TEST(QueryDelegatorValidators, ListsTheValidatorsOfThePage) {
  QueryFixture f;
  f.NewVal('a', 10, st::Bonded);
  f.NewVal('b', 10, st::Unbonded);
  f.NewVal('c', 10, st::Bonded);
  f.SetDel('x', 'a', "1");
  f.SetDel('x', 'c', "2");
  // y's delegation to b is there to be left out: b must not appear among x's validators.
  f.SetDel('y', 'b', "1");
  sq::QueryDelegatorValidatorsRequest r;
  r.set_delegator_addr(f.AccText(Addr('x')));
  auto got = f.q.DelegatorValidators(f.Call(), &r);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(Operators(got->validators()), (std::vector<std::string>{f.ValText(Addr('a')), f.ValText(Addr('c'))}));
  EXPECT_EQ(got->pagination().total(), 2u);

  *r.mutable_pagination() = Page(1, true, "", 1);
  // The offset of 1 skips a, and the limit of 1 leaves c. The total still covers both validators,
  // not just those after the offset.
  got = f.q.DelegatorValidators(f.Call(), &r);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(Operators(got->validators()), (std::vector<std::string>{f.ValText(Addr('c'))}));
  EXPECT_EQ(got->pagination().total(), 2u);

  // A delegator without delegations gets an empty list and no error.
  sq::QueryDelegatorValidatorsRequest none;
  none.set_delegator_addr(f.AccText(Addr('n')));
  got = f.q.DelegatorValidators(f.Call(), &none);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->validators_size(), 0);
}

TEST(QueryDelegatorValidators, FailureRows) {
  QueryFixture f;
  f.NewVal('a', 10, st::Bonded);
  f.SetDel('x', 'a', "1");
  f.SetDel('w', 'g', "1");  // to a validator that does not exist
  ExpectStatus(f.q.DelegatorValidators(f.Call(), nullptr).error(), kInvalid, "empty request");
  sq::QueryDelegatorValidatorsRequest r;
  ExpectStatus(f.q.DelegatorValidators(f.Call(), &r).error(), kInvalid, "delegator address cannot be empty");
  // The text is not a valid account address, and the codec's message is expected as it stands.
  r.set_delegator_addr("halvoro1bad");
  ExpectPlain(f.q.DelegatorValidators(f.Call(), &r).error(), f.accCodec->StringToBytes("halvoro1bad").error().Message());
  // w's only delegation points to g, so the delegation is found and the failure comes from loading
  // its validator.
  r.set_delegator_addr(f.AccText(Addr('w')));
  ExpectStatus(f.q.DelegatorValidators(f.Call(), &r).error(), kInternal, "validator does not exist");
  r.set_delegator_addr(f.AccText(Addr('x')));
  *r.mutable_pagination() = Page(1, false, "k", 1);
  ExpectStatus(f.q.DelegatorValidators(f.Call(), &r).error(), kInternal, kBoth);
}

// Looks up one validator through a delegation to it. The delegation is read before the validator:
// for b, which has neither, the missing delegation is reported, while for g, whose delegation
// exists, it is the missing validator.
TEST(QueryDelegatorValidators, DelegatorValidatorRows) {
  QueryFixture f;
  const auto v = f.NewVal('a', 10, st::Bonded);
  f.SetDel('x', 'a', "1");
  f.SetDel('x', 'g', "1");  // validator g does not exist
  ExpectStatus(f.q.DelegatorValidator(f.Call(), nullptr).error(), kInvalid, "empty request");
  struct Row {
    std::string del, val;
    uint32_t code;
    std::string msg;
  };
  const std::string x = f.AccText(Addr('x')), a = f.ValText(Addr('a'));
  for (const auto& row : std::vector<Row>{
           {"", "", kInvalid, "delegator address cannot be empty"},  // delegator tested first
           {x, "", kInvalid, "validator address cannot be empty"},
           {"", a, kInvalid, "delegator address cannot be empty"},
           {x, f.ValText(Addr('b')), kInternal, "no delegation for (address, validator) tuple"},
           {x, f.ValText(Addr('g')), kInternal, "validator does not exist"},
       }) {
    sq::QueryDelegatorValidatorRequest r;
    r.set_delegator_addr(row.del);
    r.set_validator_addr(row.val);
    ExpectStatus(f.q.DelegatorValidator(f.Call(), &r).error(), row.code, row.msg);
  }
  sq::QueryDelegatorValidatorRequest bad;
  bad.set_delegator_addr("nope");
  bad.set_validator_addr("nope");  // the delegator decodes first
  ExpectPlain(f.q.DelegatorValidator(f.Call(), &bad).error(), f.accCodec->StringToBytes("nope").error().Message());
  sq::QueryDelegatorValidatorRequest ok;
  ok.set_delegator_addr(x);
  ok.set_validator_addr(a);
  auto got = f.q.DelegatorValidator(f.Call(), &ok);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->validator().operator_address(), a);
}

// Stores good info at height 5 and a damaged record at height 7. Height 7 is answered like an
// absent one, and zero passes the sign check and is simply not found.
TEST(QueryHistoricalInfo, Rows) {
  QueryFixture f;
  st::HistoricalInfo hi;
  hi.Header.set_height(5);
  hi.Header.set_chain_id("c");
  hi.Valset.push_back(f.NewVal('a', 10, st::Bonded, false));
  ASSERT_FALSE(f.keeper->SetHistoricalInfo(f.ctx, 5, hi));
  // The key is put together by hand, prefix first and then the encoded height, so that the damage
  // lands on the record that a query for height 7 reads.
  f.Damage(Bytes(st::HistoricalInfoKey) + st::BE64(7));
  ExpectStatus(f.q.HistoricalInfo(f.Call(), nullptr).error(), kInvalid, "empty request");
  for (auto [height, code, msg] : std::vector<std::tuple<int64_t, uint32_t, std::string>>{
           {-1, kInvalid, "height cannot be negative"},
           {0, kNotFound, "historical info for height 0 not found"},
           {6, kNotFound, "historical info for height 6 not found"},
           {7, kNotFound, "historical info for height 7 not found"}}) {
    sq::QueryHistoricalInfoRequest r;
    r.set_height(height);
    ExpectStatus(f.q.HistoricalInfo(f.Call(), &r).error(), code, msg);
  }
  sq::QueryHistoricalInfoRequest r;
  r.set_height(5);
  auto got = f.q.HistoricalInfo(f.Call(), &r);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->hist().SerializeAsString(), hi.ToProto().SerializeAsString());
}

TEST(QueryPoolParams, AmountsAndParameters) {
  QueryFixture f;
  // The two pools get different amounts so that swapping them would be noticed.
  f.Fund(NotBondedPoolName, 7);
  f.Fund(BondedPoolName, 5);
  sq::QueryPoolRequest pr;
  // Pool accepts a null request, unlike the queries that answer "empty request". The casts give
  // both elements the same pointer type, which the braced list needs.
  for (const sq::QueryPoolRequest* req : {static_cast<const sq::QueryPoolRequest*>(&pr),
                                          static_cast<const sq::QueryPoolRequest*>(nullptr)}) {
    auto pool = f.q.Pool(f.Call(), req);
    ASSERT_TRUE(pool.has_value()) << pool.error().Message();
    EXPECT_EQ(pool->pool().not_bonded_tokens(), "7");
    EXPECT_EQ(pool->pool().bonded_tokens(), "5");
  }
  auto params = f.q.Params(f.Call(), nullptr);
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(params->params().SerializeAsString(), f.keeper->GetParams(f.ctx)->SerializeAsString());

  // Unreadable parameters come back as the read gave them.
  f.Damage(Bytes(st::ParamsKey));
  // The expected error is read from the keeper after the damage. Pool must fail with the same
  // text, which shows that it depends on the parameters too.
  auto want = f.keeper->GetParams(f.ctx);
  ASSERT_FALSE(want.has_value());
  ExpectPlain(f.q.Params(f.Call(), nullptr).error(), want.error().Message());
  ExpectPlain(f.q.Pool(f.Call(), nullptr).error(), want.error().Message());
}

// A pool that was never funded must read as the text "0" and not as an empty string.
TEST(QueryPoolParams, EmptyPoolsAnswerZero) {
  QueryFixture f;
  auto pool = f.q.Pool(f.Call(), nullptr);
  ASSERT_TRUE(pool.has_value()) << pool.error().Message();
  EXPECT_EQ(pool->pool().not_bonded_tokens(), "0");
  EXPECT_EQ(pool->pool().bonded_tokens(), "0");
}

}  // namespace
}  // namespace framework::x::staking::keeper

namespace framework::x::staking::keeper {
namespace {

// Queries at the latest and at an older committed height while blocks are
// committed: block h adds validator h (bonded when h is even), a delegation
// of h shares to it and, from h = 2, a redelegation from validator 1 to it.
// Every answer must be the whole state of one height.
struct Chain : testutil::QueryFixture {
  std::shared_ptr<store::rootmulti::Store> rms = store::rootmulti::NewStore(store::db::NewMemDB(), core::NewNopLogger());
  Chain() : testutil::QueryFixture(false) {
    // The stores must be mounted before the latest version is loaded. They use the fixture's own
    // keys, so its keeper and queries work on this store.
    for (const auto& key : {accKey, store::types::StoreKeyRef(bankKey), store::types::StoreKeyRef(stakingKey)}) {
      rms->MountStoreWithDB(key, store::types::StoreType::StoreTypeVARNEL, nullptr);
    }
    if (auto err = rms->LoadLatestVersion()) throw errors::Panic(err);
  }
  // Gives each height its own letter in rising order, so key order equals height order. Height 1
  // gives 0x41, which is 'A', and height 40 gives 0x68, which is 'h'.
  static char Op(int64_t h) { return static_cast<char>(0x40 + h); }
  // Heights must be passed in order from 1, because At treats the height as the store version. The
  // method replaces the shared ctx that the fixture's helpers write through, so one thread at a
  // time may call it.
  void Block(int64_t h) {
    ctx = framework::types::NewContext(rms->CacheMultiStore(), olvenar::types::Header(), false, logger)
              .WithBlockHeight(h);
    // The parameters are written once, and later blocks find them in the committed state.
    if (h == 1) {
      if (auto err = keeper->SetParams(ctx, DefaultParams())) throw errors::Panic(err);
    }
    NewVal(Op(h), 10 * h, h % 2 == 0 ? st::Bonded : st::Unbonded);
    // The delegation to validator h is worth h, the number that HeightOfDelegations looks for.
    SetDel('x', Op(h), std::to_string(h));
    if (h >= 2) {
      st::Redelegation red;
      red.DelegatorAddress = AccText(Addr('x'));
      red.ValidatorSrcAddress = ValText(Addr(Op(1)));
      red.ValidatorDstAddress = ValText(Addr(Op(h)));
      red.AddEntry(h, core::Time::Unix(9000, 0), math::NewInt(h), math::LegacyNewDec(h), static_cast<uint64_t>(h));
      if (auto err = keeper->SetRedelegation(ctx, red)) throw errors::Panic(err);
    }
    // The writes so far sit in the cache of this block's context. Write moves them into the store
    // and Commit then makes them a version. In the other order the version would be saved without
    // this block's changes.
    std::dynamic_pointer_cast<store::types::CacheMultiStore>(ctx.MultiStore())->Write();
    rms->Commit();
  }
  // Builds a separate context over one committed version, so a reader never touches the ctx that
  // Block is replacing. A version that cannot be opened throws.
  core::RequestContextRef At(int64_t version) const {
    auto cms = rms->CacheMultiStoreWithVersion(version);
    if (!cms) throw errors::Panic(cms.error());
    return std::make_shared<Context>(
        framework::types::NewContext(*cms, olvenar::types::Header(), true, core::NewNopLogger()).WithBlockHeight(version));
  }
};

// The height whose state an answer shows, or -1 when it is no one height's.
int64_t HeightOfValidators(const sq::QueryValidatorsResponse& r) {
  const auto n = static_cast<int64_t>(r.validators_size());
  // The total and the rows must describe the same state. This needs all validators on one page:
  // the last height, 40, stays below the default of 100 entries.
  if (static_cast<int64_t>(r.pagination().total()) != n) return -1;
  for (int64_t i = 0; i < n; ++i) {
    const bool bonded = r.validators(static_cast<int>(i)).status() == sq::BOND_STATUS_BONDED;
    // Position i holds validator i + 1, which is bonded when its number is even. Three rows
    // reading unbonded, bonded, unbonded therefore give height 3, and any other pattern gives -1.
    if (bonded != ((i + 1) % 2 == 0)) return -1;
  }
  return n;
}

// Works like the check on validators but reads the balances, which must run 1, 2, 3 up to the
// number of rows. An empty answer gives 0, which matches no height used by the test.
int64_t HeightOfDelegations(const sq::QueryDelegatorDelegationsResponse& r) {
  const auto n = static_cast<int64_t>(r.delegation_responses_size());
  if (static_cast<int64_t>(r.pagination().total()) != n) return -1;
  for (int64_t i = 0; i < n; ++i) {
    if (r.delegation_responses(static_cast<int>(i)).balance().amount() != std::to_string(i + 1)) return -1;
  }
  return n;
}

TEST(StakingQueryConcurrency, EveryAnswerIsOneCommittedHeight) {
  Chain c;
  constexpr int64_t kOld = 3, kLast = 40;
  // These blocks are committed before any reader starts, so the old height can be opened from the
  // first query on.
  for (int64_t h = 1; h <= kOld; ++h) c.Block(h);
  std::atomic<bool> done{false};
  std::atomic<int> answers{0}, wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 16; ++t) {
    // t is copied because the loop goes on changing it, while the chain and the counters are
    // shared by reference.
    readers.emplace_back([&, t] {
      while (!done.load()) {
        // The version is read once and used both to open the state and to judge the answers, so a
        // block committed in between does not count as an error. Even threads follow the newest
        // height and odd ones stay at height 3.
        const int64_t latest = c.rms->LastCommitID().Version;
        const int64_t v = t % 2 == 0 ? latest : kOld;
        auto call = c.At(v);
        sq::QueryValidatorsRequest vr;
        sq::QueryDelegatorDelegationsRequest dr;
        dr.set_delegator_addr(c.AccText(Addr('x')));
        sq::QueryRedelegationsRequest rr;
        rr.set_delegator_addr(c.AccText(Addr('x')));
        auto vals = c.q.Validators(call, &vr);
        auto dels = c.q.DelegatorDelegations(call, &dr);
        auto reds = c.q.Redelegations(call, &rr);
        // The results are tested for errors before they are dereferenced. At height 3 a correct
        // set is three validators, three delegations and two redelegations, since block 1 adds no
        // redelegation.
        if (!vals || !dels || !reds || HeightOfValidators(*vals) != v || HeightOfDelegations(*dels) != v ||
            reds->redelegation_responses_size() != v - 1) {
          ++wrong;
        }
        ++answers;
      }
    });
  }
  // Blocks are committed on this thread alone while the readers run.
  for (int64_t h = kOld + 1; h <= kLast; ++h) c.Block(h);
  // Committing may finish before the readers have done much, so the test waits for at least 64
  // answers before it stops them.
  ASSERT_TRUE(core::testing::WaitFor([&] { return answers.load() >= 64; }));
  done = true;
  // The threads hold references to the chain and the counters, so they must end before the final
  // count is read and before these go out of scope.
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace framework::x::staking::keeper
