// How the libp2p switch and host behave around peers that leave, are
// unreachable or come back: a stop does not wait on the network, a send
// to a departed peer does not dial it, bootstrap dials run side by side,
// and a peer killed and restarted on its address is taken back at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/internal/autopool/recording_logger_test.h"
#include "engine/lp2p/framing.h"
#include "engine/lp2p/switch.h"
#include "engine/lp2p/udp_relay_test.h"
#include "engine/p2p/node_info.h"
#include "engine/proto/olvenar/envelope.h"
#include "framework/core/wait_test.h"

namespace engine::lp2p {
namespace {

using engine::internal::autopool::testing::RecordingLogger;
using framework::core::testing::WaitFor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace mp = ::olvenar::mempool;

// Far below the dial and stream-open time-outs (10 s), far above what a
// prompt answer takes on a loaded machine.
constexpr auto kPrompt = 3s;

engine::crypto::PrivKeyPtr StopTestKey() {
  return std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey());
}

std::shared_ptr<host::Host> StopTestHost(engine::crypto::PrivKeyPtr key, engine::libs::log::LoggerRef log,
                                         std::vector<engine::config::LibP2PBootstrapPeer> bootstrap = {},
                                         uint16_t port = 0) {
  engine::config::P2PConfig cfg;
  cfg.ListenAddress = "tcp://127.0.0.1:" + std::to_string(port);
  cfg.LibP2P.Enabled = true;
  cfg.LibP2P.BootstrapPeers = std::move(bootstrap);
  auto h = host::Host::NewHost(cfg, std::move(key), std::move(log));
  EXPECT_TRUE(h) << h.error().Message();
  return h ? *h : nullptr;
}

engine::config::LibP2PBootstrapPeer BootstrapAt(uint16_t port, const PeerID& id, bool persistent = false) {
  engine::config::LibP2PBootstrapPeer bp;
  bp.Host = "127.0.0.1:" + std::to_string(port);
  bp.ID = id.String();
  bp.Persistent = persistent;
  return bp;
}

std::shared_ptr<Switch> StopTestSwitch(std::shared_ptr<host::Host> h, engine::p2p::ReactorPtr reactor,
                                       engine::libs::log::LoggerRef log) {
  auto sw = Switch::NewSwitch(std::make_shared<engine::p2p::DefaultNodeInfo>(), std::move(h),
                              {{std::move(reactor), "MEMPOOL"}}, engine::p2p::NopMetrics(), std::move(log));
  EXPECT_TRUE(sw) << sw.error().Message();
  return sw ? *sw : nullptr;
}

engine::p2p::Envelope StopTestTx(const std::string& tx) {
  auto txs = std::make_shared<mp::Txs>();
  txs->add_txs(tx);
  return {nullptr, txs, 0x30};
}

// A UDP socket on 127.0.0.1 that answers nothing: a peer that is down, or
// the address a dial would go to. It counts what arrives.
class SilentSocket {
 public:
  SilentSocket(uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentSocket() { ::close(fd_); }
  bool Bound() const { return bound_; }
  uint16_t Port() const { return port_; }
  // Datagrams that arrived so far, read without waiting.
  int Received() {
    char buf[2048];
    while (::recv(fd_, buf, sizeof buf, 0) >= 0) ++received_;
    return received_;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
  int received_ = 0;
};

// A reactor of the mempool channel whose peer work runs on threads that
// its stop joins, as the consensus reactor's routines are: here, stream
// opens and dials the test asks for.
class OpeningReactor final : public engine::p2p::BaseReactor {
 public:
  explicit OpeningReactor(std::shared_ptr<host::Host> h) : BaseReactor("OpeningReactor", this), host_(std::move(h)) {
    ch_.ID = 0x30;
    ch_.Priority = 5;
    ch_.MessageType = std::make_shared<mp::Message>();
  }
  ~OpeningReactor() override { JoinAll(); }
  std::vector<engine::p2p::ChannelDescriptor> GetChannels() override { return {ch_}; }
  void Receive(const engine::p2p::Envelope&) override { received.fetch_add(1); }
  void OnStop() override { JoinAll(); }

  // A stream open that may dial, and a dial of `addr`, each on a thread.
  void OpenAndDial(const PeerID& peer, const host::Multiaddr& addr) {
    const auto deadline = Clock::now() + 60s;
    threads_.emplace_back([this, peer, deadline] {
      auto s = host_->Net().NewStream(peer, ProtocolID(0x30), deadline);
      Record(s ? std::string("opened") : s.error().Message());
    });
    threads_.emplace_back([this, peer, addr, deadline] {
      auto err = host_->Net().Connect(peer, addr, deadline);
      Record(err ? err.Message() : std::string("connected"));
    });
  }
  std::vector<std::string> Results() const {
    std::lock_guard l(mu_);
    return results_;
  }

  std::atomic<int> received{0};

 private:
  void Record(std::string r) {
    std::lock_guard l(mu_);
    results_.push_back(std::move(r));
  }
  void JoinAll() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  std::shared_ptr<host::Host> host_;
  engine::p2p::ChannelDescriptor ch_;
  std::vector<std::thread> threads_;
  mutable std::mutex mu_;
  std::vector<std::string> results_;
};

TEST(Lp2pStop, AStopEndsTheDialsAndStreamOpensItsReactorsWaitOn) {
  auto log = std::make_shared<RecordingLogger>();
  auto ha = StopTestHost(StopTestKey(), log);
  ASSERT_TRUE(ha);
  auto reactor = std::make_shared<OpeningReactor>(ha);
  auto a = StopTestSwitch(ha, reactor, log);
  ASSERT_TRUE(a);
  ASSERT_FALSE(a->Start());

  // A peer that left: its address is known, nothing answers there.
  auto hb = StopTestHost(StopTestKey(), engine::libs::log::NewNopLogger());
  ASSERT_TRUE(hb);
  const PeerID gone = hb->ID();
  const host::Multiaddr addr = hb->Net().ListenAddr();
  hb->Close();
  hb.reset();
  ha->Net().AddAddress(gone, addr);

  reactor->OpenAndDial(gone, addr);
  const auto start = Clock::now();
  ASSERT_FALSE(a->Stop());
  EXPECT_LT(Clock::now() - start, kPrompt) << "the stop waited on the dials";
  const auto results = reactor->Results();
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) EXPECT_NE(r.find("host is closing"), std::string::npos) << r;
}

TEST(Lp2pStop, ASendToADepartedPeerFailsAtOnceWithoutADialAndReportsThePeer) {
  // b knows a as a bootstrap peer that it does not redial.
  auto logA = std::make_shared<RecordingLogger>();
  auto logB = std::make_shared<RecordingLogger>();
  auto ha = StopTestHost(StopTestKey(), logA);
  ASSERT_TRUE(ha);
  auto hb = StopTestHost(StopTestKey(), logB, {BootstrapAt(ha->Net().Port(), ha->ID())});
  ASSERT_TRUE(hb);
  auto ra = std::make_shared<OpeningReactor>(ha);
  auto a = StopTestSwitch(ha, ra, logA);
  auto b = StopTestSwitch(hb, std::make_shared<OpeningReactor>(hb), logB);
  ASSERT_TRUE(a && b);
  ASSERT_FALSE(a->Start());
  ASSERT_FALSE(b->Start());
  auto pa = std::dynamic_pointer_cast<Peer>(b->Peers().Get(ha->ID().String()));
  ASSERT_TRUE(pa) << "bootstrap did not add the peer";
  ASSERT_TRUE(pa->Send(StopTestTx("tx-1")));
  ASSERT_TRUE(WaitFor([&] { return ra->received.load() == 1; }));

  const uint16_t port = ha->Net().Port();
  ASSERT_FALSE(a->Stop());
  ASSERT_TRUE(WaitFor([&] { return hb->Net().Peers().empty(); })) << "b did not see a leave";
  // Where a dial of a would go.
  SilentSocket where(port);
  ASSERT_TRUE(where.Bound());

  const auto start = Clock::now();
  EXPECT_FALSE(pa->Send(StopTestTx("tx-2")));
  EXPECT_LT(Clock::now() - start, kPrompt);
  // The failure still reaches the switch, which drops the peer.
  EXPECT_TRUE(WaitFor([&] { return !b->Peers().Has(ha->ID().String()); }));
  EXPECT_EQ(where.Received(), 0) << "the send dialled the departed peer";
  const auto failed = logB->Entries("failed to send message");
  ASSERT_FALSE(failed.empty());
  EXPECT_NE(failed.back().kv.at("err").find("is not connected"), std::string::npos) << failed.back().kv.at("err");
  ASSERT_FALSE(b->Stop());
}

TEST(Lp2pStop, BootstrapDialsRunSideBySide) {
  auto log = std::make_shared<RecordingLogger>();
  std::vector<std::unique_ptr<SilentSocket>> down;
  std::vector<engine::config::LibP2PBootstrapPeer> bootstrap;
  for (int i = 0; i < 3; ++i) {
    down.push_back(std::make_unique<SilentSocket>());
    ASSERT_TRUE(down.back()->Bound());
    auto id = IDFromPrivateKey(*StopTestKey());
    ASSERT_TRUE(id);
    bootstrap.push_back(BootstrapAt(down.back()->Port(), *id));
  }
  auto h = StopTestHost(StopTestKey(), log, bootstrap);
  ASSERT_TRUE(h);
  auto sw = StopTestSwitch(h, std::make_shared<OpeningReactor>(h), log);
  ASSERT_TRUE(sw);
  std::thread starting([&] { EXPECT_FALSE(sw->Start()); });

  // Every peer is dialled before the first dial's time-out has ended it.
  size_t failedFirst = 0;
  EXPECT_TRUE(WaitFor([&] {
    failedFirst = log->Entries("Unable to add bootstrap peer").size();
    for (auto& s : down)
      if (s->Received() == 0) return false;
    return true;
  }, 60s));
  EXPECT_EQ(failedFirst, 0u) << "a bootstrap dial waited for another to fail";
  starting.join();
  EXPECT_EQ(log->Entries("Unable to add bootstrap peer").size(), 3u);
  ASSERT_FALSE(sw->Stop());
}

TEST(Lp2pStop, ANodeKilledAndRestartedOnItsAddressRejoinsAtOnce) {
  auto logA = std::make_shared<RecordingLogger>();
  auto ha = StopTestHost(StopTestKey(), logA);
  ASSERT_TRUE(ha);
  auto ra = std::make_shared<OpeningReactor>(ha);
  auto a = StopTestSwitch(ha, ra, logA);
  ASSERT_TRUE(a);
  ASSERT_FALSE(a->Start());
  engine::lp2p::testing::UdpRelay relay(ha->Net().Port());
  const auto keyB = StopTestKey();
  const auto bootstrap = BootstrapAt(relay.Port(), ha->ID(), true);

  {
    auto logB = std::make_shared<RecordingLogger>();
    auto hb = StopTestHost(keyB, logB, {bootstrap});
    ASSERT_TRUE(hb);
    auto b = StopTestSwitch(hb, std::make_shared<OpeningReactor>(hb), logB);
    ASSERT_TRUE(b);
    ASSERT_FALSE(b->Start());
    ASSERT_TRUE(b->Peers().Has(ha->ID().String())) << "the first start did not connect";
    ASSERT_TRUE(WaitFor([&] { return a->NumPeers() == std::make_tuple(0, 1, 0); }));
    // Killed: a hears nothing of it and keeps the connection.
    relay.Cut(true);
    ASSERT_FALSE(b->Stop());
  }
  ASSERT_EQ(a->NumPeers(), std::make_tuple(0, 1, 0));
  relay.Cut(false);

  auto logB = std::make_shared<RecordingLogger>();
  auto hb = StopTestHost(keyB, logB, {bootstrap});
  ASSERT_TRUE(hb);
  auto b = StopTestSwitch(hb, std::make_shared<OpeningReactor>(hb), logB);
  ASSERT_TRUE(b);
  ASSERT_FALSE(b->Start());
  EXPECT_TRUE(logB->Entries("Unable to add bootstrap peer").empty())
      << logB->Entries("Unable to add bootstrap peer")[0].kv.at("err");
  auto pa = std::dynamic_pointer_cast<Peer>(b->Peers().Get(ha->ID().String()));
  ASSERT_TRUE(pa) << "the restart's bootstrap dial did not connect";
  EXPECT_TRUE(pa->Send(StopTestTx("after restart")));
  EXPECT_TRUE(WaitFor([&] { return ra->received.load() == 1; }));
  EXPECT_EQ(a->NumPeers(), std::make_tuple(0, 1, 0)) << "the stale connection stayed";
  ASSERT_FALSE(b->Stop());
  ASSERT_FALSE(a->Stop());
}

// The other way round: a was the dialler, b is killed and restarted on its
// port with its key. a's next packets on the connection b's predecessor
// left are answered with a stateless reset, which ends it at once (not at
// the idle time-out, 30 s on).
TEST(Lp2pStop, AHostRestartedWithItsKeyEndsTheConnectionsItsPredecessorLeft) {
  const auto keyB = StopTestKey();
  auto hb = StopTestHost(keyB, engine::libs::log::NewNopLogger());
  ASSERT_TRUE(hb);
  const uint16_t port = hb->Net().Port();
  engine::lp2p::testing::UdpRelay relay(port);
  auto ha = StopTestHost(StopTestKey(), engine::libs::log::NewNopLogger());
  ASSERT_TRUE(ha);
  const auto viaRelay = *host::Multiaddr::Parse("/ip4/127.0.0.1/udp/" + std::to_string(relay.Port()) + "/quic-v1");
  ASSERT_FALSE(ha->Net().Connect(hb->ID(), viaRelay, Clock::now() + 20s));

  relay.Cut(true);
  const PeerID idB = hb->ID();
  hb->Close();
  hb.reset();
  hb = StopTestHost(keyB, engine::libs::log::NewNopLogger(), {}, port);
  ASSERT_TRUE(hb);
  relay.Cut(false);
  ASSERT_EQ(ha->Net().Peers(), std::vector<PeerID>{idB}) << "a heard of the kill";

  std::thread opening([&] {
    auto s = ha->Net().NewStream(idB, ProtocolID(0x30), Clock::now() + 60s);
    EXPECT_FALSE(s) << "a stream opened on a connection that b no longer has";
  });
  EXPECT_TRUE(WaitFor([&] { return ha->Net().Peers().empty(); }, 10s)) << "the stale connection stayed";
  opening.join();
  // And a dials the new b as any peer.
  EXPECT_FALSE(ha->Net().Connect(idB, viaRelay, Clock::now() + 20s));
}

// b, restarted, dials a again from the address a knew it by, and a sends to
// b while that handshake is still going on: the send waits for it rather
// than finding b not connected (which stops the peer, and with it the new
// connection).
TEST(Lp2pStop, AStreamToAPeerBackFromARestartWaitsForItsHandshake) {
  auto ha = StopTestHost(StopTestKey(), engine::libs::log::NewNopLogger());
  ASSERT_TRUE(ha);
  engine::lp2p::testing::UdpRelay relay(ha->Net().Port());
  const auto viaRelay = *host::Multiaddr::Parse("/ip4/127.0.0.1/udp/" + std::to_string(relay.Port()) + "/quic-v1");
  const auto keyB = StopTestKey();
  auto hb = StopTestHost(keyB, engine::libs::log::NewNopLogger());
  ASSERT_TRUE(hb);
  const PeerID idB = hb->ID();
  ASSERT_FALSE(hb->Net().Connect(ha->ID(), viaRelay, Clock::now() + 20s));
  ASSERT_TRUE(WaitFor([&] { return ha->Net().Peers() == std::vector<PeerID>{idB}; }));
  relay.Cut(true);
  hb->Close();
  hb.reset();
  relay.Cut(false);

  // b's new Initial reaches a, which ends the old connection; its answers
  // are held, so the handshake stays open.
  relay.HoldAnswers(true);
  hb = StopTestHost(keyB, engine::libs::log::NewNopLogger());
  ASSERT_TRUE(hb);
  std::mutex mu;
  std::vector<host::StreamPtr> accepted;  // kept open: a dropped stream is reset
  hb->Net().SetStreamHandler(ProtocolID(0x30), [&](host::StreamPtr st) {
    std::lock_guard l(mu);
    accepted.push_back(std::move(st));
  });
  std::thread dial([&] { EXPECT_FALSE(hb->Net().Connect(ha->ID(), viaRelay, Clock::now() + 60s)); });
  EXPECT_TRUE(WaitFor([&] { return ha->Net().Peers().empty(); })) << "the old connection stayed";

  // The answers pass again at b's next resent Initial, after a's send has
  // begun (a resend comes a second or more after the one before).
  std::atomic<bool> sending{false};
  std::thread release([&] {
    ASSERT_TRUE(WaitFor([&] { return sending.load(); }));
    const int seen = relay.FromDialler();
    EXPECT_TRUE(WaitFor([&] { return relay.FromDialler() > seen; }, 30s));
    relay.HoldAnswers(false);
  });
  sending.store(true);
  auto s = ha->Net().NewStream(idB, ProtocolID(0x30), Clock::now() + 60s, host::Dial::kNever);
  EXPECT_TRUE(s) << s.error().Message();
  release.join();
  dial.join();
  hb->Close();
}

}  // namespace
}  // namespace engine::lp2p
