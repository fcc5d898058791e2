/*
 * Runs real hosts against each other on the loopback interface. The tests cover the errors of
 * NewHost, the announced address, pings over IPv4 and IPv6, and the peer limit as seen from both
 * the dialling and the accepting side. Each host gets a fresh key and a port picked by the system,
 * so several can live in one process.
 */
#include "engine/lp2p/host/host.h"

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/mldsa65/mldsa65.h"
#include "engine/internal/autopool/recording_logger_test.h"

namespace engine::lp2p::host {
namespace {

using engine::internal::autopool::testing::RecordingLogger;

engine::config::P2PConfig LoopbackConfig() {
  engine::config::P2PConfig cfg;
  // Port 0 asks the system for a free port; a test reads the real one from Net().ListenAddr() or
  // Net().Port().
  cfg.ListenAddress = "tcp://127.0.0.1:0";
  cfg.LibP2P.Enabled = true;
  return cfg;
}

engine::crypto::PrivKeyPtr NodeKey() {
  return std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey());
}

// An upper bound for steps that should succeed; they return as soon as they are done.
Deadline Later() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }

TEST(Lp2pHost, NewHostRefusesInOrder) {
  struct Case {
    const char* name;
    std::function<void(engine::config::P2PConfig&, engine::crypto::PrivKeyPtr&)> edit;
    std::string err;  // a prefix
  };
  // Each case breaks one setting of a config that would otherwise start. The name "localhost:0"
  // converts to a dns multiaddr without error and is refused only when the listen socket's address
  // is worked out, hence its different prefix.
  const Case cases[] = {
      {"disabled", [](auto& c, auto&) { c.LibP2P.Enabled = false; }, "libp2p is disabled"},
      {"invalid config", [](auto& c, auto&) { c.LibP2P.Limits.Mode = "bogus"; }, "invalid libp2p config: "},
      {"key type", [](auto&, auto& k) { k = *engine::crypto::mldsa65::GenPrivKey(); },
       "failed to convert private key to libp2p: unsupported private key type \""},
      {"listen address", [](auto& c, auto&) { c.ListenAddress = "tcp://:26656"; },
       "failed to convert \"tcp://:26656\" to multiaddr: host is empty"},
      {"bootstrap peer", [](auto& c, auto&) { c.LibP2P.BootstrapPeers = {{"127.0.0.1:1", "bad"}}; },
       "failed to decode bootstrap peers: [127.0.0.1:1, bad]: "},
      {"external address", [](auto& c, auto&) { c.ExternalAddress = "tcp://10.0.0.1"; },
       "failed to convert \"tcp://10.0.0.1\" to multiaddr: port is empty"},
      {"name listen", [](auto& c, auto&) { c.ListenAddress = "localhost:0"; },
       "failed to create libp2p host: only IP listen addresses are served, not /dns/localhost/udp/0/quic-v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Config and key are made anew for each case, since edit changes them in place.
    auto cfg = LoopbackConfig();
    auto key = NodeKey();
    c.edit(cfg, key);
    auto h = Host::NewHost(cfg, key, engine::libs::log::NewNopLogger());
    ASSERT_FALSE(h);
    // Only the start is compared, as some messages end in text from a lower layer.
    EXPECT_EQ(h.error().Message().substr(0, c.err.size()), c.err) << h.error().Message();
  }
}

TEST(Lp2pHost, NewHostAnnouncesTheExternalAddressAndAnswersPings) {
  auto log = std::make_shared<RecordingLogger>();
  auto cfg = LoopbackConfig();
  cfg.ExternalAddress = "tcp://1.2.3.4:5";
  auto a = Host::NewHost(cfg, NodeKey(), log);
  ASSERT_TRUE(a) << a.error().Message();
  // LoopbackConfig names no bootstrap peers, which is logged but is not an error.
  EXPECT_EQ(log->Entries("No bootstrap peers provided in the config").size(), 1u);
  EXPECT_EQ((*a)->AddrInfo().Addrs, std::vector<Multiaddr>{*Multiaddr::Parse("/ip4/1.2.3.4/udp/5/quic-v1")});

  auto b = Host::NewHost(LoopbackConfig(), NodeKey(), engine::libs::log::NewNopLogger());
  ASSERT_TRUE(b) << b.error().Message();
  (*a)->Net().AddAddress((*b)->ID(), (*b)->Net().ListenAddr());
  // The address list is left empty on purpose: Ping goes by the ID alone and relies on the
  // AddAddress call just above.
  auto rtt = (*a)->Ping({(*b)->ID(), {}}, Later());
  ASSERT_TRUE(rtt) << rtt.error().Message();
  EXPECT_GT(rtt->count(), 0);
}

// A host listens on IPv6 as on IPv4, and dials and takes peers of its
// own family.
TEST(Lp2pHost, IPv6HostsConnectAndPing) {
  auto cfg = LoopbackConfig();
  cfg.ListenAddress = "tcp://[::1]:0";
  auto a = Host::NewHost(cfg, NodeKey(), engine::libs::log::NewNopLogger());
  auto b = Host::NewHost(cfg, NodeKey(), engine::libs::log::NewNopLogger());
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(b) << b.error().Message();
  // The listen address shows the port that was bound, not the 0 from the config.
  EXPECT_EQ((*a)->Net().ListenAddr().String(), "/ip6/::1/udp/" + std::to_string((*a)->Net().Port()) + "/quic-v1");
  EXPECT_EQ((*a)->AddrInfo().Addrs.front(), (*a)->Net().ListenAddr());
  // Connect returns an error value, so false means that it succeeded.
  ASSERT_FALSE((*b)->Net().Connect((*a)->ID(), (*a)->Net().ListenAddr(), Later()));
  auto rtt = (*b)->Ping({(*a)->ID(), {}}, Later());
  ASSERT_TRUE(rtt) << rtt.error().Message();
  // The ping was answered by a, so a has taken in b's connection by now and can list it.
  EXPECT_EQ((*a)->Net().Peers(), std::vector<PeerID>{(*b)->ID()});

  auto v4 = Host::NewHost(LoopbackConfig(), NodeKey(), engine::libs::log::NewNopLogger());
  ASSERT_TRUE(v4);
  // An IPv4 host cannot dial an IPv6 address. The exact message shows that the address was refused
  // as such, rather than the dial running out its 20 seconds.
  auto err = (*v4)->Net().Connect((*a)->ID(), (*a)->Net().ListenAddr(), Later());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "dial " + (*a)->ID().String() + ": unsupported address " +
                               (*a)->Net().ListenAddr().String());
}

