/*
 * Builds the "tx staking" command group and the create-validator pieces that can be used without
 * it. A command reads the client context, turns its arguments into one message and hands that to
 * the generate-or-broadcast step; the first error ends the run before that step. SendsMsg holds
 * this path for the commands, except create-validator, which needs its transaction factory
 * earlier. A create-validator message can be made in two ways: from flag texts, where gaps are
 * filled with defaults, or from a JSON file. The commands keep references to the address codecs,
 * so the codecs must outlive them.
 */
#include "framework/x/staking/client/cli/tx.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <ostream>

#include "framework/cli/command.h"
#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "framework/client/tx/broadcast_flow.h"
#include "framework/client/tx/tx.h"
#include "framework/types/config.h"
#include "framework/types/dec_coin.h"
#include "framework/types/errors.h"
#include "framework/types/helpers.h"
#include "framework/version/version.h"
#include "framework/x/auth/tx/config.h"
#include "framework/x/tx/signing/context.h"

namespace framework::x::staking::client::cli {

namespace {
// Kept as text because the configuration carries these values as typed and parses them only when
// the message is built. The rate has to stay at or below the maximum rate.
constexpr char kDefaultRate[] = "0.1";
constexpr char kDefaultMaxRate[] = "0.2";
constexpr char kDefaultMaxChangeRate[] = "0.01";
constexpr char kDefaultMinSelfDelegation[] = "1";
}  // namespace

// Worked out on the first call and then fixed, so a default denomination changed later would not
// show. Number and denomination are joined without a space, the form ParseCoinNormalized reads
// back: with a power reduction of 1000000 and the denomination "stake" the text would be
// 100000000stake.
const std::string& DefaultAmount() {
  static const std::string amount =
      ::framework::types::TokensFromConsensusPower(100, ::framework::types::DefaultPowerReduction()).String() +
      ::framework::types::DefaultBondDenom();
  return amount;
}

// Returns the flags together with a printable list of the defaults. The list is needed because the
// flags for amount, rates and self delegation have empty defaults of their own; the real values
// are put in later by PrepareConfigForTxCreateValidator.
std::pair<std::unique_ptr<::framework::cli::FlagSet>, std::string> CreateValidatorMsgFlagSet(
    const std::string& ip_default) {
  auto fs = std::make_unique<::framework::cli::FlagSet>();
  fs->String(FlagIP, "", ip_default, "The node's public P2P IP");
  fs->Uint(FlagP2PPort, "", 26656, "The node's public P2P port");
  fs->String(FlagNodeID, "", "", "The node's NodeID");
  fs->String(FlagMoniker, "", "", "The validator's (optional) moniker");
  fs->String(FlagWebsite, "", "", "The validator's (optional) website");
  fs->String(FlagSecurityContact, "", "", "The validator's (optional) security contact email");
  fs->String(FlagDetails, "", "", "The validator's (optional) details");
  fs->String(FlagIdentity, "", "", "The (optional) identity signature (ex. UPort or Keybase)");
  // Each shared set is a temporary whose flags are moved into `fs` before the statement ends.
  // Names already defined above would be kept and the shared ones dropped.
  AddFlagSet(*fs, *FlagSetCommissionCreate());
  AddFlagSet(*fs, *FlagSetMinSelfDelegation());
  AddFlagSet(*fs, *FlagSetAmount());
  AddFlagSet(*fs, *FlagSetPublicKey());
  // Labels are padded to 29 columns so that the values line up: "delegation amount:" has 18
  // characters and gets 11 spaces. The arguments must stay in pairs of label and value.
  std::string defaults = fmt::format(
      "\n\t{:<29}{}\n\t{:<29}{}\n\t{:<29}{}\n\t{:<29}{}\n\t{:<29}{}\n", "delegation amount:", DefaultAmount(),
      "commission rate:", kDefaultRate, "commission max rate:", kDefaultMaxRate,
      "commission max change rate:", kDefaultMaxChangeRate, "minimum self delegation:", kDefaultMinSelfDelegation);
  return {std::move(fs), std::move(defaults)};
}

// Gathers the texts without parsing them, so a malformed rate or amount passes here and fails in
// BuildCreateValidatorMsg. The flag set must define every flag read below, as the one from
// CreateValidatorMsgFlagSet does; a failed lookup ends the function with its error.
errors::Result<TxCreateValidatorConfig> PrepareConfigForTxCreateValidator(
    const ::framework::cli::FlagSet& flags, std::string moniker, std::string node_id, std::string chain_id,
    std::shared_ptr<const ::framework::types::PubKey> pubkey, std::ostream& err) {
  TxCreateValidatorConfig c;
  auto ip = flags.GetString(FlagIP);
  if (!ip) return errors::Fail(ip.error());
  // Only a notice, not a failure: the configuration is still returned, and the empty IP later
  // keeps BuildCreateValidatorMsg from writing a memo.
  if (ip->empty()) err << "failed to retrieve an external IP; the tx's memo field will be unset";
  auto port = flags.GetUint(FlagP2PPort);
  if (!port) return errors::Fail(port.error());
  // This array and `names` are read in step, so entry i of one belongs to entry i of the other. A
  // new flag must go into both at the same place; otherwise values land in the wrong fields
  // without any error.
  std::string* texts[] = {&c.Website,          &c.SecurityContact, &c.Details,           &c.Identity,
                          &c.Amount,           &c.CommissionRate,  &c.CommissionMaxRate, &c.CommissionMaxChangeRate,
                          &c.MinSelfDelegation};
  const char* names[] = {FlagWebsite,          FlagSecurityContact, FlagDetails,           FlagIdentity,
                         FlagAmount,           FlagCommissionRate,  FlagCommissionMaxRate, FlagCommissionMaxChangeRate,
                         FlagMinSelfDelegation};
  for (size_t i = 0; i < std::size(names); ++i) {
    auto v = flags.GetString(names[i]);
    if (!v) return errors::Fail(v.error());
    *texts[i] = std::move(*v);
  }
  c.IP = std::move(*ip);
  c.P2PPort = *port;
  c.NodeID = std::move(node_id);
  c.PubKey = std::move(pubkey);
  c.ChainID = std::move(chain_id);
  c.Moniker = std::move(moniker);
  // Each default is applied on its own, and an explicit "" counts as not given. With only a
  // commission rate of 0.15 on the command line the result is 0.15, 0.2 and 0.01. Website,
  // contact, details and identity have no default and may stay empty.
  if (c.Amount.empty()) c.Amount = DefaultAmount();
  if (c.CommissionRate.empty()) c.CommissionRate = kDefaultRate;
  if (c.CommissionMaxRate.empty()) c.CommissionMaxRate = kDefaultMaxRate;
  if (c.CommissionMaxChangeRate.empty()) c.CommissionMaxChangeRate = kDefaultMaxChangeRate;
  if (c.MinSelfDelegation.empty()) c.MinSelfDelegation = kDefaultMinSelfDelegation;
  return c;
}

// Parses the texts of the configuration and makes the message with the sender's address as the
// operator, so the context's FromAddress must already be set. The caller has to go on with the
// returned factory, not the one passed in, because only the returned one can carry the memo.
errors::Result<BuiltCreateValidator> BuildCreateValidatorMsg(const ::framework::client::Context& ctx,
                                                             const TxCreateValidatorConfig& config,
                                                             const ::framework::client::tx::Factory& factory,
                                                             bool generate_only,
                                                             const x::tx::signing::AddressCodec& val_codec) {
  auto amount = ::framework::types::ParseCoinNormalized(config.Amount);
  if (!amount) return errors::Fail(amount.error());
  auto description =
      types::NewDescription(config.Moniker, config.Identity, config.Website, config.SecurityContact, config.Details);
  auto rates = BuildCommissionRates(config.CommissionRate, config.CommissionMaxRate, config.CommissionMaxChangeRate);
  if (!rates) return errors::Fail(rates.error());
  auto [min_self, ok] = math::NewIntFromString(config.MinSelfDelegation);
  if (!ok) {
    return errors::Fail(
        ::framework::types::ErrInvalidRequest.Wrap("minimum self delegation must be a positive integer"));
  }
  auto op = val_codec.BytesToString(ctx.FromAddress.Bytes());
  if (!op) return errors::Fail(op.error());
  // Has to come before the message is made, where the pointer is dereferenced.
  if (!config.PubKey) return errors::Fail(errors::New("the validator's consensus public key is absent"));
  auto msg = types::NewMsgCreateValidator(*op, *config.PubKey, *amount, std::move(description), *rates, min_self);
  if (!msg) return errors::Fail(msg.error());
  ::framework::client::tx::Factory f = factory;
  // The memo tells others how to reach the node, so it is written only when all of its parts are
  // there. Node id "abc", IP "host" and port 26656 give "abc@host:26656"; if one part is missing,
  // or the transaction is not just generated, the factory keeps the memo it came with. `f` is a
  // copy, so the caller's factory does not change.
  if (generate_only && !config.NodeID.empty() && !config.IP.empty() && config.P2PPort > 0) {
    f = f.WithMemo(fmt::format("{}@{}:{}", config.NodeID, config.IP, config.P2PPort));
  }
  return BuiltCreateValidator{std::move(f), std::move(*msg)};
}

// The counterpart for the JSON file. Amount, rates and self delegation arrive already parsed, so
// what can still fail is writing the address, making the message and validating it. The factory is
// passed on unchanged.
errors::Result<BuiltCreateValidator> newBuildCreateValidatorMsg(const ::framework::client::Context& ctx,
                                                                const ::framework::client::tx::Factory& factory,
                                                                const ::framework::cli::FlagSet& flags,
                                                                const validator& val,
                                                                const x::tx::signing::AddressCodec& val_codec) {
  // The command has ip and node-id but no port flag, so the genesis memo
  // rule ("<node id>@<ip>:<port>" with a port above zero) can never apply:
  // the memo stays the --note text.
  (void)flags;
  auto description = types::NewDescription(val.Moniker, val.Identity, val.Website, val.Security, val.Details);
  auto op = val_codec.BytesToString(ctx.FromAddress.Bytes());
  if (!op) return errors::Fail(op.error());
  auto msg = types::NewMsgCreateValidator(*op, val.PubKey, val.Amount, description, val.CommissionRates,
                                          val.MinSelfDelegation);
  if (!msg) return errors::Fail(msg.error());
  // Checks the finished message, so that bad contents of the file are reported before a
  // transaction is generated.
  if (auto err = types::Validate(**msg, val_codec)) return errors::Fail(err);
  return BuiltCreateValidator{factory, std::move(*msg)};
}

namespace {

using Codec = x::tx::signing::AddressCodec;
using ::framework::cli::Command;
using Args = std::vector<std::string>;
using Ctx = ::framework::client::Context;

// Strips white space at both ends and keeps it inside: "  a b " starts at index 2 and ends at 4,
// so three characters, "a b", remain.
std::string Trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const size_t b = s.find_first_not_of(kSpace);
  // A text that is empty or all white space has no first character to start from, and substr would
  // throw on npos.
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(kSpace) - b + 1));
}

