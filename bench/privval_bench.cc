// The private validator's signing paths, beside their floors.
//
// BM_FilePVSignVote: one prevote at a new height through the file signer
// in a temporary directory: the sign bytes, the signature, the state file
// replaced and synced (file and directory). Beside it
// BM_RawSignAndAtomicWrite: libsodium signs sign bytes of the same length
// and WriteFileAtomic writes a state JSON of the same length. Target
// <= 1.2x: the signer's own work is small beside the two syncs.
//
// BM_RemoteSignVote: one prevote at a new height through RetrySignerClient
// over a Unix socket to a signer on a thread of the benchmark (the
// protocol's framing, the endpoint's locks and deadlines, the answer
// check). The signer signs with an in-memory ed25519 key. Beside it
// BM_RawFramedExchange: the same two frames (request and signed answer)
// written and read by hand over a Unix socket pair, the signer thread
// signing the same bytes and the caller verifying the signature as the
// client does. Target <= 1.5x.
//
// BM_NoiseHandshake, BM_SecretConnHandshake: one handshake over a fresh
// Unix socket pair (made outside the timing), the responder on a second
// thread; reported.
#include <benchmark/benchmark.h>

#include <sodium.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/protoio/io.h"
#include "engine/libs/tempfile/tempfile.h"
#include "engine/lp2p/noise/noise.h"
#include "engine/p2p/conn/secret_connection.h"
#include "engine/p2p/conn/stream.h"
#include "engine/privval/file.h"
#include "engine/privval/msgs.h"
#include "engine/privval/signer_client.h"
#include "engine/privval/signer_listener.h"
#include "engine/privval/testsigner/serve.h"
#include "engine/types/canonical.h"
#include "olvenar/privval/types.pb.h"

namespace {

namespace pv = engine::privval;
using engine::p2p::conn::FdConn;

constexpr char kChainID[] = "bench-chain";

struct TempDir {
  std::string path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "qvpvbench-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    path = t;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

olvenar::types::Vote Prevote(int64_t height) {
  olvenar::types::Vote v;
  v.set_type(olvenar::types::SIGNED_MSG_TYPE_PREVOTE);
  v.set_height(height);
  v.mutable_block_id()->set_hash(std::string(32, 'b'));
  v.mutable_block_id()->mutable_part_set_header()->set_total(1);
  v.mutable_block_id()->mutable_part_set_header()->set_hash(std::string(32, 'p'));
  v.mutable_timestamp()->set_seconds(1700000000);
  v.set_validator_address(std::string(20, 'v'));
  return v;
}

engine::crypto::PrivKeyPtr Key() {
  return std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKeyFromSecret("bench"));
}

void BM_FilePVSignVote(benchmark::State& state) {
  TempDir dir;
  pv::FilePV signer = pv::NewFilePV(Key(), dir.path + "/key.json", dir.path + "/state.json");
  if (signer.Save()) std::abort();
  int64_t height = 1000000;
  for (auto _ : state) {
    auto vote = Prevote(++height);
    if (signer.SignVote(kChainID, vote)) std::abort();
    benchmark::DoNotOptimize(vote);
  }
}
BENCHMARK(BM_FilePVSignVote)->UseRealTime();

void BM_RawSignAndAtomicWrite(benchmark::State& state) {
  TempDir dir;
  if (sodium_init() < 0) std::abort();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  // The lengths the file signer writes at such heights.
  const std::string bytes = engine::types::VoteSignBytes(kChainID, Prevote(1000001));
  std::string json = "{\n  \"height\": \"1000001\",\n  \"round\": 0,\n  \"step\": 2,\n  \"signature\": \"" +
                     std::string(88, 'A') + "\",\n  \"signbytes\": \"" + std::string(bytes.size() * 2, 'A') + "\"\n}";
  const std::string path = dir.path + "/state.json";
  for (auto _ : state) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk);
    json[60] = static_cast<char>('A' + (sig[0] % 26));
    if (engine::libs::tempfile::WriteFileAtomic(path, json, 0600)) std::abort();
  }
}
BENCHMARK(BM_RawSignAndAtomicWrite)->UseRealTime();

// Signs every vote it is asked for, keeping nothing.
class MemorySigner final : public engine::types::PrivValidator {
 public:
  explicit MemorySigner(engine::crypto::PrivKeyPtr k) : key_(std::move(k)) {}
  framework::errors::Result<engine::crypto::PubKeyPtr> GetPubKey() const override { return key_->PubKey(); }
  framework::errors::Error SignProposal(std::string_view, olvenar::types::Proposal&) override { return {}; }
  framework::errors::Error SignVote(std::string_view chain_id, olvenar::types::Vote& v) override {
    v.set_signature(*key_->Sign(engine::types::VoteSignBytes(chain_id, v)));
    return {};
  }

