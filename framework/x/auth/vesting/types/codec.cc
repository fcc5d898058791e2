/*
 * Makes the vesting accounts and messages known to two encodings. The protobuf interface registry
 * learns which message types may stand for an account, a vesting account or a transaction message,
 * and how to wrap a decoded one in its account class. The legacy codec learns a registered name
 * for each type, and the LodexFields methods walk the fields of the three messages for it. Both
 * registration functions only fill the registry they are given.
 */
#include "framework/x/auth/vesting/types/codec.h"

#include "framework/codec/legacy/legacy.h"
#include "framework/codec/legacy_lodex.h"
#include "framework/types/coin_lodex.h"
#include "framework/types/msgservice/msgservice.h"
#include "framework/types/tx/tx.h"
#include "framework/x/auth/types/account.h"
#include "halvoro/vesting/v1beta1/tx.pb.h"
#include "halvoro/vesting/v1beta1/vesting.pb.h"

namespace framework::x::auth::vesting::types {

namespace pb = google::protobuf;
namespace vpb = halvoro::vesting::v1beta1;
using codec::types::CachedValue;
using codec::types::Implementation;

void LodexMsgCreateVestingAccount::LodexFields(codec::lodex::Visitor& v) {
  v.String("from_address", FromAddress);
  v.String("to_address", ToAddress);
  bool null = false;
  ::framework::types::VisitCoinsLodex(v, "amount", Amount, &null);
  v.Int64("end_time", EndTime);
  // The visitor takes an integer by reference, so the flag travels through a local copy. Writing
  // it back afterwards lets a visitor that decodes set the field; any value other than zero
  // becomes true.
  uint64_t delayed = Delayed ? 1 : 0;
  v.Uint("delayed", delayed, 1, false);
  Delayed = delayed != 0;
}

void LodexMsgCreatePermanentLockedAccount::LodexFields(codec::lodex::Visitor& v) {
  v.String("from_address", FromAddress);
  v.String("to_address", ToAddress);
  bool null = false;
  ::framework::types::VisitCoinsLodex(v, "amount", Amount, &null);
}

void LodexMsgCreatePeriodicVestingAccount::LodexFields(codec::lodex::Visitor& v) {
  v.String("from_address", FromAddress);
  v.String("to_address", ToAddress);
  v.Int64("start_time", StartTime);
  // The periods are a list of structures, each with a length and coins, so they have their own
  // visiting function.
  VisitPeriodsLodex(v, "vesting_periods", VestingPeriods);
}

namespace {

// Pairs a message type's default instance with a factory that wraps a decoded message in the
// account class. The static cast is right only if the factory is given a message of type Msg, so
// the two template arguments must belong together.
template <class Account, class Msg>
Implementation Impl() {
  return Implementation(Msg::default_instance(), [](std::shared_ptr<pb::Message> m) -> std::shared_ptr<CachedValue> {
    if constexpr (std::is_same_v<Account, BaseVestingAccount>) {
      // Only the base class is built from the typed message; the other account classes take the
      // general message pointer.
      return std::make_shared<Account>(std::static_pointer_cast<Msg>(std::move(m)));
    } else {
      return std::make_shared<Account>(std::move(m));
    }
  });
}

}  // namespace

void RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  // BaseVestingAccount is not in this list but is in the one below, so it is registered as an
  // account without being registered as a VestingAccount.
  registry.RegisterInterface("halvoro.vesting.v1beta1.VestingAccount", VestingAccountInterface(),
                             {Impl<ContinuousVestingAccount, vpb::ContinuousVestingAccount>(),
                              Impl<DelayedVestingAccount, vpb::DelayedVestingAccount>(),
                              Impl<PeriodicVestingAccount, vpb::PeriodicVestingAccount>(),
                              Impl<PermanentLockedAccount, vpb::PermanentLockedAccount>()});
  // Shared by the two registrations that follow, so a new kind of account added here becomes both
  // an account and a genesis account. It needs its own entry in the list above.
  const std::vector<Implementation> accounts = {
      Impl<BaseVestingAccount, vpb::BaseVestingAccount>(), Impl<DelayedVestingAccount, vpb::DelayedVestingAccount>(),
      Impl<ContinuousVestingAccount, vpb::ContinuousVestingAccount>(),
      Impl<PeriodicVestingAccount, vpb::PeriodicVestingAccount>(),
      Impl<PermanentLockedAccount, vpb::PermanentLockedAccount>()};
  registry.RegisterImplementations(auth::AccountInterface(), accounts);
  registry.RegisterImplementations(auth::GenesisAccountInterface(), accounts);
  registry.RegisterImplementations(::framework::types::tx::MsgInterface(),
                                   {vpb::MsgCreateVestingAccount::default_instance(),
                                    vpb::MsgCreatePermanentLockedAccount::default_instance()});
  // Only the name and the metadata path are filled in, with no handlers, so registering the types
  // does not need a MsgServer. Both strings match those in MsgServiceDesc.
  codec::ServiceDesc msg_service;
  msg_service.ServiceName = "halvoro.vesting.v1beta1.Msg";
  msg_service.Metadata = "halvoro/vesting/v1beta1/tx.proto";
  ::framework::types::msgservice::RegisterMsgServiceDesc(registry, msg_service);
}

// Here each type gets a fixed name of its own, written out by hand, and the base account is
// registered next to the four kinds built on it.
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) {
  cdc.RegisterInterface<VestingAccount>("VestingAccount");
  cdc.RegisterConcrete(codec::lodex::Concrete<BaseVestingAccount>("BaseVestingAccount"),
                       "halvoro-sdk/BaseVestingAccount");
  cdc.RegisterConcrete(codec::lodex::Concrete<ContinuousVestingAccount>("ContinuousVestingAccount"),
                       "halvoro-sdk/ContinuousVestingAccount");
  cdc.RegisterConcrete(codec::lodex::Concrete<DelayedVestingAccount>("DelayedVestingAccount"),
                       "halvoro-sdk/DelayedVestingAccount");
  cdc.RegisterConcrete(codec::lodex::Concrete<PeriodicVestingAccount>("PeriodicVestingAccount"),
                       "halvoro-sdk/PeriodicVestingAccount");
  cdc.RegisterConcrete(codec::lodex::Concrete<PermanentLockedAccount>("PermanentLockedAccount"),
                       "halvoro-sdk/PermanentLockedAccount");
  codec::legacy::RegisterLodexMsg<LodexMsgCreateVestingAccount>(cdc, "halvoro-sdk/MsgCreateVestingAccount",
                                                                "MsgCreateVestingAccount");
  // The registered name is shorter than the type's, as is that of the periodic message below, so
  // these names cannot be derived from the class names.
  codec::legacy::RegisterLodexMsg<LodexMsgCreatePermanentLockedAccount>(cdc, "halvoro-sdk/MsgCreatePermLockedAccount",
                                                                        "MsgCreatePermanentLockedAccount");
  codec::legacy::RegisterLodexMsg<LodexMsgCreatePeriodicVestingAccount>(cdc, "halvoro-sdk/MsgCreatePeriodVestAccount",
                                                                        "MsgCreatePeriodicVestingAccount");
}

}  // namespace framework::x::auth::vesting::types