const std::string& AppName() { return ::framework::version::DefaultBuildSettings().AppName; }

// The exact argument count is what allows the commands to read args[0], args[1] and so on without
// a size check. Raising an index in a command means raising its count here too.
std::unique_ptr<Command> NewTxSubCmd(std::string use, std::string short_text, size_t args) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = std::move(use);
  cmd->Short = std::move(short_text);
  cmd->Args = ::framework::cli::ExactArgs(args);
  return cmd;
}

using MsgResult = errors::Result<::framework::client::tx::MsgPtr>;
using BuildMsg = std::function<MsgResult(Command&, const Ctx&, const Args&)>;

// The run of a one-message command: the client context, the message, the
// generate-or-broadcast step; and the common transaction flags.
void SendsMsg(Command& cmd, BuildMsg build) {
  // The builder is moved into the closure and so lives as long as the command. It is called when
  // the command runs, after the flags are parsed, and gets the command being run so that it can
  // read them.
  cmd.RunE = [build = std::move(build)](Command& c, const Args& args) -> errors::Error {
    auto ctx = ::framework::client::GetClientTxContext(c);
    if (!ctx) return ctx.error();
    auto msg = build(c, *ctx, args);
    if (!msg) return msg.error();
    return ::framework::client::tx::GenerateOrBroadcastTxCLI(*ctx, c.Flags(), {std::move(*msg)});
  };
  ::framework::client::flags::AddTxFlagsToCmd(cmd);
}

