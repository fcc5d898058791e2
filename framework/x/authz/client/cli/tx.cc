/*
 * Builds the command tree that grants, revokes and executes authorisations. Each subcommand takes
 * the same path when run: it reads the client context, checks and decodes its arguments, builds
 * one message whose sender comes from that context, and hands it to GenerateOrBroadcastTxCLI. The
 * first failing step returns its error, so a refused argument stops the command before a
 * transaction is made.
 */
#include "framework/x/authz/client/cli/tx.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "framework/cli/command.h"
#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "framework/client/tx/tx.h"
#include "framework/types/dec_coin.h"
#include "framework/version/version.h"
#include "framework/x/auth/client/tx.h"
#include "framework/x/auth/tx/builder.h"
#include "framework/x/authz/errors.h"
#include "framework/x/authz/grant.h"
#include "framework/x/bank/types/send_authorization.h"
#include "framework/x/staking/types/authz.h"
#include "halvoro/staking/v1beta1/query.pb.h"

namespace framework::x::authz::client::cli {

namespace errors = ::framework::errors;
namespace ft = ::framework::types;
using ::framework::cli::Command;
using Codec = ::framework::x::tx::signing::AddressCodec;

namespace {

// Serves only as the example in the revoke help; the command takes the type URL the user types.
constexpr char kBankSend[] = "/halvoro.bank.v1beta1.MsgSend";

// A text of nothing but whitespace has no first character to keep, and substr would throw on npos,
// hence the early return. For two spaces, "ab" and a newline, b is 2 and e is 3, so the length is
// 3 - 2 + 1 = 2.
std::string Trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\n\r");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\n\r");
  return s.substr(b, e - b + 1);
}

// Read when a command is built, so the help text keeps the name that was set at that moment.
std::string App() { return ::framework::version::DefaultBuildSettings().AppName; }

// Keeps the order of the texts and gives up at the first one that does not decode, so the caller
// gets either the full list or an error.
errors::Result<std::vector<ft::AccAddress>> Bech32ToAccAddresses(const std::vector<std::string>& texts,
                                                                 const Codec& ac) {
  std::vector<ft::AccAddress> out;
  for (const auto& t : texts) {
    auto b = ac.StringToBytes(t);
    if (!b) return errors::Fail(b.error());
    out.emplace_back(std::move(*b));
  }
  return out;
}

// Validator addresses have their own Bech32 parser, so no codec is passed in; the result is the
// raw bytes that NewStakeAuthorization takes.
errors::Result<std::vector<core::Bytes>> Bech32ToValAddresses(const std::vector<std::string>& texts) {
  std::vector<core::Bytes> out;
  for (const auto& t : texts) {
    auto v = ft::ValAddressFromBech32(t);
    if (!v) return errors::Fail(v.error());
    out.push_back(v->Bytes());
  }
  return out;
}

// The bond denomination of the chain's staking parameters.
errors::Result<std::string> BondDenom(const ::framework::client::Context& ctx) {
  halvoro::staking::v1beta1::QueryParamsRequest req;
  halvoro::staking::v1beta1::QueryParamsResponse resp;
  // Asks the chain through the client context, so a staking grant with a spend limit depends on
  // this query succeeding before its message can be built.
  if (auto err = ctx.Invoke(ctx.CallContext(), "/halvoro.staking.v1beta1.Query/Params", &req, &resp, {})) {
    return errors::Fail(err);
  }
  return resp.params().bond_denom();
}

