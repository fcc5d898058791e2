// Two peers over real TCP on 127.0.0.1: the whole connection stack that a
// switch builds on (dial or capped accept, secret connection with the nodes'
// keys, node info, a multiplexed connection on channels 0x20 and 0x30), and
// a hostile side that breaks each layer in turn against a listening node
// that must end that connection, stay small and serve the next one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/crypto/crypto.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/net/socket.h"
#include "engine/libs/protoio/io.h"
#include "engine/p2p/conn/packet_testing.h"
#include "engine/p2p/conn/connection.h"
#include "engine/p2p/conn/secret_connection.h"
#include "engine/p2p/conn/stream.h"
#include "engine/p2p/key.h"
#include "engine/p2p/node_info.h"
#include "engine/types/test_util.h"
#include "framework/core/wait_test.h"
#include "olvenar/p2p/conn.pb.h"

namespace engine::p2p {
namespace {

namespace fe = framework::errors;
namespace net = engine::libs::net;
using conn::MConnection;
using engine::types::testing::Hex;
using framework::core::testing::WaitFor;

constexpr uint8_t kLow = 0x20;   // priority 1
constexpr uint8_t kHigh = 0x30;  // priority 10
constexpr int kLowCapacity = 4096;
constexpr auto kHandshakeTimeout = std::chrono::seconds(20);

NodeKey NewKey() {
  return NodeKey{std::make_shared<const crypto::ed25519::PrivKey>(crypto::ed25519::GenPrivKey())};
}

DefaultNodeInfo InfoFor(const NodeKey& key, const std::string& moniker) {
  DefaultNodeInfo info;
  info.ProtocolVersion = {8, 11, 0};
  info.DefaultNodeID = key.ID();
  info.ListenAddr = "tcp://127.0.0.1:26656";
  info.Network = "loopback-chain";
  info.Version = "1.0.0";
  info.Channels = libs::bytes::HexBytes(std::string{static_cast<char>(kLow), static_cast<char>(kHigh)});
  info.Moniker = moniker;
  return info;
}

std::vector<ChannelDescriptor> Channels() {
  ChannelDescriptor low;
  low.ID = kLow;
  low.Priority = 1;
  low.SendQueueCapacity = 64;
  low.RecvMessageCapacity = kLowCapacity;
  ChannelDescriptor high;
  high.ID = kHigh;
  high.Priority = 10;
  high.SendQueueCapacity = 64;
  high.RecvMessageCapacity = 2 << 20;
  return {low, high};
}

conn::MConnConfig Config() {
  conn::MConnConfig cfg = conn::DefaultMConnConfig();
  cfg.SendRate = 0;  // unlimited: the priorities alone share the link
  cfg.RecvRate = 0;
  return cfg;
}

int64_t ResidentBytes() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}

// A connected, authenticated peer: the secret connection, the node info
// the other side sent, and (once started) the multiplexed connection.
struct Session {
  std::shared_ptr<conn::SecretConnection> sc;
  DefaultNodeInfo peer;
  std::unique_ptr<MConnection> mc;

  std::mutex mu;
  int64_t bytes[2] = {0, 0};            // received on kLow, kHigh
  std::vector<std::string> high_sums;   // SHA-256 of each message on kHigh
  std::string err;                      // the connection's first error
  bool failed = false;
  std::function<void(const std::string&)> on_end;  // told the first error

