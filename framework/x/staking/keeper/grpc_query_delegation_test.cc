/*
 * Seeds a staking store with delegations, unbonding delegations and redelegations, then reads them
 * back through the query methods and checks rows, order, paging and errors. Each test builds its
 * own fixture, so nothing carries over between tests. Requests go to f.q with a context from
 * f.Call(), while records get in through the keeper, the fixture helpers or, for broken states,
 * straight into the staking store. Order matters inside a test: missing validators, orphaned index
 * entries and damaged records are added after the checks on good data, because they stay in the
 * store and fail later walks that reach them.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "framework/x/staking/keeper/grpc_query.h"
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



// The string must parse as a decimal, since value() is taken without looking at the error first.
LegacyDec Dec(const std::string& s) { return math::LegacyNewDecFromStr(s).value(); }

// Adds short builders for address text. A and V start from the same raw Addr(c) and differ in the
// text form, account or validator, so one letter may serve as a delegator in one place and a
// validator in another.
struct DelFixture : QueryFixture {
  std::string A(char c) const { return AccText(Addr(c)); }
  std::string V(char c) const { return ValText(Addr(c)); }
  sq::QueryDelegationRequest DelReq(char d, char v) const {
    sq::QueryDelegationRequest r;
    r.set_delegator_addr(A(d));
    r.set_validator_addr(V(v));
    return r;
  }
};

// Balances from the decimal oracle (tests/oracles/staking_query_vectors.py).
TEST(QueryDelegations, BalancesMatchTheDecimalOracle) {
  // Each line of the vector file holds four columns separated by white space: the delegation's
  // shares, the validator's tokens, the validator's total shares and the expected balance.
  std::ifstream in(STAKING_QUERY_VECTORS);
  ASSERT_TRUE(in) << STAKING_QUERY_VECTORS;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string shares, tokens, del_shares, balance;
    row >> shares >> tokens >> del_shares >> balance;
    SCOPED_TRACE(line);
    // A new fixture for each row keeps the validator and delegation of one row from affecting the
    // next.
    DelFixture f;
    // The validator is built with false and stored by hand further down, because its tokens and
    // shares must first be replaced with the row's. This lets a row set a rate other than one
    // token per share.
    auto v = f.NewVal('a', 1, st::Bonded, false);
    v.Tokens = math::NewIntFromString(tokens).first;
    v.DelegatorShares = Dec(del_shares);
    f.Store(v);
    f.SetDel('x', 'a', shares);
    auto r = f.DelReq('x', 'a');
    auto got = f.q.Delegation(f.Call(), &r);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->delegation_response().balance().amount(), balance);
    EXPECT_EQ(got->delegation_response().balance().denom(), "stake");
    ++n;
  }
  // Without a lower bound, an empty vector file would skip the loop and the test would pass having
  // compared nothing.
  EXPECT_GE(n, 2);
}

// Covers a single delegation lookup that fails. The rows show the order of the checks: with both
// addresses empty the delegator is the one reported, and a delegation that is absent gives
// NotFound, while one that exists but points to a missing validator gives Internal.
TEST(QueryDelegations, DelegationRows) {
  DelFixture f;
  f.NewVal('a', 10, st::Bonded);
  f.SetDel('x', 'a', "1");
  f.SetDel('x', 'g', "1");  // its validator is gone
  ExpectStatus(f.q.Delegation(f.Call(), nullptr).error(), kInvalid, "empty request");
  struct Row {
    std::string del, val;
    uint32_t code;
    std::string msg;
  };
  for (const auto& row : std::vector<Row>{
           {"", "", kInvalid, "delegator address cannot be empty"},
           {f.A('x'), "", kInvalid, "validator address cannot be empty"},
           {f.A('y'), f.V('a'), kNotFound,
            "delegation with delegator " + f.A('y') + " not found for validator " + f.V('a')},
           {f.A('x'), f.V('g'), kInternal, "validator does not exist"}}) {
    sq::QueryDelegationRequest r;
    r.set_delegator_addr(row.del);
    r.set_validator_addr(row.val);
    ExpectStatus(f.q.Delegation(f.Call(), &r).error(), row.code, row.msg);
  }
  // An address that does not decode comes back with the codec's own message. The expected text is
  // taken from the codec at run time, so a change of its wording does not break the test.
  sq::QueryDelegationRequest bad;
  bad.set_delegator_addr(f.A('x'));
  bad.set_validator_addr("halvorovaloper1bad");
  ExpectPlain(f.q.Delegation(f.Call(), &bad).error(),
              f.valCodec->StringToBytes("halvorovaloper1bad").error().Message());
}

// Checks that a validator's delegations are found without mixing in those of another validator,
// here y's delegation to b.
TEST(QueryDelegations, ValidatorDelegationsByIndex) {
  DelFixture f;
  f.NewVal('a', 10, st::Bonded);
  f.NewVal('b', 10, st::Bonded);
  // z is stored before x, yet the answer must list x first: the order follows the delegator
  // address, not the order of writing.
  f.SetDel('z', 'a', "1");
  f.SetDel('x', 'a', "2");
  f.SetDel('y', 'b', "3");
  sq::QueryValidatorDelegationsRequest r;
  r.set_validator_addr(f.V('a'));
  auto got = f.q.ValidatorDelegations(f.Call(), &r);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->delegation_responses_size(), 2);
  EXPECT_EQ(got->delegation_responses(0).delegation().delegator_address(), f.A('x'));
  EXPECT_EQ(got->delegation_responses(1).delegation().delegator_address(), f.A('z'));
  EXPECT_EQ(got->delegation_responses(0).balance().amount(), "2");
  EXPECT_EQ(got->pagination().total(), 2u);

  // c has neither a validator record nor delegations. That counts as an empty answer and not as an
  // error, so a caller cannot tell an unknown validator from one without delegators here.
  sq::QueryValidatorDelegationsRequest none;
  none.set_validator_addr(f.V('c'));
  got = f.q.ValidatorDelegations(f.Call(), &none);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->delegation_responses_size(), 0);

  ExpectStatus(f.q.ValidatorDelegations(f.Call(), nullptr).error(), kInvalid, "empty request");
  sq::QueryValidatorDelegationsRequest empty;
  ExpectStatus(f.q.ValidatorDelegations(f.Call(), &empty).error(), kInvalid, "validator address cannot be empty");
  // Both the index walk and the full scan refuse key with offset.
  *r.mutable_pagination() = Page(1, false, "k", 1);
  ExpectStatus(f.q.ValidatorDelegations(f.Call(), &r).error(), kInternal, kBoth);
  // An index entry without its record reaches valuing as an empty delegation.
  f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Set(st::GetDelegationsByValPrefixKey(Addr('b')) + Addr('q'), "");
  // b still has y's sound delegation, but the one orphaned entry fails the whole answer instead of
  // being skipped.
  sq::QueryValidatorDelegationsRequest orphan;
  orphan.set_validator_addr(f.V('b'));
  ExpectStatus(f.q.ValidatorDelegations(f.Call(), &orphan).error(), kInternal, kEmptyAddr);
}

// Walks one delegator's delegations page by page, then through the failing cases. The validators
// are seeded b before a to show that the result is ordered by validator address.
TEST(QueryDelegations, DelegatorDelegations) {
  DelFixture f;
  f.NewVal('b', 10, st::Bonded);
  f.NewVal('a', 10, st::Bonded);
  f.SetDel('x', 'b', "1");
  f.SetDel('x', 'a', "3");
  sq::QueryDelegatorDelegationsRequest r;
  r.set_delegator_addr(f.A('x'));
  *r.mutable_pagination() = Page(1, true);
  auto got = f.q.DelegatorDelegations(f.Call(), &r);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->delegation_responses_size(), 1);
  EXPECT_EQ(got->delegation_responses(0).delegation().validator_address(), f.V('a'));
  EXPECT_EQ(got->pagination().total(), 2u);
  // The second page starts from the key that the first one returned, and the count is switched off
  // because the total has already been checked. An empty next_key afterwards marks the end of the
  // walk.
  r.mutable_pagination()->set_key(got->pagination().next_key());
  r.mutable_pagination()->set_count_total(false);
  got = f.q.DelegatorDelegations(f.Call(), &r);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->delegation_responses_size(), 1);
  EXPECT_EQ(got->delegation_responses(0).delegation().validator_address(), f.V('b'));
  EXPECT_TRUE(got->pagination().next_key().empty());

  sq::QueryDelegatorDelegationsRequest none;
  none.set_delegator_addr(f.A('n'));
  got = f.q.DelegatorDelegations(f.Call(), &none);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->delegation_responses_size(), 0);

  ExpectStatus(f.q.DelegatorDelegations(f.Call(), nullptr).error(), kInvalid, "empty request");
  sq::QueryDelegatorDelegationsRequest empty;
  ExpectStatus(f.q.DelegatorDelegations(f.Call(), &empty).error(), kInvalid, "delegator address cannot be empty");
  // x now has delegations to a, b and g. Valuing needs the validator, so the missing g fails the
  // full listing although a and b could still be answered.
  f.SetDel('x', 'g', "1");  // validator gone
  sq::QueryDelegatorDelegationsRequest all;
  all.set_delegator_addr(f.A('x'));
  ExpectStatus(f.q.DelegatorDelegations(f.Call(), &all).error(), kInternal, "validator does not exist");
  // A damaged record inside the walk is Internal.
  f.Damage(st::GetDelegationKey(Addr('w'), Addr('a')));
  sq::QueryDelegatorDelegationsRequest dmg;
  dmg.set_delegator_addr(f.A('w'));
  auto d = f.q.DelegatorDelegations(f.Call(), &dmg);
  ASSERT_FALSE(d.has_value());
  // Only the code is compared, since the text comes from the failed decoding.
  EXPECT_EQ(errors::GRPCStatusOf(d.error()).code, kInternal);
}

// Builds an unbonding delegation with a single entry in which everything but the balance is fixed.
// Calling it twice with the same arguments gives equal records, which lets the test below compare
// a stored record with a rebuilt one byte for byte.
st::UnbondingDelegation Ubd(const DelFixture& f, char d, char v, int64_t balance) {
  st::UnbondingDelegation u;
  u.DelegatorAddress = f.A(d);
  u.ValidatorAddress = f.V(v);
  u.AddEntry(3, core::Time::Unix(5000, 0), math::NewInt(balance), 9);
  return u;
}

// Three records are enough to tell the lookups apart: validator a is shared by x and y, and
// delegator x is shared by a and b. The balances 1, 2 and 3 differ so that an answer also shows
// which record it came from.
TEST(QueryUnbondingDelegations, AllThreeMethods) {
  DelFixture f;
  for (auto [d, v, b] : std::vector<std::tuple<char, char, int64_t>>{{'x', 'a', 1}, {'y', 'a', 2}, {'x', 'b', 3}}) {
    // The setter returns an error that is false when the write succeeded.
    ASSERT_FALSE(f.keeper->SetUnbondingDelegation(f.ctx, Ubd(f, d, v, b)));
  }
  sq::QueryValidatorUnbondingDelegationsRequest byval;
  byval.set_validator_addr(f.V('a'));
  auto v = f.q.ValidatorUnbondingDelegations(f.Call(), &byval);
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  ASSERT_EQ(v->unbonding_responses_size(), 2);
  EXPECT_EQ(v->unbonding_responses(0).delegator_address(), f.A('x'));
  EXPECT_EQ(v->unbonding_responses(1).delegator_address(), f.A('y'));

  sq::QueryDelegatorUnbondingDelegationsRequest bydel;
  bydel.set_delegator_addr(f.A('x'));
  auto d = f.q.DelegatorUnbondingDelegations(f.Call(), &bydel);
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->unbonding_responses_size(), 2);
  EXPECT_EQ(d->unbonding_responses(0).validator_address(), f.V('a'));
  // Balance 3 belongs to the x to b record, which proves that the second row carries its own
  // entries.
  EXPECT_EQ(d->unbonding_responses(1).entries(0).balance(), "3");
  bydel.set_delegator_addr(f.A('n'));
  d = f.q.DelegatorUnbondingDelegations(f.Call(), &bydel);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->unbonding_responses_size(), 0);

  sq::QueryUnbondingDelegationRequest one;
  one.set_delegator_addr(f.A('y'));
  one.set_validator_addr(f.V('a'));
  auto u = f.q.UnbondingDelegation(f.Call(), &one);
  ASSERT_TRUE(u.has_value());
  // Comparing the serialized forms covers the whole record, including the entry's height, time and
  // id.
  EXPECT_EQ(u->unbond().SerializeAsString(), Ubd(f, 'y', 'a', 2).ToProto().SerializeAsString());
  // y unbonds from a but not from b, so both addresses are valid and the record alone is missing.
  one.set_validator_addr(f.V('b'));
  ExpectStatus(f.q.UnbondingDelegation(f.Call(), &one).error(), kNotFound,
               "unbonding delegation with delegator " + f.A('y') + " not found for validator " + f.V('b'));
  one.set_delegator_addr("");
  ExpectStatus(f.q.UnbondingDelegation(f.Call(), &one).error(), kInvalid, "delegator address cannot be empty");
  ExpectStatus(f.q.UnbondingDelegation(f.Call(), nullptr).error(), kInvalid, "empty request");
  ExpectStatus(f.q.ValidatorUnbondingDelegations(f.Call(), nullptr).error(), kInvalid, "empty request");
  ExpectStatus(f.q.DelegatorUnbondingDelegations(f.Call(), nullptr).error(), kInvalid, "empty request");
  sq::QueryValidatorUnbondingDelegationsRequest noval;
  ExpectStatus(f.q.ValidatorUnbondingDelegations(f.Call(), &noval).error(), kInvalid,
               "validator address cannot be empty");
  *byval.mutable_pagination() = Page(1, false, "k", 1);
  ExpectStatus(f.q.ValidatorUnbondingDelegations(f.Call(), &byval).error(), kInternal, kBoth);
  // The damaged record lies under delegator x, whose listing gave two good rows above. One
  // unreadable record is enough to turn that same request into an error.
  f.Damage(st::GetUBDKey(Addr('x'), Addr('c')));
  bydel.set_delegator_addr(f.A('x'));
  auto bad = f.q.DelegatorUnbondingDelegations(f.Call(), &bydel);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(errors::GRPCStatusOf(bad.error()).code, kInternal);
}

// One delegator's redelegations A→C, A→D and B→C, each entry on hold twice.
struct RedFixture : DelFixture {
  // Validator C is built with false so that its shares can be changed before Store writes it. The
  // other three keep the rate that NewVal gives them.
  RedFixture() {
    NewVal('A', 10, st::Bonded);
    NewVal('B', 10, st::Bonded);
    auto c = NewVal('C', 10, st::Bonded, false);
    c.DelegatorShares = Dec("3");  // 10 tokens for 3 shares
    Store(c);
    NewVal('D', 10, st::Bonded);
    for (auto [s, d] : std::vector<std::pair<char, char>>{{'A', 'C'}, {'A', 'D'}, {'B', 'C'}}) {
      st::Redelegation red;
      red.DelegatorAddress = A('x');
      red.ValidatorSrcAddress = V(s);
      red.ValidatorDstAddress = V(d);
      red.AddEntry(4, core::Time::Unix(9000, 0), math::NewInt(7), Dec("1"), 11);
      // A count other than zero is stored on purpose, so that the valuing test can see what the
      // answer does with it.
      red.Entries[0].UnbondingOnHoldRefCount = 2;
      // GoogleTest's fatal assertions cannot be used in a constructor, so a failed write is thrown
      // instead.
      if (auto err = keeper->SetRedelegation(ctx, red)) throw errors::Panic(err);
    }
  }
  // A zero character leaves that address unset in the request. Which addresses are set decides how
  // Redelegations looks up its records, so this one builder reaches each mode.
  sq::QueryRedelegationsRequest Req(char d, char s, char t) const {
    sq::QueryRedelegationsRequest r;
    if (d) r.set_delegator_addr(A(d));
    if (s) r.set_src_validator_addr(V(s));
    if (t) r.set_dst_validator_addr(V(t));
    return r;
  }
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Reduces an answer to its source and destination pairs in the order received, so that a
  // comparison checks the order as well as the content.
  Pairs Of(const sq::QueryRedelegationsResponse& r) const {
    Pairs out;
    for (const auto& e : r.redelegation_responses()) {
      out.emplace_back(e.redelegation().validator_src_address(), e.redelegation().validator_dst_address());
    }
    return out;
  }
};

TEST(QueryRedelegations, ModesAndNarrowing) {
  RedFixture f;
  using P = RedFixture::Pairs;
  struct Row {
    char d, s, t;
    P want;
  };
  for (const auto& row : std::vector<Row>{
           {'x', 0, 0, P{{f.V('A'), f.V('C')}, {f.V('A'), f.V('D')}, {f.V('B'), f.V('C')}}},
           {'x', 'A', 0, P{{f.V('A'), f.V('C')}, {f.V('A'), f.V('D')}}},  // a source narrows
           {'x', 0, 'C', P{{f.V('A'), f.V('C')}, {f.V('B'), f.V('C')}}},  // a destination narrows
           {0, 'A', 0, P{{f.V('A'), f.V('C')}, {f.V('A'), f.V('D')}}},    // by source index
           {'x', 'B', 'C', P{{f.V('B'), f.V('C')}}},                      // the triple
       }) {
    // Names the failing row by its three letters, with a dash for an address left out. For
    // example, x with destination C reads "x-C".
    SCOPED_TRACE((std::string{row.d ? row.d : '-', row.s ? row.s : '-', row.t ? row.t : '-'}));
    auto r = f.Req(row.d, row.s, row.t);
    auto got = f.q.Redelegations(f.Call(), &r);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(f.Of(*got), row.want);
    // Giving delegator, source and destination names one record directly, so that answer has no
    // pagination. The other modes are walks and report a total even though these requests set no
    // page.
    EXPECT_EQ(got->has_pagination(), !(row.d && row.s && row.t));
    if (got->has_pagination()) {
      EXPECT_EQ(got->pagination().total(), row.want.size());
    }
  }
  // Paging through one source's two with next_key and the total.
  auto r = f.Req('x', 'A', 0);
  *r.mutable_pagination() = Page(1, true);
  auto first = f.q.Redelegations(f.Call(), &r);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(f.Of(*first), (P{{f.V('A'), f.V('C')}}));
  EXPECT_EQ(first->pagination().total(), 2u);
  ASSERT_FALSE(first->pagination().next_key().empty());
  // The request still asks for one record, so the key alone moves it from A→C to A→D. The empty
  // next_key after that shows that B→C, which belongs to another source, is not offered as a
  // further page.
  r.mutable_pagination()->set_key(first->pagination().next_key());
  auto second = f.q.Redelegations(f.Call(), &r);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(f.Of(*second), (P{{f.V('A'), f.V('D')}}));
  EXPECT_TRUE(second->pagination().next_key().empty());
  // A destination page of one counts kept records only.
  auto dst = f.Req('x', 0, 'C');
  *dst.mutable_pagination() = Page(1, true);
  auto page = f.q.Redelegations(f.Call(), &dst);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(f.Of(*page), (P{{f.V('A'), f.V('C')}}));
  // x has three redelegations, but A→D does not match destination C. The total is therefore 2 and
  // not 3.
  EXPECT_EQ(page->pagination().total(), 2u);
}

// Uses A→C because C is the validator with an uneven rate. Valuing at the rate of the source, A,
// would not give the balance expected here.
TEST(QueryRedelegations, ValuingAtTheDestinationRate) {
  RedFixture f;
  auto r = f.Req('x', 'A', 'C');
  auto got = f.q.Redelegations(f.Call(), &r);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->redelegation_responses_size(), 1);
  const auto& resp = got->redelegation_responses(0);
  // The entries are moved out of the record: the redelegation itself arrives without them, and
  // they stand next to it with their balances.
  EXPECT_EQ(resp.redelegation().entries_size(), 0);
  ASSERT_EQ(resp.entries_size(), 1);
  // The exact value is 3.33, and the balance is cut to the whole number 3.
  EXPECT_EQ(resp.entries(0).balance(), "3");  // 1 share × 10 / 3
  // The stored count is 2, yet the answer shows 0. The remaining fields of the entry come through
  // as stored.
  EXPECT_EQ(resp.entries(0).redelegation_entry().unbonding_on_hold_ref_count(), 0);
  EXPECT_EQ(resp.entries(0).redelegation_entry().unbonding_id(), 11u);
  EXPECT_EQ(resp.entries(0).redelegation_entry().initial_balance(), "7");
  EXPECT_EQ(resp.entries(0).redelegation_entry().creation_height(), 4);
}

TEST(QueryRedelegations, FailureRows) {
  RedFixture f;
  ExpectStatus(f.q.Redelegations(f.Call(), nullptr).error(), kInvalid, "empty request");
  // A destination alone does not select a lookup of its own. It ends at the empty delegator
  // address, just as a request without addresses does.
  auto only_dst = f.Req(0, 0, 'C');
  ExpectStatus(f.q.Redelegations(f.Call(), &only_dst).error(), kInternal, kEmptyAddr);
  sq::QueryRedelegationsRequest none;
  ExpectStatus(f.q.Redelegations(f.Call(), &none).error(), kInternal, kEmptyAddr);
  // B→D was never stored. The NotFound error is wrapped, so the caller sees code Internal with the
  // inner code only in the text, and that text names the delegator and the source but not the
  // destination.
  auto missing = f.Req('x', 'B', 'D');
  ExpectStatus(f.q.Redelegations(f.Call(), &missing).error(), kInternal,
               "rpc error: code = NotFound desc = redelegation not found for delegator address " + f.A('x') +
                   " from validator address " + f.V('B'));
  // The codec's message arrives here under code Internal, whereas the single delegation lookup
  // passes the same kind of error on without that code.
  sq::QueryRedelegationsRequest bad;
  bad.set_delegator_addr("halvoro1bad");
  ExpectStatus(f.q.Redelegations(f.Call(), &bad).error(), kInternal,
               f.accCodec->StringToBytes("halvoro1bad").error().Message());
  auto both = f.Req('x', 0, 0);
  *both.mutable_pagination() = Page(1, false, "k", 1);
  ExpectStatus(f.q.Redelegations(f.Call(), &both).error(), kInternal, kBoth);
  // A source index entry without its record is refused by valuing.
  f.ctx.MultiStore()->GetKVStore(f.stakingKey)
      ->Set(st::GetREDByValSrcIndexKey(Addr('y'), Addr('B'), Addr('D')), "");
  // Source B also has the sound record x, B→C, but the orphaned entry of y fails the whole answer.
  auto by_src = f.Req(0, 'B', 0);
  ExpectStatus(f.q.Redelegations(f.Call(), &by_src).error(), kInternal, kEmptyAddr);
}

TEST(QueryRedelegations, GoneValidators) {
  RedFixture f;
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  store->Delete(st::GetValidatorKey(Addr('A')));  // a source: still answered
  // A→D touches both validators that get deleted, so the same request can be repeated after each
  // deletion. Valuing reads the destination's rate and never needs the source's record.
  auto r = f.Req('x', 'A', 'D');
  auto got = f.q.Redelegations(f.Call(), &r);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->redelegation_responses_size(), 1);
  store->Delete(st::GetValidatorKey(Addr('D')));  // a destination: refused
  ExpectStatus(f.q.Redelegations(f.Call(), &r).error(), kInternal, "validator does not exist");
}

}  // namespace
}  // namespace framework::x::staking::keeper
