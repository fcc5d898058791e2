/*
 * Turns a fee grant typed on the command line into a MsgGrantAllowance and passes it to the
 * transaction layer. GetTxCmd builds the command group and attaches the grant command, whose run
 * function sets the sender, collects the flags into GrantFlags and calls BuildAllowance with
 * ClientNow as the clock. BuildAllowance works only from those flags and that clock, so it can run
 * without a command or the system time. The first step that fails ends the run with its error,
 * before any transaction is generated.
 */
#include "framework/x/feegrant/client/cli/tx.h"

#include <chrono>

#include <fmt/format.h>

#include "framework/cli/command.h"
#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "framework/client/tx/tx.h"
#include "framework/types/dec_coin.h"
#include "framework/version/version.h"
#include "framework/x/feegrant/errors.h"
#include "framework/x/feegrant/grant.h"
#include <limits>

namespace framework::x::feegrant::client::cli {

namespace errors = ::framework::errors;
using ::framework::cli::Command;
using Codec = ::framework::x::tx::signing::AddressCodec;

namespace {

constexpr int64_t kSecond = 1'000'000'000;

// Reads the local clock, not a block time, so the first period reset is counted from the moment
// the command runs. The count is split into whole seconds and the rest: 1'700'000'000'000'000'500
// ns becomes 1'700'000'000 s and 500 ns.
Time ClientNow() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return Time::Unix(ns / kSecond, ns % kSecond);
}

// Strips both ends and keeps inner whitespace: for "  a b\n" b is 2 and e is 4, giving the three
// characters "a b". Blank input returns early, as there is no first character to cut from.
std::string Trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\n\r");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\n\r");
  return s.substr(b, e - b + 1);
}

std::string GrantLong() {
  const std::string app = ::framework::version::DefaultBuildSettings().AppName;
  const std::string m = kModuleName;
  const std::string text =
      "Grant authorization to pay fees from your address. Note, the '--from' flag is\n"
      "\t\t\t\tignored as it is implied from [granter].\n"
      "\n"
      "Examples:\n" +
      fmt::format("{} tx {} grant halvoro1skjw... halvoro1skjw... --spend-limit 100stake --expiration "
                  "2022-01-30T15:04:05Z or\n",
                  app, m) +
      fmt::format("{} tx {} grant halvoro1skjw... halvoro1skjw... --spend-limit 100stake --period 3600 --period-limit "
                  "10stake --expiration 2022-01-30T15:04:05Z or\n",
                  app, m) +
      fmt::format("{} tx {} grant halvoro1skjw... halvoro1skjw... --spend-limit 100stake --expiration "
                  "2022-01-30T15:04:05Z \n",
                  app, m) +
      "\t--allowed-messages \"/halvoro.gov.v1beta1.MsgSubmitProposal,/halvoro.gov.v1beta1.MsgVote\"\n\t\t\t\t";
  // Removes the line break and tabs that end the last example.
  return Trim(text);
}

}  // namespace

// Builds from the inside out: the basic part first, then the periodic kind around a copy of it,
// then the message list around whichever of the two resulted.
errors::Result<AllowancePtr> BuildAllowance(const GrantFlags& f, const std::function<Time()>& now) {
  auto limit = framework::types::ParseCoinsNormalized(f.SpendLimit);
  if (!limit) return errors::Fail(limit.error());
  std::optional<Time> exp;
  if (!f.Expiration.empty()) {
    auto t = framework::types::ParseRFC3339(f.Expiration);
    if (!t) return errors::Fail(t.error());
    exp = *t;
  }
  // An empty limit has to become an absent one: absent means unlimited, while a limit that is
  // present but empty is refused by ValidateBasic.
  BasicAllowance basic(limit->empty() ? std::nullopt : std::optional<Coins>(*limit), exp);
  AllowancePtr allowance = std::make_shared<BasicAllowance>(basic);
  // Either flag alone enters this branch, so that half a pair is reported and not ignored. A limit
  // without a period gives "period clock was not set"; a period of 3600 without a limit gives
  // "period limit was not set".
  if (f.Period > 0 || !f.PeriodLimit.empty()) {
    auto periodLimit = framework::types::ParseCoinsNormalized(f.PeriodLimit);
    if (!periodLimit) return errors::Fail(periodLimit.error());
    if (f.Period <= 0) return errors::Fail(errors::New("period clock was not set"));
    if (periodLimit->empty()) return errors::Fail(errors::New("period limit was not set"));
    int64_t periodNanos = 0;
    // Periods above 9'223'372'036 seconds do not fit in 64-bit nanoseconds. They are capped at the
    // maximum, since the wrapped product could be negative and put the reset in the past.
    if (__builtin_mul_overflow(f.Period, kSecond, &periodNanos)) periodNanos = std::numeric_limits<int64_t>::max();
    // A first reset exactly at the expiration is accepted: at 12:00:00 with a period of 3600, an
    // expiration of 13:00:00 passes and 12:59:59 fails. Without an expiration there is nothing to
    // compare.
    if (exp && AddNanos(now(), periodNanos) > *exp) {
      return errors::Fail(errors::Newf("period ({}) cannot reset after expiration ({})", f.Period, f.Expiration));
    }
    // The limit is passed twice, as the amount per period and as what can be spent now, so the
    // first period starts full.
    allowance = std::make_shared<PeriodicAllowance>(basic, periodNanos, *periodLimit, *periodLimit,
                                                    AddNanos(now(), periodNanos));
  }
  if (!f.AllowedMessages.empty()) {
    auto wrapped = AllowedMsgAllowance::New(*allowance, f.AllowedMessages);
    if (!wrapped) return errors::Fail(wrapped.error());
    allowance = std::move(*wrapped);
  }
  return allowance;
}

