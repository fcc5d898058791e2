/*
 * Wires the vesting module into the application. ProvideModule turns the injected keepers into an
 * AppModule, which passes both keepers to the message server and takes the address codec for its
 * commands from the account keeper. The command descriptors for AutoCLI are built separately, as
 * protobuf options that name the service, its methods and their fields by string.
 */
#include "framework/x/auth/vesting/module.h"

#include "framework/runtime/container/registry.h"
#include "framework/types/module/configurator.h"
#include "framework/x/auth/vesting/client/cli/tx.h"
#include "framework/x/auth/vesting/msg_server.h"
#include "framework/x/auth/vesting/types/codec.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/vesting/module/v1/module.pb.h"

namespace framework::x::auth::vesting {

// The account keeper is dereferenced at once and so must not be null, while the bank keeper is
// only stored. basic_ is declared first in the class and is therefore initialized before
// accountKeeper_ moves the pointer away; declaring it later would read an emptied pointer.
AppModule::AppModule(std::shared_ptr<const keeper::AccountKeeper> accountKeeper,
                     std::shared_ptr<const BankKeeper> bankKeeper)
    : basic_(accountKeeper->AddressCodecPtr()),
      accountKeeper_(std::move(accountKeeper)),
      bankKeeper_(std::move(bankKeeper)) {}

void AppModule::RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) { types::RegisterLegacyLodexCodec(cdc); }

void AppModule::RegisterInterfaces(codec::types::InterfaceRegistry& registry) { types::RegisterInterfaces(registry); }

void AppModule::RegisterServices(fwmodule::Configurator& cfg) {
  cfg.RegisterService(MsgServiceDesc(std::make_shared<const MsgServer>(accountKeeper_, bankKeeper_)));
}

std::unique_ptr<framework::cli::Command> AppModule::GetTxCmd() { return cli::GetTxCmd(basic_.AddressCodec()); }

// The namespace qualifier is needed: inside the class the bare name finds this method, which would
// then call itself.
autocli::ModuleOptionsPtr AppModule::AutoCLIOptions() const { return vesting::AutoCLIOptions(); }

autocli::ModuleOptionsPtr AutoCLIOptions() {
  namespace pb = ::halvoro::autocli::v1;
  auto opts = std::make_shared<pb::ModuleOptions>();
  pb::ServiceCommandDescriptor* tx = opts->mutable_tx();
  // Service, method and field names are plain strings that the compiler can't check; the module
  // test looks them up in the generated descriptors.
  tx->set_service("halvoro.vesting.v1beta1.Msg");
  tx->set_enhance_custom_command(false);

  pb::RpcCommandOptions* create = tx->add_rpc_command_options();
  create->set_rpc_method("CreateVestingAccount");
  create->set_use("create-vesting-account [to_address] [end_time] [amount]");
  create->set_short_(cli::kCreateVestingAccountShort);
  create->set_long_(cli::kCreateVestingAccountLong);
  create->add_positional_args()->set_proto_field("to_address");
  create->add_positional_args()->set_proto_field("end_time");
  // The amount takes all remaining arguments and so has to come last. That is why the end time
  // precedes it here, while the handwritten command takes the amount first.
  auto* amount = create->add_positional_args();
  amount->set_proto_field("amount");
  amount->set_varargs(true);
  (*create->mutable_flag_options())["delayed"].set_usage("Create a delayed vesting account if true");

  pb::RpcCommandOptions* locked = tx->add_rpc_command_options();
  locked->set_rpc_method("CreatePermanentLockedAccount");
  locked->set_use("create-permanent-locked-account [to_address] [amount]");
  locked->set_short_("Create a new permanently locked account funded with an allocation of tokens.");
  locked->set_long_(
      "Create a new account funded with an allocation of permanently locked tokens.\n"
      "These tokens may be used for staking but are non-transferable. Staking rewards will accrue as liquid and "
      "transferable tokens.");
  locked->add_positional_args()->set_proto_field("to_address");
  auto* locked_amount = locked->add_positional_args();
  locked_amount->set_proto_field("amount");
  locked_amount->set_varargs(true);
  return opts;
}

ModuleOutputs ProvideModule(ModuleInputs in) {
  return ModuleOutputs{std::make_shared<AppModule>(std::move(in.AccountKeeper), std::move(in.BankKeeper))};
}

// Ties the module's config message to its provider, so the container can find ProvideModule by
// that message's type.
void RegisterModule(runtime::container::ModuleRegistry& registry) {
  namespace container = ::framework::runtime::container;
  registry.Register(halvoro::vesting::module::v1::Module::default_instance(),
                    {container::Provide("ProvideModule", &ProvideModule)});
}

}  // namespace framework::x::auth::vesting
