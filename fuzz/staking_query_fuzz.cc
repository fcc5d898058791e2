// The staking read service takes its requests from anyone who can reach the
// node. The first byte picks one of the fourteen methods and the rest is
// decoded as its request (page keys, offsets, statuses and addresses
// included), then answered over a store holding validators, delegations,
// unbonding delegations and redelegations. Every call must answer a value
// or an error: nothing may escape.
#include <cstdint>
#include <memory>
#include <string>

#include "framework/x/staking/keeper/grpc_query.h"
#include "framework/x/staking/keeper/testutil_test.h"
#include "fuzz/fuzz_check.h"

namespace sk = framework::x::staking::keeper;
namespace st = framework::x::staking::types;
namespace sq = ::halvoro::staking::v1beta1;
namespace tu = framework::x::staking::keeper::testutil;

namespace {

// Holds the one seeded state that all inputs share. Member order matters: q is initialised from
// f.keeper, so f has to be declared, and therefore built, first.
struct World {
  tu::Fixture f;
  sk::Querier q{*f.keeper};
  World() {
    // One validator in each bond status, so a status filter in a request has a record to match
    // whichever of the three it names.
    f.NewVal('a', 10, st::Bonded);
    f.NewVal('b', 20, st::Unbonding);
    f.NewVal('c', 30, st::Unbonded);
    for (char v : {'a', 'b', 'c'}) {
      // The same delegator 'x' backs all three validators, so listings by delegator have several
      // entries to page through. A failed write throws out of the constructor, so no input runs on
      // a half-seeded store.
      if (auto err = f.keeper->SetDelegation(f.ctx, f.Del('x', v, 3))) throw framework::errors::Panic(err);
    }
    st::UnbondingDelegation u;
    u.DelegatorAddress = f.AccText(tu::Addr('x'));
    u.ValidatorAddress = f.ValText(tu::Addr('b'));
    u.AddEntry(3, framework::core::Time::Unix(5000, 0), framework::math::NewInt(5), 9);
    if (auto err = f.keeper->SetUnbondingDelegation(f.ctx, u)) throw framework::errors::Panic(err);
    st::Redelegation red;
    red.DelegatorAddress = f.AccText(tu::Addr('x'));
    red.ValidatorSrcAddress = f.ValText(tu::Addr('a'));
    red.ValidatorDstAddress = f.ValText(tu::Addr('c'));
    red.AddEntry(4, framework::core::Time::Unix(9000, 0), framework::math::NewInt(7), framework::math::LegacyNewDec(2),
                 11);
    if (auto err = f.keeper->SetRedelegation(f.ctx, red)) throw framework::errors::Panic(err);
    // Flushes the seeded records from the context's cached store into the root. Each input
    // branches from the root, so without this the queries would not see them.
    std::dynamic_pointer_cast<framework::store::types::CacheMultiStore>(f.ctx.MultiStore())->Write();
  }
};

// Req is named by the caller, while Method is deduced from the member pointer. There is no try
// block, so an exception from the method leaves the harness and fails the run; an error result is
// simply dropped.
template <class Req, class Method>
void Ask(const World& w, const framework::core::RequestContextRef& call, const std::string& bytes, Method m) {
  Req req;
  if (!req.ParseFromString(bytes)) return;
  (void)(w.q.*m)(call, &req);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once, on the first call, and kept for the whole process.
  static const World* w = new World();
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A fresh branch per input: anything written through it stays out of the root, so a result does
  // not depend on earlier inputs.
  auto call = std::make_shared<sk::Context>(w->f.ctx.WithMultiStore(w->f.root->CacheMultiStore()));
  using Q = sk::Querier;
  // Every byte value selects a method: 14 wraps to case 0, 255 gives case 3, and only remainder 13
  // reaches the default.
  switch (data[0] % 14) {
    case 0: Ask<sq::QueryValidatorsRequest>(*w, call, rest, &Q::Validators); break;
    case 1: Ask<sq::QueryValidatorRequest>(*w, call, rest, &Q::Validator); break;
    case 2: Ask<sq::QueryValidatorDelegationsRequest>(*w, call, rest, &Q::ValidatorDelegations); break;
    case 3: Ask<sq::QueryValidatorUnbondingDelegationsRequest>(*w, call, rest, &Q::ValidatorUnbondingDelegations); break;
    case 4: Ask<sq::QueryDelegationRequest>(*w, call, rest, &Q::Delegation); break;
    case 5: Ask<sq::QueryUnbondingDelegationRequest>(*w, call, rest, &Q::UnbondingDelegation); break;
    case 6: Ask<sq::QueryDelegatorDelegationsRequest>(*w, call, rest, &Q::DelegatorDelegations); break;
    case 7: Ask<sq::QueryDelegatorUnbondingDelegationsRequest>(*w, call, rest, &Q::DelegatorUnbondingDelegations); break;
    case 8: Ask<sq::QueryRedelegationsRequest>(*w, call, rest, &Q::Redelegations); break;
    case 9: Ask<sq::QueryDelegatorValidatorsRequest>(*w, call, rest, &Q::DelegatorValidators); break;
    case 10: Ask<sq::QueryDelegatorValidatorRequest>(*w, call, rest, &Q::DelegatorValidator); break;
    case 11: Ask<sq::QueryHistoricalInfoRequest>(*w, call, rest, &Q::HistoricalInfo); break;
    case 12: Ask<sq::QueryPoolRequest>(*w, call, rest, &Q::Pool); break;
    default: Ask<sq::QueryParamsRequest>(*w, call, rest, &Q::Params); break;
  }
  return 0;
}
