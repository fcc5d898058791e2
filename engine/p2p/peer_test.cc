#include "engine/p2p/peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/metrics/metrics.h"
#include "engine/libs/net/socket.h"
#include "engine/p2p/conn/secret_connection.h"
#include "engine/p2p/errors.h"
#include "engine/p2p/key.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"
#include "olvenar/mempool/types.pb.h"

namespace engine::p2p {
namespace {

namespace fe = framework::errors;
namespace net = engine::libs::net;
namespace mp = ::olvenar::mempool;
using framework::core::testing::WaitFor;

constexpr uint8_t kMempool = 0x30;
constexpr uint8_t kUnowned = 0x40;    // in the connection, owned by no reactor
constexpr uint8_t kNotAdvertised = 0x38;  // ours, not the remote node's

NodeKey NewKey() {
  return NodeKey{std::make_shared<const crypto::ed25519::PrivKey>(crypto::ed25519::GenPrivKey())};
}

// Counts what it receives; may refuse bytes or fail in Receive.
class CountingReactor final : public BaseReactor, public MsgBytesFilter {
 public:
  CountingReactor() : BaseReactor("Counting", this) {}
  Error FilterMsgBytes(uint8_t, const PeerPtr&, std::string_view) override { return filterErr; }
  void Receive(const Envelope& e) override {
    if (throwInReceive) throw std::runtime_error("reactor broke");
    if (onReceive) {
      onReceive();
      return;
    }
    std::lock_guard lock(mu);
    received.push_back(e);
  }
  std::vector<Envelope> Received() {
    std::lock_guard lock(mu);
    return received;
  }
  Error filterErr;
  bool throwInReceive = false;
  std::function<void()> onReceive;  // instead of keeping the envelope
  std::mutex mu;
  std::vector<Envelope> received;
};

std::vector<ChannelDescriptor> Descs() {
  std::vector<ChannelDescriptor> out;
  for (uint8_t id : {kMempool, kNotAdvertised, kUnowned}) {
    ChannelDescriptor d;
    d.ID = id;
    d.Priority = 1;
    d.SendQueueCapacity = 10;
    d.MessageType = std::make_shared<mp::Message>();
    out.push_back(d);
  }
  return out;
}

std::shared_ptr<const DefaultNodeInfo> InfoOf(const NodeKey& key, std::string channels) {
  auto info = std::make_shared<DefaultNodeInfo>();
  info->ProtocolVersion = {8, 11, 0};
  info->DefaultNodeID = key.ID();
  info->ListenAddr = "tcp://127.0.0.1:26656";
  info->Network = "peer-test";
  info->Version = "1.0.0";
  info->Channels = libs::bytes::HexBytes(std::move(channels));
  info->Moniker = "remote";
  return info;
}

std::string Encode(const google::protobuf::Message& m) {
  std::string out;
  m.SerializeToString(&out);
  return out;
}

mp::Message TxsMessage(std::string tx) {
  mp::Message m;
  m.mutable_txs()->add_txs(std::move(tx));
  return m;
}

// The peer under test (outbound) over loopback TCP and a secret connection;
// the remote end is a bare multiplexed connection that the test drives byte
// by byte.
struct Link {
  void Open() {
    auto l = net::TCPListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l.has_value());
    auto dialed = std::async(std::launch::async, [addr = (*l)->Addr()] { return net::DialTCP(addr, std::chrono::seconds(10)); });
    auto accepted = (*l)->Accept();
    auto fd = dialed.get();
    ASSERT_TRUE(accepted.has_value() && fd.has_value());
    auto ours = std::make_shared<conn::FdConn>(*fd);
    auto theirs = std::make_shared<conn::FdConn>(*accepted);
    auto their_sc = std::async(std::launch::async, [&] { return conn::MakeSecretConnection(theirs, *remoteKey.PrivKey); });
    auto our_sc = conn::MakeSecretConnection(ours, *localKey.PrivKey);
    auto remote_sc = their_sc.get();
    ASSERT_TRUE(our_sc.has_value() && remote_sc.has_value());

