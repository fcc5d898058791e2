// Peer connections over loopback TCP, beside their floors.
//
// BM_SecretConnWriteRead/1048576: 1 MiB written through one secret
// connection and read from its peer, over loopback TCP (a writer thread and
// the reading benchmark thread): 1024 full frames. Beside it
// BM_RawAEADFrames/1048576: the same frames sealed and opened with libsodium
// directly, with the same buffer sizes, over the same kind of socket pair.
// Target <= 1.3x.
//
// BM_SecretConnHandshake: one handshake between two fresh loopback TCP
// sockets (the sockets are made outside the timing); reported.
//
// Pairs of loopback sockets come from TcpPair; further connection
// benchmarks can share it and Handshaked.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/p2p/conn/secret_connection.h"
#include "engine/p2p/conn/stream.h"

namespace {

namespace conn = engine::p2p::conn;

// A connected pair of TCP sockets on 127.0.0.1, with Nagle's delay off on
// both (as a node's peer sockets have it).
std::pair<int, int> TcpPair() {
  const int lst = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (lst < 0 || ::bind(lst, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(lst, 1) != 0 ||
      ::getsockname(lst, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  const int a = ::socket(AF_INET, SOCK_STREAM, 0);
  if (a < 0 || ::connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) std::abort();
  const int b = ::accept(lst, nullptr, nullptr);
  if (b < 0) std::abort();
  ::close(lst);
  const int one = 1;
  ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return {a, b};
}

struct SecretPair {
  std::shared_ptr<conn::SecretConnection> a, b;
};

// Both handshakes over a fresh loopback pair.
SecretPair Handshaked(const engine::crypto::PrivKey& ka, const engine::crypto::PrivKey& kb) {
  auto [fa, fb] = TcpPair();
  auto sa = std::make_shared<conn::FdConn>(fa);
  auto sb = std::make_shared<conn::FdConn>(fb);
  auto other = std::async(std::launch::async, [&, sb = sb] { return conn::MakeSecretConnection(sb, kb); });
  auto a = conn::MakeSecretConnection(sa, ka);
  auto b = other.get();
  if (!a || !b) std::abort();
  return {*a, *b};
}

const engine::crypto::ed25519::PrivKey& KeyA() {
  static const auto k = engine::crypto::ed25519::GenPrivKey();
  return k;
}

const engine::crypto::ed25519::PrivKey& KeyB() {
  static const auto k = engine::crypto::ed25519::GenPrivKey();
  return k;
}

std::string Payload(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + 7);
  return s;
}

void BM_SecretConnWriteRead(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  SecretPair p = Handshaked(KeyA(), KeyB());
  const std::string data = Payload(n);
  std::string got(n, '\0');
  for (auto _ : state) {
    std::thread writer([&] {
      if (p.a->Write(data).err) std::abort();
    });
    size_t have = 0;
    while (have < n) {
      conn::IOResult r = p.b->Read(got.data() + have, n - have);
      if (r.err) std::abort();
      have += r.n;
    }
    writer.join();
  }
  if (got != data) state.SkipWithError("data changed on the way");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_SecretConnWriteRead)->Arg(1048576)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor: frames of the same layout (4-byte length, chunk, padding)
// sealed into a 131072-byte buffer sent with one write per fill, read back
// in 66560-byte refills and opened, one nonce per frame each way.
void BM_RawAEADFrames(benchmark::State& state) {
  if (sodium_init() < 0) std::abort();
  const size_t n = static_cast<size_t>(state.range(0));
  auto [wfd, rfd] = TcpPair();
  uint8_t key[conn::kAeadKeySize];
  randombytes_buf(key, sizeof(key));
  const std::string data = Payload(n);
  std::string got(n, '\0');
  constexpr size_t kWriteBuf = 131072, kReadBuf = 66560;
  uint64_t send_counter = 0, recv_counter = 0;
  auto nonce_of = [](uint64_t c, uint8_t out[conn::kAeadNonceSize]) {
    std::memset(out, 0, 4);
    std::memcpy(out + 4, &c, 8);
  };
  for (auto _ : state) {
    std::thread writer([&] {
      std::unique_ptr<uint8_t[]> buf(new uint8_t[kWriteBuf]);
      uint8_t frame[conn::kTotalFrameSize] = {};
      uint8_t nonce[conn::kAeadNonceSize];
      size_t len = 0;
      auto flush = [&] {
        for (size_t off = 0; off < len;) {
          const ssize_t put = ::send(wfd, buf.get() + off, len - off, MSG_NOSIGNAL);
          if (put <= 0) std::abort();
          off += static_cast<size_t>(put);
        }
        len = 0;
      };
      for (size_t off = 0; off < n; off += conn::kDataMaxSize) {
        const uint32_t chunk = static_cast<uint32_t>(std::min(conn::kDataMaxSize, n - off));
        std::memcpy(frame, &chunk, 4);
        std::memcpy(frame + 4, data.data() + off, chunk);
        if (kWriteBuf - len < conn::kSealedFrameSize) flush();
        nonce_of(send_counter++, nonce);
        crypto_aead_chacha20poly1305_ietf_encrypt(buf.get() + len, nullptr, frame, sizeof(frame), nullptr, 0, nullptr,
                                                  nonce, key);
        len += conn::kSealedFrameSize;
      }
      flush();
    });
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kReadBuf]);
    uint8_t frame[conn::kTotalFrameSize];
    uint8_t nonce[conn::kAeadNonceSize];
    size_t r = 0, w = 0, have = 0;
    while (have < n) {
      while (w - r < conn::kSealedFrameSize) {
        if (kReadBuf - r < conn::kSealedFrameSize) {
          std::memmove(buf.get(), buf.get() + r, w - r);
          w -= r;
          r = 0;
        }
        const ssize_t got_n = ::recv(rfd, buf.get() + w, kReadBuf - w, 0);
        if (got_n <= 0) std::abort();
        w += static_cast<size_t>(got_n);
      }
      nonce_of(recv_counter++, nonce);
      if (crypto_aead_chacha20poly1305_ietf_decrypt(frame, nullptr, nullptr, buf.get() + r, conn::kSealedFrameSize,
                                                    nullptr, 0, nonce, key) != 0) {
        std::abort();
      }
      r += conn::kSealedFrameSize;
      uint32_t chunk;
      std::memcpy(&chunk, frame, 4);
      std::memcpy(got.data() + have, frame + 4, chunk);
      have += chunk;
    }
    writer.join();
  }
  ::close(wfd);
  ::close(rfd);
  if (got != data) state.SkipWithError("data changed on the way");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_RawAEADFrames)->Arg(1048576)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SecretConnHandshake(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto [fa, fb] = TcpPair();
    auto sa = std::make_shared<conn::FdConn>(fa);
    auto sb = std::make_shared<conn::FdConn>(fb);
    state.ResumeTiming();
    auto other = std::async(std::launch::async, [&, sb = sb] { return conn::MakeSecretConnection(sb, KeyB()); });
    auto a = conn::MakeSecretConnection(sa, KeyA());
    auto b = other.get();
    if (!a || !b) std::abort();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_SecretConnHandshake)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