 private:
  engine::crypto::PrivKeyPtr key_;
};

int DialUnix(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) std::abort();
  return fd;
}

void BM_RemoteSignVote(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir.path + "/signer.sock";
  auto ep = pv::NewSignerListener("unix://" + path, nullptr);
  if (!ep) std::abort();
  MemorySigner memory(Key());
  auto conn = std::make_shared<FdConn>(DialUnix(path));
  std::thread signer([&] { engine::privval::testsigner::Serve(*conn, memory); });
  auto client = *pv::SignerClient::New(*ep, kChainID);
  pv::RetrySignerClient retry(client, 50, std::chrono::milliseconds(100));
  if (!retry.GetPubKey()) std::abort();
  int64_t height = 0;
  for (auto _ : state) {
    auto vote = Prevote(++height);
    if (retry.SignVote(kChainID, vote)) std::abort();
    benchmark::DoNotOptimize(vote);
  }
  (*ep)->Stop();
  conn->Close();
  signer.join();
}
BENCHMARK(BM_RemoteSignVote)->UseRealTime();

void BM_RawFramedExchange(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  FdConn node(fds[0]), remote(fds[1]);
  const auto key = Key();
  const auto pub = key->PubKey();
  // The signer: reads a request frame, signs its vote, writes the answer.
  std::thread signer([&] {
    pv::StreamIn in(remote);
    engine::libs::protoio::Reader reader(&in, pv::kMaxRemoteSignerMsgSize);
    olvenar::privval::Message req;
    std::string frame;
    while (!reader.ReadMsg(req).err) {
      olvenar::privval::Message resp;
      auto* v = resp.mutable_signed_vote_response()->mutable_vote();
      *v = req.sign_vote_request().vote();
      v->set_signature(*key->Sign(engine::types::VoteSignBytes(kChainID, *v)));
      engine::libs::protoio::StringOutStream out;
      engine::libs::protoio::WriteDelimited(&out, resp, &frame);
      if (remote.Write(out.str()).err) return;
    }
  });
  pv::StreamIn in(node);
  int64_t height = 0;
  for (auto _ : state) {
    olvenar::privval::Message req;
    *req.mutable_sign_vote_request()->mutable_vote() = Prevote(++height);
    req.mutable_sign_vote_request()->set_chain_id(kChainID);
    if (node.Write(*engine::libs::protoio::MarshalDelimited(req)).err) std::abort();
    engine::libs::protoio::Reader reader(&in, pv::kMaxRemoteSignerMsgSize);
    olvenar::privval::Message resp;
    if (reader.ReadMsg(resp).err) std::abort();
    const auto& v = resp.signed_vote_response().vote();
    if (!pub->VerifySignature(engine::types::VoteSignBytes(kChainID, v), v.signature())) std::abort();
  }
  node.Close();
  signer.join();
}
BENCHMARK(BM_RawFramedExchange)->UseRealTime();

std::pair<std::shared_ptr<FdConn>, std::shared_ptr<FdConn>> Pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  return {std::make_shared<FdConn>(fds[0]), std::make_shared<FdConn>(fds[1])};
}

void BM_NoiseHandshake(benchmark::State& state) {
  const auto a = *engine::lp2p::PrivateKeyFromHalvoroKey(Key());
  const auto b = *engine::lp2p::PrivateKeyFromHalvoroKey(
      std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKeyFromSecret("b")));
  for (auto _ : state) {
    state.PauseTiming();
    auto [x, y] = Pair();
    state.ResumeTiming();
    auto in = std::async(std::launch::async, [&, y = y] { return engine::lp2p::noise::SecureInbound(y, b); });
    auto out = engine::lp2p::noise::SecureOutbound(x, a, b.ID());
    if (!out || !in.get()) std::abort();
  }
}
BENCHMARK(BM_NoiseHandshake)->UseRealTime();

void BM_SecretConnHandshake(benchmark::State& state) {
  const auto a = Key();
  const auto b = engine::crypto::ed25519::GenPrivKeyFromSecret("b");
  for (auto _ : state) {
    state.PauseTiming();
    auto [x, y] = Pair();
    state.ResumeTiming();
    auto in = std::async(std::launch::async, [&, y = y] { return engine::p2p::conn::MakeSecretConnection(y, b); });
    auto out = engine::p2p::conn::MakeSecretConnection(x, *a);
    if (!out || !in.get()) std::abort();
  }
}
BENCHMARK(BM_SecretConnHandshake)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
