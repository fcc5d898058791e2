/*
 * Builds the vesting transaction commands and the parsers behind their arguments. The three create
 * commands share one run path: RunWith fetches the client Context, decodes the recipient from the
 * first argument, calls the command's own builder for the message and hands the result to the
 * generate-or-broadcast step. An error at one of these steps ends the run before the hand-over.
 * The periodic command also reads a JSON file, whose shape is checked by ParseVestingData and
 * whose coins and lengths are checked in the command's builder.
 */
#include "framework/x/auth/vesting/client/cli/tx.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "framework/client/tx/tx.h"
#include "framework/core/json_value.h"
#include "framework/types/dec_coin.h"
#include "framework/x/auth/vesting/types/msgs.h"
#include "halvoro/vesting/v1beta1/tx.pb.h"

namespace framework::x::auth::vesting::cli {

// The header declares both texts extern. Without that declaration in scope a const array here
// would have internal linkage, and other sources using the texts would not link.
const char kCreateVestingAccountShort[] = "Create a new vesting account funded with an allocation of tokens.";
const char kCreateVestingAccountLong[] =
    "Create a new vesting account funded with an allocation of tokens. The\n"
    "account can either be a delayed or continuous vesting account, which is determined\n"
    "by the '--delayed' flag. All vesting accounts created will have their start time\n"
    "set by the committed block's time. The end_time must be provided as a UNIX epoch\n"
    "timestamp.";

namespace {

namespace sdk = ::framework::types;
namespace vestingpb = ::halvoro::vesting::v1beta1;
using framework::cli::Command;
using AddressCodecPtr = std::shared_ptr<const x::tx::signing::AddressCodec>;

// strconv.ParseInt's texts: the value read as base 10, 64 bits.
errors::Result<int64_t> ParseInt64(std::string_view text) {
  int64_t v = 0;
  const char* first = text.data();
  // from_chars accepts a leading minus but no plus, so one plus is stepped over by hand: "+5"
  // reads as 5.
  if (!text.empty() && text[0] == '+') ++first;
  auto [end, ec] = std::from_chars(first, text.data() + text.size(), v);
  // On overflow from_chars still moves end past all the digits. Only a text made up wholly of the
  // number counts as out of range; an overlong number followed by other characters falls through
  // to the syntax error.
  if (ec == std::errc::result_out_of_range && end == text.data() + text.size()) {
    return errors::Fail(errors::Newf("strconv.ParseInt: parsing \"{}\": value out of range", text));
  }
  // The last condition turns away "+-5", which would otherwise read as -5 once the plus is
  // skipped. The end comparison turns away trailing characters, as in "5s".
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || (first != text.data() && *first == '-')) {
    return errors::Fail(errors::Newf("strconv.ParseInt: parsing \"{}\": invalid syntax", text));
  }
  return v;
}

// An absent member and a JSON null both read as 0, so the caller can't tell them from a written
// zero. A quoted number is refused because its kind is a string.
errors::Result<int64_t> JSONInt(const core::JSONValue* v, std::string_view name) {
  if (v == nullptr || v->kind == core::JSONValue::Kind::kNull) return int64_t{0};
  if (v->kind != core::JSONValue::Kind::kNumber) {
    return errors::Fail(errors::Newf("periods file: {} must be an integer", name));
  }
  // The number's source text is parsed rather than a floating value, so large integers keep every
  // digit, and forms such as 1.5 or 1e3 are refused.
  auto n = ParseInt64(v->text);
  if (!n) return errors::Fail(errors::Newf("periods file: {} must be an integer: {}", name, v->text));
  return *n;
}

// The client Context, the recipient's bytes and the message hand-over that
// every command shares.
template <class Build>
framework::cli::RunFunc RunWith(AddressCodecPtr ac, Build build) {
  // The codec pointer and the builder are captured by value, because the returned function runs
  // after the call that made the command has ended.
  return [ac, build](Command& cmd, const std::vector<std::string>& args) -> errors::Error {
    auto ctx = client::GetClientTxContext(cmd);
    if (!ctx) return ctx.error();
    // Indexing without a size check relies on the ExactArgs rule that each create command sets,
    // which demands at least two arguments.
    auto to = ac->StringToBytes(args[0]);
    if (!to) return to.error();
    // The builder receives the whole argument list, so its own arguments start at args[1].
    auto msg = build(cmd, *ctx, sdk::AccAddress(*to), args);
    if (!msg) return msg.error();
    return client::tx::GenerateOrBroadcastTxCLI(*ctx, cmd.Flags(), {*msg});
  };
}

errors::Result<sdk::Coins> ParseAmount(const std::string& text) {
  // An empty amount gets its own error here instead of being left to the coin parser.
  if (text.empty()) return errors::Fail(errors::New("amount is empty"));
  return sdk::ParseCoinsNormalized(text);
}

}  // namespace

