// The keeper's record accessors over the raw keys of the store layout.
#include <fmt/format.h>
#include <google/protobuf/wrappers.pb.h>

#include <vector>

#include "framework/codec/types/interface_registry.h"
#include "framework/errors/panic.h"
#include "framework/store/types/validate.h"
#include "framework/types/coin_proto.h"
#include "framework/x/distribution/keeper/keeper.h"
#include "framework/x/distribution/types/errors.h"
#include "framework/x/distribution/types/keys.h"

namespace framework::x::distribution::keeper {

namespace {

// Turns distribution records into raw store keys with encoded values and back, opening the store
// from the context on each call. Point reads and writes go through Read and Write or touch the
// store directly, and they hand errors back to the caller. Walks and range deletions have no error
// result and throw a panic instead. An absent record mostly reads as a zero message, so callers
// who must tell the two apart need Has, the strict read or the found flag.
Bytes PrefixEnd(BytesView prefix) {
  // Every prefix here starts with a record byte below 0xFF, so an end exists.
  return *store::types::PrefixEndBytes(prefix);
}

}  // namespace

// The generated parser alone: these records hold no packed values, and the
// keeper is their only writer, so there are no undeclared fields to drop.
template <class Msg>
errors::Error Keeper::Decode(BytesView bytes, Msg& msg) const {
  // ParseFromArray takes an int length, so a larger size is refused before the cast could change
  // it.
  if (bytes.size() > INT32_MAX || !msg.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    // A failed parse can leave some fields filled in; clearing them keeps half a record from
    // reaching the caller.
    msg.Clear();
    return codec::types::DecodeError(*Msg::descriptor());
  }
  return {};
}

// An absent key gives a default message and no error, the same result as a stored value of zero
// length. A store failure or an undecodable value is returned as an error.
template <class Msg>
errors::Result<Msg> Keeper::Read(const Context& ctx, BytesView key) const {
  auto got = Open(ctx)->Get(key);
  if (!got) return errors::Fail(got.error());
  Msg msg;
  if (*got) {
    if (errors::Error err = Decode(**got, msg)) return errors::Fail(err);
  }
  return msg;
}

// Encoding comes before the store is touched, so a failure there leaves the old record in place. A
// message with only default fields is stored as a present, zero-length value, not removed.
template <class Msg>
errors::Error Keeper::Write(const Context& ctx, BytesView key, const Msg& msg) const {
  auto bz = cdc_.Marshal(&msg);
  if (!bz) return bz.error();
  return Open(ctx)->Set(key, *bz);
}

// cb(key, decoded value) → stop. Undecodable values panic: only the keeper
// writes them.
template <class Msg, class F>
void Keeper::Walk(const Context& ctx, BytesView start, BytesView end, F&& cb) const {
  // The range includes start and excludes end, which is why callers pass PrefixEnd to cover a
  // whole prefix.
  auto it = Open(ctx)->Iterator(start, end);
  if (!it) throw errors::Panic(it.error());
  // Closes the iterator on each way out: the end of the range, a stop, or a panic from decoding or
  // from the callback. It is declared after the iterator, so it is destroyed first and its raw
  // pointer is still valid then.
  struct Closer {
    ::core::store::Iterator* it;
    ~Closer() { (void)it->Close(); }
  } closer{it->get()};
  for (; (*it)->Valid(); (*it)->Next()) {
    // A new message per step keeps fields of one record from showing up in the next.
    Msg msg;
    if (errors::Error err = Decode(BytesView(*(*it)->Value()), msg)) throw errors::Panic(err);
    // The key is good only during the call, so a callback that keeps it must copy it. Returning
    // true ends the walk after the current record.
    if (cb((*it)->Key(), msg)) break;
  }
}

// For records whose key holds a single address: parse takes the address out of the key and the
// callback gets it in place of the raw key. The current rewards, commission and outstanding
// rewards walks are built on it.
template <class Msg>
void Keeper::WalkByAddress(const Context& ctx, BytesView prefix, Bytes (*parse)(BytesView),
                           const std::function<bool(BytesView, const Msg&)>& cb) const {
  Walk<Msg>(ctx, prefix, PrefixEnd(prefix), [&](BytesView key, const Msg& m) { return cb(parse(key), m); });
}

// Works in two passes, first collecting the keys and then deleting them, so that no iterator is
// open while the store changes. Memory grows with the number of keys in the range. A deletion that
// fails throws and leaves the earlier ones done in the context's store.
void Keeper::DeleteRange(const Context& ctx, BytesView start, BytesView end) const {
  auto store = Open(ctx);
  std::vector<Bytes> keys;
  {
    auto it = store->Iterator(start, end);
    if (!it) throw errors::Panic(it.error());
    // Keys are copied because the iterator moves on and is closed before they are used.
    for (; (*it)->Valid(); (*it)->Next()) keys.emplace_back((*it)->Key());
    (void)(*it)->Close();
  }
  for (const Bytes& k : keys) {
    if (errors::Error err = store->Delete(k)) throw errors::Panic(err);
  }
}

// ---- withdraw addresses ----

errors::Result<AccAddress> Keeper::GetDelegatorWithdrawAddr(const Context& ctx, const AccAddress& del) const {
  auto got = Open(ctx)->Get(dt::GetDelegatorWithdrawAddrKey(del.Bytes()));
  if (!got) return errors::Fail(got.error());
  // Without a stored address the delegator is its own withdraw address, so callers need no
  // separate case for it.
  if (!*got) return del;
  return AccAddress(**got);
}

// Stores the raw address bytes without a protobuf wrapper. The parameter that enables withdraw
// addresses is not consulted here, so a caller that must respect it checks beforehand.
errors::Error Keeper::SetDelegatorWithdrawAddr(const Context& ctx, const AccAddress& del,
                                               const AccAddress& withdraw) const {
  return Open(ctx)->Set(dt::GetDelegatorWithdrawAddrKey(del.Bytes()), withdraw.Bytes());
}

// The record is keyed by the delegator alone, so the second address has no influence. Afterwards
// the getter falls back to the delegator's own address.
errors::Error Keeper::DeleteDelegatorWithdrawAddr(const Context& ctx, const AccAddress& del,
                                                  const AccAddress& /*withdraw*/) const {
  return Open(ctx)->Delete(dt::GetDelegatorWithdrawAddrKey(del.Bytes()));
}

void Keeper::IterateDelegatorWithdrawAddrs(
    const Context& ctx, const std::function<bool(const AccAddress&, const AccAddress&)>& cb) const {
  const BytesView prefix = dt::DelegatorWithdrawAddrPrefix;
  // Walk cannot serve here because it decodes protobuf messages and these values are bare address
  // bytes; the loop and its closing rule are otherwise the same.
  auto it = Open(ctx)->Iterator(prefix, PrefixEnd(prefix));
  if (!it) throw errors::Panic(it.error());
  struct Closer {
    ::core::store::Iterator* it;
    ~Closer() { (void)it->Close(); }
  } closer{it->get()};
  for (; (*it)->Valid(); (*it)->Next()) {
    // The delegator comes from the key and the withdraw address from the value.
    const AccAddress del(dt::GetDelegatorWithdrawInfoAddress((*it)->Key()));
    if (cb(del, AccAddress(Bytes(*(*it)->Value())))) break;
  }
}

// ---- previous proposer ----

errors::Result<ConsAddress> Keeper::GetPreviousProposerConsAddr(const Context& ctx) const {
  auto got = Open(ctx)->Get(dt::ProposerKey);
  if (!got) return errors::Fail(got.error());
  // Here absence is an error, unlike the message records, because an empty address would not name
  // a proposer.
  if (!*got) return errors::Fail(errors::New("previous proposer not set"));
  google::protobuf::BytesValue v;
  if (errors::Error err = cdc_.Unmarshal(**got, v)) return errors::Fail(err);
  return ConsAddress(v.value());
}

// The address is wrapped in a BytesValue, so a 20-byte address takes 22 bytes: 0a for field 1, 14
// for the length, then the address.
errors::Error Keeper::SetPreviousProposerConsAddr(const Context& ctx, const ConsAddress& cons) const {
  google::protobuf::BytesValue v;
  v.set_value(cons.Bytes());
  return Open(ctx)->Set(dt::ProposerKey, cdc_.MustMarshal(&v));
}

// ---- starting infos ----

errors::Result<DelegatorStartingInfo> Keeper::GetDelegatorStartingInfo(const Context& ctx, BytesView val,
                                                                       BytesView del) const {
  // An absent info reads as period 0 and height 0; HasDelegatorStartingInfo tells this from a
  // stored one.
  return Read<DelegatorStartingInfo>(ctx, dt::GetDelegatorStartingInfoKey(val, del));
}

errors::Error Keeper::SetDelegatorStartingInfo(const Context& ctx, BytesView val, BytesView del,
                                               const DelegatorStartingInfo& info) const {
  return Write(ctx, dt::GetDelegatorStartingInfoKey(val, del), info);
}

errors::Result<bool> Keeper::HasDelegatorStartingInfo(const Context& ctx, BytesView val, BytesView del) const {
  return Open(ctx)->Has(dt::GetDelegatorStartingInfoKey(val, del));
}

errors::Error Keeper::DeleteDelegatorStartingInfo(const Context& ctx, BytesView val, BytesView del) const {
  return Open(ctx)->Delete(dt::GetDelegatorStartingInfoKey(val, del));
}

// Visits the infos of all validators in key order. Both addresses are taken from the key, as the
// callback gets them apart from the info.
void Keeper::IterateDelegatorStartingInfos(
    const Context& ctx, const std::function<bool(BytesView, BytesView, const DelegatorStartingInfo&)>& cb) const {
  const BytesView prefix = dt::DelegatorStartingInfoPrefix;
  Walk<DelegatorStartingInfo>(ctx, prefix, PrefixEnd(prefix), [&](BytesView key, const DelegatorStartingInfo& info) {
    auto [val, del] = dt::GetDelegatorStartingInfoAddresses(key);
    return cb(val, del, info);
  });
}

// ---- historical rewards ----

errors::Result<ValidatorHistoricalRewards> Keeper::GetValidatorHistoricalRewards(const Context& ctx, BytesView val,
                                                                                 uint64_t period) const {
  // The lenient read: a period without a record comes back with reference count 0 and no ratios.
  return getValidatorHistoricalRewards(ctx, val, period, false);
}

// With strict set, a missing period becomes ErrNoValidatorDistInfo, so that a calculation cannot
// take the zero record for a real ratio. Store and decoding errors are returned in both modes.
errors::Result<ValidatorHistoricalRewards> Keeper::getValidatorHistoricalRewards(const Context& ctx, BytesView val,
                                                                                 uint64_t period,
                                                                                 bool strict) const {
  auto got = Open(ctx)->Get(dt::GetValidatorHistoricalRewardsKey(val, period));
  if (!got) return errors::Fail(got.error());
  ValidatorHistoricalRewards rewards;
  if (!*got) {
    if (!strict) return rewards;
    // The readable address is built only on this failing path. If the codec rejects the address,
    // its error is returned in place of the missing-record error.
    auto text = stakingKeeper_->ValidatorAddressCodec().BytesToString(val);
    if (!text) return errors::Fail(text.error());
    return errors::Fail(dt::ErrNoValidatorDistInfo.Wrapf("no historical rewards for validator {} period {}", *text, period));
  }
  if (errors::Error err = Decode(**got, rewards)) return errors::Fail(err);
  return rewards;
}

errors::Error Keeper::SetValidatorHistoricalRewards(const Context& ctx, BytesView val, uint64_t period,
                                                    const ValidatorHistoricalRewards& rewards) const {
  return Write(ctx, dt::GetValidatorHistoricalRewardsKey(val, period), rewards);
}

errors::Error Keeper::DeleteValidatorHistoricalReward(const Context& ctx, BytesView val, uint64_t period) const {
  return Open(ctx)->Delete(dt::GetValidatorHistoricalRewardsKey(val, period));
}

// Removes the periods of one validator, whatever their reference counts. The end bound is the
// prefix with its last byte raised by one; trailing FF bytes are dropped first, so 05 01 FF ends
// at 05 02.
void Keeper::DeleteValidatorHistoricalRewards(const Context& ctx, BytesView val) const {
  const Bytes prefix = dt::GetValidatorHistoricalRewardsPrefix(val);
  DeleteRange(ctx, prefix, PrefixEnd(prefix));
}

// The bare record prefix covers all validators, so the range runs from 05 up to, but not
// including, 06.
void Keeper::DeleteAllValidatorHistoricalRewards(const Context& ctx) const {
  const BytesView prefix = dt::ValidatorHistoricalRewardsPrefix;
  DeleteRange(ctx, prefix, PrefixEnd(prefix));
}

// Records come in key order, which is not numeric order within a validator: periods are stored
// little-endian, so 256 comes before 1. Callbacks must not rely on rising periods.
void Keeper::IterateValidatorHistoricalRewards(
    const Context& ctx, const std::function<bool(BytesView, uint64_t, const ValidatorHistoricalRewards&)>& cb) const {
  const BytesView prefix = dt::ValidatorHistoricalRewardsPrefix;
  Walk<ValidatorHistoricalRewards>(ctx, prefix, PrefixEnd(prefix),
                                   [&](BytesView key, const ValidatorHistoricalRewards& r) {
                                     auto [val, period] = dt::GetValidatorHistoricalRewardsAddressPeriod(key);
                                     return cb(val, period, r);
                                   });
}

// Adds up the counts over all validators by decoding each historical record, so the cost grows
// with their number. Two records with counts 2 and 1 give 3, and an empty store gives 0.
uint64_t Keeper::GetValidatorHistoricalReferenceCount(const Context& ctx) const {
  uint64_t total = 0;
  const BytesView prefix = dt::ValidatorHistoricalRewardsPrefix;
  Walk<ValidatorHistoricalRewards>(ctx, prefix, PrefixEnd(prefix), [&](BytesView, const ValidatorHistoricalRewards& r) {
    total += r.reference_count();
    return false;
  });
  return total;
}

// ---- current rewards ----

errors::Result<ValidatorCurrentRewards> Keeper::GetValidatorCurrentRewards(const Context& ctx, BytesView val) const {
  // A validator without a record reads as period 0 with no rewards.
  return Read<ValidatorCurrentRewards>(ctx, dt::GetValidatorCurrentRewardsKey(val));
}

errors::Error Keeper::SetValidatorCurrentRewards(const Context& ctx, BytesView val,
                                                 const ValidatorCurrentRewards& rewards) const {
  return Write(ctx, dt::GetValidatorCurrentRewardsKey(val), rewards);
}

errors::Error Keeper::DeleteValidatorCurrentRewards(const Context& ctx, BytesView val) const {
  return Open(ctx)->Delete(dt::GetValidatorCurrentRewardsKey(val));
}

void Keeper::IterateValidatorCurrentRewards(
    const Context& ctx, const std::function<bool(BytesView, const ValidatorCurrentRewards&)>& cb) const {
  WalkByAddress<ValidatorCurrentRewards>(ctx, dt::ValidatorCurrentRewardsPrefix,
                                        dt::GetValidatorCurrentRewardsAddress, cb);
}

// ---- accumulated commission ----

errors::Result<ValidatorAccumulatedCommission> Keeper::GetValidatorAccumulatedCommission(const Context& ctx,
                                                                                         BytesView val) const {
  return Read<ValidatorAccumulatedCommission>(ctx, dt::GetValidatorAccumulatedCommissionKey(val));
}

// A commission with no nonzero amount is stored as an empty message, so {0stake} leaves a present,
// zero-length value. With {0stake, 1atom} the list is stored as given, zero entry included.
errors::Error Keeper::SetValidatorAccumulatedCommission(const Context& ctx, BytesView val,
                                                        const ValidatorAccumulatedCommission& commission) const {
  // Starting from true sends an empty list down the same path as a list of zeros.
  bool all_zero = true;
  for (const auto& c : commission.commission()) {
    auto amount = dt::DecFromWire(c.amount());
    // Only an amount that decodes to zero counts as zero; an undecodable or nil one keeps the
    // message as it came. The order matters, as IsNil needs a decoded amount and IsZero a set one.
    if (!amount || amount->IsNil() || !amount->IsZero()) {
      all_zero = false;
      break;
    }
  }
  if (all_zero) return Write(ctx, dt::GetValidatorAccumulatedCommissionKey(val), ValidatorAccumulatedCommission());
  return Write(ctx, dt::GetValidatorAccumulatedCommissionKey(val), commission);
}

errors::Error Keeper::DeleteValidatorAccumulatedCommission(const Context& ctx, BytesView val) const {
  return Open(ctx)->Delete(dt::GetValidatorAccumulatedCommissionKey(val));
}

void Keeper::IterateValidatorAccumulatedCommissions(
    const Context& ctx, const std::function<bool(BytesView, const ValidatorAccumulatedCommission&)>& cb) const {
  WalkByAddress<ValidatorAccumulatedCommission>(ctx, dt::ValidatorAccumulatedCommissionPrefix,
                                               dt::GetValidatorAccumulatedCommissionAddress, cb);
}

// ---- outstanding rewards ----

errors::Result<ValidatorOutstandingRewards> Keeper::GetValidatorOutstandingRewards(const Context& ctx,
                                                                                   BytesView val) const {
  // An absent record reads as no outstanding coins, so this read alone does not show whether the
  // validator has one.
  return Read<ValidatorOutstandingRewards>(ctx, dt::GetValidatorOutstandingRewardsKey(val));
}

errors::Error Keeper::SetValidatorOutstandingRewards(const Context& ctx, BytesView val,
                                                     const ValidatorOutstandingRewards& rewards) const {
  return Write(ctx, dt::GetValidatorOutstandingRewardsKey(val), rewards);
}

errors::Error Keeper::DeleteValidatorOutstandingRewards(const Context& ctx, BytesView val) const {
  return Open(ctx)->Delete(dt::GetValidatorOutstandingRewardsKey(val));
}

void Keeper::IterateValidatorOutstandingRewards(
    const Context& ctx, const std::function<bool(BytesView, const ValidatorOutstandingRewards&)>& cb) const {
  WalkByAddress<ValidatorOutstandingRewards>(ctx, dt::ValidatorOutstandingRewardsPrefix,
                                            dt::GetValidatorOutstandingRewardsAddress, cb);
}

// ---- slash events ----

Keeper::SlashEventRead Keeper::GetValidatorSlashEvent(const Context& ctx, BytesView val, uint64_t height,
                                                      uint64_t period) const {
  // There are three outcomes: err set for a failed read, found false without err for an absent
  // event, and found true with the event filled in. Callers check err before found.
  SlashEventRead out;
  auto got = Open(ctx)->Get(dt::GetValidatorSlashEventKey(val, height, period));
  if (!got) {
    out.err = got.error();
    return out;
  }
  if (!*got) return out;
  if (errors::Error err = Decode(**got, out.event)) {
    // The event is reset so that a failed read carries no partial data next to its error.
    out.event = ValidatorSlashEvent();
    out.err = err;
    return out;
  }
  out.found = true;
  return out;
}

errors::Error Keeper::SetValidatorSlashEvent(const Context& ctx, BytesView val, uint64_t height, uint64_t period,
                                             const ValidatorSlashEvent& event) const {
  return Write(ctx, dt::GetValidatorSlashEventKey(val, height, period), event);
}

// Both heights are included: the exclusive bound is the prefix of end + 1, so all periods recorded
// at end are covered. For heights 5, 10 and 11, the range 5 to 10 visits 5 and 10. The end has to
// be below the largest uint64 for that bound to exist.
void Keeper::IterateValidatorSlashEventsBetween(
    const Context& ctx, BytesView val, uint64_t start, uint64_t end,
    const std::function<bool(uint64_t, const ValidatorSlashEvent&)>& cb) const {
  Walk<ValidatorSlashEvent>(ctx, dt::GetValidatorSlashEventKeyPrefix(val, start),
                            dt::GetValidatorSlashEventKeyPrefix(val, end + 1),
                            [&](BytesView key, const ValidatorSlashEvent& ev) {
                              // The callback gets the height from the key; the period is read from
                              // the event itself.
                              return cb(dt::GetValidatorSlashEventAddressHeight(key).second, ev);
                            });
}

// Covers all validators, so the callback also gets the address. A key too short to hold its height
// panics while being parsed.
void Keeper::IterateValidatorSlashEvents(
    const Context& ctx, const std::function<bool(BytesView, uint64_t, const ValidatorSlashEvent&)>& cb) const {
  const BytesView prefix = dt::ValidatorSlashEventPrefix;
  Walk<ValidatorSlashEvent>(ctx, prefix, PrefixEnd(prefix), [&](BytesView key, const ValidatorSlashEvent& ev) {
    auto [val, height] = dt::GetValidatorSlashEventAddressHeight(key);
    return cb(val, height, ev);
  });
}

// The prefix stops after the address, so events at every height and period of this validator go,
// and those of others stay.
void Keeper::DeleteValidatorSlashEvents(const Context& ctx, BytesView val) const {
  const Bytes prefix = dt::GetValidatorSlashEventPrefix(val);
  DeleteRange(ctx, prefix, PrefixEnd(prefix));
}

void Keeper::DeleteAllValidatorSlashEvents(const Context& ctx) const {
  const BytesView prefix = dt::ValidatorSlashEventPrefix;
  DeleteRange(ctx, prefix, PrefixEnd(prefix));
}

}  // namespace framework::x::distribution::keeper
