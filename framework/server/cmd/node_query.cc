/*
 * Builds cli commands that read their flags, ask a node through the client Context and print the
 * answer to the command's output stream. Arguments that can be judged locally are checked before a
 * request depends on them. The result becomes JSON by one of two routes: engine JSON for status
 * and block results, the Context's codec over a protobuf message for blocks. Both routes end in
 * printOutput, which chooses between JSON and YAML. The two commands that take a height share
 * parseHeight and latestHeight to settle it.
 */
#include "framework/server/cmd/node_query.h"

#include <charconv>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "engine/libs/json/json.h"
#include "engine/rpc/client/client.h"
#include "engine/rpc/core/types/responses.h"
#include "engine/types/block.h"
#include "framework/client/cmd.h"
#include "framework/client/context.h"
#include "framework/client/flags/flags.h"
#include "framework/client/rpc/block.h"
#include "framework/client/zarv_rpc.h"
#include "framework/codec/yaml.h"
#include "framework/core/base64.h"
#include "framework/core/bytes.h"
#include "framework/core/request_context.h"
#include "framework/version/version.h"
#include "halvoro/base/aci/v1beta1/aci.pb.h"
#include "olvenar/types/block.pb.h"

namespace framework::server::cmd {

namespace fe = framework::errors;
namespace flags = framework::client::flags;

namespace {

constexpr const char* kFlagType = "type";
constexpr const char* kTypeHeight = "height";
constexpr const char* kTypeHash = "hash";
// Goes to the same stream as the answer, so output for a query without a height starts with this
// line and the document follows it.
constexpr const char* kFallback = "Falling back to latest block height:\n";

// Looked up while a command is being built, since the name goes into its example text, not when
// the command runs.
std::string appName() { return version::NewInfo().AppName; }

// JSON with a line break, or YAML from it for "text".
fe::Error printOutput(cli::Command& cmd, const client::Context& ctx, const std::string& json) {
  // The exact value "text" selects YAML; an empty or unknown format prints JSON. The conversion
  // finishes before the first write, so a failed one leaves the output stream untouched.
  if (ctx.OutputFormat == "text") {
    auto yaml = codec::JSONToYAML(json);
    if (!yaml) return yaml.error();
    cmd.OutOrStdout() << *yaml;
    return {};
  }
  cmd.OutOrStdout() << json << "\n";
  return {};
}

// Marshals with the Context's codec, not the engine's JSON, so 64-bit numbers take the protobuf
// JSON form: a total count of 2 is written as "2" in quotes.
fe::Error printProto(cli::Command& cmd, const client::Context& ctx, const google::protobuf::Message& msg) {
  auto json = ctx.Codec.MarshalJSON(&msg);
  if (!json) return json.error();
  return printOutput(cmd, ctx, *json);
}

fe::Result<std::shared_ptr<client::ZarvRPC>> node(const client::Context& ctx) { return ctx.GetNode(); }

// Folds the (height, error) pair into one Result; the height is dropped when err is set.
fe::Result<int64_t> chainHeight(const client::Context& ctx) {
  auto [height, err] = client::rpc::GetChainHeight(ctx);
  if (err) return fe::Fail(err);
  return height;
}

// Announces first and asks second, so the line is printed even when the height request then fails.
// The lookup is a request of its own: a block query without a height makes two calls to the node.
fe::Result<int64_t> latestHeight(cli::Command& cmd, const client::Context& ctx) {
  cmd.OutOrStdout() << kFallback;
  auto h = chainHeight(ctx);
  if (!h) return fe::Fail(fe::WithCause("failed to get chain height: " + h.error().Message(), h.error()));
  return h;
}

// Accepts decimal digits with an optional leading minus and nothing else. "12a" fails because
// parsing stops at the "a" and p is not end; "+5" and " 5" fail at the first character. A number
// too large for int64_t sets ec and gets the same "invalid syntax" text. The sign is not judged
// here, so "-5" yields -5.
fe::Result<int64_t> parseHeight(std::string_view text) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v, 10);
  if (text.empty() || ec != std::errc() || p != end) {
    return fe::Fail(fe::Newf("strconv.ParseInt: parsing {:?}: invalid syntax", std::string(text)));
  }
  return v;
}

