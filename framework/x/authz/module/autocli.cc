// The authorisation module's command options: the three query commands;
// the transaction descriptors add nothing to the module's own group.
#include <fmt/format.h>

#include "framework/version/version.h"
#include "framework/x/authz/module/module.h"
#include "halvoro/autocli/v1/options.pb.h"

namespace framework::x::authz::module {

namespace {

namespace ac = ::halvoro::autocli::v1;

constexpr char kBankSend[] = "/halvoro.bank.v1beta1.MsgSend";

// Appends one command to d and returns the stored message, still owned by d, so that callers can
// set further options on it. The args become positional arguments in the order given, and each has
// to name a field of the method's request.
ac::RpcCommandOptions* Add(ac::ServiceCommandDescriptor& d, const char* method, const char* use, const char* shortText,
                           std::initializer_list<const char*> args) {
  ac::RpcCommandOptions* o = d.add_rpc_command_options();
  o->set_rpc_method(method);
  o->set_use(use);
  o->set_short_(shortText);
  for (const char* a : args) o->add_positional_args()->set_proto_field(a);
  return o;
}

}  // namespace

::framework::autocli::ModuleOptionsPtr AutoCLIOptions() {
  // The application's name goes into the examples, so the help text shows commands as the user
  // types them.
  const std::string app = ::framework::version::DefaultBuildSettings().AppName;
  auto opts = std::make_shared<ac::ModuleOptions>();
  // mutable_query creates the nested message inside opts, so filling q fills the returned options
  // directly.
  ac::ServiceCommandDescriptor& q = *opts->mutable_query();
  q.set_service("halvoro.authz.v1beta1.Query");
  auto* grants = Add(q, "Grants", "grants [granter-addr] [grantee-addr] <msg-type-url>",
                     "Query grants for a granter-grantee pair and optionally a msg-type-url",
                     {"granter", "grantee", "msg_type_url"});
  // Index 2 is msg_type_url, the third name in the list above. Reordering that list means changing
  // this index, or the wrong argument becomes optional.
  grants->mutable_positional_args(2)->set_optional(true);
  grants->set_long_(
      "Query authorization grants for a granter-grantee pair. If msg-type-url is set, it will select grants only for "
      "that msg type.");
  grants->set_example(fmt::format("{} query authz grants halvoro1skj.. halvoro1skjwj.. {}", app, kBankSend));
  Add(q, "GranterGrants", "grants-by-granter [granter-addr]", "Query authorization grants granted by granter",
      {"granter"});
  Add(q, "GranteeGrants", "grants-by-grantee [grantee-addr]", "Query authorization grants granted to a grantee",
      {"grantee"});

  ac::ServiceCommandDescriptor& t = *opts->mutable_tx();
  t.set_service("halvoro.authz.v1beta1.Msg");
  // The working transaction commands are those that AppModule::GetTxCmd supplies.
  t.set_enhance_custom_command(false);
  auto* exec = Add(t, "Exec", "exec [msg-json-file] --from [grantee]", "Execute tx on behalf of granter account",
                   {"msgs"});
  // The one positional argument, msgs, takes all the remaining words of the command line, so no
  // other argument can follow it.
  exec->mutable_positional_args(0)->set_varargs(true);
  // The numbered placeholder {0} puts the one argument app in three places. A plain {} would ask
  // for a new argument each time.
  exec->set_example(fmt::format(
      "$ {0} tx authz exec msg.json --from grantee\n $ {0} tx bank send [granter] [recipient] [amount] "
      "--generate-only | jq .body.messages > msg.json && {0} tx authz exec msg.json --from grantee",
      app));
  auto* revoke = Add(t, "Revoke", "revoke [grantee] [msg-type-url] --from [granter]",
                     "Revoke authorization from a granter to a grantee", {"grantee", "msg_type_url"});
  revoke->set_example(fmt::format("{} tx authz revoke halvoro1skj.. {} --from=halvoro1skj..", app, kBankSend));
  return opts;
}

}  // namespace framework::x::authz::module