    reactor = std::make_shared<CountingReactor>();
    auto reactors = std::make_shared<ReactorsByCh>(ReactorsByCh{{kMempool, reactor}, {kNotAdvertised, reactor}});
    auto types = std::make_shared<MsgTypeByChID>();
    for (const auto& d : Descs()) (*types)[d.ID] = d.MessageType;
    metrics = PrometheusMetrics("qv", {}, registry);

    peerConn pc;
    pc.outbound = true;
    pc.conn = *our_sc;
    socketAddr = std::make_shared<NetAddress>(NetAddress{remoteKey.ID(), *net::IP::Parse("127.0.0.1"), 26656});
    pc.socketAddr = socketAddr;
    // The remote node advertises the mempool channel and the unowned one.
    p = newPeer(pc, conn::DefaultMConnConfig(), InfoOf(remoteKey, std::string{char(kMempool), char(kUnowned)}),
                reactors, types, Descs(),
                [this](const PeerPtr& who, const std::any& reason) {
                  std::lock_guard lock(mu);
                  stoppedBy = who;
                  reasons.push_back(std::any_cast<Error>(reason).Message());
                },
                std::make_shared<metricsLabelCache>(), {PeerMetrics(metrics)});

    remote = std::make_unique<conn::MConnection>(
        *remote_sc, Descs(),
        [this](uint8_t ch, std::string_view bytes) {
          std::lock_guard lock(mu);
          remoteGot.emplace_back(ch, std::string(bytes));
        },
        [](const Error&) {}, conn::DefaultMConnConfig());
    ASSERT_FALSE(remote->Start());
    ASSERT_FALSE(p->Start());
  }
  // Stops both ends and drops every reference to the peer (the envelopes
  // the reactor kept name it), so that its routines are joined.
  void Close() {
    if (p) (void)p->Stop();
    if (remote) (void)remote->Stop();
    if (reactor) {
      std::lock_guard lock(reactor->mu);
      reactor->received.clear();
    }
    stoppedBy = nullptr;
    p.reset();
    remote.reset();
  }

  std::vector<std::string> Reasons() {
    std::lock_guard lock(mu);
    return reasons;
  }
  std::vector<std::pair<uint8_t, std::string>> RemoteGot() {
    std::lock_guard lock(mu);
    return remoteGot;
  }
  bool HasSeries(const std::string& line) { return registry.Gather().find(line) != std::string::npos; }
  // The sum over every series of one family.
  double Total(const std::string& family) {
    std::istringstream in(registry.Gather());
    double sum = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(family + "{", 0) == 0 || line.rfind(family + " ", 0) == 0) {
        sum += std::stod(line.substr(line.rfind(' ') + 1));
      }
    }
    return sum;
  }

  const NodeKey localKey = NewKey();
  const NodeKey remoteKey = NewKey();
  libs::metrics::Registry registry;
  MetricsPtr metrics;
  std::shared_ptr<CountingReactor> reactor;
  std::shared_ptr<NetAddress> socketAddr;
  std::shared_ptr<peer> p;
  std::unique_ptr<conn::MConnection> remote;
  std::mutex mu;
  PeerPtr stoppedBy;
  std::vector<std::string> reasons;
  std::vector<std::pair<uint8_t, std::string>> remoteGot;
};

class TCPPeer : public ::testing::Test, public Link {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override {
    Close();
    // A peer whose last reference went inside one of its own callbacks
    // closes its connection on a thread of its own, which must not outlive
    // the test (the process's statics go at exit).
    ASSERT_TRUE(WaitFor([] { return PeerReleasesInFlight() == 0; }));
  }
};

