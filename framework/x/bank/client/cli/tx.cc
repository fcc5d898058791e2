/*
 * Builds the bank's send and multi-send commands and the messages they carry. Each command writes
 * its first argument into the "--from" flag, lets the client layer resolve that into a sender
 * address, and only then builds the message from the remaining arguments. The two message builders
 * read no flags and take the address codec as a parameter, so they can be called without a
 * command. A step that fails ends the run with its error, so the client's generate-or-broadcast
 * step is reached only with a complete message.
 */
#include "framework/x/bank/client/cli/tx.h"

#include "framework/cli/command.h"
#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "framework/client/tx/tx.h"
#include "framework/math/int.h"
#include "framework/version/version.h"
#include "framework/types/coin_proto.h"
#include "framework/types/dec_coin.h"

namespace framework::x::bank::client::cli {

namespace errors = ::framework::errors;
namespace ft = ::framework::types;
namespace bpb = ::halvoro::bank::v1beta1;

errors::Result<bpb::MsgSend> BuildSend(const ft::AccAddress& from, std::string_view to, std::string_view amount,
                                       const ::framework::x::tx::signing::AddressCodec& ac) {
  auto toBytes = ac.StringToBytes(to);
  if (!toBytes) return errors::Fail(toBytes.error());
  auto coins = ft::ParseCoinsNormalized(amount);
  if (!coins) return errors::Fail(coins.error());
  // An empty amount parses without an error into no coins at all, so it has to be caught here.
  if (coins->empty()) return errors::Fail(errors::New("invalid coins"));
  bpb::MsgSend msg;
  msg.set_from_address(from.String());
  // Encodes the decoded bytes again instead of copying the typed text, so both addresses in the
  // message are written by the same String method.
  msg.set_to_address(ft::AccAddress(*toBytes).String());
  ft::CoinsToProto(*coins, msg.mutable_amount());
  return msg;
}

errors::Result<bpb::MsgMultiSend> BuildMultiSend(const ft::AccAddress& from, const std::vector<std::string>& to,
                                                 std::string_view amount, bool split,
                                                 const ::framework::x::tx::signing::AddressCodec& ac) {
  // The amount is checked before the recipients, so when both are bad the amount's error is the
  // one returned.
  auto coins = ft::ParseCoinsNormalized(amount);
  if (!coins) return errors::Fail(coins.error());
  if (coins->empty() || coins->IsZero()) return errors::Fail(errors::New("must send positive amount"));
  // The command's argument check guarantees two or more recipients.
  const math::Int n = math::NewInt(static_cast<int64_t>(to.size()));
  // QuoInt drops the remainder of each coin: 1000stake over 3 recipients gives 333stake each.
  // Without split each recipient gets the full 1000stake.
  const ft::Coins each = split ? coins->QuoInt(n) : *coins;
  bpb::MsgMultiSend msg;
  for (const auto& text : to) {
    auto addr = ac.StringToBytes(text);
    // This can leave in the middle of the list, but msg is local, so outputs already added are
    // dropped with it.
    if (!addr) return errors::Fail(addr.error());
    auto* out = msg.add_outputs();
    out->set_address(ft::AccAddress(*addr).String());
    ft::CoinsToProto(each, out->mutable_coins());
  }
  auto* in = msg.add_inputs();
  in->set_address(from.String());
  // Computed from the share and not from the typed amount, so that input and outputs add up to the
  // same sum: 333 times 3 is 999, not 1000.
  ft::CoinsToProto(each.MulInt(n), in->mutable_coins());
  return msg;
}

namespace {

using Codec = ::framework::x::tx::signing::AddressCodec;
using ::framework::cli::Command;

// The sender is the first argument, whatever "--from" said.
errors::Result<::framework::client::Context> TxContextFrom(Command& cmd, const std::string& sender) {
  // The flag has to be set before the context is built, because the client layer works out the
  // sender from it.
  if (auto err = cmd.Flags().Set(::framework::client::flags::kFlagFrom, sender)) return errors::Fail(err);
  return ::framework::client::GetClientTxContext(cmd);
}

errors::Error Broadcast(const ::framework::client::Context& ctx, Command& cmd,
                        std::shared_ptr<const google::protobuf::Message> msg) {
  return ::framework::client::tx::GenerateOrBroadcastTxCLI(ctx, cmd.Flags(), {std::move(msg)});
}

}  // namespace

std::unique_ptr<Command> NewTxCmd(const Codec& ac) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "bank";
  cmd->Short = "Bank transaction subcommands";
  cmd->DisableFlagParsing = true;
  cmd->SuggestionsMinimumDistance = 2;
  cmd->RunE = ::framework::client::ValidateCmd;
  cmd->AddCommand(NewSendTxCmd(ac));
  cmd->AddCommand(NewMultiSendTxCmd(ac));
  return cmd;
}