// The signer as the account codec writes it.
errors::Result<std::string> Delegator(const ::framework::client::Context& ctx, const Codec& acc_codec) {
  return acc_codec.BytesToString(ctx.FromAddress.Bytes());
}

// A validator argument must decode; the message carries it as typed.
errors::Error CheckValidator(const Codec& val_codec, const std::string& text) {
  auto bz = val_codec.StringToBytes(text);
  return bz ? errors::Error() : bz.error();
}

// Unbond and cancel-unbond: the delegator, the validator argument checked,
// then the amount of the second argument.
struct Unbonding {
  std::string Delegator;
  ::framework::types::Coin Amount;
};
// The order of the checks decides which error the user sees: with a bad validator address and a
// bad amount, the address is reported. The validator text is not returned, so callers take it from
// args[0] again. Both commands that use this keep validator and amount as their first two
// arguments.
errors::Result<Unbonding> ReadUnbonding(const Ctx& ctx, const Args& args, const Codec& val_codec,
                                        const Codec& acc_codec) {
  auto del = Delegator(ctx, acc_codec);
  if (!del) return errors::Fail(del.error());
  if (auto err = CheckValidator(val_codec, args[0])) return errors::Fail(err);
  auto amount = ::framework::types::ParseCoinNormalized(args[1]);
  if (!amount) return errors::Fail(amount.error());
  return Unbonding{std::move(*del), std::move(*amount)};
}