// Callers test res.Block for null before they come here, in the same condition that reports a
// missing block.
fe::Result<olvenar::types::Block> protoBlock(const engine::rpc::client::ResultBlock& res) {
  return engine::types::BlockToProto(res.Block.get());
}

// Engine JSON for one element; the result's own fields are written as
// plain JSON around them.
template <typename T>
fe::Error appendList(std::string& out, const std::vector<T>& items) {
  // The comma goes in front of each item but the first, so three items give [a,b,c] and an empty
  // vector gives []. On a marshalling error `out` is left with a half-written list, which
  // blockResultsJSON discards by returning the error instead of the string.
  out += "[";
  for (size_t i = 0; i < items.size(); ++i) {
    auto one = engine::libs::json::Marshal(items[i]);
    if (!one) return one.error();
    if (i > 0) out += ",";
    out += *one;
  }
  out += "]";
  return {};
}

// Writes the object by hand in a fixed field order. The doubled braces are fmt's escape for a
// single one, so height 5 opens as {"height":5,"txs_results": with a bare number, where the
// engine's JSON would put a 64-bit integer in quotes.
fe::Result<std::string> blockResultsJSON(const engine::rpc::client::ResultBlockResults& r) {
  std::string out = fmt::format("{{\"height\":{},\"txs_results\":", r.Height);
  if (fe::Error e = appendList(out, r.TxsResults)) return fe::Fail(e);
  out += ",\"finalize_block_events\":";
  if (fe::Error e = appendList(out, r.FinalizeBlockEvents)) return fe::Fail(e);
  out += ",\"validator_updates\":";
  if (fe::Error e = appendList(out, r.ValidatorUpdates)) return fe::Fail(e);
  out += ",\"consensus_param_updates\":";
  // The field is written even without an update, as null, so that the object has the same keys for
  // every height.
  if (r.ConsensusParamUpdates) {
    auto p = engine::libs::json::Marshal(*r.ConsensusParamUpdates);
    if (!p) return fe::Fail(p.error());
    out += *p;
  } else {
    out += "null";
  }
  out += ",\"app_hash\":\"";
  // Base64 contains no character that JSON must escape, so the bytes can go straight between the
  // quotes; an empty hash leaves "".
  core::AppendBase64(out, r.AppHash);
  out += "\"}";
  return out;
}

}  // namespace

std::unique_ptr<cli::Command> StatusCommand() {
  auto c = std::make_unique<cli::Command>();
  c->Use = "status";
  c->Short = "Query remote node for status";
  c->Flags().String(flags::kFlagNode, "n", "tcp://localhost:26657", "Node to connect to");
  c->Flags().String(flags::kFlagOutput, "o", "json", "Output format (text|json)");
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>&) -> fe::Error {
    client::Context ctx = client::GetClientContextFromCmd(cmd);
    auto rpc = node(ctx);
    if (!rpc) return rpc.error();
    engine::rpc::core::types::RegisterResultJSONTypes();
    auto status = (*rpc)->Status(core::Background());
    if (!status) return status.error();
    auto json = engine::libs::json::Marshal(*status);
    if (!json) return json.error();
    // The flag defaults to "json", so without -o this overrides whatever format the Context
    // carries. With another value the Context's own format stands and printOutput decides by that.
    if (cmd.Flags().GetString(flags::kFlagOutput).value_or("") == "json") ctx.OutputFormat = "json";
    return printOutput(cmd, ctx, *json);
  };
  return c;
}