std::unique_ptr<Command> NewSendTxCmd(const Codec& ac) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "send [from_key_or_address] [to_address] [amount]";
  cmd->Short = "Send funds from one account to another.";
  cmd->Long =
      "Send funds from one account to another.\n"
      "Note, the '--from' flag is ignored as it is implied from [from_key_or_address].\n"
      "When using '--dry-run' a key name cannot be used, only a bech32 address.\n";
  cmd->Args = ::framework::cli::ExactArgs(3);
  cmd->RunE = [&ac](Command& c, const std::vector<std::string>& args) -> errors::Error {
    auto ctx = TxContextFrom(c, args[0]);
    if (!ctx) return ctx.error();
    // Uses the resolved sender, since args[0] may be a key name and not an address.
    auto msg = BuildSend(ctx->FromAddress, args[1], args[2], ac);
    if (!msg) return msg.error();
    return Broadcast(*ctx, c, std::make_shared<bpb::MsgSend>(std::move(*msg)));
  };
  ::framework::client::flags::AddTxFlagsToCmd(*cmd);
  return cmd;
}

std::unique_ptr<Command> NewMultiSendTxCmd(const Codec& ac) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "multi-send [from_key_or_address] [to_address_1 to_address_2 ...] [amount]";
  cmd->Short = "Send funds from one account to two or more accounts.";
  cmd->Long =
      "Send funds from one account to two or more accounts.\n"
      "By default, sends the [amount] to each address of the list.\n"
      "Using the '--split' flag, the [amount] is split equally between the addresses.\n"
      "Note, the '--from' flag is ignored as it is implied from [from_key_or_address] and \n"
      "separate addresses with space.\n"
      "When using '--dry-run' a key name cannot be used, only a bech32 address.\n";
  cmd->Example = ::framework::version::DefaultBuildSettings().AppName +
                 " tx bank multi-send halvoro1... halvoro1... halvoro1... halvoro1... 10stake";
  // One sender, at least two recipients and one amount. This also keeps the range taken below
  // valid and the recipient count above zero for the division.
  cmd->Args = ::framework::cli::MinimumNArgs(4);
  cmd->RunE = [&ac](Command& c, const std::vector<std::string>& args) -> errors::Error {
    auto ctx = TxContextFrom(c, args[0]);
    if (!ctx) return ctx.error();
    auto split = c.Flags().GetBool(FlagSplit);
    if (!split) return split.error();
    // Everything between the first and the last argument: from "A B C 10stake" it takes B and C.
    const std::vector<std::string> to(args.begin() + 1, args.end() - 1);
    auto msg = BuildMultiSend(ctx->FromAddress, to, args.back(), *split, ac);
    if (!msg) return msg.error();
    return Broadcast(*ctx, c, std::make_shared<bpb::MsgMultiSend>(std::move(*msg)));
  };
  // Registered under the same constant that the handler above looks up, so the two can't drift
  // apart.
  cmd->Flags().Bool(std::string(FlagSplit), "", false, "Send the equally split token amount to each address");
  ::framework::client::flags::AddTxFlagsToCmd(*cmd);
  return cmd;
}

}  // namespace framework::x::bank::client::cli