std::unique_ptr<Command> GetTxCmd(const Codec& ac) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = kModuleName;
  cmd->Short = "Feegrant transactions sub-commands";
  cmd->Long = "Grant and revoke fee allowance for a grantee by a granter";
  cmd->DisableFlagParsing = true;
  cmd->SuggestionsMinimumDistance = 2;
  cmd->RunE = ::framework::client::ValidateCmd;
  cmd->AddCommand(NewCmdFeeGrant(ac));
  return cmd;
}

std::unique_ptr<Command> NewCmdFeeGrant(const Codec& ac) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "grant [granter_key_or_address] [grantee]";
  cmd->Aliases = {"grant-allowance"};
  cmd->Short = "Grant Fee allowance to an address";
  cmd->Long = GrantLong();
  cmd->Args = ::framework::cli::ExactArgs(2);
  cmd->RunE = [&ac](Command& c, const std::vector<std::string>& args) -> errors::Error {
    // Must come before the client context is built, because the granter put in the message is that
    // context's FromAddress.
    if (auto err = c.Flags().Set(::framework::client::flags::kFlagFrom, args[0])) return err;
    auto ctx = ::framework::client::GetClientTxContext(c);
    if (!ctx) return ctx.error();
    // Unlike the granter, which may be given as a key name, the grantee is decoded directly as an
    // address.
    auto grantee = ac.StringToBytes(args[1]);
    if (!grantee) return grantee.error();
    GrantFlags f;
    auto spend = c.Flags().GetString(FlagSpendLimit);
    if (!spend) return spend.error();
    f.SpendLimit = *spend;
    auto exp = c.Flags().GetString(FlagExpiration);
    if (!exp) return exp.error();
    f.Expiration = *exp;
    auto period = c.Flags().GetInt(FlagPeriod);
    if (!period) return period.error();
    f.Period = *period;
    auto periodLimit = c.Flags().GetString(FlagPeriodLimit);
    if (!periodLimit) return periodLimit.error();
    f.PeriodLimit = *periodLimit;
    auto allowed = c.Flags().GetStringSlice(FlagAllowedMsgs);
    if (!allowed) return allowed.error();
    f.AllowedMessages = *allowed;
    auto allowance = BuildAllowance(f, &ClientNow);
    if (!allowance) return allowance.error();
    auto msg = NewMsgGrantAllowance(**allowance, ctx->FromAddress, AccAddress(std::move(*grantee)));
    if (!msg) return msg.error();
    return ::framework::client::tx::GenerateOrBroadcastTxCLI(
        *ctx, c.Flags(), {std::make_shared<fpb::MsgGrantAllowance>(std::move(*msg))});
  };
  ::framework::client::flags::AddTxFlagsToCmd(*cmd);
  // The defaults of these five flags are the values BuildAllowance takes as not given, so a bare
  // grant yields a basic allowance with no limit and no expiry.
  cmd->Flags().StringSlice(FlagAllowedMsgs, "", {}, "Set of allowed messages for fee allowance");
  cmd->Flags().String(FlagExpiration, "", "", "The RFC 3339 timestamp after which the grant expires for the user");
  cmd->Flags().String(FlagSpendLimit, "", "",
                      "Spend limit specifies the max limit can be used, if not mentioned there is no limit");
  cmd->Flags().Int(FlagPeriod, "", 0,
                   "period specifies the time duration (in seconds) in which period_limit coins can be spent before "
                   "that allowance is reset (ex: 3600)");
  cmd->Flags().String(FlagPeriodLimit, "", "",
                      "period limit specifies the maximum number of coins that can be spent in the period");
  return cmd;
}

}  // namespace framework::x::feegrant::client::cli