std::unique_ptr<cli::Command> QueryBlocksCmd() {
  auto c = std::make_unique<cli::Command>();
  c->Use = "blocks";
  c->Short = "Query for paginated blocks that match a set of events";
  c->Long =
      "Search for blocks that match the exact given events where results are paginated.\n"
      "The events query is directly passed to Zarvik's RPC BlockSearch method and must\n"
      "conform to Zarvik's query syntax.\n"
      "Please refer to each module's documentation for the full set of events to query\n"
      "for. Each module documents its respective events under 'xx_events.md'.\n";
  c->Example = fmt::format(
      "$ {} query blocks --query \"message.sender='halvoro1...' AND block.height > 7\" --page 1 --limit 30 "
      "--order_by asc",
      appName());
  flags::AddQueryFlagsToCmd(*c);
  c->Flags().Int("page", "", 1, "Query a specific page of paginated results");
  c->Flags().Int("limit", "", 100, "Query number of transactions results per page returned");
  c->Flags().String("query", "", "", "The blocks events query per Zarvik's query semantics");
  c->Flags().String("order_by", "", "", "The ordering semantics (asc|dsc)");
  // Refused before any request: a search without a query has no meaning.
  c->Args = [](const cli::Command& cmd, const std::vector<std::string>& args) -> fe::Error {
    // The const_cast is needed because Args receives a const command; the flag is merely looked up
    // and read.
    const cli::Flag* q = const_cast<cli::Command&>(cmd).Flags().Lookup("query");
    // Tests whether the flag was given, not what it holds. Positional arguments are then let
    // through by ArbitraryArgs, and RunE ignores them.
    if (q == nullptr || !q->Changed) return fe::New("required flag(s) \"query\" not set");
    return cli::ArbitraryArgs()(cmd, args);
  };
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>&) -> fe::Error {
    client::Context ctx = client::GetClientContextFromCmd(cmd);
    const std::string query = cmd.Flags().GetString("query").value_or("");
    const int64_t page = cmd.Flags().GetInt("page").value_or(1);
    const int64_t limit = cmd.Flags().GetInt("limit").value_or(100);
    const std::string order = cmd.Flags().GetString("order_by").value_or("");
    // Checked while the values are still 64 bits wide: the casts to int below would otherwise cut
    // a larger number down to a different page or limit. The bounds 1 and INT32_MAX are themselves
    // accepted.
    if (page < 1 || page > INT32_MAX || limit < 1 || limit > INT32_MAX) {
      return fe::Newf("page and limit must be between 1 and {}", INT32_MAX);
    }
    // The query and the order are handed on as typed; an order that was not given arrives as an
    // empty string.
    auto res = client::rpc::QueryBlocks(ctx, static_cast<int>(page), static_cast<int>(limit), query, order);
    if (!res) return res.error();
    halvoro::base::aci::v1beta1::SearchBlocksResult out;
    out.set_total_count(res->TotalCount);
    out.set_count(res->Count);
    out.set_page_number(res->PageNumber);
    out.set_page_total(res->PageTotal);
    out.set_limit(res->Limit);
    // Copies each block into the message, which owns its elements; the blocks in `res` must
    // therefore be non-null.
    for (const auto& b : res->Blocks) *out.add_blocks() = *b;
    return printProto(cmd, ctx, out);
  };
  return c;
}