  void Start(const conn::MConnConfig& cfg, const std::vector<ChannelDescriptor>& chans = Channels()) {
    mc = std::make_unique<MConnection>(
        sc, chans,
        [this](uint8_t ch, std::string_view msg) {
          std::lock_guard lock(mu);
          bytes[ch == kHigh ? 1 : 0] += static_cast<int64_t>(msg.size());
          if (ch == kHigh && msg.size() > 100000) high_sums.push_back(Hex(crypto::Sha256(msg)));
        },
        [this](const fe::Error& e) {
          {
            std::lock_guard lock(mu);
            if (failed) return;
            err = e.Message();
            failed = true;
          }
          if (on_end) on_end(e.Message());
        },
        cfg);
    ASSERT_FALSE(mc->Start());
  }
  int64_t Bytes(int i) {
    std::lock_guard lock(mu);
    return bytes[i];
  }
  // Both counts at one moment: read one after the other, a reader paused
  // between them would count the busier channel's bytes of the pause.
  std::pair<int64_t, int64_t> BothBytes() {
    std::lock_guard lock(mu);
    return {bytes[0], bytes[1]};
  }
  std::string Err() {
    std::lock_guard lock(mu);
    return err;
  }
};

// The secret connection with `key`, then the node-info exchange.
fe::Result<std::unique_ptr<Session>> Upgrade(std::shared_ptr<conn::NetConn> raw, const NodeKey& key,
                                             const DefaultNodeInfo& ours) {
  if (fe::Error e = raw->SetDeadline(std::chrono::steady_clock::now() + kHandshakeTimeout)) return fe::Fail(e);
  auto sc = conn::MakeSecretConnection(raw, *key.PrivKey);
  if (!sc) return fe::Fail(sc.error());
  auto peer = handshake(HandshakeConnOver(*sc), kHandshakeTimeout, ours);
  if (!peer) return fe::Fail(peer.error());
  if (fe::Error e = raw->SetDeadline({})) return fe::Fail(e);
  auto s = std::make_unique<Session>();
  s->sc = *sc;
  s->peer = *peer;
  return s;
}

fe::Result<std::unique_ptr<Session>> Dial(const std::string& addr, const NodeKey& key, const DefaultNodeInfo& ours) {
  auto fd = net::DialTCP(addr, std::chrono::seconds(10));
  if (!fd) return fe::Fail(fd.error());
  return Upgrade(std::make_shared<conn::FdConn>(*fd), key, ours);
}

// The listening node: a capped listener, each connection upgraded on its
// own thread and served by a multiplexed connection. Each connection's
// end is recorded: the upgrade's error or the connection's.
class Node {
 public:
  explicit Node(conn::MConnConfig cfg = Config()) : key_(NewKey()), cfg_(cfg) {
    auto l = net::TCPListener::Listen("127.0.0.1:0");
    EXPECT_TRUE(l.has_value());
    listener_ = std::make_unique<net::LimitedListener>(std::move(*l), 4);
    accept_ = std::thread([this] { AcceptLoop(); });
  }
  ~Node() {
    listener_->Close();
    accept_.join();
    for (auto& t : handlers_) t.join();
    for (auto& s : sessions_) s->mc->Stop();
    // Each session's routines are joined here, while what their callbacks
    // write to is still alive.
    sessions_.clear();
  }

  const NodeKey& key() const { return key_; }
  std::string Addr() const { return listener_->Addr(); }

  // The errors connection by connection, in the order the connections ended.
  std::vector<std::string> Ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }
  size_t Sessions() {
    std::lock_guard lock(mu_);
    return sessions_.size();
  }
  Session* SessionAt(size_t i) {
    std::lock_guard lock(mu_);
    return sessions_.at(i).get();
  }
  int OpenSlots() const { return listener_->Open(); }

 private:
  void End(const std::string& err) {
    std::lock_guard lock(mu_);
    ended_.push_back(err);
  }

  void AcceptLoop() {
    for (;;) {
      auto c = listener_->Accept();
      if (!c) return;
      auto [fd, release] = c->Take();
      auto raw = std::make_shared<conn::FdConn>(fd, std::move(release));
      std::lock_guard lock(mu_);
      handlers_.emplace_back([this, raw] {
        auto s = Upgrade(raw, key_, InfoFor(key_, "listener"));
        if (!s) {
          End(s.error().Message());
          raw->Close();
          return;
        }
        (*s)->on_end = [this](const std::string& e) { End(e); };
        (*s)->Start(cfg_);
        std::lock_guard lock(mu_);
        sessions_.push_back(std::move(*s));
      });
    }
  }

