// The staking store's validator-side values come back from a database that
// a bug or damage may have left holding anything. The input is stored, each
// time on a fresh branch, as a validator record, a last power, the
// unbonding-id counter, an unbonding type and an id index entry, and read
// back through the keeper: every read returns a value or an error. The only
// abort allowed is the broken-store one of a counter or type shorter than 8
// bytes, and that of a walk handed an index entry without a good record.
#include <cstdint>
#include <memory>
#include <string>

#include "framework/errors/panic.h"
#include "framework/x/staking/keeper/testutil_test.h"
#include "fuzz/fuzz_check.h"

namespace sk = framework::x::staking::keeper;
namespace st = framework::x::staking::types;
namespace tu = framework::x::staking::keeper::testutil;
using framework::core::Bytes;

namespace {

bool StartsWith(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

template <class F>
void MayAbort(F f, std::string_view allowed) {
  try {
    f();
  } catch (const framework::errors::Panic& p) {
    if (!StartsWith(p.text(), allowed)) {
      std::fprintf(stderr, "unexpected panic: %s\n", p.text().c_str());
      FUZZ_CHECK(false);
    }
  }
}

Bytes IdKey(std::string_view prefix, uint64_t id) { return Bytes(prefix) + st::BE64(id); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The fixture's parameters committed to the root that every input branches.
  static auto* f = [] {
    auto* out = new tu::Fixture();
    std::dynamic_pointer_cast<framework::store::types::CacheMultiStore>(out->ctx.MultiStore())->Write();
    return out;
  }();
  const Bytes in(fuzz::AsView(data, size));
  const Bytes op = tu::Addr('v');
  const auto ctx = f->ctx.WithMultiStore(f->root->CacheMultiStore());
  auto store = ctx.MultiStore()->GetKVStore(f->stakingKey);
  const auto& k = *f->keeper;

  // A validator record, read alone, in the listings and by id.
  store->Set(st::GetValidatorKey(op), in);
  (void)k.GetValidator(ctx, op);
  (void)k.GetAllValidators(ctx);
  (void)k.GetValidators(ctx, 3);
  store->Set(IdKey(st::UnbondingIndexKey, 1), st::GetValidatorKey(op));
  store->Set(IdKey(st::UnbondingTypeKey, 1), st::BE64(3));
  (void)k.GetValidatorByUnbondingID(ctx, 1);
  (void)k.PutUnbondingOnHold(ctx, 1);
  (void)k.UnbondingCanComplete(ctx, 1);
  // The power index names the record: a record that does not decode is the
  // walk's broken-store abort.
  store->Set(Bytes("\x23") + Bytes(8, '\0') + "\x14" + Bytes(20, '\x89'), op);
  MayAbort([&] { (void)k.GetBondedValidatorsByPower(ctx); }, "validator record not found for address: ");

  // A last power.
  store->Set(st::GetLastValidatorPowerKey(op), in);
  (void)k.GetLastValidatorPower(ctx, op);
  (void)k.IterateLastValidatorPowers(ctx, [](framework::core::BytesView, int64_t) { return false; });
  (void)k.GetLastValidators(ctx);

  // The counter and a type value.
  store->Set(st::UnbondingIDKey, in);
  MayAbort([&] { (void)k.IncrementUnbondingID(ctx); }, "stored unbonding id counter is ");
  store->Set(IdKey(st::UnbondingTypeKey, 2), in);
  MayAbort([&] { (void)k.GetUnbondingType(ctx, 2); }, "stored unbonding type is ");
  MayAbort([&] { (void)k.PutUnbondingOnHold(ctx, 2); }, "stored unbonding type is ");
  MayAbort([&] { (void)k.UnbondingCanComplete(ctx, 2); }, "stored unbonding type is ");

  // An id index entry pointing anywhere, the input's own key included.
  store->Set(in.empty() ? Bytes("\x32") : in, in);
  store->Set(IdKey(st::UnbondingIndexKey, 3), in);
  (void)k.GetUnbondingDelegationByUnbondingID(ctx, 3);
  (void)k.GetRedelegationByUnbondingID(ctx, 3);
  (void)k.GetValidatorByUnbondingID(ctx, 3);
  for (uint64_t type : {1, 2, 3}) {
    store->Set(IdKey(st::UnbondingTypeKey, 3), st::BE64(type));
    (void)k.PutUnbondingOnHold(ctx, 3);
    (void)k.UnbondingCanComplete(ctx, 3);
  }
  return 0;
}
