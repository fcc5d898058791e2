/*
 * Builds the keeper and supplies the helpers its other operations share: address text to bytes, a
 * logger tagged for staking, and walks over a store prefix. Construction takes all handles first
 * and then checks them, throwing on a bad assembly. Delegator and authority texts go through the
 * account keeper's codec, operator texts through the validator codec. The pair and triplet
 * conversions build on these two and stop at the first error.
 */
#include "framework/x/staking/keeper/keeper.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/store/types/validate.h"
#include "framework/x/staking/types/keys.h"

namespace framework::x::staking::keeper {

Keeper::Keeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> store_service,
               std::shared_ptr<const AccountKeeper> auth_keeper, std::shared_ptr<const BankKeeper> bank_keeper,
               std::string authority, std::shared_ptr<const AddressCodec> validator_address_codec,
               std::shared_ptr<const AddressCodec> consensus_address_codec)
    : storeService_(std::move(store_service)),
      cdc_(std::move(cdc)),
      authKeeper_(std::move(auth_keeper)),
      bankKeeper_(std::move(bank_keeper)),
      authority_(std::move(authority)),
      valCodec_(std::move(validator_address_codec)),
      consCodec_(std::move(consensus_address_codec)) {
  for (std::string_view pool : {BondedPoolName, NotBondedPoolName, KeyRotationFeePoolName}) {
    const auto addr = authKeeper_->GetModuleAddress(pool);
    if (!addr || addr->Bytes().empty()) throw errors::Panic(fmt::format("{} module account has not been set", pool));
  }
  if (!authKeeper_->AddressCodec().StringToBytes(authority_)) {
    throw errors::Panic(std::string("authority is not a valid acc address"));
  }
  // Tests the members, as the parameters have been moved from by now.
  if (!valCodec_ || !consCodec_) throw errors::Panic(std::string("validator and/or consensus address codec are nil"));
}

std::shared_ptr<core::Logger> Keeper::Logger(const Context& ctx) const {
  return ctx.Logger()->With({{"module", "x/staking"}});
}

errors::Result<Bytes> Keeper::AccBytes(std::string_view text) const { return authKeeper_->AddressCodec().StringToBytes(text); }
errors::Result<Bytes> Keeper::ValBytes(std::string_view text) const {
  // The operator text this thread converted last, with its codec: one
  // validator's operations come in runs. Only a success is kept.
  struct Converted {
    std::weak_ptr<const AddressCodec> codec;
    std::string text;
    Bytes bytes;
  };
  thread_local Converted last;
  // Neither owner ordering before the other means both share one control block. Holding it weakly
  // keeps that block from being reused, so a new codec at an old address is not mistaken for the
  // cached one.
  const bool same_codec = !last.codec.owner_before(valCodec_) && !valCodec_.owner_before(last.codec) &&
                          !last.codec.expired();
  if (same_codec && last.text == text) return last.bytes;
  auto got = valCodec_->StringToBytes(text);
  // Returns before the cache is touched, so a bad text leaves the last good entry usable.
  if (!got) return got;
  last.codec = valCodec_;
  last.text.assign(text);
  last.bytes = *got;
  return got;
}

errors::Result<std::pair<Bytes, Bytes>> Keeper::PairBytes(std::string_view del, std::string_view val) const {
  // The delegator is converted first, so its error is the one reported when both texts are bad.
  auto d = AccBytes(del);
  if (!d) return errors::Fail(d.error());
  auto v = ValBytes(val);
  if (!v) return errors::Fail(v.error());
  return std::pair{std::move(*d), std::move(*v)};
}

errors::Result<std::array<Bytes, 3>> Keeper::TripletBytes(const Redelegation& red) const {
  auto d = AccBytes(red.DelegatorAddress);
  if (!d) return errors::Fail(d.error());
  auto s = ValBytes(red.ValidatorSrcAddress);
  if (!s) return errors::Fail(s.error());
  auto t = ValBytes(red.ValidatorDstAddress);
  if (!t) return errors::Fail(t.error());
  return std::array<Bytes, 3>{std::move(*d), std::move(*s), std::move(*t)};
}

errors::Result<std::unique_ptr<::core::store::Iterator>> PrefixIterator(::core::store::KVStore& store,
                                                                        BytesView prefix, bool reverse) {
  // The end is exclusive: prefix 0x50 gives 0x51. A prefix of only 0xff bytes has no end, and the
  // walk then runs to the end of the store.
  const core::OptBytes end = store::types::PrefixEndBytes(prefix);
  const core::OptView end_view = end ? core::OptView(BytesView(*end)) : core::OptView();
  return reverse ? store.ReverseIterator(prefix, end_view) : store.Iterator(prefix, end_view);
}

}  // namespace framework::x::staking::keeper