std::unique_ptr<cli::Command> QueryBlockCmd() {
  auto c = std::make_unique<cli::Command>();
  c->Use = "block --type=[height|hash] [height|hash]";
  c->Short = "Query for a committed block by height, hash, or event(s)";
  c->Long = "Query for a specific committed block using the Zarvik RPC `block` and `block_by_hash` method";
  const std::string app = appName();
  c->Example = fmt::format("$ {} query block --{}={} <height>\n$ {} query block --{}={} <hash>", app, kFlagType,
                           kTypeHeight, app, kFlagType, kTypeHash);
  c->Args = cli::MaximumNArgs(1);
  flags::AddQueryFlagsToCmd(*c);
  c->Flags().String(kFlagType, "", kTypeHash,
                    fmt::format("The type to be used when querying tx, can be one of \"{}\", \"{}\"", kTypeHeight,
                                kTypeHash));
  // Settles the type first, then the height or hash, and contacts the node last. The two branches
  // end alike: reject an empty block, convert it with protoBlock, print it with printProto.
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>& args) -> fe::Error {
    client::Context ctx = client::GetClientContextFromCmd(cmd);
    std::string typ = cmd.Flags().GetString(kFlagType).value_or("");
    // This looks at the argument count, not the text: `block --type=hash` becomes a height query
    // for the latest block, while `block --type=hash ""` stays a hash query and is refused below.
    if (args.empty()) typ = kTypeHeight;
    const std::string arg = args.empty() ? std::string() : args[0];
    if (typ == kTypeHeight) {
      // Kept for the "no block found" message, which repeats the argument as it was typed ("007"
      // stays "007") or, after the fallback, shows the height that was looked up.
      std::string named = arg;
      int64_t height = 0;
      // Also reached by an explicit empty argument with --type=height, which therefore means the
      // latest block too.
      if (arg.empty()) {
        auto h = latestHeight(cmd, ctx);
        if (!h) return h.error();
        height = *h;
        named = std::to_string(height);
      } else {
        auto h = parseHeight(arg);
        if (!h) return fe::WithCause("failed to parse block height: " + h.error().Message(), h.error());
        height = *h;
      }
      auto rpc = node(ctx);
      if (!rpc) return rpc.error();
      auto res = (*rpc)->Block(core::Background(), height);
      if (!res) return res.error();
      // An answer without an error may still hold no block. A header at height 0 counts as not
      // found, so `--type=height 0` is sent to the node and then fails here.
      if (res->Block == nullptr || res->Block->Header.Height == 0) return fe::Newf("no block found with height {}", named);
      auto pb = protoBlock(*res);
      if (!pb) return pb.error();
      return printProto(cmd, ctx, *pb);
    }
    if (typ == kTypeHash) {
      if (arg.empty()) return fe::New("argument should be a tx hash");
      core::OptBytes hash = core::HexDecode(arg);
      // Refuses text that is not hex before a node is asked. The length is not checked: "42"
      // decodes to one byte and goes out as a hash for the node to judge.
      if (!hash) return fe::Newf("encoding/hex: invalid byte in {:?}", arg);
      auto rpc = node(ctx);
      if (!rpc) return rpc.error();
      auto res = (*rpc)->BlockByHash(core::Background(), *hash);
      if (!res) return res.error();
      // Here the empty app hash, not the height, is the sign of a missing block.
      if (res->Block == nullptr || res->Block->Header.AppHash.Bytes().empty()) {
        return fe::Newf("no block found with hash {}", arg);
      }
      auto pb = protoBlock(*res);
      if (!pb) return pb.error();
      return printProto(cmd, ctx, *pb);
    }
    return fe::Newf("unknown --{} value {}", kFlagType, typ);
  };
  return c;
}

std::unique_ptr<cli::Command> QueryBlockResultsCmd() {
  auto c = std::make_unique<cli::Command>();
  c->Use = "block-results [height]";
  c->Short = "Query for a committed block's results by height";
  c->Long = "Query for a specific committed block's results using the Zarvik RPC `block_results` method";
  c->Args = cli::RangeArgs(0, 1);
  flags::AddQueryFlagsToCmd(*c);
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>& args) -> fe::Error {
    client::Context ctx = client::GetClientContextFromCmd(cmd);
    // Getting the client comes before reading the argument, so when both would fail, the error
    // about the node is the one returned.
    auto rpc = node(ctx);
    if (!rpc) return rpc.error();
    int64_t height = 0;
    if (!args.empty()) {
      // Returned without the "failed to parse block height" prefix that the block command adds.
      auto h = parseHeight(args[0]);
      if (!h) return h.error();
      height = *h;
    } else {
      auto h = latestHeight(cmd, ctx);
      if (!h) return h.error();
      height = *h;
    }
    engine::rpc::core::types::RegisterResultJSONTypes();
    auto res = (*rpc)->BlockResults(core::Background(), height);
    if (!res) return res.error();
    auto json = blockResultsJSON(*res);
    if (!json) return json.error();
    return printOutput(cmd, ctx, *json);
  };
  return c;
}

}  // namespace framework::server::cmd