// Checks the shape of the document and stops at the first mismatch. Whether a length is positive
// or a coin text is well formed is not decided here; the periodic command does that. Members with
// other names are not looked at.
errors::Result<VestingData> ParseVestingData(std::string_view json) {
  auto doc = core::ParseJSON(json);
  if (!doc) return errors::Fail(doc.error());
  if (!doc->IsObject()) return errors::Fail(errors::New("periods file: expected a JSON object"));
  VestingData out;
  auto start = JSONInt(doc->Find("start_time"), "start_time");
  if (!start) return errors::Fail(start.error());
  out.StartTime = *start;
  const core::JSONValue* periods = doc->Find("periods");
  // A missing or null list leaves Periods empty and is not an error at this stage.
  if (periods != nullptr && periods->kind != core::JSONValue::Kind::kNull) {
    if (!periods->IsArray()) return errors::Fail(errors::New("periods file: periods must be an array"));
    for (const core::JSONValue& p : periods->items) {
      if (!p.IsObject()) return errors::Fail(errors::New("periods file: each period must be an object"));
      InputPeriod in;
      // Missing or null coins leave the text empty; a value of another kind, such as a bare
      // number, is an error.
      if (const core::JSONValue* c = p.Find("coins"); c != nullptr && c->kind != core::JSONValue::Kind::kNull) {
        if (c->kind != core::JSONValue::Kind::kString) {
          return errors::Fail(errors::New("periods file: coins must be a text"));
        }
        in.Coins = c->text;
      }
      // A missing length becomes 0, which passes here and is refused later by the periodic
      // command's check for lengths of 0 or less.
      auto length = JSONInt(p.Find("length_seconds"), "length_seconds");
      if (!length) return errors::Fail(length.error());
      in.Length = *length;
      out.Periods.push_back(std::move(in));
    }
  }
  return out;
}

// The arguments are read in the order recipient, amount, end time, so a call with both a bad
// amount and a bad end time reports the amount. The end time is only parsed as an integer; it is
// not compared with the clock.
std::unique_ptr<Command> NewMsgCreateVestingAccountCmd(AddressCodecPtr ac) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "create-vesting-account [to_address] [amount] [end_time]";
  cmd->Short = kCreateVestingAccountShort;
  cmd->Long = kCreateVestingAccountLong;
  cmd->Args = framework::cli::ExactArgs(3);
  cmd->RunE = RunWith(ac, [](Command& c, const client::Context& ctx, const sdk::AccAddress& to,
                             const std::vector<std::string>& args) -> errors::Result<client::tx::MsgPtr> {
    auto amount = ParseAmount(args[1]);
    if (!amount) return errors::Fail(amount.error());
    auto end = ParseInt64(args[2]);
    if (!end) return errors::Fail(end.error());
    // A failed flag lookup counts as false, which gives a continuous account rather than an error.
    auto delayed = c.Flags().GetBool(kFlagDelayed);
    return std::make_shared<vestingpb::MsgCreateVestingAccount>(
        types::NewMsgCreateVestingAccount(ctx.FromAddress, to, *amount, *end, delayed && *delayed));
  });
  // The flag is registered under the same constant the builder looks up; the two have to stay the
  // same.
  cmd->Flags().Bool(kFlagDelayed, "", false, "Create a delayed vesting account if true");
  client::flags::AddTxFlagsToCmd(*cmd);
  return cmd;
}

