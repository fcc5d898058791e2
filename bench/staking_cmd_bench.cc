// The staking commands' client side: the delegate command run in process
// with --generate-only beside the same transaction built and encoded
// directly; the create-validator file reader; the query commands built from
// the command table.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/autocli/query.h"
#include "framework/autocli/testutil_test.h"
#include "framework/client/zarv_rpc_test_util.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/x/staking/autocli.h"
#include "framework/x/staking/client/cli/testutil_test.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/staking/v1beta1/query.pb.h"

namespace {

namespace scli = framework::x::staking::client::cli;
namespace tu = scli::testutil;

// The command tree on a prepared client context, printing into `out`: as
// after client.toml, the node's client and the keyring are already there
// (generate-only reaches neither).
struct DelegateLine {
  tu::Codecs c;
  framework::cli::Command root;
  std::ostringstream out;
  DelegateLine() {
    framework::client::tx::InstallFactoryHandler();
    framework::client::Context ctx;
    ctx.ChainID = "bench-chain";
    ctx.NodeURI = "tcp://localhost:26657";
    ctx.Client = std::make_shared<framework::client::testutil::UnimplementedZarvRPC>();
    ctx.Keyring = framework::crypto::keyring::NewInMemory();
    tu::SetUpRoot(root, c, out, out, std::move(ctx));
  }
  framework::errors::Error Run() {
    out.str("");
    return root.ExecuteArgs(
        {"staking", "delegate", tu::kVal1, "1000stake", "--generate-only", "--from", tu::kAcc1});
  }
};

// The same transaction as the command prints: one MsgDelegate, the default
// gas limit, nothing else set.
framework::errors::Result<std::string> DirectJSON(const tu::Codecs& c) {
  auto msg = framework::x::staking::types::NewMsgDelegate(
      tu::kAcc1, tu::kVal1, framework::types::NewCoin("stake", framework::math::NewInt(1000)));
  auto b = c.cfg->NewTxBuilder();
  if (auto err = b->SetMsgs({msg})) return framework::errors::Fail(err);
  b->SetGasLimit(200000);
  auto json = c.cfg->GetTxJSONEncoder()(*b);
  if (!json) return framework::errors::Fail(json.error());
  std::string s(json->begin(), json->end());
  s.push_back('\n');
  return s;
}

void BM_TxDelegateCmd(benchmark::State& state) {
  DelegateLine l;
  if (auto err = l.Run()) return state.SkipWithError(err.Message().c_str());
  auto direct = DirectJSON(l.c);
  if (!direct || *direct != l.out.str()) return state.SkipWithError("the command printed another transaction");
  for (auto _ : state) {
    auto err = l.Run();
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(l.out.str().size());
  }
}
BENCHMARK(BM_TxDelegateCmd);

void BM_DelegateTxJSONDirect(benchmark::State& state) {
  tu::Codecs c;
  for (auto _ : state) {
    auto json = DirectJSON(c);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_DelegateTxJSONDirect);

void BM_ParseValidatorJSON(benchmark::State& state) {
  tu::Codecs c;
  const std::string file = R"({"pubkey":)" + tu::kKey7JSON +
                           R"(,"amount":"1000000stake","moniker":"myvalidator","identity":"id","website":"web",
      "security":"sec","details":"det","commission-rate":"0.1","commission-max-rate":"0.2",
      "commission-max-change-rate":"0.01","min-self-delegation":"1"})";
  if (auto v = scli::parseValidatorJSON(c.cdc, file); !v) return state.SkipWithError(v.error().Message().c_str());
  for (auto _ : state) {
    auto v = scli::parseValidatorJSON(c.cdc, file);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ParseValidatorJSON);

void BM_StakingQueryCmdBuild(benchmark::State& state) {
  // Links the query service's descriptor into the program.
  benchmark::DoNotOptimize(halvoro::staking::v1beta1::QueryValidatorsRequest::descriptor());
  const auto builder = framework::autocli::testutil::NewBuilder();
  const auto opts = framework::x::staking::AutoCLIOptions();
  for (auto _ : state) {
    framework::cli::Command group;
    group.Use = "staking";
    auto err = framework::autocli::AddQueryServiceCommands(builder, group, opts->query());
    if (err) return state.SkipWithError(err.Message().c_str());
    if (group.Commands().size() != 14) return state.SkipWithError("not the fourteen query commands");
    benchmark::DoNotOptimize(group.Commands().data());
  }
}
BENCHMARK(BM_StakingQueryCmdBuild);

}  // namespace

BENCHMARK_MAIN();