  const NodeKey key_;
  const conn::MConnConfig cfg_;
  std::unique_ptr<net::LimitedListener> listener_;
  std::thread accept_;
  std::mutex mu_;
  std::vector<std::thread> handlers_;
  std::vector<std::unique_ptr<Session>> sessions_;
  std::vector<std::string> ended_;
};

TEST(P2PConnLoopback, HandshakeAuthenticatesBothNodesAndSwapsNodeInfo) {
  Node node;
  const NodeKey key = NewKey();
  auto s = Dial(node.Addr(), key, InfoFor(key, "dialer"));
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(PubKeyToID(*(*s)->sc->RemotePubKey()), node.key().ID());
  EXPECT_EQ((*s)->peer.ID(), node.key().ID());
  EXPECT_EQ((*s)->peer.Moniker, "listener");
  EXPECT_FALSE((*s)->peer.Validate());
  EXPECT_FALSE(InfoFor(key, "dialer").CompatibleWith((*s)->peer));
  ASSERT_TRUE(WaitFor([&] { return node.Sessions() == 1; }));
  Session* theirs = node.SessionAt(0);
  EXPECT_EQ(PubKeyToID(*theirs->sc->RemotePubKey()), key.ID());
  EXPECT_EQ(theirs->peer.Moniker, "dialer");
  EXPECT_EQ(theirs->sc->RemoteAddr(), (*s)->sc->LocalAddr());
}

TEST(P2PConnLoopback, OneMebibyteArrivesWithTheSendersDigest) {
  Node node;
  const NodeKey key = NewKey();
  auto s = Dial(node.Addr(), key, InfoFor(key, "dialer"));
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  (*s)->Start(Config());
  std::string msg(1 << 20, '\0');
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string sum = Hex(crypto::Sha256(msg));
  ASSERT_TRUE((*s)->mc->Send(kHigh, msg));
  ASSERT_TRUE(WaitFor([&] { return node.Sessions() == 1; }));
  Session* theirs = node.SessionAt(0);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(theirs->mu);
    return !theirs->high_sums.empty();
  }));
  std::lock_guard lock(theirs->mu);
  EXPECT_EQ(theirs->high_sums, std::vector<std::string>{sum});
  EXPECT_EQ(theirs->bytes[1], int64_t{1} << 20);
  EXPECT_EQ(theirs->err, "");
}

// Both channels always have messages queued; the link is shared by
// priority, 10 to 1.
TEST(P2PConnLoopback, BusyChannelsShareTheLinkByPriority) {
  Node node;
  const NodeKey key = NewKey();
  auto s = Dial(node.Addr(), key, InfoFor(key, "dialer"));
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  // A send rate the two pumps outrun, so that both queues stay full and
  // the link alone is the limit. The rate is granted per 100 ms sample, in
  // a burst: each queue holds more than a sample's share.
  conn::MConnConfig cfg = Config();
  cfg.SendRate = 2 << 20;
  std::vector<ChannelDescriptor> deep = Channels();
  for (auto& d : deep) d.SendQueueCapacity = 4000;
  (*s)->Start(cfg, deep);
  std::atomic<bool> stop{false};
  auto pump = [&](uint8_t ch) {
    const std::string msg(1000, static_cast<char>(ch));
    while (!stop.load()) (*s)->mc->Send(ch, msg);
  };
  // The smaller of the two queues, so that the share is measured only
  // while both channels have messages waiting (a loaded machine may start
  // one pump late).
  auto queued = [&] {
    int least = std::numeric_limits<int>::max();
    for (const auto& c : (*s)->mc->Status().Channels) least = std::min(least, c.SendQueueSize);
    return least;
  };
  // The choice follows the bytes sent recently, so a channel that started
  // late is served alone until it has caught up; the share is measured from
  // when the two are level (0x30's recent bytes ten times 0x20's, within a
  // few packets).
  auto level = [&] {
    const auto chans = (*s)->mc->Status().Channels;
    return std::abs(chans[1].RecentlySent / 10 - chans[0].RecentlySent) <= 3000;
  };
  std::thread low(pump, kLow), high(pump, kHigh);
  ASSERT_TRUE(WaitFor([&] { return node.Sessions() == 1; }));
  Session* theirs = node.SessionAt(0);
  const bool full = WaitFor([&] { return queued() >= 3000 && level(); });
  // The receiver lags the sender by what is in flight, which at the level
  // point may still be the catch-up of one channel: the window opens once
  // that has drained.
  const int64_t loAtLevel = theirs->BothBytes().first;
  const bool drained = full && WaitFor([&] { return theirs->BothBytes().first - loAtLevel >= 50000; });
  const auto [lo0, hi0] = theirs->BothBytes();
  std::pair<int64_t, int64_t> end;
  const bool enough = drained && WaitFor([&] {
    end = theirs->BothBytes();
    return end.first - lo0 >= 300000;
  });
  const int64_t lo = end.first - lo0, hi = end.second - hi0;
  const bool stillBusy = queued() > 0;
  stop = true;
  (*s)->mc->Stop();
  low.join();
  high.join();
  ASSERT_TRUE(full && enough && stillBusy);
  const double ratio = static_cast<double>(hi) / static_cast<double>(lo);
  EXPECT_NEAR(ratio, 10.0, 1.0) << hi << " bytes on 0x30, " << lo << " on 0x20";
}