// A signed 64-bit decimal with an optional sign; on failure the value the
// parse reached: 0 when malformed, the nearest limit when out of range.
errors::Result<int64_t> ParseHeight(std::string_view text) {
  // Used only to choose the limit when the number is out of range; from_chars reads the minus sign
  // itself.
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = text;
  // from_chars does not accept a plus sign, so it is taken off by hand: "+5" is read as "5".
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  int64_t reached = 0;
  // The end pointer must have reached the end of the text in both branches. "99999999999999999999"
  // is all digits but too large, so the largest 64-bit value is reported; with an "x" after it the
  // text counts as malformed and 0 is reported. "12x" parses without an error code, yet stops
  // early and is refused as well.
  if (ec == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
    reached = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  } else if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
             !(digits.front() == '-' && digits.data() != text.data())) {
    // Reached by "5", "+5" and "-5". The last part of the condition refuses "+-5": once the plus
    // is gone the rest would parse as -5, but the view no longer starts where the text does, which
    // shows that a sign was already taken.
    return v;
  }
  return errors::Fail(errors::Wrap(errors::Newf("invalid height: {}", reached), "invalid height"));
}

}  // namespace

// The codecs are passed on by reference into the commands' closures, so they must stay alive as
// long as the returned tree is used. Mind the order, validator before account: both have the same
// type and the compiler will not notice a swap.
std::unique_ptr<Command> NewTxCmd(const Codec& val_codec, const Codec& acc_codec) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "staking";
  cmd->Short = "Staking transaction subcommands";
  // Applies to the group itself, so what follows "staking" reaches ValidateCmd unparsed when no
  // subcommand matches. The subcommands still parse their own flags.
  cmd->DisableFlagParsing = true;
  // A mistyped name up to two edits away gets a suggestion, such as "delgate" for "delegate".
  cmd->SuggestionsMinimumDistance = 2;
  cmd->RunE = ::framework::client::ValidateCmd;
  cmd->AddCommand(NewCreateValidatorCmd(val_codec));
  cmd->AddCommand(NewEditValidatorCmd(val_codec));
  cmd->AddCommand(NewDelegateCmd(val_codec, acc_codec));
  cmd->AddCommand(NewRedelegateCmd(val_codec, acc_codec));
  cmd->AddCommand(NewUnbondCmd(val_codec, acc_codec));
  cmd->AddCommand(NewCancelUnbondingDelegation(val_codec, acc_codec));
  cmd->AddCommand(NewRotateConsPubKeyCmd(val_codec));
  return cmd;
}

