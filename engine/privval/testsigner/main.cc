// The test signer: a program the functional tests run as the validator's
// signing process, over the FilePV of a home (config/priv_validator_key.json,
// data/priv_validator_state.json, created when missing).
//
//   qv_privval_testsigner sign-loop <home> [<height> <round> <step>]
//     Signs prevotes and precommits at round 0 from the recorded height on,
//     for a block drawn anew each run, printing "SIG <h> <r> <step> <hex
//     signature>" once SignVote has returned and "REFUSED <h> <r> <step>
//     <error>" for a refusal; "READY" when loaded. With a height, round and
//     step it first asks for a vote for yet another block there and prints
//     the outcome ("PROBE REFUSED ..." or "PROBE SIG ..."). Stops after 60 s
//     or 100000 heights, so that a lost parent leaves nothing running.
//   qv_privval_testsigner probe <home> <height> <round> <step>
//     Only the probe.
//   qv_privval_testsigner remote <home> <address> [normal|silent-first|stranger]
//     Dials the node's signer listener (tcp://, unix:// or noise://<node
//     peer id>@host:port, the validator key as the Noise identity) and
//     answers its requests, dialling again whenever the connection ends,
//     for 120 s. "id" instead of an address prints the key's peer ID.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/crypto/crypto.h"
#include "engine/lp2p/keys.h"
#include "engine/privval/file.h"
#include "engine/privval/testsigner/serve.h"
#include "engine/types/canonical.h"
#include "framework/core/bytes.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace privval = engine::privval;

constexpr char kChainID[] = "kill9-chain";

int Usage() {
  std::fprintf(stderr,
               "usage: qv_privval_testsigner sign-loop <home> [<h> <r> <step>] | probe <home> <h> <r> <step> |"
               " remote <home> <address>|id [normal|silent-first|stranger]\n");
  return 2;
}

privval::Result<privval::FilePV> Open(const std::string& home) {
  ::mkdir(home.c_str(), 0700);
  ::mkdir((home + "/config").c_str(), 0700);
  ::mkdir((home + "/data").c_str(), 0700);
  return privval::LoadOrGenFilePV(home + "/config/priv_validator_key.json", home + "/data/priv_validator_state.json");
}

olvenar::types::Vote Vote(int64_t height, int32_t round, int step, const std::string& block) {
  olvenar::types::Vote v;
  v.set_type(step == privval::kStepPrevote ? olvenar::types::SIGNED_MSG_TYPE_PREVOTE
                                           : olvenar::types::SIGNED_MSG_TYPE_PRECOMMIT);
  v.set_height(height);
  v.set_round(round);
  v.mutable_block_id()->set_hash(block);
  v.mutable_block_id()->mutable_part_set_header()->set_total(1);
  v.mutable_block_id()->mutable_part_set_header()->set_hash(block);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  v.mutable_timestamp()->set_seconds(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  v.set_validator_address(std::string(20, 'v'));
  return v;
}

// Signs and prints the outcome, the line flushed before the next request.
void SignAndPrint(privval::FilePV& pv, const char* prefix, int64_t h, int32_t r, int step, const std::string& block) {
  auto vote = Vote(h, r, step, block);
  auto err = pv.SignVote(kChainID, vote);
  if (err)
    std::printf("%sREFUSED %lld %d %d %s\n", prefix, static_cast<long long>(h), r, step, err.Message().c_str());
  else
    std::printf("%sSIG %lld %d %d %s\n", prefix, static_cast<long long>(h), r, step,
                framework::core::HexLower(vote.signature()).c_str());
  std::fflush(stdout);
}

int SignLoop(const std::string& home, int argc, char** argv, bool probe_only) {
  auto pv = Open(home);
  if (!pv) {
    std::fprintf(stderr, "%s\n", pv.error().Message().c_str());
    return 1;
  }
  std::printf("READY\n");
  std::fflush(stdout);
  if (argc == 3) {
    SignAndPrint(*pv, "PROBE ", std::stoll(argv[0]), std::stoi(argv[1]), std::stoi(argv[2]),
                 engine::crypto::CRandBytes(32));
  }
  if (probe_only) return 0;
  const std::string block = engine::crypto::CRandBytes(32);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const int64_t from = std::max<int64_t>(1, pv->LastSignState.Height);
  for (int64_t h = from; h < from + 100000 && std::chrono::steady_clock::now() < until; ++h) {
    SignAndPrint(*pv, "", h, 0, privval::kStepPrevote, block);
    SignAndPrint(*pv, "", h, 0, privval::kStepPrecommit, block);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  const std::string home = argv[2];
  if (mode == "sign-loop" && (argc == 3 || argc == 6)) return SignLoop(home, argc - 3, argv + 3, false);
  if (mode == "probe" && argc == 6) return SignLoop(home, 3, argv + 3, true);
  if (mode == "remote" && (argc == 4 || argc == 5)) {
    auto pv = Open(home);
    if (!pv) {
      std::fprintf(stderr, "%s\n", pv.error().Message().c_str());
      return 1;
    }
    const std::string addr = argv[3];
    if (addr == "id") {
      auto id = engine::lp2p::IDFromPrivateKey(*pv->Key.PrivKey);
      if (!id) return 1;
      std::printf("%s\n", id->String().c_str());
      return 0;
    }
    const std::string behaviour = argc == 5 ? argv[4] : "normal";
    namespace ts = engine::privval::testsigner;
    ts::Mode m = ts::Mode::kNormal;
    if (behaviour == "silent-first") m = ts::Mode::kSilentFirst;
    else if (behaviour == "stranger") m = ts::Mode::kStranger;
    else if (behaviour != "normal") return Usage();
    auto err = ts::DialAndServe(*pv, pv->Key.PrivKey, addr, m, std::chrono::steady_clock::now() + std::chrono::seconds(120));
    if (err) std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 0;
  }
  return Usage();
}