// Turns the kind typed by the user into an authorisation, reading only the flags that belong to
// that kind; flags meant for another kind have no effect. The kinds "send" and "generic" return
// from their own branches, and the three staking kinds share the rest of the function.
errors::Result<AuthorizationPtr> BuildAuthorization(Command& c, const ::framework::client::Context& ctx,
                                                    const std::string& kind, const Codec& ac) {
  auto& f = c.Flags();
  if (kind == "send") {
    auto text = f.GetString(FlagSpendLimit);
    if (!text) return errors::Fail(text.error());
    auto limit = ft::ParseCoinsNormalized(*text);
    if (!limit) return errors::Fail(limit.error());
    // A limit is mandatory for this kind: a list without coins is refused just like one with an
    // amount that is not positive.
    if (limit->empty() || !limit->IsAllPositive()) {
      return errors::Fail(errors::New("spend-limit should be greater than zero"));
    }
    auto allow = f.GetStringSlice(FlagAllowList);
    if (!allow) return errors::Fail(allow.error());
    // Compares each pair once, on the texts before decoding, so the error can quote the address as
    // typed. For the list a, b, a the match is found at i = 0 and j = 2.
    for (size_t i = 0; i < allow->size(); ++i) {
      for (size_t j = i + 1; j < allow->size(); ++j) {
        if ((*allow)[i] == (*allow)[j]) {
          return errors::Fail(errors::Newf("duplicate address {} in allow-list", (*allow)[i]));
        }
      }
    }
    auto addrs = Bech32ToAccAddresses(*allow, ac);
    if (!addrs) return errors::Fail(addrs.error());
    return AuthorizationPtr(std::make_shared<bank::types::SendAuthorization>(
        bank::types::NewSendAuthorization(*limit, *addrs)));
  }
  // The type URL is passed on as typed, and the spend limit is not read, since a generic grant
  // carries none.
  if (kind == "generic") {
    auto msgType = f.GetString(FlagMsgType);
    if (!msgType) return errors::Fail(msgType.error());
    return AuthorizationPtr(std::make_shared<GenericAuthorization>(NewGenericAuthorization(*msgType)));
  }
  using staking::types::AuthorizationType;
  // Stays empty for a word that matches none of the three kinds, which is how an unknown type is
  // noticed before the staking flags are read.
  std::optional<AuthorizationType> type;
  if (kind == "delegate") type = halvoro::staking::v1beta1::AUTHORIZATION_TYPE_DELEGATE;
  if (kind == "unbond") type = halvoro::staking::v1beta1::AUTHORIZATION_TYPE_UNDELEGATE;
  if (kind == "redelegate") type = halvoro::staking::v1beta1::AUTHORIZATION_TYPE_REDELEGATE;
  if (!type) return errors::Fail(errors::Newf("invalid authorization type, {}", kind));
  auto text = f.GetString(FlagSpendLimit);
  if (!text) return errors::Fail(text.error());
  auto allowed = f.GetStringSlice(FlagAllowedValidators);
  if (!allowed) return errors::Fail(allowed.error());
  auto denied = f.GetStringSlice(FlagDenyValidators);
  if (!denied) return errors::Fail(denied.error());
  std::optional<ft::Coin> maxTokens;
  // Without a limit maxTokens stays empty and the query for the bond denomination is skipped. With
  // one, a single coin is expected here, not a list as for "send".
  if (!text->empty()) {
    auto coin = ft::ParseCoinNormalized(*text);
    if (!coin) return errors::Fail(coin.error());
    auto bond = BondDenom(ctx);
    if (!bond) return errors::Fail(bond.error());
    // Staking moves only the bond denomination, so a limit in another coin could never be used up.
    if (coin->Denom != *bond) {
      return errors::Fail(errors::Newf("invalid denom {}; coin denom should match the current bond denom {}",
                                       coin->Denom, *bond));
    }
    if (!coin->IsPositive()) return errors::Fail(errors::New("spend-limit should be greater than zero"));
    maxTokens = *coin;
  }
  auto allowedBytes = Bech32ToValAddresses(*allowed);
  if (!allowedBytes) return errors::Fail(allowedBytes.error());
  auto deniedBytes = Bech32ToValAddresses(*denied);
  if (!deniedBytes) return errors::Fail(deniedBytes.error());
  // Both validator lists go over as given, and a combination that is not accepted comes back as
  // this call's error.
  auto sa = staking::types::NewStakeAuthorization(*allowedBytes, *deniedBytes, *type, maxTokens);
  if (!sa) return errors::Fail(sa.error());
  return AuthorizationPtr(std::make_shared<staking::types::StakeAuthorization>(std::move(*sa)));
}

