/*
 * Tells the two codecs how to turn encoded accounts, credentials and the parameter update message
 * into objects. For the interface registry, each account or key type is given as a protobuf
 * prototype plus a factory that wraps the decoded record. For the legacy Lodex codec, interfaces
 * and concrete types are registered by name, and the update message goes through its own Lodex
 * struct. Both registration functions run against a registry or codec the caller owns and keep no
 * state here.
 */
#include "framework/x/auth/types/codec.h"

#include "framework/codec/legacy/legacy.h"
#include "framework/codec/legacy_lodex.h"
#include "framework/crypto/keys/keys.h"
#include "framework/types/tx/tx.h"
#include "framework/x/auth/migrations/legacytx/stdtx.h"
#include "framework/x/auth/types/account.h"
#include "halvoro/auth/v1beta1/auth.pb.h"
#include "halvoro/auth/v1beta1/tx.pb.h"

namespace framework::x::auth::types {

namespace pb = google::protobuf;
namespace authpb = halvoro::auth::v1beta1;
using codec::types::CachedValue;
using codec::types::Implementation;

// The order of the calls sets the field numbers: authority is 1 and params is 2, so swapping them
// would change the encoding.
void LodexMsgUpdateParams::LodexFields(codec::lodex::Visitor& v) {
  v.String("authority", Authority);
  v.Record("params", Params);
}

namespace {

// Pairs Msg's prototype with a factory for Account. The factory's static cast makes no check: it
// relies on the registry passing a message of the prototype's own type.
template <class Account, class Msg>
Implementation ObjectImplementation() {
  return Implementation(Msg::default_instance(), [](std::shared_ptr<pb::Message> m) -> std::shared_ptr<CachedValue> {
    return std::make_shared<Account>(std::static_pointer_cast<Msg>(std::move(m)));
  });
}

}  // namespace

Implementation BaseAccountImplementation() { return ObjectImplementation<BaseAccount, authpb::BaseAccount>(); }
Implementation ModuleAccountImplementation() { return ObjectImplementation<ModuleAccount, authpb::ModuleAccount>(); }
Implementation ModuleCredentialImplementation() {
  return ObjectImplementation<ModuleCredential, authpb::ModuleCredential>();
}

void RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  registry.RegisterInterface("halvoro.auth.v1beta1.AccountI", AccountInterface(),
                             {BaseAccountImplementation(), ModuleAccountImplementation()});
  registry.RegisterInterface("halvoro.auth.v1beta1.AccountI", AccountInterface(),
                             {BaseAccountImplementation(), ModuleAccountImplementation()});
  // Being an account is not enough for genesis: an Any is unpacked against one interface, so the
  // same two types are listed again under this one.
  registry.RegisterInterface("halvoro.auth.v1beta1.GenesisAccount", GenesisAccountInterface(),
                             {BaseAccountImplementation(), ModuleAccountImplementation()});
  // Registered as a public key, which is what lets an account's key field hold a module
  // credential.
  registry.RegisterInterface("halvoro.auth.v1.ModuleCredential", crypto::keys::PubKeyInterface(),
                             {ModuleCredentialImplementation()});
  // No factory here: the message is registered by its prototype alone.
  registry.RegisterImplementations(::framework::types::tx::MsgInterface(), {authpb::MsgUpdateParams::default_instance()});
}

void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) {
  cdc.RegisterInterface<ModuleAccountI>("ModuleAccountI");
  cdc.RegisterInterface<GenesisAccount>("GenesisAccount");
  cdc.RegisterInterface<AccountI>("AccountI");
  cdc.RegisterConcrete(codec::lodex::Concrete<BaseAccount>("BaseAccount"), "halvoro-sdk/BaseAccount");
  cdc.RegisterConcrete(codec::lodex::Concrete<ModuleAccount>("ModuleAccount"), "halvoro-sdk/ModuleAccount");
  cdc.RegisterConcrete(codec::lodex::Concrete<Params>("Params"), "halvoro-sdk/x/auth/Params");
  cdc.RegisterConcrete(codec::lodex::Concrete<ModuleCredential>("ModuleCredential"),
                       "halvoro-sdk/GroupAccountCredential");
  // The Lodex struct is registered here, not the protobuf class that the interface registry uses.
  codec::legacy::RegisterLodexMsg<LodexMsgUpdateParams>(cdc, "halvoro-sdk/x/auth/MsgUpdateParams", "MsgUpdateParams");
  migrations::legacytx::RegisterLegacyLodexCodec(cdc);
}

}  // namespace framework::x::auth::types
