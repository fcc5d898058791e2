// The accounts module's command options for AutoCLI.
#include <fmt/format.h>

#include "framework/version/version.h"
#include "framework/x/auth/module.h"
#include "halvoro/autocli/v1/options.pb.h"

namespace framework::x::auth {

namespace {

namespace cli = ::halvoro::autocli::v1;

// Appends one command entry to the service descriptor, so the order of the calls fixes the index
// of each entry. arg names the request field that the single positional argument fills; null means
// the command takes none.
void Method(cli::ServiceCommandDescriptor* d, const char* method, const char* use, const char* arg, const char* short_) {
  cli::RpcCommandOptions* o = d->add_rpc_command_options();
  o->set_rpc_method(method);
  o->set_use(use);
  o->set_short_(short_);
  // What binds the argument is the field name, not the bracketed word in use: address-by-acc-num
  // shows [acc-num] but fills account_id.
  if (arg != nullptr) o->add_positional_args()->set_proto_field(arg);
}

}  // namespace

// Builds a new option tree on each call. app_name goes into the two example texts and nowhere
// else.
autocli::ModuleOptionsPtr AutoCLIOptions(const std::string& app_name) {
  auto opts = std::make_shared<cli::ModuleOptions>();
  cli::ServiceCommandDescriptor* q = opts->mutable_query();
  q->set_service("halvoro.auth.v1beta1.Query");
  Method(q, "Accounts", "accounts", nullptr, "Query all the accounts");
  Method(q, "Account", "account [address]", "address", "Query account by address");
  Method(q, "AccountInfo", "account-info [address]", "address",
         "Query account info which is common to all account types.");
  Method(q, "AccountAddressByID", "address-by-acc-num [acc-num]", "account_id", "Query account address by account number");
  Method(q, "ModuleAccounts", "module-accounts", nullptr, "Query all module accounts");
  Method(q, "ModuleAccountByName", "module-account [module-name]", "name", "Query module account info by module name");
  // Index 5 is ModuleAccountByName, counting from Accounts at 0. A Method call inserted above it
  // would shift the index and put the example on another command. With the app name "appd" the
  // text reads "appd q auth module-account gov".
  q->mutable_rpc_command_options(5)->set_example(fmt::format("{} q auth module-account gov", app_name));
  Method(q, "AddressBytesToString", "address-bytes-to-string [address-bytes]", "address_bytes",
         "Transform an address bytes to string");
  Method(q, "AddressStringToBytes", "address-string-to-bytes [address-string]", "address_string",
         "Transform an address string to bytes");
  Method(q, "Bech32Prefix", "bech32-prefix", nullptr, "Query the chain bech32 prefix (if applicable)");
  Method(q, "Params", "params", nullptr, "Query the current auth parameters");

  cli::ServiceCommandDescriptor* tx = opts->mutable_tx();
  tx->set_service("halvoro.auth.v1beta1.Msg");
  Method(tx, "UpdateParams", "update-params-proposal [params]", "params",
         "Submit a proposal to update auth module params. Note: the entire params must be provided.");
  // Every parameter, at a value the parameter check accepts: an example
  // that leaves one out or sets one to 0 is refused when used.
  cli::RpcCommandOptions* up = tx->mutable_rpc_command_options(0);
  // fmt turns the doubled braces into single ones, which leaves a JSON object inside shell single
  // quotes. The values fill the placeholders by position, so the names in the text and the
  // arguments after it must keep the same order.
  up->set_example(fmt::format(
      "{} tx auth update-params-proposal '{{ \"max_memo_characters\": {}, \"tx_sig_limit\": {}, "
      "\"tx_size_cost_per_byte\": {}, \"sig_verify_cost_ed25519\": {}, \"sig_verify_cost_secp256k1\": {}, "
      "\"sig_verify_cost_mldsa65\": {} }}'",
      app_name, types::DefaultMaxMemoCharacters, types::DefaultTxSigLimit, types::DefaultTxSizeCostPerByte,
      types::DefaultSigVerifyCostED25519, types::DefaultSigVerifyCostSecp256k1, types::DefaultSigVerifyCostMlDsa65));
  up->set_gov_proposal(true);
  return opts;
}

autocli::ModuleOptionsPtr AppModule::AutoCLIOptions() const {
  return auth::AutoCLIOptions(version::DefaultBuildSettings().AppName);
}

}  // namespace framework::x::auth