// 0 is no expiry; anything else that Unix second, unchecked.
errors::Result<std::optional<Time>> GetExpireTime(Command& c) {
  auto exp = c.Flags().GetInt(FlagExpiration);
  if (!exp) return errors::Fail(exp.error());
  // An empty optional inside a successful result stands for no expiry, which keeps it apart from a
  // flag that could not be read.
  if (*exp == 0) return std::optional<Time>();
  return std::optional<Time>(Time::Unix(*exp, 0));
}

}  // namespace

std::unique_ptr<Command> GetTxCmd(const Codec& ac) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "authz";
  cmd->Short = "Authorization transactions subcommands";
  cmd->Long = "Authorize and revoke access to execute transactions on behalf of your address";
  // With parsing off here, flags typed directly after "authz" are left to ValidateCmd as plain
  // arguments; the subcommands declare their own flags.
  cmd->DisableFlagParsing = true;
  cmd->SuggestionsMinimumDistance = 2;
  cmd->RunE = ::framework::client::ValidateCmd;
  cmd->AddCommand(NewCmdGrantAuthorization(ac));
  cmd->AddCommand(NewCmdRevokeAuthorization(ac));
  // Takes no codec, because its only argument is a file name and not an address.
  cmd->AddCommand(NewCmdExecAuthorization());
  return cmd;
}

std::unique_ptr<Command> NewCmdGrantAuthorization(const Codec& ac) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "grant <grantee> <authorization_type=\"send\"|\"generic\"|\"delegate\"|\"unbond\"|\"redelegate\"> --from "
             "<granter>";
  cmd->Short = "Grant authorization to an address";
  // The literal ends in a newline and a tab, which Trim removes so that the help stops right after
  // the last example.
  cmd->Long = Trim(fmt::format(
      "create a new grant authorization to an address to execute a transaction on your behalf:\n\nExamples:\n $ {} tx "
      "{} grant halvoro1skjw.. send --spend-limit=1000stake --from=halvoro1skl..\n $ {} tx {} grant halvoro1skjw.. "
      "generic --msg-type=/halvoro.gov.v1.MsgVote --from=halvoro1sk..\n\t",
      App(), kModuleName, App(), kModuleName));
  // RunE reads args[0] and args[1] without a size check and relies on this count.
  cmd->Args = ::framework::cli::ExactArgs(2);
  // Runs long after this function has returned and holds the codec by reference, so the caller
  // must keep the codec alive as long as the command. The same goes for the revoke command.
  cmd->RunE = [&ac](Command& c, const std::vector<std::string>& args) -> errors::Error {
    auto ctx = ::framework::client::GetClientTxContext(c);
    if (!ctx) return ctx.error();
    // Bech32 also permits an address written entirely in upper case, so the texts are compared
    // without regard to case. Doing this first refuses a grant to oneself before the bond
    // denomination is queried.
    if (EqualFold(args[0], ctx->FromAddress.String())) {
      return errors::New("grantee and granter should be different");
    }
    auto grantee = ac.StringToBytes(args[0]);
    if (!grantee) return grantee.error();
    auto a = BuildAuthorization(c, *ctx, args[1], ac);
    if (!a) return a.error();
    auto exp = GetExpireTime(c);
    if (!exp) return exp.error();
    // Only a bare pointer is passed; a keeps owning the authorisation until the lambda returns.
    auto msg = NewMsgGrant(ctx->FromAddress, AccAddress(std::move(*grantee)), a->get(), *exp);
    if (!msg) return msg.error();
    return ::framework::client::tx::GenerateOrBroadcastTxCLI(*ctx, c.Flags(),
                                                             {std::make_shared<apb::MsgGrant>(std::move(*msg))});
  };
  ::framework::client::flags::AddTxFlagsToCmd(*cmd);
  auto& f = cmd->Flags();
  // The flags of all kinds are declared together, because the kind is a positional argument known
  // only when the command runs. An empty spend limit means no limit for the staking kinds but is
  // refused for "send".
  f.String(FlagMsgType, "", "", "The Msg method name for which we are creating a GenericAuthorization");
  f.String(FlagSpendLimit, "", "", "SpendLimit for Send Authorization, an array of Coins allowed spend");
  f.StringSlice(FlagAllowedValidators, "", {}, "Allowed validators addresses separated by ,");
  f.StringSlice(FlagDenyValidators, "", {}, "Deny validators addresses separated by ,");
  f.StringSlice(FlagAllowList, "", {}, "Allowed addresses grantee is allowed to send funds separated by ,");
  // The default 0 is the value GetExpireTime turns into no expiry, so leaving the flag out gives a
  // grant without an end.
  f.Int(FlagExpiration, "", 0, "Expire time as Unix timestamp. Set zero (0) for no expiry. Default is 0.");
  return cmd;
}

