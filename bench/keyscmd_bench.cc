// The keys group's list command run in process over a memory keyring beside
// what it is made of (List, the output records and their YAML), and a key
// recovered from a mnemonic through the add command.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sstream>
#include <string>

#include "framework/client/keys/keys.h"
#include "framework/crypto/keyring/keystore.h"

namespace kr = framework::crypto::keyring;
namespace ck = framework::client::keys;

namespace {

const std::string kAbandon =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// A memory keyring of n local keys; null (the run skipped) when an import fails.
std::shared_ptr<kr::Keyring> RingOf(benchmark::State& state, int64_t n) {
  std::shared_ptr<kr::Keyring> ring = kr::NewInMemory();
  for (int64_t i = 1; i <= n; ++i) {
    if (ring->ImportPrivKeyHex(fmt::format("key{:03}", i), fmt::format("{:064x}", i), "secp256k1")) {
      state.SkipWithError("import failed");
      return nullptr;
    }
  }
  return ring;
}

void BM_KeysListCmd(benchmark::State& state) {
  auto env = std::make_shared<ck::Env>();
  env->Keyring = RingOf(state, state.range(0));
  if (!env->Keyring) return;
  auto group = ck::Commands(env);
  std::ostringstream out;
  group->SetOut(&out);
  for (auto _ : state) {
    out.str("");
    if (group->ExecuteArgs({"list"})) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_KeysListCmd)->Arg(100);

void BM_KeysListDirect(benchmark::State& state) {
  auto ring = RingOf(state, state.range(0));
  if (!ring) return;
  std::ostringstream out;
  for (auto _ : state) {
    out.str("");
    auto records = ring->List();
    auto ks = ck::MkAccKeysOutput(*records);
    if (ck::printTextRecords(out, *ks)) state.SkipWithError("print failed");
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_KeysListDirect)->Arg(100);

void BM_KeysAddRecover(benchmark::State& state) {
  auto env = std::make_shared<ck::Env>();
  auto group = ck::Commands(env);
  std::ostringstream out, err;
  group->SetOut(&out);
  group->SetErr(&err);
  for (auto _ : state) {
    state.PauseTiming();
    env->Keyring = kr::NewInMemory();
    std::istringstream in(kAbandon + "\n");
    env->Input = &in;
    out.str("");
    state.ResumeTiming();
    if (group->ExecuteArgs({"add", "alice", "--recover"})) state.SkipWithError("add failed");
  }
}
BENCHMARK(BM_KeysAddRecover);

}  // namespace

BENCHMARK_MAIN();
