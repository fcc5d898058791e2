// The transaction commands run in process: `tx sign` on a file holding one
// unsigned send (offline, a "memory" keyring, output into a string) beside
// SignTx alone on the already decoded builder with a ready offline factory
// (target: the command at most 2.5x); `sign-batch` over 100 sends and
// `multi-sign` over 3 member signatures, reported.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/x/auth/client/tx.h"
#include "framework/cli/command.h"
#include "framework/client/cmd.h"
#include "framework/client/zarv_rpc_test_util.h"
#include "framework/crypto/keyring/keyring.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/client/cli/cli.h"

namespace {

namespace atx = framework::x::auth::tx;
namespace ac = framework::x::auth::client;
namespace tt = framework::types::tx::testing;
namespace kr = framework::crypto::keyring;
using framework::cli::Command;

// Every key in Env derives from this one phrase, so keys, addresses and file contents repeat from
// run to run; only the last path index tells the accounts apart.
constexpr char kMnemonic[] =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// Reaches the commands through ctx.ChainID and the direct benchmark through WithChainID. The chain
// ID is part of what gets signed, so both sides must use this constant to do the same work.
constexpr char kChain[] = "bench-chain";

// Shared setup for all four benchmarks. Member order matters here: initializers run in declaration
// order, and cdc is built from reg, then cfg from cdc.
struct Env {
  std::filesystem::path dir;
  std::shared_ptr<framework::codec::types::InterfaceRegistry> reg = tt::NewRegistry();
  framework::codec::ProtoCodec cdc{reg};
  std::shared_ptr<atx::TxConfig> cfg = atx::NewTxConfigWithOptions(cdc, {}).value();
  std::shared_ptr<kr::Keyring> keyring = kr::NewInMemory();
  framework::client::Context ctx;
  std::string alice, multi;
  std::string single_file, batch_file, multi_file;
  std::vector<std::string> sig_files;

  // The stream is a temporary that closes at the end of its statement, so the text is flushed
  // before the path is handed to a command that reads it.
  std::string Write(const std::string& name, const std::string& text) {
    const auto p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // Builds a one-send transaction and returns it as JSON with no signature set. The amount is
  // decimal text, so the batch can vary it per line.
  std::string Unsigned(const std::string& from, const std::string& amount = "10") {
    auto b = cfg->NewTxBuilder();
    (void)b->SetMsgs({tt::Send(from.c_str(), tt::kAddr2, amount.c_str())});
    b->SetGasLimit(200000);
    auto j = cfg->GetTxJSONEncoder()(*b).value();
    return std::string(j.begin(), j.end());
  }

  Env() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qv_txcmd_bench_XXXXXX";
    dir = ::mkdtemp(tmpl);
    std::vector<framework::crypto::keys::PubKeyPtr> members;
    for (int i = 0; i < 3; ++i) {
      // Gives k0, k1 and k2 the path endings 0, 1 and 2: one phrase, three different keys.
      auto r = keyring->NewAccount("k" + std::to_string(i), kMnemonic, "", "m/44'/118'/0'/0/" + std::to_string(i),
                                   *kr::Secp256k1Algo())
                   .value();
      members.push_back(std::dynamic_pointer_cast<const framework::crypto::keys::PubKey>(r.PubKey));
    }
    alice = keyring->Key("k0").value().GetAddress().value().String();
    // Stored under the name "multi", which the --multisig flag below and the multi-sign arguments
    // refer to. It must be saved before the member signatures are made.
    auto m = keyring->SaveMultisig("multi", framework::crypto::multisig::NewLegacyLodexPubKey(2, members)).value();
    multi = m.GetAddress().value().String();
    // Run copies ctx, so these fields have to be filled before the constructor calls Run further
    // down.
    ctx.TxConfig = cfg;
    ctx.Codec = cdc;
    ctx.InterfaceRegistry = reg;
    ctx.Keyring = keyring;
    ctx.ChainID = kChain;
    ctx.NodeURI = "tcp://127.0.0.1:1";
    // The node client the root's context makes once per process from
    // client.toml; offline, nothing calls it.
    ctx.Client = std::make_shared<framework::client::testutil::UnimplementedZarvRPC>();
    single_file = Write("single.json", Unsigned(alice));
    std::string batch;
    // One JSON transaction per line, with amounts 1 to 100, so no two lines of the batch carry the
    // same message.
    for (int i = 1; i <= 100; ++i) batch += Unsigned(alice, std::to_string(i)) + "\n";
    batch_file = Write("batch.json", batch);
    multi_file = Write("multi.json", Unsigned(multi));
    // Member signatures come from the sign command itself, each over multi_file. Account number 9
    // and sequence 4 are covered by the signatures, so BM_MultiSignCmd has to pass the same two
    // values.
    for (int i = 0; i < 3; ++i) {
      std::ostringstream sig;
      if (auto err = Run(ac::cli::GetSignCommand(), {"sign", multi_file, "--from", "k" + std::to_string(i),
                                                      "--multisig", "multi", "--offline", "--account-number", "9",
                                                      "--sequence", "4"},
                         sig)) {
        // No benchmark state exists yet to carry the error, and BM_MultiSignCmd would index
        // signature files that were never written, so setup stops the process.
        std::fprintf(stderr, "member signature: %s\n", err.Message().c_str());
        std::abort();
      }
      sig_files.push_back(Write("k" + std::to_string(i) + ".sig", sig.str()));
    }
  }
  ~Env() {
    std::error_code ec;
    // With an error_code, a failed removal is reported in ec instead of being thrown out of the
    // destructor.
    std::filesystem::remove_all(dir, ec);
  }

