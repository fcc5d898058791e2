// Transactions: decoding beside the plain protobuf parse of the same bytes,
// and the sign bytes of the direct and legacy JSON modes beside one
// secp256k1 signature. Prints the ratios at the end (targets: decode at most
// 3x the parse for each size; each sign-bytes call at most 0.2 of a sign).
#include <benchmark/benchmark.h>

#include <map>

#include "framework/crypto/keys/keys.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/tx/config.h"

namespace {

namespace atx = framework::x::auth::tx;
namespace sig = framework::x::tx::signing;
namespace tsig = framework::types::tx::signing;
using namespace framework::types::tx::testing;  // NOLINT

// Members are initialised in declaration order, and cfg is built from cdc, so cdc must stay
// declared first. The fixed private key keeps the input of the signing benchmark the same in every
// run.
struct Env {
  framework::codec::ProtoCodec cdc{NewRegistry()};
  std::shared_ptr<atx::TxConfig> cfg = atx::NewTxConfigWithOptions(cdc, {}).value();
  framework::crypto::keys::PrivKeyPtr priv =
      framework::crypto::keys::NewPrivKey(framework::crypto::keys::kSecp256k1, std::string(32, '\x07'));
};

// The environment is built on the first call and never destroyed, so it plays no part in
// destruction order at exit.
const Env& E() {
  static const Env* env = new Env();
  return *env;
}

// A signed transaction of n send-shaped messages.
const std::string& RawTx(int n) {
  // The library may call a benchmark function several times while it settles the iteration count,
  // and the cache avoids rebuilding the transaction each time. It also gives BM_TxDecode and
  // BM_ProtobufParse identical bytes. Returned references stay valid when other sizes are added,
  // because std::map does not move its elements.
  static std::map<int, std::string> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  auto b = E().cfg->NewTxBuilder();
  std::vector<atx::MsgPtr> msgs;
  for (int i = 0; i < n; ++i) msgs.push_back(Send(kAddr1, kAddr2));
  (void)b->SetMsgs(msgs);
  b->SetFeeAmount(framework::types::Coins{framework::types::NewInt64Coin("stake", 150)});
  b->SetGasLimit(200000);
  // Only the public key comes from the private key. The signature is 64 fixed bytes, which is
  // enough here because these benchmarks check no signature.
  auto pub = E().priv->PubKey();
  (void)b->SetSignatures({{pub, std::make_shared<tsig::SingleSignatureData>(
                                    halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT, std::string(64, '\x01')), 3}});
  return cache[n] = atx::DefaultTxEncoder(*b).value();
}

void BM_TxDecode(benchmark::State& state) {
  const std::string& raw = RawTx(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto tx = E().cfg->GetTxDecoder()(raw);
    if (!tx) state.SkipWithError(tx.error().Message().c_str());
    benchmark::DoNotOptimize(tx);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_TxDecode)->Arg(1)->Arg(50);

void BM_ProtobufParse(benchmark::State& state) {
  const std::string& raw = RawTx(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    halvoro::tx::v1beta1::TxRaw r;
    halvoro::tx::v1beta1::TxBody body;
    halvoro::tx::v1beta1::AuthInfo auth;
    // The body and auth info are byte fields inside the raw transaction, so the outer parse must
    // come first; the short-circuit keeps that order.
    if (!r.ParseFromString(raw) || !body.ParseFromString(r.body_bytes()) || !auth.ParseFromString(r.auth_info_bytes())) {
      state.SkipWithError("parse");
    }
    for (const auto& a : body.messages()) {
      // Each message sits in the body as undecoded bytes, so it needs a parse of its own. Stopping
      // at the body would make the baseline too cheap, most visibly with 50 messages.
      testpb::MsgSend m;
      if (!m.ParseFromString(a.value())) state.SkipWithError("parse");
      benchmark::DoNotOptimize(m);
    }
    benchmark::DoNotOptimize(auth);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_ProtobufParse)->Arg(1)->Arg(50);

// Decoding and collecting the signing data happen once before the loop, so only GetSignBytes is
// measured, on a transaction with one message.
void SignBytes(benchmark::State& state, sig::SignMode mode) {
  auto tx = E().cfg->GetTxDecoder()(RawTx(1)).value();
  const sig::SignerData signer{kAddr1, "test-1", 7, 3, std::nullopt};
  const auto data = tx->GetSigningTxData();
  for (auto _ : state) {
    auto bz = E().cfg->SignModeHandler().GetSignBytes(*framework::core::Background(), mode, signer, data);
    if (!bz) state.SkipWithError(bz.error().Message().c_str());
    benchmark::DoNotOptimize(bz);
  }
}
void BM_SignBytesDirect(benchmark::State& state) { SignBytes(state, sig::SignMode::kDirect); }
void BM_LodexJSONSignBytes(benchmark::State& state) { SignBytes(state, sig::SignMode::kLegacyLodexJSON); }
BENCHMARK(BM_SignBytesDirect);
BENCHMARK(BM_LodexJSONSignBytes);

void BM_Secp256k1Sign(benchmark::State& state) {
  const std::string digest(32, '\x42');
  for (auto _ : state) {
    auto s = E().priv->Sign(digest);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Secp256k1Sign);

// Keeps each run's time per iteration for the ratio lines.
class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Aggregates such as the mean and failed runs are left out. With repetitions a later run
      // replaces an earlier one of the same name, so the last one counts. The times are in each
      // benchmark's own unit; those compared here all use the default, so the units cancel.
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    // Without this call the usual results table would not be printed.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const std::string& a, const std::string& b, double target) {
    auto x = reporter.times.find(a);
    auto y = reporter.times.find(b);
    // A benchmark that was filtered out or failed has no entry, and its ratio line is then
    // silently omitted. The zero check guards the division.
    if (x == reporter.times.end() || y == reporter.times.end() || y->second == 0) return;
    // A decode of 6000 ns beside a parse of 2500 ns prints 2.400. The target is only shown and
    // does not affect the exit code.
    std::printf("%-28s / %-22s = %6.3f (target <= %.1f)\n", a.c_str(), b.c_str(), x->second / y->second, target);
  };
  // These names must match the reported ones, including the argument after the slash. Renaming a
  // benchmark, or adding an option such as UseRealTime that extends its name, makes the line
  // disappear.
  ratio("BM_TxDecode/1", "BM_ProtobufParse/1", 3);
  ratio("BM_TxDecode/50", "BM_ProtobufParse/50", 3);
  ratio("BM_SignBytesDirect", "BM_Secp256k1Sign", 0.2);
  ratio("BM_LodexJSONSignBytes", "BM_Secp256k1Sign", 0.2);
  benchmark::Shutdown();
  return 0;
}
