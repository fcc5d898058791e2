/*
 * Turns two literal tables, one for the Query service and one for the Msg service, into a single
 * protobuf options message. Each table is a list of rows that Fill copies into its half of the
 * message in row order, leaving out whatever a row does not give. The application name is read
 * once per call and put into the long texts and examples while the rows are copied. Nothing is
 * cached, so the caller gets a message of its own and may change it without touching the next one.
 */
#include "framework/x/staking/autocli.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "framework/version/version.h"
#include "halvoro/autocli/v1/options.pb.h"

namespace framework::x::staking {

namespace {

namespace ac = ::halvoro::autocli::v1;

// One word on the command line, bound to the request field of that proto name. A row that writes
// only the name, such as {"validator_addr"}, gets a required argument.
struct Positional {
  const char* field;
  bool optional = false;
};

// One row of a table. Rows are filled by position, so a new member belongs at the end with a
// default value; placed between the text pointers it would shift the later texts into the wrong
// fields.
struct Entry {
  const char* method;
  const char* use;  // null: the builder names the command
  const char* short_text;
  const char* long_text;  // null: none
  const char* example;    // null: none; "{}" is the application name
  std::vector<Positional> args;
  bool gov_proposal = false;
};

// Adds to the descriptor, so calling it twice on the same one would list the commands twice. The
// service must be the full proto name, because the request path is made of it and the method, as
// in /halvoro.staking.v1beta1.Query/Validators.
void Fill(ac::ServiceCommandDescriptor& d, const char* service, const std::vector<Entry>& entries,
          const std::string& app) {
  d.set_service(service);
  // False in both halves: the "tx staking" group that the module builds by hand then gets no extra
  // commands from the table.
  d.set_enhance_custom_command(false);
  for (const Entry& e : entries) {
    ac::RpcCommandOptions* o = d.add_rpc_command_options();
    o->set_rpc_method(e.method);
    // The test for null has to stay, as a std::string cannot be made from a null pointer. The
    // short text has no such test, so a row must give one.
    if (e.use) o->set_use(e.use);
    o->set_short_(e.short_text);
    // The text is known only at run time, hence fmt::runtime, and a malformed one throws here
    // instead of failing to compile. A literal brace must be doubled: "'{{ ... }}'" comes out as
    // "'{ ... }'", while "{}" becomes the application name. Short and use texts are copied as they
    // stand, so a "{}" there would stay visible.
    if (e.long_text) o->set_long_(fmt::format(fmt::runtime(e.long_text), app));
    if (e.example) o->set_example(fmt::format(fmt::runtime(e.example), app));
    // The order of the arguments in the row is the order of the words on the command line.
    for (const Positional& p : e.args) {
      ac::PositionalArgDescriptor* a = o->add_positional_args();
      a->set_proto_field(p.field);
      if (p.optional) a->set_optional(true);
    }
    if (e.gov_proposal) o->set_gov_proposal(true);
  }
}

}  // namespace

autocli::ModuleOptionsPtr AutoCLIOptions() {
  const std::string app = ::framework::version::DefaultBuildSettings().AppName;
  auto opts = std::make_shared<ac::ModuleOptions>();
  // Validators is the one row without a use text; its command is named "validators" after the
  // method. Only Redelegations has an optional argument, the destination validator, and it comes
  // last, so the command takes two or three words.
  Fill(*opts->mutable_query(), "halvoro.staking.v1beta1.Query",
       {
           {"Validators",
            nullptr,
            "Query for all validators",
            "Query details about all validators on a network.",
            nullptr,
            {}},
           {"Validator",
            "validator [validator-addr]",
            "Query a validator",
            "Query details about an individual validator.",
            nullptr,
            {{"validator_addr"}}},
           {"ValidatorDelegations",
            "delegations-to [validator-addr]",
            "Query all delegations made to one validator",
            "Query delegations on an individual validator.",
            nullptr,
            {{"validator_addr"}}},
           {"ValidatorUnbondingDelegations",
            "unbonding-delegations-from [validator-addr]",
            "Query all unbonding delegations from a validator",
            "Query delegations that are unbonding _from_ a validator.",
            "$ {} query staking unbonding-delegations-from [val-addr]",
            {{"validator_addr"}}},
           {"Delegation",
            "delegation [delegator-addr] [validator-addr]",
            "Query a delegation based on address and validator address",
            "Query delegations for an individual delegator on an individual validator",
            nullptr,
            {{"delegator_addr"}, {"validator_addr"}}},
           {"UnbondingDelegation",
            "unbonding-delegation [delegator-addr] [validator-addr]",
            "Query an unbonding-delegation record based on delegator and validator address",
            "Query unbonding delegations for an individual delegator on an individual validator.",
            nullptr,
            {{"delegator_addr"}, {"validator_addr"}}},
           {"DelegatorDelegations",
            "delegations [delegator-addr]",
            "Query all delegations made by one delegator",
            "Query delegations for an individual delegator on all validators.",
            nullptr,
            {{"delegator_addr"}}},
           {"DelegatorValidators",
            "delegator-validators [delegator-addr]",
            "Query all validators info for given delegator address",
            nullptr,
            nullptr,
            {{"delegator_addr"}}},
           {"DelegatorValidator",
            "delegator-validator [delegator-addr] [validator-addr]",
            "Query validator info for given delegator validator pair",
            nullptr,
            nullptr,
            {{"delegator_addr"}, {"validator_addr"}}},
           {"DelegatorUnbondingDelegations",
            "unbonding-delegations [delegator-addr]",
            "Query all unbonding-delegations records for one delegator",
            "Query unbonding delegations for an individual delegator.",
            nullptr,
            {{"delegator_addr"}}},
           {"Redelegations",
            "redelegation [delegator-addr] [src-validator-addr] [dst-validator-addr]",
            "Query a redelegation record based on delegator and a source and destination validator address",
            "Query a redelegation record for an individual delegator between a source and destination validator.",
            nullptr,
            {{"delegator_addr"}, {"src_validator_addr"}, {"dst_validator_addr", true}}},
           {"HistoricalInfo",
            "historical-info [height]",
            "Query historical info at given height",
            nullptr,
            "$ {} query staking historical-info 5",
            {{"height"}}},
           {"Pool",
            "pool",
            "Query the current staking pool values",
            "Query values for amounts stored in the staking pool.",
            nullptr,
            {}},
           {"Params",
            "params",
            "Query the current staking parameters information",
            "Query values set as staking parameters.",
            nullptr,
            {}},
       },
       app);
  // These field names end in "_address" where the query requests have "_addr", so rows cannot be
  // carried over from one table to the other. The rows also differ from the hand-written group in
  // client/cli/tx.cc: UpdateParams has no command there, while create-validator and edit-validator
  // have no row here.
  Fill(*opts->mutable_tx(), "halvoro.staking.v1beta1.Msg",
       {
           {"Delegate",
            "delegate [validator-addr] [amount] --from [delegator_address]",
            "Delegate liquid tokens to a validator",
            "Delegate an amount of liquid coins to a validator from your wallet.",
            "{} tx staking delegate halvorovaloper... 1000stake --from mykey",
            {{"validator_address"}, {"amount"}}},
           {"BeginRedelegate",
            "redelegate [src-validator-addr] [dst-validator-addr] [amount] --from [delegator]",
            "Redelegate illiquid tokens from one validator to another",
            "Redelegate an amount of illiquid staking tokens from one validator to another.",
            "{} tx staking redelegate halvorovaloper... halvorovaloper... 100stake --from mykey",
            {{"validator_src_address"}, {"validator_dst_address"}, {"amount"}}},
           {"Undelegate",
            "unbond [validator-addr] [amount] --from [delegator_address]",
            "Unbond shares from a validator",
            "Unbond an amount of bonded shares from a validator.",
            "{} tx staking unbond halvorovaloper... 100stake --from mykey",
            {{"validator_address"}, {"amount"}}},
           {"CancelUnbondingDelegation",
            "cancel-unbond [validator-addr] [amount] [creation-height]",
            "Cancel unbonding delegation and delegate back to the validator",
            nullptr,
            "{} tx staking cancel-unbond halvorovaloper... 100stake 2 --from mykey",
            {{"validator_address"}, {"amount"}, {"creation_height"}}},
           {"UpdateParams",
            "update-params-proposal [params]",
            "Submit a proposal to update staking module params. Note: the entire params must be provided.",
            "Submit a proposal to update staking module params. Note: the entire params must be provided.\n See the "
            "fields to fill in by running `{} query staking params --output json`",
            "{} tx staking update-params-proposal '{{ \"unbonding_time\": \"504h0m0s\", ... }}'",
            {{"params"}},
            true},
           {"RotateConsPubKey",
            "rotate-cons-pub-key [new-pubkey]",
            "Rotate a validator consensus public key",
            nullptr,
            "{} tx staking rotate-cons-pub-key '{{\"@type\":\"/halvoro.crypto.ed25519.PubKey\",\"key\":\"...\"}}' "
            "--from myvalidator",
            {{"new_pubkey"}}},
       },
       app);
  return opts;
}

}  // namespace framework::x::staking