// Mode "custom" caps the peers: with max_peers 1 and one peer connected, a
// dial is refused and so is a connection from a second peer.
TEST(Lp2pHost, CustomLimitsCapThePeers) {
  auto log = std::make_shared<RecordingLogger>();
  auto cfg = LoopbackConfig();
  // The second value is max_peers, here 1.
  cfg.LibP2P.Limits = {"custom", 1, 8};
  auto a = Host::NewHost(cfg, NodeKey(), log);
  ASSERT_TRUE(a) << a.error().Message();
  auto b = Host::NewHost(LoopbackConfig(), NodeKey(), engine::libs::log::NewNopLogger());
  auto c = Host::NewHost(LoopbackConfig(), NodeKey(), engine::libs::log::NewNopLogger());
  ASSERT_TRUE(b && c);
  // With no peer yet, the count 0 is below 1 and this dial passes; it fills the only place.
  ASSERT_FALSE((*a)->Net().Connect((*b)->ID(), (*b)->Net().ListenAddr(), Later()));

  auto dial = (*a)->Net().Connect((*c)->ID(), (*c)->Net().ListenAddr(), Later());
  ASSERT_TRUE(dial);
  // On the dialling side the filter's refusal is reported to the caller.
  EXPECT_EQ(dial.Message(), "dial " + (*c)->ID().String() + ": connection refused by filter");
  // The refused side sends c no reason, so c learns of it only through its deadline; half a second
  // keeps the test short.
  auto inbound = (*c)->Net().Connect((*a)->ID(), (*a)->Net().ListenAddr(),
                                     std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
  ASSERT_TRUE(inbound);
  EXPECT_EQ(inbound.Message(), "dial " + (*a)->ID().String() + ": timed out");
  auto rejected = log->Entries("Rejecting peer due to max peers limit");
  // A lower bound, because the number of accept attempts within the half second is not fixed. The
  // first entry must come from the dial and the last from the inbound attempt.
  ASSERT_GE(rejected.size(), 2u);
  EXPECT_EQ(rejected[0].kv["caller"], "InterceptPeerDial");
  EXPECT_EQ(rejected.back().kv["caller"], "InterceptAccept");

  // Once the peer leaves, dials are allowed again.
  ASSERT_TRUE((*a)->Net().ClosePeer((*b)->ID()));
  // This dial follows ClosePeer without a wait, so the closed connection must already be out of
  // the count when ClosePeer returns.
  EXPECT_FALSE((*a)->Net().Connect((*c)->ID(), (*c)->Net().ListenAddr(), Later()));
}

}  // namespace
}  // namespace engine::lp2p::host