// Does not go through SendsMsg: here the factory is created first, passed through the message
// builder and then used for sending, whereas SendsMsg leaves the factory to the sending step.
std::unique_ptr<Command> NewCreateValidatorCmd(const Codec& val_codec) {
  auto cmd = NewTxSubCmd("create-validator [path/to/validator.json]",
                         "create new validator initialized with a self-delegation to it", 1);
  cmd->Long = Trimmed(
      "Create a new validator initialized with a self-delegation by submitting a JSON file with the new validator "
      "details.");
  // This is a format string, so the braces of the sample JSON are doubled, and {0} is numbered
  // because the application name occurs twice.
  cmd->Example =
      Trimmed(fmt::format("$ {0} tx staking create-validator path/to/validator.json --from keyname\n"
                          "\n"
                          "Where validator.json contains:\n"
                          "\n"
                          "{{\n"
                          "\t\"pubkey\": {{\"@type\":\"/halvoro.crypto.ed25519.PubKey\",\"key\":"
                          "\"oWg2ISpLF405Jcm2vXV+2v4fnjodh6aafuIdeoW+rUw=\"}},\n"
                          "\t\"amount\": \"1000000stake\",\n"
                          "\t\"moniker\": \"myvalidator\",\n"
                          "\t\"identity\": \"optional identity signature (ex. UPort or Keybase)\",\n"
                          "\t\"website\": \"validator's (optional) website\",\n"
                          "\t\"security\": \"validator's (optional) security contact email\",\n"
                          "\t\"details\": \"validator's (optional) details\",\n"
                          "\t\"commission-rate\": \"0.1\",\n"
                          "\t\"commission-max-rate\": \"0.2\",\n"
                          "\t\"commission-max-change-rate\": \"0.01\",\n"
                          "\t\"min-self-delegation\": \"1\"\n"
                          "}}\n"
                          "\n"
                          "where we can get the pubkey using \"{0} olvenar show-validator\"",
                          AppName()));
  cmd->RunE = [&val_codec](Command& c, const Args& args) -> errors::Error {
    auto ctx = ::framework::client::GetClientTxContext(c);
    if (!ctx) return ctx.error();
    // Comes before the file is read, so a bad transaction flag is reported even if the path is
    // wrong too.
    auto factory = ::framework::client::tx::NewFactoryCLI(*ctx, c.Flags());
    if (!factory) return factory.error();
    // The context's codec is needed to resolve the "@type" of the public key in the file.
    auto val = parseAndValidateValidatorJSON(ctx->Codec, args[0]);
    if (!val) return val.error();
    auto built = newBuildCreateValidatorMsg(*ctx, *factory, c.Flags(), *val, val_codec);
    if (!built) return built.error();
    return ::framework::client::tx::GenerateOrBroadcastTxWithFactory(*ctx, built->Factory, {built->Msg});
  };
  cmd->Flags().String(FlagIP, "", "",
                      fmt::format("The node's public IP. It takes effect only when used in combination with --{}",
                                  ::framework::client::flags::kFlagGenerateOnly));
  cmd->Flags().String(FlagNodeID, "", "", "The node's ID");
  ::framework::client::flags::AddTxFlagsToCmd(*cmd);
  return cmd;
}

