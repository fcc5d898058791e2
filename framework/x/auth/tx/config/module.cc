#include "framework/x/auth/tx/config/module.h"

#include "framework/errors/panic.h"
#include "framework/runtime/container/registry.h"
#include "framework/x/auth/posthandler/post.h"

namespace framework::x::auth::tx::config {

namespace sig = ::framework::x::tx::signing;

const sig::FileResolver& ProvideProtoRegistry() {
  // The generated pool holds every file linked into the program; GlobalFiles
  // builds its resolver once, on first use.
  return sig::GlobalFiles();
}

errors::Result<::framework::types::AnteHandler> NewAnteHandler(
    const std::shared_ptr<const TxConfig>& tx_config, const ModuleInputs& in,
    std::shared_ptr<ante::SignaturePreverifier> preverifier) {
  if (!in.AccountKeeper || !in.BankKeeper) {
    return errors::Fail(errors::New("both AccountKeeper and BankKeeper are required"));
  }
  ante::HandlerOptions o;
  o.AccountKeeper = in.AccountKeeper;
  o.BankKeeper = in.BankKeeper;
  o.FeegrantKeeper = in.FeeGrantKeeper;
  // Shares the configuration's lifetime.
  o.SignModeHandler = std::shared_ptr<const sig::HandlerMap>(tx_config, &tx_config->SignModeHandler());
  o.Preverifier = std::move(preverifier);
  // The extension checker, fee checker and signature gas consumer stay unset:
  // the chain's defaults apply.
  auto handler = ante::NewAnteHandler(std::move(o));
  if (!handler) {
    return errors::Fail(errors::WithCause("failed to create ante handler: " + handler.error().Message(), handler.error()));
  }
  return std::move(*handler);
}

ModuleOutputs ProvideModule(ModuleInputs in) {
  std::vector<sig::SignModeHandlerPtr> custom_modes;
  if (in.CustomSignModeHandlers) custom_modes = in.CustomSignModeHandlers();

  ConfigOptions options;
  options.EnabledSignModes = DefaultSignModes();
  options.SigningOptions = std::make_shared<sig::Options>();
  options.SigningOptions->FileResolver = in.ProtoFileResolver;
  options.SigningOptions->AddressCodec = in.AddressCodec;
  options.SigningOptions->ValidatorAddressCodec = in.ValidatorAddressCodec;
  for (const sig::CustomGetSigner& s : in.CustomGetSigners) {
    options.SigningOptions->DefineCustomGetSigners(s.MsgType, s.Fn);
  }
  options.CustomSignModes = std::move(custom_modes);

  // The configuration may fill the options it is given; the outputs keep
  // them as built here.
  ConfigOptions as_built = options;
  as_built.SigningOptions = std::make_shared<sig::Options>(*options.SigningOptions);
  auto made = NewTxConfigWithOptions(in.Codec, std::move(options));
  if (!made) throw errors::Panic(made.error());
  std::shared_ptr<TxConfig> tx_config = std::move(*made);

  auto shared_in = std::make_shared<const ModuleInputs>(std::move(in));
  baseapp::BaseAppOption option = [tx_config, shared_in](baseapp::BaseApp& app) {
    const ModuleInputs& in = *shared_in;
    if (!in.Config.skip_ante_handler()) {
      // New transactions' signatures are verified before the engine's lock
      // by what the ante chain has learned of their signers.
      auto preverifier = std::make_shared<ante::SignaturePreverifier>(
          std::shared_ptr<const sig::HandlerMap>(tx_config, &tx_config->SignModeHandler()), nullptr);
      auto handler = NewAnteHandler(tx_config, in, preverifier);
      if (!handler) throw errors::Panic(handler.error());
      app.SetAnteHandler(std::move(*handler));
      app.SetCheckTxPreparer([preverifier](::framework::types::Tx& tx) { preverifier->Prepare(tx); });
    }
    if (!in.Config.skip_post_handler()) {
      auto handler = posthandler::NewPostHandler();
      if (!handler) throw errors::Panic(handler.error());
      app.SetPostHandler(std::move(*handler));
    }
    app.SetTxDecoder(tx_config->GetTxDecoder());
    app.SetTxEncoder(tx_config->GetTxEncoder());
  };
  return ModuleOutputs{tx_config, std::move(as_built), std::move(option)};
}

void RegisterModule(runtime::container::ModuleRegistry& registry) {
  namespace container = ::framework::runtime::container;
  registry.Register(halvoro::tx::config::v1::Config::default_instance(),
                    {container::Provide("ProvideModule", &ProvideModule),
                     container::Provide("ProvideProtoRegistry", &ProvideProtoRegistry)});
}

}  // namespace framework::x::auth::tx::config
