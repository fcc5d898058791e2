/*
 * Builds the command that prints one page of the validator set. On a run it takes the query
 * context from the command, turns the optional argument into an optional height, reads the page
 * flags, asks for the set through ValidatorsOutput and prints the message it gets. A failure in
 * one of the earlier steps returns before printing.
 */
#include "framework/client/rpc/validators.h"

#include <charconv>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "framework/client/cmd.h"
#include "framework/client/context.h"
#include "framework/client/flags/flags.h"
#include "framework/client/grpc/zrkservice/service.h"
#include "halvoro/base/olvenar/v1beta1/query.pb.h"

namespace framework::client::rpc {

std::unique_ptr<cli::Command> ValidatorCommand() {
  auto c = std::make_unique<cli::Command>();
  c->Use = "zarv-validator-set [height]";
  c->Aliases = {"zarvik-validator-set", "olvenar-validator-set"};
  c->Short = "Get the full Zarvik validator set at given height";
  c->Args = cli::MaximumNArgs(1);
  c->Flags().String(flags::kFlagNode, "", "tcp://localhost:26657", "<host>:<port> to Zarvik RPC interface for this chain");
  c->Flags().String(flags::kFlagOutput, "o", "text", "Output format (text|json)");
  c->Flags().Int("page", "", 1, "Query a specific page of paginated results");
  c->Flags().Int("limit", "", 100, "Query number of results returned per page");
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>& args) -> errors::Error {
    auto ctx = GetClientQueryContext(cmd);
    if (!ctx) return ctx.error();
    std::optional<int64_t> height;
    if (!args.empty()) {
      const std::string& text = args[0];
      int64_t v = 0;
      const char* end = text.data() + text.size();
      auto [p, ec] = std::from_chars(text.data(), end, v, 10);
      // Syntax is judged first, by whether the digits reach the end of the text. On overflow
      // from_chars still moves past all the digits, so 99999999999999999999 goes on to the range
      // error below, while the same digits followed by x are a syntax error.
      if (text.empty() || p != end || ec == std::errc::invalid_argument) {
        return errors::Newf("strconv.ParseInt: parsing {:?}: invalid syntax", text);
      }
      if (ec == std::errc::result_out_of_range) {
        return errors::Newf("strconv.ParseInt: parsing {:?}: value out of range", text);
      }
      // For 0 or a negative number the height stays unset, just as without an argument; 7 is
      // passed on as 7.
      if (v >= 1) height = v;
    }
    const int64_t page = cmd.Flags().GetInt("page").value_or(1);
    const int64_t limit = cmd.Flags().GetInt("limit").value_or(100);
    auto out = grpc::zrkservice::ValidatorsOutput(ctx->GetCmdContextWithFallback(), *ctx, height, static_cast<int>(page),
                                                  static_cast<int>(limit));
    if (!out) return out.error();
    return ctx->PrintProto(*out);
  };
  return c;
}

}  // namespace framework::client::rpc