// Takes its values from flags alone and sets no argument count. What the user does not give must
// arrive in the message as "leave unchanged": the description fields use a marker text for that,
// the rate and the self delegation an empty optional.
std::unique_ptr<Command> NewEditValidatorCmd(const Codec& val_codec) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "edit-validator";
  cmd->Short = "edit an existing validator account";
  AddFlagSet(cmd->Flags(), *flagSetDescriptionEdit());
  AddFlagSet(cmd->Flags(), *flagSetCommissionUpdate());
  AddFlagSet(cmd->Flags(), *FlagSetMinSelfDelegation());
  SendsMsg(*cmd, [&val_codec](Command& c, const Ctx& ctx, const Args&) -> MsgResult {
    // The description flags default to the marker for "do not modify", so an unset one yields the
    // marker and not an empty text. The fallback "" only covers a failed lookup.
    auto text = [&c](const char* name) { return c.Flags().GetString(name).value_or(""); };
    auto description = types::NewDescription(text(FlagNewMoniker), text(FlagIdentity), text(FlagWebsite),
                                             text(FlagSecurityContact), text(FlagDetails));
    // Without the flag this stays empty, which is different from zero: "--commission-rate 0" sets
    // the optional to 0 and asks for a rate of zero.
    std::optional<math::LegacyDec> rate;
    if (const std::string r = text(FlagCommissionRate); !r.empty()) {
      auto d = math::LegacyNewDecFromStr(r);
      if (!d) return errors::Fail(errors::Wrap(d.error(), "invalid new commission rate"));
      rate = *d;
    }
    // The same distinction as for the rate: no flag leaves the optional empty, while text that is
    // not an integer stops the command.
    std::optional<math::Int> min_self;
    if (const std::string m = text(FlagMinSelfDelegation); !m.empty()) {
      auto [v, ok] = math::NewIntFromString(m);
      if (!ok) {
        return errors::Fail(
            ::framework::types::ErrInvalidRequest.Wrap("minimum self delegation must be a positive integer"));
      }
      min_self = v;
    }
    auto op = val_codec.BytesToString(ctx.FromAddress.Bytes());
    if (!op) return errors::Fail(op.error());
    return ::framework::client::tx::MsgPtr(types::NewMsgEditValidator(*op, description, rate, min_self));
  });
  return cmd;
}

std::unique_ptr<Command> NewDelegateCmd(const Codec& val_codec, const Codec& acc_codec) {
  auto cmd = NewTxSubCmd("delegate [validator-addr] [amount]", "Delegate liquid tokens to a validator", 2);
  cmd->Long = Trimmed(fmt::format(
      "Delegate an amount of liquid coins to a validator from your wallet.\n\nExample:\n$ {} tx staking delegate "
      "halvorovalopers1l2rsakp388kuv9k8qzq6lrm9taddae7fpx59wm 1000stake --from mykey",
      AppName()));
  SendsMsg(*cmd, [&val_codec, &acc_codec](Command&, const Ctx& ctx, const Args& args) -> MsgResult {
    // The amount is parsed first here, unlike in the other delegation commands, so with a bad
    // amount and a bad validator address the amount is the error shown.
    auto amount = ::framework::types::ParseCoinNormalized(args[1]);
    if (!amount) return errors::Fail(amount.error());
    auto del = Delegator(ctx, acc_codec);
    if (!del) return errors::Fail(del.error());
    if (auto err = CheckValidator(val_codec, args[0])) return errors::Fail(err);
    return ::framework::client::tx::MsgPtr(types::NewMsgDelegate(*del, args[0], *amount));
  });
  return cmd;
}

std::unique_ptr<Command> NewRedelegateCmd(const Codec& val_codec, const Codec& acc_codec) {
  auto cmd = NewTxSubCmd("redelegate [src-validator-addr] [dst-validator-addr] [amount]",
                         "Redelegate illiquid tokens from one validator to another", 3);
  cmd->Long = Trimmed(
      fmt::format("Redelegate an amount of illiquid staking tokens from one validator to another.\n\nExample:\n$ {} tx "
                  "staking redelegate halvorovalopers1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj "
                  "halvorovalopers1l2rsakp388kuv9k8qzq6lrm9taddae7fpx59wm 100stake --from mykey",
                  AppName()));
  SendsMsg(*cmd, [&val_codec, &acc_codec](Command&, const Ctx& ctx, const Args& args) -> MsgResult {
    auto del = Delegator(ctx, acc_codec);
    if (!del) return errors::Fail(del.error());
    // Source before destination, matching the order of the words and of the message's arguments.
    // Both are plain strings, so exchanging them would compile and move the stake the other way.
    if (auto err = CheckValidator(val_codec, args[0])) return errors::Fail(err);
    if (auto err = CheckValidator(val_codec, args[1])) return errors::Fail(err);
    auto amount = ::framework::types::ParseCoinNormalized(args[2]);
    if (!amount) return errors::Fail(amount.error());
    return ::framework::client::tx::MsgPtr(types::NewMsgBeginRedelegate(*del, args[0], args[1], *amount));
  });
  return cmd;
}