  // Runs one command under a fresh root. The command is consumed by the call, so callers make a
  // new one each time, and flag values parsed in one run cannot carry over to the next. The stream
  // is held by pointer and must outlive the call.
  framework::errors::Error Run(std::unique_ptr<Command> cmd, const std::vector<std::string>& args,
                               std::ostringstream& out) const {
    Command root;
    root.Use = "tx";
    // Failures reach the caller through the returned error, so the root need not print them or the
    // usage text into out.
    root.SilenceErrors = true;
    root.SilenceUsage = true;
    root.AddCommand(std::move(cmd));
    root.SetOut(&out);
    root.SetErr(&out);
    // A copy, because Output differs per call and Run is const; the shared ctx keeps its own
    // value.
    framework::client::Context c = ctx;
    c.Output = &out;
    framework::client::SetCmdClientContext(root, std::move(c));
    return root.ExecuteArgs(args);
  }
};

// Built by the first caller. Each benchmark calls this ahead of its loop, which keeps key
// derivation and file writing out of the timings.
Env& E() {
  static Env* env = new Env();
  return *env;
}

// SkipWithError does not leave the calling function; the rest of the current iteration still runs
// and the loop then ends.
void Check(const framework::errors::Error& err, benchmark::State& state) {
  if (err) state.SkipWithError(err.Message().c_str());
}

void BM_TxSignCmd(benchmark::State& state) {
  Env& e = E();
  const std::vector<std::string> args = {"sign", e.single_file, "--from", "k0", "--offline",
                                         "--account-number", "3", "--sequence", "7"};
  // Each pass pays for building the command, parsing flags, reading and decoding the file, signing
  // and writing the result.
  for (auto _ : state) {
    std::ostringstream out;
    Check(e.Run(ac::cli::GetSignCommand(), args, out), state);
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_TxSignCmd);

void BM_SignTxDirect(benchmark::State& state) {
  Env& e = E();
  std::ifstream in(e.single_file);
  std::stringstream text;
  text << in.rdbuf();
  // Kept in a named string because the BytesView given to the decoder points into it.
  const std::string json = text.str();
  auto tx = e.cfg->GetTxJSONDecoder()(framework::core::BytesView(json.data(), json.size())).value();
  // Account number 3, sequence 7 and the chain ID equal what BM_TxSignCmd uses, so the two differ
  // in command overhead and not in what is signed.
  const ac::Factory f = ac::Factory{}
                            .WithKeybase(e.keyring)
                            .WithTxConfig(e.cfg)
                            .WithChainID(kChain)
                            .WithAccountNumber(3)
                            .WithSequence(7)
                            .WithOffline(true);
  for (auto _ : state) {
    // The same decoded builder is signed again on every pass, so no file read or decoding is
    // timed.
    Check(ac::SignTx(f, e.ctx, "k0", *tx, true, true), state);
  }
}
BENCHMARK(BM_SignTxDirect);

void BM_SignBatchCmd(benchmark::State& state) {
  Env& e = E();
  const std::vector<std::string> args = {"sign-batch", e.batch_file, "--from", "k0", "--offline",
                                         "--account-number", "3", "--sequence", "7"};
  for (auto _ : state) {
    std::ostringstream out;
    Check(e.Run(ac::cli::GetSignBatchCommand(), args, out), state);
    benchmark::DoNotOptimize(out.str().size());
  }
  // The item count comes from the Arg, not from the file: Arg(100) must stay equal to the number
  // of lines Env writes to batch_file, or the rate is wrong.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SignBatchCmd)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_MultiSignCmd(benchmark::State& state) {
  Env& e = E();
  std::vector<std::string> args = {"multi-sign", e.multi_file, "multi"};
  // The Arg indexes sig_files, which holds three entries, so it cannot exceed 3. With 3 the list
  // becomes the command, the file, the key name, k0.sig to k2.sig, then the flags.
  for (int i = 0; i < state.range(0); ++i) args.push_back(e.sig_files[i]);
  for (const char* a : {"--offline", "--account-number", "9", "--sequence", "4"}) args.push_back(a);
  for (auto _ : state) {
    std::ostringstream out;
    Check(e.Run(ac::cli::GetMultiSignCommand(), args, out), state);
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_MultiSignCmd)->Arg(3);

}  // namespace

BENCHMARK_MAIN();