// A peer released inside its own receive callback closes its connection on
// a thread of its own; a process that ends meanwhile waits for that, since
// the process's globals that the connection's routines read go at exit. The
// callback lingers after the release so that an exit that does not wait
// finds it in flight.
void ExitWhileAPeerIsReleased() {
  // Registered before the first peer exists, so it runs after the
  // process's own wait.
  std::atexit([] { std::fprintf(stderr, "releases in flight at exit: %d\n", PeerReleasesInFlight()); });
  auto* link = new Link;  // left to the exit, which is under test
  link->Open();
  auto released = std::make_shared<std::atomic<bool>>(false);
  link->reactor->onReceive = [link, released] {
    if (released->exchange(true)) return;
    link->p.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  (void)link->remote->Send(kMempool, Encode(TxsMessage("tx")));
  if (!WaitFor([&] { return released->load(); })) std::_Exit(3);
  link->remote.reset();
  std::exit(0);
}

TEST(PeerAtExit, TheExitWaitsForAConnectionStillBeingReleased) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWhileAPeerIsReleased(), ::testing::ExitedWithCode(0), "releases in flight at exit: 0");
}

// The switch may remove the peer while a message is on its way to a
// reactor, leaving the envelope with the last reference: the peer must
// outlive its own receive path, and the messages already read behind it
// must find it gone rather than freed (the address sanitizer sees the
// difference).
TEST_F(TCPPeer, APeerReleasedDuringItsReceiveOutlivesTheCall) {
  std::atomic<int> calls{0};
  // Only the receive routine calls this; the count is raised after the
  // reset, so the test's wait on it orders the teardown's reads of `p`
  // after the write.
  reactor->onReceive = [&] {
    if (calls.load() == 0) p.reset();
    calls.fetch_add(1);
  };
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(remote->Send(kMempool, Encode(TxsMessage("tx"))));
  ASSERT_TRUE(WaitFor([&] { return calls.load() >= 1; }));
}

TEST_F(TCPPeer, AMessageReachesTheReactorUnwrappedAndIsCounted) {
  const std::string bytes = Encode(TxsMessage("tx-1"));
  ASSERT_TRUE(remote->Send(kMempool, bytes));
  ASSERT_TRUE(WaitFor([&] { return reactor->Received().size() == 1; }));
  const Envelope e = reactor->Received()[0];
  EXPECT_EQ(e.ChannelID, kMempool);
  EXPECT_EQ(e.Src.get(), static_cast<Peer*>(p.get()));
  ASSERT_EQ(e.Message->GetTypeName(), "olvenar.mempool.Txs");
  EXPECT_EQ(static_cast<const mp::Txs&>(*e.Message).txs(0), "tx-1");
  const std::string n = std::to_string(bytes.size());
  EXPECT_TRUE(HasSeries("qv_p2p_peer_receive_bytes_total{chID=\"0x30\",peer_id=\"" + remoteKey.ID() + "\"} " + n))
      << registry.Gather();
  EXPECT_TRUE(HasSeries("qv_p2p_message_receive_bytes_total{message_type=\"mempool_Txs\"} " + n));
  EXPECT_TRUE(Reasons().empty());
}

TEST_F(TCPPeer, SendWrapsTheInnerMessageIntoItsEnvelope) {
  auto txs = std::make_shared<mp::Txs>();
  txs->add_txs("tx-2");
  ASSERT_TRUE(p->Send(Envelope{nullptr, txs, kMempool}));
  ASSERT_TRUE(WaitFor([&] { return RemoteGot().size() == 1; }));
  const auto [ch, bytes] = RemoteGot()[0];
  EXPECT_EQ(ch, kMempool);
  EXPECT_EQ(bytes, Encode(TxsMessage("tx-2")));
  const std::string n = std::to_string(bytes.size());
  EXPECT_TRUE(HasSeries("qv_p2p_peer_send_bytes_total{chID=\"0x30\",peer_id=\"" + remoteKey.ID() + "\"} " + n));
  EXPECT_TRUE(HasSeries("qv_p2p_message_send_bytes_total{message_type=\"mempool_Txs\"} " + n));
  EXPECT_EQ(p->String(), "Peer{MConn{" + p->RemoteAddr() + "} " + remoteKey.ID() + " out}");
  EXPECT_EQ(p->ID(), remoteKey.ID());
  EXPECT_TRUE(p->IsOutbound());
  EXPECT_EQ(p->SocketAddr(), socketAddr);
  EXPECT_EQ(p->RemoteIP(), "127.0.0.1");
}

