// The module runtime as a module of the application configuration: the
// providers every other module's provider depends on (codecs, the
// interface registry, the runtime App and its builder, per-module store
// keys and store services, the event and block-information services, the
// module basics, the address codecs) and the invoker SetupAppBuilder that
// fills the App from what the container resolved.
//
// Store-key providers append to the App's key list in the order modules
// ask, so the mounting order follows the container's resolution order.
#ifndef FRAMEWORK_RUNTIME_MODULE_H_
#define FRAMEWORK_RUNTIME_MODULE_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/event/service.h"
#include "core/header/service.h"
#include "core/store/store.h"
#include "core/zarv/service.h"
#include "framework/autocli/appmodule.h"
#include "framework/runtime/app.h"
#include "framework/runtime/container/container.h"
#include "framework/x/tx/signing/context.h"

namespace halvoro::auth::module::v1 {
class Module;
}  // namespace halvoro::auth::module::v1
namespace halvoro::staking::module::v1 {
class Module;
}  // namespace halvoro::staking::module::v1

namespace framework::runtime {

using AddressCodecPtr = std::shared_ptr<const x::tx::signing::AddressCodec>;
// The validator and consensus codecs under names of their own, apart from
// the account codec (container::FieldAs).
struct ValidatorAddressCodec {
  AddressCodecPtr Value;
};
struct ConsensusAddressCodec {
  AddressCodecPtr Value;
};
using AddressCodecFactory = std::function<AddressCodecPtr()>;
struct AddressCodecFactories {
  AddressCodecFactory Account, Validator, Consensus;
};

// The module basics the caller gives in place of derived ones, by name.
struct CustomModuleBasics {
  std::map<std::string, std::shared_ptr<fm::AppModuleBasic>> Value;
};

using BuilderPtr = std::shared_ptr<AppBuilder>;

// The runtime module's own command options: "Config" under its query
// command, with the subcommands "autocli" (AppOptions) and "reflection"
// (FileDescriptors).
autocli::ModuleOptionsPtr RuntimeAutoCLIOptions();

struct AppOutputs {
  codec::ProtoCodec Codec;
  std::shared_ptr<codec::LegacyLodex> LegacyLodex;
  std::shared_ptr<AppBuilder> Builder;
  std::shared_ptr<baseapp::MsgServiceRouter> MsgServiceRouter;
  std::shared_ptr<baseapp::GRPCQueryRouter> GRPCQueryRouter;
  fm::ModulePtr Module;  // the runtime itself, "runtime" in the module map
  // The program's generated message types. The merged file registry is
  // the transaction configuration module's to give (ProvideProtoRegistry).
  const x::tx::signing::TypeResolver* MessageTypeResolver = nullptr;
};
// Checks the program's message-service annotations first: a failure is
// written to standard error and provision goes on.
AppOutputs ProvideApp(std::shared_ptr<codec::types::InterfaceRegistry> registry);

// How the genesis utility module delivers a genesis transaction: through
// the base application's genesis-transaction execution (after Build).
class GenesisTxHandler {
 public:
  virtual ~GenesisTxHandler() = default;
  virtual errors::Error ExecuteGenesisTx(core::BytesView tx) = 0;
};
// The runtime App as that handler.
std::shared_ptr<GenesisTxHandler> ProvideGenesisTxHandler(BuilderPtr builder);

struct InterfaceRegistryInputs {
  AddressCodecPtr AddressCodec;
  AddressCodecPtr ValidatorAddressCodec;
  std::vector<x::tx::signing::CustomGetSigner> CustomGetSigners;
};
// The registry over the program's protobuf files with the standard
// registrations; a creation or signing-context failure is thrown as
// errors::Panic and fails the resolution.
std::shared_ptr<codec::types::InterfaceRegistry> ProvideInterfaceRegistry(const InterfaceRegistryInputs& in);

using RuntimeConfigPtr = std::shared_ptr<const RuntimeConfig>;
// Null for a module in skip_store_keys; the KV key is named by the
// module's override_store_keys entry, else the module's name.
std::shared_ptr<store::types::KVStoreKey> ProvideKVStoreKey(RuntimeConfigPtr config, container::ModuleKey key,
                                                            BuilderPtr builder);
std::shared_ptr<store::types::TransientStoreKey> ProvideTransientStoreKey(RuntimeConfigPtr config,
                                                                          container::ModuleKey key,
                                                                          BuilderPtr builder);
std::shared_ptr<store::types::MemoryStoreKey> ProvideMemoryStoreKey(RuntimeConfigPtr config, container::ModuleKey key,
                                                                    BuilderPtr builder);
// Never skipped.
std::shared_ptr<store::types::ObjectStoreKey> ProvideObjectStoreKey(container::ModuleKey key, BuilderPtr builder);
std::shared_ptr<const ::core::store::KVStoreService> ProvideKVStoreService(RuntimeConfigPtr config,
                                                                           container::ModuleKey key,
                                                                           BuilderPtr builder);
std::shared_ptr<const ::core::store::MemoryStoreService> ProvideMemoryStoreService(RuntimeConfigPtr config,
                                                                                   container::ModuleKey key,
                                                                                   BuilderPtr builder);
std::shared_ptr<const ::core::store::TransientStoreService> ProvideTransientStoreService(RuntimeConfigPtr config,
                                                                                         container::ModuleKey key,
                                                                                         BuilderPtr builder);
std::shared_ptr<const ::core::event::Service> ProvideEventService();
std::shared_ptr<const ::core::header::Service> ProvideHeaderInfoService(BuilderPtr builder);
std::shared_ptr<const ::core::zarv::BlockInfoService> ProvideZarvInfoService();
// Complete once the invoker has run.
fm::BasicManager* ProvideBasicManager(BuilderPtr builder);

struct AddressCodecInputs {
  std::shared_ptr<const halvoro::auth::module::v1::Module> AuthConfig;        // optional
  std::shared_ptr<const halvoro::staking::module::v1::Module> StakingConfig;  // optional
  AddressCodecFactories Factories;                                            // optional
};
struct AddressCodecOutputs {
  AddressCodecPtr Account;
  ValidatorAddressCodec Validator;
  ConsensusAddressCodec Consensus;
};
// Without all three factories: "auth config bech32 prefix cannot be empty
// if no custom address codec is provided" (errors::Panic); the validator
// and consensus prefixes default to "<prefix>valoper" and
// "<prefix>valcons".
AddressCodecOutputs ProvideAddressCodec(const AddressCodecInputs& in);

struct AppInputs {
  std::shared_ptr<const AppConfigMessage> AppConfig;
  RuntimeConfigPtr Config;
  BuilderPtr Builder;
  std::map<std::string, fm::ModulePtr> Modules;
  CustomModuleBasics CustomBasics;                  // optional
  std::vector<baseapp::BaseAppOption> BaseAppOptions;  // gathered from every module
  std::shared_ptr<codec::types::InterfaceRegistry> InterfaceRegistry;
  std::shared_ptr<codec::LegacyLodex> LegacyLodex;
  std::shared_ptr<core::Logger> Logger;  // optional
};
// Records the options, settings and logger in the App, makes the module
// Manager and fills the basic manager (custom basics win).
errors::Error SetupAppBuilder(const AppInputs& in);

// Declares the runtime's structs and shared types to the container and
// registers "halvoro.app.runtime.v1alpha1.Module" with the providers and
// the invoker.
void RegisterModule(container::ModuleRegistry& registry);

}  // namespace framework::runtime

#endif  // FRAMEWORK_RUNTIME_MODULE_H_
