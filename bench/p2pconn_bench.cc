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
// BM_MConnSend/1000: 1000 messages of 1000 bytes on one channel from one
// MConnection to another over loopback TCP, rates unlimited, until the last
// one has been received (the flush throttle off, so that the figure is the
// transfer and not the 10 ms timer). Beside it BM_RawPacketStream/1000: the same
// packets written by the delimited writer through a 64 KiB buffer and
// parsed at the other end through a 4 KiB one, as the connection's own
// buffers are. Target <= 1.5x.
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

#include <condition_variable>
#include <atomic>
#include <cstring>
#include <mutex>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/protoio/io.h"
#include "engine/p2p/conn/connection.h"
#include "engine/p2p/conn/secret_connection.h"
#include "olvenar/p2p/conn.pb.h"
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

constexpr uint8_t kBenchChannel = 0x20;
constexpr size_t kBenchMsgSize = 1000;

void BM_MConnSend(benchmark::State& state) {
  const int64_t count = state.range(0);
  auto [fa, fb] = TcpPair();
  conn::MConnConfig cfg = conn::DefaultMConnConfig();
  cfg.SendRate = 0;  // unlimited
  cfg.RecvRate = 0;
  // Flushed after every batch: with the default 10 ms throttle the last
  // packets of a burst wait for the timer, and the figure measures it.
  cfg.FlushThrottle = conn::Duration(0);
  engine::p2p::ChannelDescriptor desc;
  desc.ID = kBenchChannel;
  desc.Priority = 1;
  desc.SendQueueCapacity = static_cast<int>(count);
  std::mutex mu;
  std::condition_variable cv;
  int64_t received = 0;
  size_t bytes = 0;
  std::atomic<int> errors{0};
  auto onErr = [&](const conn::Error&) { errors.fetch_add(1); };
  conn::MConnection sender(std::make_shared<conn::FdConn>(fa), {desc}, nullptr, onErr, cfg);
  conn::MConnection receiver(
      std::make_shared<conn::FdConn>(fb), {desc},
      [&](uint8_t, std::string_view msg) {
        std::lock_guard lk(mu);
        bytes += msg.size();
        if (++received % count == 0) cv.notify_all();
      },
      onErr, cfg);
  if (sender.Start() || receiver.Start()) std::abort();
  const std::string msg = Payload(kBenchMsgSize);
  int64_t want = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < count; ++i) {
      if (!sender.Send(kBenchChannel, msg)) std::abort();
    }
    want += count;
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return received >= want; });
  }
  if (errors.load() != 0) state.SkipWithError("a connection failed");
  if (bytes != static_cast<size_t>(want) * kBenchMsgSize) state.SkipWithError("bytes lost on the way");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * kBenchMsgSize));
  // Stop both before the callbacks' state goes.
  (void)sender.Stop();
  (void)receiver.Stop();
}
BENCHMARK(BM_MConnSend)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A socket as the delimited writer's output, buffered as the connection's
// writer is.
class BufferedFdOut final : public engine::libs::protoio::OutStream {
 public:
  explicit BufferedFdOut(int fd) : fd_(fd) {}
  conn::Error Write(std::string_view data) override {
    buf_.append(data);
    if (buf_.size() >= conn::kMinWriteBufferSize) Flush();
    return {};
  }
  void Flush() {
    for (size_t off = 0; off < buf_.size();) {
      const ssize_t put = ::send(fd_, buf_.data() + off, buf_.size() - off, MSG_NOSIGNAL);
      if (put <= 0) std::abort();
      off += static_cast<size_t>(put);
    }
    buf_.clear();
  }

 private:
  int fd_;
  std::string buf_;
};

// A socket as the packet reader's input, through a 4 KiB buffer.
class BufferedFdIn final : public engine::libs::protoio::InStream {
 public:
  explicit BufferedFdIn(int fd) : fd_(fd), buf_(4096, '\0') {}
  framework::errors::Result<size_t> Read(char* out, size_t n) override {
    if (r_ == w_) {
      const ssize_t got = ::recv(fd_, buf_.data(), buf_.size(), 0);
      if (got < 0) std::abort();
      r_ = 0;
      w_ = static_cast<size_t>(got);
      if (w_ == 0) return size_t{0};
    }
    const size_t k = std::min(n, w_ - r_);
    std::memcpy(out, buf_.data() + r_, k);
    r_ += k;
    return k;
  }

 private:
  int fd_;
  std::string buf_;
  size_t r_ = 0, w_ = 0;
};

void BM_RawPacketStream(benchmark::State& state) {
  namespace protoio = engine::libs::protoio;
  const int64_t count = state.range(0);
  auto [wfd, rfd] = TcpPair();
  const std::string msg = Payload(kBenchMsgSize);
  BufferedFdOut out(wfd);
  BufferedFdIn in(rfd);
  auto writer = protoio::NewDelimitedWriter(&out);
  protoio::Reader reader(&in, conn::detail::MaxPacketMsgSize(1024));
  olvenar::p2p::Packet packet;
  packet.mutable_packet_msg()->set_channel_id(kBenchChannel);
  packet.mutable_packet_msg()->set_eof(true);
  olvenar::p2p::Packet got;
  size_t bytes = 0;
  for (auto _ : state) {
    std::thread sender([&] {
      for (int64_t i = 0; i < count; ++i) {
        packet.mutable_packet_msg()->set_data(msg);
        if (writer->WriteMsg(packet).err) std::abort();
      }
      out.Flush();
    });
    for (int64_t i = 0; i < count; ++i) {
      if (reader.ReadMsg(got).err || !got.packet_msg().eof()) std::abort();
      bytes += got.packet_msg().data().size();
    }
    sender.join();
  }
  ::close(wfd);
  ::close(rfd);
  if (bytes != static_cast<size_t>(state.iterations() * count) * kBenchMsgSize) state.SkipWithError("bytes lost");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * kBenchMsgSize));
}
BENCHMARK(BM_RawPacketStream)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
