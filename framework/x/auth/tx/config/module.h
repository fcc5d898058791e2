// The "tx" module of the application configuration: makes the application's
// TxConfig and the option that installs the ante and post handlers and the
// transaction decoder and encoder on the application engine. Runs once,
// while the application is assembled, on one thread.
#ifndef FRAMEWORK_X_AUTH_TX_CONFIG_MODULE_H_
#define FRAMEWORK_X_AUTH_TX_CONFIG_MODULE_H_

#include <functional>
#include <memory>
#include <vector>

#include "framework/baseapp/baseapp.h"
#include "framework/codec/proto_codec.h"
#include "framework/errors/result.h"
#include "framework/x/auth/ante/ante.h"
#include "framework/x/auth/tx/config.h"
#include "framework/x/tx/signing/context.h"
#include "framework/x/tx/signing/resolvers.h"
#include "halvoro/tx/config/v1/config.pb.h"

namespace framework::runtime::container {
class ModuleRegistry;
}  // namespace framework::runtime::container

namespace framework::x::auth::tx::config {

struct ModuleInputs {
  halvoro::tx::config::v1::Config Config;
  std::shared_ptr<const x::tx::signing::AddressCodec> AddressCodec;
  std::shared_ptr<const x::tx::signing::AddressCodec> ValidatorAddressCodec;
  codec::ProtoCodec Codec;
  const x::tx::signing::FileResolver* ProtoFileResolver = nullptr;

  // Optional inputs.
  std::shared_ptr<ante::BankKeeper> BankKeeper;
  std::shared_ptr<ante::AccountKeeper> AccountKeeper;
  std::shared_ptr<ante::FeegrantKeeper> FeeGrantKeeper;
  std::function<std::vector<x::tx::signing::SignModeHandlerPtr>()> CustomSignModeHandlers;
  // From every provider of one, in the order gathered; for one message
  // name the later entry wins.
  std::vector<x::tx::signing::CustomGetSigner> CustomGetSigners;
};

struct ModuleOutputs {
  std::shared_ptr<tx::TxConfig> TxConfig;
  // As built here, before the transaction configuration fills its defaults.
  ConfigOptions TxConfigOptions;
  baseapp::BaseAppOption BaseAppOption;
};

// Stops the assembly (errors::Panic carrying the error) when the
// transaction configuration cannot be made. The option it returns stops it
// the same way when the ante handler cannot be built.
ModuleOutputs ProvideModule(ModuleInputs in);

// The resolver of the program's protobuf files, built on first use (once,
// even when first used from several threads) and read-only afterwards.
const x::tx::signing::FileResolver& ProvideProtoRegistry();

// "both AccountKeeper and BankKeeper are required" without either keeper;
// an ante-chain failure as "failed to create ante handler: %w". A
// preverifier given learns the signers the chain verifies.
errors::Result<::framework::types::AnteHandler> NewAnteHandler(
    const std::shared_ptr<const TxConfig>& tx_config, const ModuleInputs& in,
    std::shared_ptr<ante::SignaturePreverifier> preverifier = nullptr);

// Registers the settings type with the providers; the application calls
// it once, in module order.
void RegisterModule(runtime::container::ModuleRegistry& registry);

}  // namespace framework::x::auth::tx::config

#endif  // FRAMEWORK_X_AUTH_TX_CONFIG_MODULE_H_
