// The bank's command options: the AutoCLI builder makes the query commands
// and the transaction commands the custom group lacks from them.
#include <string>
#include <string_view>
#include <vector>

#include "framework/version/version.h"
#include "framework/x/bank/module.h"
#include "halvoro/autocli/v1/options.pb.h"

namespace framework::x::bank {

namespace {

namespace ac = ::halvoro::autocli::v1;

// One positional argument: the request field it fills and whether it takes all remaining words.
// With varargs left out, {"denom"} takes a single word.
struct Positional {
  const char* field;
  bool varargs = false;
};

// Appends the options of one method to d, with the positional arguments in the order they are
// typed. The returned pointer belongs to d and serves for the extras that only some commands need,
// such as a long text, an alias or an example.
ac::RpcCommandOptions* Add(ac::ServiceCommandDescriptor& d, const char* method, const char* use, const char* shortText,
                           std::vector<Positional> args) {
  ac::RpcCommandOptions* o = d.add_rpc_command_options();
  o->set_rpc_method(method);
  o->set_use(use);
  o->set_short_(shortText);
  for (const auto& a : args) {
    ac::PositionalArgDescriptor* p = o->add_positional_args();
    p->set_proto_field(a.field);
    p->set_varargs(a.varargs);
  }
  return o;
}

// Strips whitespace at both ends and keeps it inside: "\n a b\t" gives "a b".
std::string Trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const size_t b = s.find_first_not_of(kSpace);
  // Text of whitespace alone ends here. Past this point a last non-space character is sure to
  // exist, so the length below can't wrap around.
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(kSpace) - b + 1));
}

}  // namespace

// Builds a new options message at each call. Method names must match the RPCs of the service set
// above them, and argument names the fields of the request: all are plain strings, so the compiler
// notices no misspelling.
ModuleOptionsPtr AutoCLIOptions() {
  auto opts = std::make_shared<ac::ModuleOptions>();
  ac::ServiceCommandDescriptor& q = *opts->mutable_query();
  q.set_service("halvoro.bank.v1beta1.Query");
  Add(q, "Balance", "balance [address] [denom]", "Query an account balance by address and denom",
      {{"address"}, {"denom"}});
  Add(q, "AllBalances", "balances [address]", "Query for account balances by address", {{"address"}})
      ->set_long_("Query the total balance of an account or of a specific denomination.");
  Add(q, "SpendableBalances", "spendable-balances [address]", "Query for account spendable balances by address",
      {{"address"}});
  Add(q, "SpendableBalanceByDenom", "spendable-balance [address] [denom]",
      "Query the spendable balance of a single denom for a single account.", {{"address"}, {"denom"}});
  auto* total = Add(q, "TotalSupply", "total-supply", "Query the total supply of coins of the chain", {});
  total->set_long_(
      "Query total supply of coins that are held by accounts in the chain. To query for the total supply of a "
      "specific coin denomination use --denom flag.");
  total->add_alias("total");
  Add(q, "SupplyOf", "total-supply-of [denom]", "Query the supply of a single coin denom", {{"denom"}});
  Add(q, "Params", "params", "Query the current bank parameters", {});
  Add(q, "DenomMetadata", "denom-metadata [denom]", "Query the client metadata of a given coin denomination",
      {{"denom"}});
  Add(q, "DenomsMetadata", "denoms-metadata", "Query the client metadata for all registered coin denominations", {});
  Add(q, "DenomOwners", "denom-owners [denom]",
      "Query for all account addresses that own a particular token denomination.", {{"denom"}});
  // The list field takes however many words are given, none included, which is how the command can
  // ask for all entries.
  Add(q, "SendEnabled", "send-enabled [denom1 ...]", "Query for send enabled entries", {{"denoms", true}})
      ->set_long_(Trimmed(
          "Query for send enabled entries that have been specifically set.\n\t\t\t\n"
          "To look up one or more specific denoms, supply them as arguments to this command.\n"
          "To look up all denoms, do not provide any arguments."));

  // Taken from the build settings so that the examples below begin with the application's own
  // command name.
  const std::string app = ::framework::version::DefaultBuildSettings().AppName;
  ac::ServiceCommandDescriptor& t = *opts->mutable_tx();
  t.set_service("halvoro.bank.v1beta1.Msg");
  // The bank has a hand-written command group with send and multi-send; this asks the builder to
  // add to that group the commands it lacks.
  t.set_enhance_custom_command(true);
  // The amount is varargs and therefore last: coins typed as separate words all land in it.
  Add(t, "Send", "send [from_key_or_address] [to_address] [amount]", "Send funds from one account to another.",
      {{"from_address"}, {"to_address"}, {"amount", true}})
      ->set_long_(
          "Send funds from one account to another.\n"
          "Note, the '--from' flag is ignored as it is implied from [from_key_or_address].\n"
          "When using '--dry-run' a key name cannot be used, only a bech32 address.\n"
          "Note: multiple coins can be send by space separated.");
  auto* up = Add(t, "UpdateParams", "update-params-proposal [params]",
                 "Submit a proposal to update bank module params. Note: the entire params must be provided.",
                 {{"params"}});
  up->set_example(app + " tx bank update-params-proposal '{ \"default_send_enabled\": true }'");
  // Makes the command submit the message inside a governance proposal instead of sending it
  // directly.
  up->set_gov_proposal(true);
  auto* se = Add(t, "SetSendEnabled", "set-send-enabled-proposal [send_enabled]",
                 "Submit a proposal to set/update/delete send enabled entries", {{"send_enabled", true}});
  se->set_example(app + " tx bank set-send-enabled-proposal '{\"denom\":\"stake\",\"enabled\":true}'");
  se->set_gov_proposal(true);
  // The key is the request's field name with underscores, while the flag typed by the user has
  // hyphens. The lookup creates the entry, and f refers to it inside opts, so nothing has to be
  // put back.
  ac::FlagOptions& f = (*se->mutable_flag_options())["use_default_for"];
  f.set_name("use-default-for");
  f.set_usage("Use default for the given denom (delete a send enabled entry)");
  return opts;
}

}  // namespace framework::x::bank