std::unique_ptr<Command> NewMsgCreatePermanentLockedAccountCmd(AddressCodecPtr ac) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "create-permanent-locked-account [to_address] [amount]";
  cmd->Short = "Create a new permanently locked account funded with an allocation of tokens.";
  cmd->Long =
      "Create a new account funded with an allocation of permanently locked tokens. These\n"
      "tokens may be used for staking but are non-transferable. Staking rewards will accrue as liquid and "
      "transferable\ntokens.";
  cmd->Args = framework::cli::ExactArgs(2);
  cmd->RunE = RunWith(ac, [](Command&, const client::Context& ctx, const sdk::AccAddress& to,
                             const std::vector<std::string>& args) -> errors::Result<client::tx::MsgPtr> {
    auto amount = ParseAmount(args[1]);
    if (!amount) return errors::Fail(amount.error());
    return std::make_shared<vestingpb::MsgCreatePermanentLockedAccount>(
        types::NewMsgCreatePermanentLockedAccount(ctx.FromAddress, to, *amount));
  });
  client::flags::AddTxFlagsToCmd(*cmd);
  return cmd;
}

std::unique_ptr<Command> NewMsgCreatePeriodicVestingAccountCmd(AddressCodecPtr ac) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "create-periodic-vesting-account [to_address] [periods_json_file]";
  cmd->Short = kCreateVestingAccountShort;
  cmd->Long =
      "A sequence of coins and period length in seconds. Periods are sequential, in that the duration of a period "
      "only starts at the end of the previous period. The duration of the first period starts upon account "
      "creation. For instance, the following periods.json file shows 20 \"test\" coins vesting 30 days apart from "
      "each other.\n"
      "\tWhere periods.json contains:\n"
      "\n"
      "\tAn array of coin strings and unix epoch times for coins to vest\n"
      "{ \"start_time\": 1625204910,\n"
      "\"periods\":[\n"
      " {\n"
      "  \"coins\": \"10test\",\n"
      "  \"length_seconds\":2592000 //30 days\n"
      " },\n"
      " {\n"
      "\t\"coins\": \"10test\",\n"
      "\t\"length_seconds\":2592000 //30 days\n"
      " }\n"
      "]\n"
      "\t}\n";
  cmd->Args = framework::cli::ExactArgs(2);
  cmd->RunE = RunWith(ac, [](Command&, const client::Context& ctx, const sdk::AccAddress& to,
                             const std::vector<std::string>& args) -> errors::Result<client::tx::MsgPtr> {
    // Binary mode hands the file's bytes to the parser without newline translation.
    std::ifstream in(args[1], std::ios::binary);
    if (!in) return errors::Fail(errors::Newf("open {}: no such file or directory", args[1]));
    std::ostringstream body;
    body << in.rdbuf();
    if (in.bad()) return errors::Fail(errors::Newf("read {}: input/output error", args[1]));
    auto data = ParseVestingData(body.str());
    if (!data) return errors::Fail(data.error());
    types::Periods periods;
    // The index goes into the error text and counts from 0, so a bad second entry is reported as
    // period 1.
    for (size_t i = 0; i < data->Periods.size(); ++i) {
      const InputPeriod& p = data->Periods[i];
      // Coins are parsed before the length is tested, so an entry with both wrong reports the
      // coins. The tests fix this order.
      auto amount = sdk::ParseCoinsNormalized(p.Coins);
      if (!amount) return errors::Fail(amount.error());
      if (p.Length <= 0) {
        return errors::Fail(errors::Newf("invalid period length of {} in period {}, length must be greater than 0",
                                         p.Length, i));
      }
      periods.push_back(types::Period{p.Length, std::move(*amount)});
    }
    return std::make_shared<vestingpb::MsgCreatePeriodicVestingAccount>(
        types::NewMsgCreatePeriodicVestingAccount(ctx.FromAddress, to, data->StartTime, periods));
  });
  client::flags::AddTxFlagsToCmd(*cmd);
  return cmd;
}

// Groups the three commands under "vesting"; all of them share the one address codec. The order of
// the AddCommand calls is the order the tests expect when they list the subcommands.
std::unique_ptr<Command> GetTxCmd(AddressCodecPtr ac) {
  auto group = std::make_unique<Command>();
  group->Use = "vesting";
  group->Short = "Vesting transaction subcommands";
  group->DisableFlagParsing = true;
  // A mistyped subcommand within two edits of a real one gets a suggestion:
  // "create-vesting-acount" lacks one letter and leads to "create-vesting-account".
  group->SuggestionsMinimumDistance = 2;
  group->RunE = client::ValidateCmd;
  group->AddCommand(NewMsgCreateVestingAccountCmd(ac));
  group->AddCommand(NewMsgCreatePermanentLockedAccountCmd(ac));
  group->AddCommand(NewMsgCreatePeriodicVestingAccountCmd(ac));
  return group;
}

}  // namespace framework::x::auth::vesting::cli