std::unique_ptr<Command> NewUnbondCmd(const Codec& val_codec, const Codec& acc_codec) {
  auto cmd = NewTxSubCmd("unbond [validator-addr] [amount]", "Unbond shares from a validator", 2);
  // The prefix in the help text comes from the global configuration at the moment the command is
  // built, not from the codec. A program that sets its own prefix must do so before calling
  // NewTxCmd, or the example shows the old one.
  cmd->Long =
      Trimmed(fmt::format("Unbond an amount of bonded shares from a validator.\n\nExample:\n$ {} tx staking unbond "
                          "{}1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj 100stake --from mykey",
                          AppName(), ::framework::types::GetConfig().GetBech32ValidatorAddrPrefix()));
  SendsMsg(*cmd, [&val_codec, &acc_codec](Command&, const Ctx& ctx, const Args& args) -> MsgResult {
    auto u = ReadUnbonding(ctx, args, val_codec, acc_codec);
    if (!u) return errors::Fail(u.error());
    return ::framework::client::tx::MsgPtr(types::NewMsgUndelegate(u->Delegator, args[0], u->Amount));
  });
  return cmd;
}

std::unique_ptr<Command> NewCancelUnbondingDelegation(const Codec& val_codec, const Codec& acc_codec) {
  auto cmd = NewTxSubCmd("cancel-unbond [validator-addr] [amount] [creation-height]",
                         "Cancel unbonding delegation and delegate back to the validator", 3);
  const std::string& prefix = ::framework::types::GetConfig().GetBech32ValidatorAddrPrefix();
  const std::string example =
      fmt::format("$ {} tx staking cancel-unbond {}1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj 100stake 2 --from mykey",
                  AppName(), prefix);
  // The example is shown twice, inside the long text and in its own field, so it is formatted once
  // and used for both.
  cmd->Long = Trimmed("Cancel Unbonding Delegation and delegate back to the validator.\n\nExample:\n" + example);
  cmd->Example = example;
  SendsMsg(*cmd, [&val_codec, &acc_codec](Command&, const Ctx& ctx, const Args& args) -> MsgResult {
    auto u = ReadUnbonding(ctx, args, val_codec, acc_codec);
    if (!u) return errors::Fail(u.error());
    // Read last, so a bad address or amount is reported before a bad height. The height picks out
    // the unbonding entry by the block in which it was created.
    auto height = ParseHeight(args[2]);
    if (!height) return errors::Fail(height.error());
    return ::framework::client::tx::MsgPtr(
        types::NewMsgCancelUnbondingDelegation(u->Delegator, args[0], *height, u->Amount));
  });
  return cmd;
}

std::unique_ptr<Command> NewRotateConsPubKeyCmd(const Codec& val_codec) {
  auto cmd = NewTxSubCmd("rotate-cons-pub-key [new-pubkey]", "Rotate a validator consensus public key", 1);
  cmd->Long =
      Trimmed(fmt::format("Rotate a validator consensus public key.\n\nExample:\n$ {} tx staking rotate-cons-pub-key "
                          "'{{\"@type\":\"/halvoro.crypto.ed25519.PubKey\",\"key\":\"...\"}}' --from myvalidator",
                          AppName()));
  SendsMsg(*cmd, [&val_codec](Command&, const Ctx& ctx, const Args& args) -> MsgResult {
    // The argument is the key as JSON with its "@type", decoded with the context's codec. The
    // wrapped error tells the user that this argument, and not the sender, was at fault.
    auto key = decodePubKeyJSON(ctx.Codec, args[0]);
    if (!key) return errors::Fail(errors::Wrap(key.error(), "invalid consensus pubkey JSON"));
    // The validator is not an argument: it is the sender's address in operator form, so the key
    // that signs decides whose consensus key is rotated.
    auto op = val_codec.BytesToString(ctx.FromAddress.Bytes());
    if (!op) return errors::Fail(op.error());
    auto msg = types::NewMsgRotateConsPubKey(*op, *key);
    if (!msg) return errors::Fail(msg.error());
    return ::framework::client::tx::MsgPtr(std::move(*msg));
  });
  return cmd;
}

}  // namespace framework::x::staking::client::cli