// The dialer upgrades but never reads, so no pong comes back.
TEST(P2PConnLoopback, WithheldPongEndsTheConnection) {
  conn::MConnConfig cfg = Config();
  cfg.PingInterval = std::chrono::milliseconds(300);
  cfg.PongTimeout = std::chrono::milliseconds(200);
  Node node(cfg);
  const NodeKey key = NewKey();
  auto s = Dial(node.Addr(), key, InfoFor(key, "silent"));
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  ASSERT_TRUE(WaitFor([&] { return node.Ended().size() == 1; }));
  EXPECT_EQ(node.Ended(), std::vector<std::string>{"pong timeout"});
}

// A stream that flips one bit of the next write once armed: a frame that
// fails its authentication.
class FlipConn final : public conn::NetConn {
 public:
  explicit FlipConn(std::shared_ptr<conn::FdConn> c) : c_(std::move(c)) {}
  std::atomic<bool> armed{false};
  conn::IOResult Read(char* buf, size_t n) override { return c_->Read(buf, n); }
  conn::IOResult Write(std::string_view data) override {
    if (!armed.exchange(false) || data.empty()) return c_->Write(data);
    std::string bad(data);
    bad[bad.size() / 2] ^= 0x04;
    return c_->Write(bad);
  }
  fe::Error Close() override { return c_->Close(); }
  std::string LocalAddr() const override { return c_->LocalAddr(); }
  std::string RemoteAddr() const override { return c_->RemoteAddr(); }
  fe::Error SetDeadline(conn::Deadline t) override { return c_->SetDeadline(t); }
  fe::Error SetReadDeadline(conn::Deadline t) override { return c_->SetReadDeadline(t); }
  fe::Error SetWriteDeadline(conn::Deadline t) override { return c_->SetWriteDeadline(t); }

 private:
  std::shared_ptr<conn::FdConn> c_;
};

using conn::testing::Packet;

std::string VarintPrefix(uint64_t n) {
  std::string out;
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
  return out;
}