std::unique_ptr<Command> NewCmdRevokeAuthorization(const Codec& ac) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "revoke [grantee] [msg-type-url] --from=[granter]";
  cmd->Short = "revoke authorization";
  cmd->Long = Trim(fmt::format(
      "revoke authorization from a granter to a grantee:\nExample:\n $ {} tx {} revoke halvoro1skj.. {} "
      "--from=halvoro1skj..\n\t\t\t",
      App(), kModuleName, kBankSend));
  cmd->Args = ::framework::cli::ExactArgs(2);
  cmd->RunE = [&ac](Command& c, const std::vector<std::string>& args) -> errors::Error {
    auto ctx = ::framework::client::GetClientTxContext(c);
    if (!ctx) return ctx.error();
    auto grantee = ac.StringToBytes(args[0]);
    if (!grantee) return grantee.error();
    // The granter is the sender from the context, so the arguments name only the grantee and the
    // message type. This constructor answers the message itself and not a result, hence no error
    // check.
    auto msg = NewMsgRevoke(ctx->FromAddress, AccAddress(std::move(*grantee)), args[1]);
    return ::framework::client::tx::GenerateOrBroadcastTxCLI(*ctx, c.Flags(),
                                                             {std::make_shared<apb::MsgRevoke>(std::move(msg))});
  };
  ::framework::client::flags::AddTxFlagsToCmd(*cmd);
  return cmd;
}

std::unique_ptr<Command> NewCmdExecAuthorization() {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "exec [tx-json-file] --from [grantee]";
  cmd->Short = "execute tx on behalf of granter account";
  cmd->Long = Trim(fmt::format(
      "execute tx on behalf of granter account:\nExample:\n $ {} tx {} exec tx.json --from grantee\n $ {} tx bank send "
      "<granter> <recipient> --from <granter> --chain-id <chain-id> --generate-only > tx.json && {} tx {} exec "
      "tx.json --from grantee\n\t\t\t",
      App(), kModuleName, App(), App(), kModuleName));
  cmd->Args = ::framework::cli::ExactArgs(1);
  cmd->RunE = [](Command& c, const std::vector<std::string>& args) -> errors::Error {
    auto ctx = ::framework::client::GetClientTxContext(c);
    if (!ctx) return ctx.error();
    auto offline = c.Flags().GetBool(::framework::client::flags::kFlagOffline);
    if (!offline) return offline.error();
    // Refused before the file is opened, so an offline run fails with this text even when the file
    // is missing.
    if (*offline) return errors::New("cannot broadcast tx during offline mode");
    // The file holds a whole transaction, but only its messages are taken over; its fees and
    // signatures play no part in the new one built below.
    auto tx = x::auth::client::ReadTxFromFile(*ctx, args[0]);
    if (!tx) return tx.error();
    auto msgs = (*tx)->GetMsgs();
    if (!msgs) return msgs.error();
    // Here the sender is the grantee, the reverse of grant and revoke, where the sender is the
    // granter. All messages of the file travel inside this single MsgExec.
    auto msg = NewMsgExec(ctx->FromAddress, *msgs);
    return ::framework::client::tx::GenerateOrBroadcastTxCLI(*ctx, c.Flags(),
                                                             {std::make_shared<apb::MsgExec>(std::move(msg))});
  };
  ::framework::client::flags::AddTxFlagsToCmd(*cmd);
  return cmd;
}

}  // namespace framework::x::authz::client::cli