TEST_F(TCPPeer, SendsThatGoNowhereCountNothing) {
  auto txs = std::make_shared<mp::Txs>();
  txs->add_txs("x");
  // A channel the remote node did not advertise.
  EXPECT_FALSE(p->Send(Envelope{nullptr, txs, kNotAdvertised}));
  EXPECT_FALSE(p->TrySend(Envelope{nullptr, txs, kNotAdvertised}));
  // A stopped peer.
  ASSERT_FALSE(p->Stop());
  EXPECT_FALSE(p->Send(Envelope{nullptr, txs, kMempool}));
  EXPECT_FALSE(p->TrySend(Envelope{nullptr, txs, kMempool}));
  EXPECT_FALSE(p->CanSend(kMempool));
  EXPECT_EQ(Total("qv_p2p_peer_send_bytes_total"), 0) << registry.Gather();
  EXPECT_EQ(Total("qv_p2p_message_send_bytes_total"), 0);
  EXPECT_TRUE(RemoteGot().empty());
}

// Each failure of the receive path stops this peer with the connection's
// panic text and never reaches Receive or the counters.
TEST_F(TCPPeer, ReceiveFailuresStopOnlyThePeer) {
  struct Case {
    std::string name;
    uint8_t channel;
    std::string bytes;
    Error filterErr;
    bool throwInReceive;
    std::string reason;  // after "recovered from panic: "; <id> is the peer's ID
  };
  const std::string good = Encode(TxsMessage("t"));
  const std::vector<Case> cases = {
      {"filter", kMempool, good, fe::New("too big"), false, "rejected msg on chID 0x30 from <id>: too big"},
      {"undecodable", kMempool, "\xff\xff\xff", {}, false,
       "unmarshaling message: proto: cannot parse invalid wire-format data into type: olvenar.mempool.Message"},
      {"empty envelope", kMempool, "", {}, false, "unwrapping message: unknown message: <nil>"},
      {"unknown channel", kUnowned, good, {}, false, "Unknown channel 40"},
      {"reactor throws", kMempool, good, {}, true, "reactor broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Link t;
    t.Open();
    t.reactor->filterErr = c.filterErr;
    t.reactor->throwInReceive = c.throwInReceive;
    ASSERT_TRUE(t.remote->Send(c.channel, c.bytes));
    ASSERT_TRUE(WaitFor([&] { return !t.Reasons().empty(); }));
    std::string want = "recovered from panic: " + c.reason;
    if (auto at = want.find("<id>"); at != std::string::npos) want.replace(at, 4, t.remoteKey.ID());
    EXPECT_EQ(t.Reasons(), std::vector<std::string>{want});
    EXPECT_EQ(t.stoppedBy.get(), static_cast<Peer*>(t.p.get()));
    EXPECT_TRUE(t.reactor->Received().empty());
    if (!c.throwInReceive) {
      EXPECT_EQ(t.Total("qv_p2p_peer_receive_bytes_total"), 0) << t.registry.Gather();
      EXPECT_EQ(t.Total("qv_p2p_message_receive_bytes_total"), 0);
    }
    t.Close();
  }
}

TEST_F(TCPPeer, KeyValueStoreAndRemovalMark) {
  EXPECT_FALSE(p->Get("ConsensusReactor.peerState").has_value());
  p->Set("ConsensusReactor.peerState", 7);
  EXPECT_EQ(std::any_cast<int>(p->Get("ConsensusReactor.peerState")), 7);
  EXPECT_FALSE(p->GetRemovalFailed());
  p->SetRemovalFailed();
  EXPECT_TRUE(p->GetRemovalFailed());
}

}  // namespace
}  // namespace engine::p2p
