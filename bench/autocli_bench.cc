// The generated query command against a hand-written one, and the start-up
// cost of the generated tree:
//   BM_GeneratedBalanceQuery   `query bank balance <address> stake -o json`
//                              of the application's generated tree (built
//                              once), run in process per iteration
//   BM_HandWrittenBalanceQuery a hand-written command with the same flags
//                              beside it in the same tree, calling Balance
//                              with the typed request and printing with
//                              PrintProto
//   BM_EnhanceRootCommand      the application's whole generated query and
//                              tx tree, as `Quorvaned query ...` builds it
// Both queries go through one in-process connection whose router answers
// from memory (request and answer through their binary form, as over the
// wire), and print into a string.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "cmd/Quorvaned/cmd/genesis.h"
#include "cmd/Quorvaned/cmd/root.h"
#include "engine/rpc/client/http/http.h"
#include "framework/client/cmd.h"
#include "framework/client/context.h"
#include "framework/client/flags/flags.h"
#include "framework/client/zarv_rpc.h"
#include "framework/errors/panic.h"
#include "halvoro/bank/v1beta1/query.pb.h"

namespace {

namespace bq = halvoro::bank::v1beta1;
namespace client = framework::client;
using framework::cli::Command;

constexpr char kAddr[] = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an";
constexpr char kNode[] = "tcp://127.0.0.1:26657";

// Answers the balance query from memory.
class MemoryConn final : public client::GRPCClientConn {
 public:
  framework::errors::Error Invoke(const framework::core::RequestContextRef&, std::string_view method,
                                  const google::protobuf::Message* request, google::protobuf::Message* reply,
                                  const client::CallOptions&) const override {
    if (method != "/halvoro.bank.v1beta1.Query/Balance") return framework::errors::New("unknown method");
    std::string in;
    request->SerializeToString(&in);
    bq::QueryBalanceRequest req;
    if (!req.ParseFromString(in)) return framework::errors::New("bad request");
    bq::QueryBalanceResponse res;
    res.mutable_balance()->set_denom(req.denom());
    res.mutable_balance()->set_amount("1000000");
    std::string out;
    res.SerializeToString(&out);
    if (!reply->ParseFromString(out)) return framework::errors::New("bad reply");
    return {};
  }
};

// The node's engine RPC client is made once, as client.toml's node makes it
// for the process, so that neither side pays for a new one (and its system
// certificate store) per run; the queries go to the in-process connection.
client::Context memoryContext(std::ostream* out) {
  static const auto* rpc = new std::shared_ptr<client::ZarvRPC>(client::NewZarvRPC(
      std::shared_ptr<engine::rpc::client::Client>(engine::rpc::client::http::HTTP::New(kNode, "/websocket").value())));
  client::Context ctx;
  ctx.GRPCClient = std::make_shared<MemoryConn>();
  ctx.NodeURI = kNode;
  ctx.Client = *rpc;
  ctx.Output = out;
  return ctx;
}

std::unique_ptr<Command> generatedTree() {
  auto root = std::make_unique<Command>();
  root->Use = "Quorvaned";
  root->SilenceErrors = root->SilenceUsage = true;
  root->AddCommand(cmd::quorvaned::cmd::queryCommand());
  root->AddCommand(cmd::quorvaned::cmd::txCommand());
  if (auto err = cmd::quorvaned::cmd::EnhanceRootCommand(*root, client::Context())) throw framework::errors::Panic(err);
  return root;
}

void run(benchmark::State& state, Command& root, const std::vector<std::string>& args, std::ostringstream& out) {
  for (auto _ : state) {
    out.str("");
    if (auto err = root.ExecuteArgs(args)) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(out.str().size());
  }
}

void BM_GeneratedBalanceQuery(benchmark::State& state) {
  static Command* root = generatedTree().release();
  std::ostringstream out;
  root->SetOut(&out);
  client::SetCmdClientContext(*root, memoryContext(&out));
  run(state, *root, {"query", "bank", "balance", kAddr, "stake", "-o", "json"}, out);
}
BENCHMARK(BM_GeneratedBalanceQuery);

// The hand-written command sits beside the generated one, under the same
// `query bank` group of the same tree, so that finding it costs the same.
void BM_HandWrittenBalanceQuery(benchmark::State& state) {
  static Command* root = generatedTree().release();
  auto balance = std::make_unique<Command>();
  balance->Use = "typed-balance [address] [denom]";
  balance->Args = framework::cli::ExactArgs(2);
  balance->SilenceUsage = true;
  balance->RunE = [](Command& cmd, const std::vector<std::string>& args) -> framework::errors::Error {
    auto ctx = client::GetClientQueryContext(cmd);
    if (!ctx) return ctx.error();
    bq::QueryBalanceRequest req;
    req.set_address(args[0]);
    req.set_denom(args[1]);
    bq::QueryBalanceResponse res;
    client::Metadata header;
    client::CallOptions opts;
    opts.Outgoing = &header;
    if (auto err = ctx->Invoke(ctx->CallContext(), "/halvoro.bank.v1beta1.Query/Balance", &req, &res, opts)) {
      return err;
    }
    return ctx->PrintProto(res);
  };
  client::flags::AddQueryFlagsToCmd(*balance);
  client::flags::AddKeyringFlags(balance->Flags());
  balance->Flags().Bool("no-indent", "", false, "Do not indent JSON output");
  Command* bank = nullptr;
  for (const auto& q : root->Commands()) {
    if (q->Name() != "query") continue;
    for (const auto& b : q->Commands()) {
      if (b->Name() == "bank") bank = b.get();
    }
  }
  if (bank == nullptr) {
    state.SkipWithError("no query bank group");
    return;
  }
  static bool added = false;
  if (!added) bank->AddCommand(std::move(balance));
  added = true;
  std::ostringstream out;
  root->SetOut(&out);
  client::SetCmdClientContext(*root, memoryContext(&out));
  run(state, *root, {"query", "bank", "typed-balance", kAddr, "stake", "-o", "json"}, out);
}
BENCHMARK(BM_HandWrittenBalanceQuery);

void BM_EnhanceRootCommand(benchmark::State& state) {
  delete generatedTree().release();  // the application, resolved once
  for (auto _ : state) benchmark::DoNotOptimize(generatedTree());
}
BENCHMARK(BM_EnhanceRootCommand)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
