// The fee-allowance module's command options: the query commands, and
// revoke and prune beside the module's own grant command.
#include <fmt/format.h>

#include "framework/version/version.h"
#include "framework/x/feegrant/module/module.h"
#include "halvoro/autocli/v1/options.pb.h"

namespace framework::x::feegrant::module {

namespace {

namespace ac = ::halvoro::autocli::v1;

// Appends one command to d and fills it in. The returned pointer is owned by d, so it must not be
// deleted or used after d is gone.
ac::RpcCommandOptions* Add(ac::ServiceCommandDescriptor& d, const char* method, const char* use, const char* shortText,
                           const char* longText, const char* example, std::initializer_list<const char*> args) {
  ac::RpcCommandOptions* o = d.add_rpc_command_options();
  o->set_rpc_method(method);
  o->set_use(use);
  o->set_short_(shortText);
  // Null leaves the long text unset, as the grants-by-granter command does.
  if (longText != nullptr) o->set_long_(longText);
  // The "{}" in the example is replaced by the application's name. The format string is a
  // parameter, hence fmt::runtime; a literal brace in an example would have to be doubled.
  o->set_example(fmt::format(fmt::runtime(example), ::framework::version::DefaultBuildSettings().AppName));
  // The order of args is the order on the command line, and each entry names a field of the
  // request message. An empty list declares no positional arguments.
  for (const char* a : args) o->add_positional_args()->set_proto_field(a);
  return o;
}

}  // namespace

::framework::autocli::ModuleOptionsPtr AutoCLIOptions() {
  auto opts = std::make_shared<ac::ModuleOptions>();
  ac::ServiceCommandDescriptor& q = *opts->mutable_query();
  // The method names passed to Add below belong to this service, so it must match the one in the
  // proto definition.
  q.set_service("halvoro.feegrant.v1beta1.Query");
  Add(q, "Allowance", "grant [granter] [grantee]", "Query details of a single grant",
      "Query details for a grant. You can find the fee-grant of a granter and grantee.",
      "$ {} query feegrant grant [granter] [grantee]", {"granter", "grantee"});
  Add(q, "Allowances", "grants-by-grantee [grantee]", "Query all grants of a grantee",
      "Queries all the grants for a grantee address.", "$ {} query feegrant grants-by-grantee [grantee]",
      {"grantee"});
  Add(q, "AllowancesByGranter", "grants-by-granter [granter]", "Query all grants by a granter", nullptr,
      "$ {} query feegrant grants-by-granter [granter]", {"granter"});

  ac::ServiceCommandDescriptor& t = *opts->mutable_tx();
  t.set_service("halvoro.feegrant.v1beta1.Msg");
  // The module already supplies its own transaction group with the grant command; this flag has
  // the commands below added to that group.
  t.set_enhance_custom_command(true);
  Add(t, "RevokeAllowance", "revoke [granter] [grantee]", "Revoke a fee grant",
      "Revoke fee grant from a granter to a grantee. Note, the '--from' flag is ignored as it is implied from "
      "[granter]",
      "$ {} tx feegrant revoke [granter] [grantee]", {"granter", "grantee"});
  // The 75 in the help text is plain text matching kMsgPruneLimit; change the two together.
  Add(t, "PruneAllowances", "prune", "Prune expired allowances",
      "Prune up to 75 expired allowances in order to reduce the size of the store when the number of expired "
      "allowances is large.",
      "$ {} tx feegrant prune --from [mykey]", {});
  return opts;
}

}  // namespace framework::x::feegrant::module