TEST(P2PConnLoopback, HostilePeersEndOnlyTheirOwnConnection) {
  Node node;
  const int64_t baseline = ResidentBytes();
  const NodeKey key = NewKey();
  // A 1035-byte packet: one byte over the largest a packet may be.
  std::string big = Packet(kHigh, true, std::string(1025, 'x'));
  ASSERT_EQ(big.size(), 1035u + 2u);  // and its two-byte length prefix

  struct Case {
    std::string name;
    // What the hostile side does on a fresh TCP connection.
    std::function<void(const std::string& addr)> act;
    std::string err;
  };
  // Upgrades properly, then writes raw packet bytes through the secret
  // connection (or arms the bit flip first).
  auto after_upgrade = [&](std::string bytes, bool flip) {
    return [&, bytes, flip](const std::string& addr) {
      auto fd = net::DialTCP(addr, std::chrono::seconds(10));
      ASSERT_TRUE(fd.has_value());
      auto raw = std::make_shared<FlipConn>(std::make_shared<conn::FdConn>(*fd));
      auto s = Upgrade(raw, key, InfoFor(key, "hostile"));
      ASSERT_TRUE(s.has_value()) << s.error().Message();
      raw->armed = flip;
      ASSERT_FALSE((*s)->sc->Write(bytes).err);
      // Held open until the node ends it, so that the node's error is its
      // own and no reset cuts what it has still to read.
      char c;
      while (!(*s)->sc->Read(&c, 1).err) {
      }
    };
  };
  const std::vector<Case> cases = {
      {"channel 256", after_upgrade(Packet(256, true, "a"), false), "unknown channel 100"},
      {"a 1035-byte packet", after_upgrade(big, false), "message exceeds max size (1035 > 1034)"},
      {"a message over the channel's capacity",
       after_upgrade(Packet(kLow, false, std::string(1024, 'a')) + Packet(kLow, false, std::string(1024, 'b')) +
                         Packet(kLow, false, std::string(1024, 'c')) + Packet(kLow, false, std::string(1024, 'd')) +
                         Packet(kLow, true, "e"),
                     false),
       "received message exceeds available capacity: 4096 < 4097"},
      {"a flipped bit", after_upgrade(Packet(kLow, true, "hello"), true),
       "failed to decrypt SecretConnection: chacha20poly1305: message authentication failed"},
      {"10241 bytes of node info",
       [&](const std::string& addr) {
         auto fd = net::DialTCP(addr, std::chrono::seconds(10));
         ASSERT_TRUE(fd.has_value());
         auto raw = std::make_shared<conn::FdConn>(*fd);
         auto sc = conn::MakeSecretConnection(raw, *key.PrivKey);
         ASSERT_TRUE(sc.has_value());
         ASSERT_FALSE((*sc)->Write(VarintPrefix(10241) + std::string(10241, '\0')).err);
         char c;
         while (!(*sc)->Read(&c, 1).err) {
         }
       },
       "message exceeds max size (10241 > 10240)"},
      {"a 1048576-byte key prefix, then a hang-up",
       [&](const std::string& addr) {
         auto fd = net::DialTCP(addr, std::chrono::seconds(10));
         ASSERT_TRUE(fd.has_value());
         conn::FdConn raw(*fd);
         ASSERT_FALSE(raw.Write(VarintPrefix(1048576) + std::string(1000, 'q')).err);
         ASSERT_EQ(::shutdown(raw.fd(), SHUT_WR), 0);  // the hang-up
         char buf[256];
         while (!raw.Read(buf, sizeof(buf)).err) {
         }
       },
       "unexpected EOF"},
  };
  std::vector<std::string> want;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    want.push_back(c.err);
    std::thread hostile(c.act, node.Addr());
    const bool ended = WaitFor([&] { return node.Ended().size() == want.size(); });
    if (!ended) {  // free the hostile side, which waits for the node's close
      for (size_t i = 0; i < node.Sessions(); ++i) node.SessionAt(i)->mc->Stop();
    }
    hostile.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(node.Ended().back(), c.err);
    EXPECT_LT(ResidentBytes() - baseline, int64_t{64} << 20);
  }
  // The next connection is served, and the slots of the ended ones are free.
  auto s = Dial(node.Addr(), key, InfoFor(key, "honest"));
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  (*s)->Start(Config());
  ASSERT_TRUE((*s)->mc->Send(kLow, "after the storm"));
  ASSERT_TRUE(WaitFor([&] {
    const size_t n = node.Sessions();
    return n > 0 && node.SessionAt(n - 1)->peer.Moniker == "honest" && node.SessionAt(n - 1)->Bytes(0) == 15;
  }));
  EXPECT_TRUE(WaitFor([&] { return node.OpenSlots() == 1; }));
}

}  // namespace
}  // namespace engine::p2p
