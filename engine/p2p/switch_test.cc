#include "engine/p2p/switch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/p2p/errors.h"
#include "engine/p2p/peer_testing.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"
#include "olvenar/mempool/types.pb.h"

namespace engine::p2p {
namespace {

namespace fe = framework::errors;
namespace net = engine::libs::net;
using framework::core::testing::WaitFor;
using namespace std::chrono_literals;

constexpr uint8_t kMempool = 0x30;

NetAddress Loopback(const p2p::ID& id, uint16_t port) { return NetAddress{id, *net::IP::Parse("127.0.0.1"), port}; }

std::string ValueText(const libs::log::Value& v) {
  using K = libs::log::Value::Kind;
  switch (v.kind()) {
    case K::kInt:
      return std::to_string(v.AsInt());
    case K::kUint:
      return std::to_string(v.AsUint());
    case K::kBool:
      return v.AsBool() ? "true" : "false";
    case K::kError:
      return v.AsError() ? v.AsError().Message() : "";
    case K::kStringer:
      return v.StringerText();
    default:
      return std::string(v.text());
  }
}

// Every entry as "LEVEL|message|key=value|...".
class LogLines final : public libs::log::Logger {
 public:
  using libs::log::Logger::Log;
  using libs::log::Logger::With;
  void Log(libs::log::Level level, std::string_view msg, std::span<const libs::log::Value> kv) override {
    std::string line = fmt::format("{}|{}", libs::log::LevelName(level), msg);
    for (size_t i = 0; i + 1 < kv.size(); i += 2) {
      line += fmt::format("|{}={}", kv[i].text(), ValueText(kv[i + 1]));
    }
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::shared_ptr<libs::log::Logger> With(std::span<const libs::log::Value>) override { return self_.lock(); }
  int Count(std::string_view needle) const {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
  }
  static std::shared_ptr<LogLines> New() {
    auto l = std::make_shared<LogLines>();
    l->self_ = l;
    return l;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::weak_ptr<LogLines> self_;
};

// Records the hooks in order ("init <id>", "add <id>", "remove <id> listed"
// when the peer was still among the switch's peers) and counts messages.
class RecReactor final : public BaseReactor {
 public:
  explicit RecReactor(std::string name = "REC", uint8_t ch = kMempool) : BaseReactor(std::move(name), this), ch_(ch) {}
  std::vector<ChannelDescriptor> GetChannels() override {
    ChannelDescriptor d;
    d.ID = ch_;
    d.Priority = 1;
    d.SendQueueCapacity = 100;
    d.MessageType = std::make_shared<::olvenar::mempool::Message>();
    return {d};
  }
  PeerPtr InitPeer(PeerPtr p) override {
    note("init " + p->ID());
    return p;
  }
  void AddPeer(const PeerPtr& p) override { note("add " + p->ID()); }
  void RemovePeer(const PeerPtr& p, const std::any&) override {
    note("remove " + p->ID() + (Switch->Peers().Has(p->ID()) ? " listed" : " gone"));
  }
  void Receive(const Envelope&) override { ++received; }
  std::vector<std::string> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::atomic<int> received{0};

 private:
  void note(std::string e) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
  }
  uint8_t ch_;
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

std::shared_ptr<const NodeKey> NewKey() {
  return std::make_shared<const NodeKey>(
      NodeKey{std::make_shared<const crypto::ed25519::PrivKey>(crypto::ed25519::GenPrivKey())});
}

config::P2PConfig TestConfig() {
  config::P2PConfig c;
  c.AllowDuplicateIP = true;  // every node is on 127.0.0.1
  c.AddrBookStrict = false;
  return c;
}

// Records what the switch asks of the address book.
class RecBook final : public AddrBook {
 public:
  Error AddAddress(const NetAddress& a, const NetAddress&) override { return note("add " + a.String()); }
  void AddOurAddress(const NetAddress& a) override { (void)note("ours " + a.String()); }
  void AddPrivateIDs(const std::vector<std::string>& ids) override {
    (void)note("private " + std::to_string(ids.size()));
  }
  bool HasAddress(const NetAddress&) override { return false; }
  void MarkGood(const p2p::ID& id) override { (void)note("good " + id); }
  bool OurAddress(const NetAddress&) override { return false; }
  void RemoveAddress(const NetAddress& a) override { (void)note("remove " + a.String()); }
  void Save() override { (void)note("save"); }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  Error note(std::string c) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(c));
    return {};
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// A switch over a TCP transport listening on 127.0.0.1, one recording
// reactor on 0x30 and a recording logger.
struct Node {
  explicit Node(config::P2PConfig cfg = TestConfig(), std::vector<SwitchOption> opts = {},
                uint16_t port = 0, std::shared_ptr<const NodeKey> k = nullptr)
      : key(k ? k : NewKey()) {
    info = testing::NewTestNodeInfo(key->ID());
    t = NewMultiplexTransport(info, key, conn::DefaultMConnConfig());
    t->SetTimeouts(5s, 5s, 10s);
    EXPECT_FALSE(t->Listen(Loopback(key->ID(), port)));
    info->ListenAddr = "tcp://127.0.0.1:" + std::to_string(t->NetAddress().Port);
    sw = NewSwitch(cfg, t, std::move(opts));
    sw->SetLogger(log);
    sw->SetNodeInfo(info);
    sw->SetNodeKey(key);
    sw->SetAddrBook(book);
    sw->AddReactor("REC", reactor);
  }
  ~Node() { Stop(); }
  void Start() { ASSERT_FALSE(sw->Start()); }
  void Stop() {
    if (sw->IsRunning()) (void)sw->Stop();
    (void)t->Close();
  }
  NetAddress Addr() const { return t->NetAddress(); }
  int Peers() const { return sw->Peers().Size(); }

  std::shared_ptr<const NodeKey> key;
  std::shared_ptr<DefaultNodeInfo> info;
  std::shared_ptr<MultiplexTransport> t;
  std::shared_ptr<LogLines> log = LogLines::New();
  std::shared_ptr<RecBook> book = std::make_shared<RecBook>();
  std::shared_ptr<RecReactor> reactor = std::make_shared<RecReactor>();
  std::shared_ptr<Switch> sw;
};

Envelope TxsEnvelope(const std::string& tx) {
  auto txs = std::make_shared<::olvenar::mempool::Txs>();
  txs->add_txs(tx);
  return Envelope{nullptr, txs, kMempool};
}

bool HasEvent(const RecReactor& r, const std::string& e) {
  auto events = r.Events();
  return std::find(events.begin(), events.end(), e) != events.end();
}

// a dials b and both admit the other (their reactors have seen AddPeer).
void Connect(Node& a, Node& b) {
  ASSERT_FALSE(a.sw->DialPeerWithAddress(b.Addr()));
  ASSERT_TRUE(WaitFor([&] { return HasEvent(*b.reactor, "add " + a.key->ID()); }));
}

TEST(Switch, TwoReactorsOnOneChannelPanic) {
  Node n;
  try {
    n.sw->AddReactor("OTHER", std::make_shared<RecReactor>("OTHER"));
    FAIL() << "no panic";
  } catch (const fe::Panic& p) {
    EXPECT_STREQ(p.what(), "Channel 30 has multiple reactors REC & OTHER");
  }
  EXPECT_EQ(n.sw->Reactors().size(), 1u);
}

// The hooks in order on both sides; the peer leaves Peers only after every
// reactor's RemovePeer; messages flow both ways.
TEST(Switch, PeersJoinThroughTheHooksAndLeaveAfterRemovePeer) {
  Node a, b;
  a.Start();
  b.Start();
  Connect(a, b);
  ASSERT_EQ(a.Peers(), 1);
  EXPECT_EQ(a.reactor->Events(), (std::vector<std::string>{"init " + b.key->ID(), "add " + b.key->ID()}));
  EXPECT_EQ(b.reactor->Events(), (std::vector<std::string>{"init " + a.key->ID(), "add " + a.key->ID()}));

  a.sw->BroadcastAsync(TxsEnvelope("tx"));
  b.sw->TryBroadcast(TxsEnvelope("tx"));
  EXPECT_TRUE(WaitFor([&] { return b.reactor->received == 1 && a.reactor->received == 1; }));

  a.sw->StopPeerGracefully(a.sw->Peers().Get(b.key->ID()));
  EXPECT_EQ(a.Peers(), 0);
  EXPECT_EQ(a.reactor->Events().back(), "remove " + b.key->ID() + " listed");
  // The other end sees the connection go and stops its peer for that.
  EXPECT_TRUE(WaitFor([&] { return b.Peers() == 0; }));
  EXPECT_EQ(b.reactor->Events().back(), "remove " + a.key->ID() + " listed");
  EXPECT_EQ(b.log->Count("Stopping peer for error"), 1);
}

TEST(Switch, BroadcastResultsCloseAfterOnePerPeer) {
  struct Case {
    int peers;
  };
  for (Case c : {Case{0}, Case{3}}) {
    SCOPED_TRACE(c.peers);
    Node hub;
    hub.Start();
    std::vector<std::unique_ptr<Node>> others;
    for (int i = 0; i < c.peers; ++i) {
      others.push_back(std::make_unique<Node>());
      others.back()->Start();
      Connect(*others.back(), hub);
    }
    auto results = hub.sw->Broadcast(TxsEnvelope("tx"));
    int values = 0;
    while (auto v = results->Recv()) {
      EXPECT_TRUE(*v);
      ++values;
    }
    EXPECT_EQ(values, c.peers);
    EXPECT_TRUE(results->Closed());
  }
}

// One unconditional outbound, one ordinary outbound, two ordinary inbound.
TEST(Switch, NumPeersLeavesUnconditionalPeersOut) {
  Node hub, uncond, out, in1, in2;
  for (Node* n : {&hub, &uncond, &out, &in1, &in2}) n->Start();
  ASSERT_FALSE(hub.sw->AddUnconditionalPeerIDs({uncond.key->ID()}));
  Connect(hub, uncond);
  Connect(hub, out);
  Connect(in1, hub);
  Connect(in2, hub);
  ASSERT_TRUE(WaitFor([&] { return hub.Peers() == 4; }));
  EXPECT_EQ(hub.sw->NumPeers(), std::make_tuple(1, 2, 0));
}

TEST(Switch, StopPeerForErrorOnAStoppedPeerDoesNothing) {
  Node n;
  n.Start();
  auto idle = testing::NewIdlePeer({}, {});
  n.sw->StopPeerForError(idle, std::any(fe::New("boom")));
  EXPECT_EQ(n.log->Count("Stopping peer"), 0);
  EXPECT_EQ(n.log->Count("error stopping peer"), 0);
}

// "peer.test" is 127.0.0.1 for the transport that admits the peer; the
// system knows no such name.
class PeerTestName final : public net::IPResolver {
 public:
  fe::Result<std::vector<net::IP>> LookupIP(std::string_view host) const override {
    if (host == "peer.test") return std::vector<net::IP>{*net::IP::Parse("127.0.0.1")};
    return net::SystemResolver().LookupIP(host);
  }
};

// An inbound, non-persistent peer: redialled at its self-reported address
// only when the reason wraps a transient error. That address is the one
// resolved when the peer was admitted (a name only the transport's
// resolver knows), not looked up again.
TEST(Switch, StopPeerForErrorReconnectsInboundPeersOnlyAfterTransientErrors) {
  static PeerTestName names;
  struct Case {
    const char* name;
    bool transient;
  };
  for (Case c : {Case{"plain", false}, Case{"transient", true}}) {
    SCOPED_TRACE(c.name);
    Node hub, peer;
    hub.t->SetResolver(&names);
    peer.info->ListenAddr = "tcp://peer.test:" + std::to_string(peer.Addr().Port);
    hub.Start();
    peer.Start();
    Connect(peer, hub);
    auto in = hub.sw->Peers().Get(peer.key->ID());
    ASSERT_TRUE(in);
    fe::Error reason = fe::New("went wrong");
    if (c.transient) reason = fe::Wrap(ErrorTransient::Make(reason), "reactor");
    hub.sw->StopPeerForError(in, std::any(reason));
    EXPECT_FALSE(hub.sw->Peers().Has(peer.key->ID()));
    if (c.transient) {
      // The reconnect dials the listen address the peer reported.
      EXPECT_TRUE(WaitFor([&] { return hub.log->Count("Reconnecting to peer|addr=" + peer.Addr().String()) == 1; }));
      EXPECT_EQ(hub.log->Count("self-reported address is wrong"), 0);
    } else {
      EXPECT_EQ(hub.log->Count("Reconnecting to peer"), 0);
    }
  }
}

// A dial that lands on a stopped switch: the peer is refused, its
// connection closed (so the remote end drops it too), and no reactor is
// called.
TEST(Switch, AddPeerOnAStoppedSwitchClosesTheConnection) {
  Node a, b;
  b.Start();
  Error err = a.sw->DialPeerWithAddress(b.Addr());
  EXPECT_TRUE(fe::Is(err, ErrSwitchNotRunning)) << err.Message();
  EXPECT_EQ(a.log->Count("Won't start a peer - switch is not running"), 1);
  EXPECT_TRUE(a.reactor->Events().empty());
  EXPECT_EQ(a.Peers(), 0);
  ASSERT_TRUE(WaitFor([&] { return b.reactor->Events().size() >= 2; }));
  EXPECT_TRUE(WaitFor([&] { return b.Peers() == 0; }));
}

// Broadcasts of all three kinds from two threads while peers join, leave
// and are stopped for errors, and the switch stops in the middle of it.
TEST(Switch, BroadcastsStopsAndAdmissionsWhilePeersComeAndGo) {
  Node hub;
  hub.Start();
  std::atomic<bool> done{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 2; ++t) {
    senders.emplace_back([&, t] {
      while (!done) {
        hub.sw->BroadcastAsync(TxsEnvelope("a"));
        hub.sw->TryBroadcast(TxsEnvelope("b"));
        if (t == 0) {
          auto r = hub.sw->Broadcast(TxsEnvelope("c"));
          while (r->Recv()) {
          }
        }
        (void)hub.sw->NumPeers();
      }
    });
  }
  for (int round = 0; round < 4; ++round) {
    std::vector<std::unique_ptr<Node>> peers;
    for (int i = 0; i < 3; ++i) {
      peers.push_back(std::make_unique<Node>());
      peers.back()->Start();
      if (i % 2 == 0) {
        (void)peers.back()->sw->DialPeerWithAddress(hub.Addr());
      } else {
        (void)hub.sw->DialPeerWithAddress(peers.back()->Addr());
      }
    }
    ASSERT_TRUE(WaitFor([&] { return hub.Peers() == 3; }));
    auto list = hub.sw->Peers().Copy();
    hub.sw->StopPeerForError(list[0], std::any(fe::New("bad")));
    hub.sw->StopPeerGracefully(list[1]);
    peers.clear();  // the rest go from the other end
    ASSERT_TRUE(WaitFor([&] { return hub.Peers() == 0; }));
  }
  Node last;
  last.Start();
  Connect(last, hub);
  (void)hub.sw->Stop();
  done = true;
  for (auto& t : senders) t.join();
  EXPECT_EQ(hub.Peers(), 0);
  EXPECT_TRUE(WaitFor([&] { return last.Peers() == 0; }));
}

TEST(SwitchDial, AnAddressBeingDialledOrConnectedIsNotDialledAgain) {
  struct Case {
    const char* name;
    bool allowDuplicateIP;
    bool sameID;
    bool refused;
  };
  for (Case c : {Case{"same ID", true, true, true}, Case{"same IP", false, false, true},
                 Case{"same IP allowed", true, false, false}}) {
    SCOPED_TRACE(c.name);
    auto cfg = TestConfig();
    cfg.AllowDuplicateIP = c.allowDuplicateIP;
    Node a(cfg), b;
    a.Start();
    b.Start();
    Connect(a, b);
    NetAddress to = c.sameID ? b.Addr() : Loopback(NewKey()->ID(), 1);
    EXPECT_EQ(a.sw->IsDialingOrExistingAddress(to), c.refused);
    Error err = a.sw->DialPeerWithAddress(to);
    ASSERT_TRUE(err);
    EXPECT_EQ(fe::As<ErrCurrentlyDialingOrExistingAddress>(err) != nullptr, c.refused) << err.Message();
    if (c.refused) {
      EXPECT_EQ(err.Message(), "connection with " + to.String() + " has been established or dialed");
    }
  }
}

// "nohost.test" does not resolve; everything else is the system's.
class NoHost final : public net::IPResolver {
 public:
  fe::Result<std::vector<net::IP>> LookupIP(std::string_view host) const override {
    if (host == "nohost.test") return fe::Fail(fe::New("lookup nohost.test: no such host"));
    return net::SystemResolver().LookupIP(host);
  }
};

TEST(SwitchDial, DialPeersAsyncDropsLookupFailuresAndRefusesMalformedLists) {
  static NoHost resolver;
  Node a, b;
  a.sw->SetResolver(&resolver);
  a.sw->Rng().SetSourceForTest([] { return int64_t{0}; });  // no jitter
  a.Start();
  b.Start();
  const std::string unresolvable = NewKey()->ID() + "@nohost.test:26656";

  Error err = a.sw->DialPeersAsync({unresolvable, "not-an-address"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "address (not-an-address) does not contain ID");
  EXPECT_TRUE(a.book->Calls().empty());

  ASSERT_FALSE(a.sw->DialPeersAsync({unresolvable, b.Addr().String()}));
  EXPECT_EQ(a.log->Count("Error in peer's address"), 3);
  EXPECT_TRUE(WaitFor([&] { return a.sw->Peers().Has(b.key->ID()); }));
  EXPECT_EQ(a.book->Calls(), (std::vector<std::string>{"add " + b.Addr().String(), "save"}));
}

TEST(SwitchDial, ABadIDEndsTheListAtItsPosition) {
  Node n;
  const std::string good = NewKey()->ID();
  Error err = n.sw->AddUnconditionalPeerIDs({good, "xyz"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("wrong ID #1: ", 0), 0u) << err.Message();
  EXPECT_TRUE(n.sw->IsPeerUnconditional(good));
  EXPECT_FALSE(n.sw->IsPeerUnconditional("xyz"));

  err = n.sw->AddPrivatePeerIDs({good, "xyz"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("wrong ID #1: ", 0), 0u) << err.Message();
  EXPECT_TRUE(n.book->Calls().empty());
  ASSERT_FALSE(n.sw->AddPrivatePeerIDs({good}));
  EXPECT_EQ(n.book->Calls(), std::vector<std::string>{"private 1"});
}

// With the limit reached, an ordinary inbound peer is turned away; an
// unconditional one is admitted and not counted.
TEST(SwitchDial, InboundLimitSparesUnconditionalPeers) {
  auto cfg = TestConfig();
  cfg.MaxNumInboundPeers = 1;
  Node hub(cfg), first, second, uncond;
  for (Node* n : {&hub, &first, &second, &uncond}) n->Start();
  ASSERT_FALSE(hub.sw->AddUnconditionalPeerIDs({uncond.key->ID()}));
  Connect(first, hub);
  // Whether the dialler gets to admit the hub before it hangs up is a race.
  (void)second.sw->DialPeerWithAddress(hub.Addr());
  EXPECT_TRUE(WaitFor([&] {
    return hub.log->Count("Ignoring inbound connection: already have enough inbound peers") == 1;
  }));
  EXPECT_EQ(hub.log->Count("|have=1|max=1"), 1);
  EXPECT_TRUE(WaitFor([&] { return second.Peers() == 0; }));
  Connect(uncond, hub);
  EXPECT_EQ(hub.Peers(), 2);
  EXPECT_EQ(hub.sw->NumPeers(), std::make_tuple(0, 1, 0));
}

// A filter rejecting at once, and one that keeps its answer past 5 s of the
// switch's (virtual) clock.
TEST(SwitchDial, PeerFiltersRejectOrTimeOut) {
  conn::VirtualClock clock;
  // Shared with the hanging filter's task, which ends after the test.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    int64_t calledAt = 0;
  };
  auto gate = std::make_shared<Gate>();
  struct Case {
    const char* name;
    bool hang;
  };
  for (Case c : {Case{"rejects", false}, Case{"hangs", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<PeerFilterFunc> filters{[](const IPeerSet&, const PeerPtr&) { return Error(); }};
    if (c.hang) {
      filters.push_back([gate, &clock](const IPeerSet&, const PeerPtr&) {
        std::unique_lock lock(gate->mu);
        gate->calledAt = clock.Now();
        gate->cv.wait(lock, [&] { return gate->release; });
        return Error();
      });
    } else {
      filters.push_back([](const IPeerSet&, const PeerPtr&) { return fe::New("not welcome"); });
    }
    Node a(TestConfig(), {SwitchPeerFilters(filters), WithClock(&clock)}), b;
    a.Start();
    b.Start();
    // The filters' time limit runs from before the dial: the filter itself
    // may start only after the test has moved the clock on.
    const int64_t dialedAt = clock.Now();
    auto dial = std::async(std::launch::async, [&] { return a.sw->DialPeerWithAddress(b.Addr()); });
    if (c.hang) {
      ASSERT_TRUE(WaitFor([&] {
        if (dial.wait_for(0s) == std::future_status::ready) return true;
        clock.Advance(100ms);
        return false;
      }));
    }
    Error err = dial.get();
    if (c.hang) {
      EXPECT_TRUE(fe::As<ErrFilterTimeout>(err)) << err.Message();
      std::lock_guard lock(gate->mu);
      EXPECT_GE(gate->calledAt, dialedAt);
      EXPECT_GE(clock.Now() - dialedAt, std::chrono::nanoseconds(5s).count());
      gate->release = true;
      gate->cv.notify_all();
    } else {
      EXPECT_EQ(err.Message(), "filtered ID<" + b.key->ID() + ">: not welcome");
    }
    EXPECT_TRUE(a.reactor->Events().empty());
    EXPECT_EQ(a.Peers(), 0);
  }
}

TEST(SwitchDial, TestDialFailFailsEveryDialAndReconnects) {
  auto cfg = TestConfig();
  cfg.TestDialFail = true;
  conn::VirtualClock clock;
  Node a(cfg, {WithClock(&clock)}), b;
  a.Start();
  Error err = a.sw->DialPeerWithAddress(b.Addr());
  EXPECT_EQ(err.Message(), "dial err (peerConfig.DialFail == true)");
  EXPECT_TRUE(WaitFor([&] { return a.log->Count("Reconnecting to peer") == 1; }));
  EXPECT_EQ(b.Peers(), 0);
}

// A connection to ourselves moves the address to our own ones, even for a
// persistent address, and is never redialled.
TEST(SwitchDial, DialingOurselvesMovesTheAddressToOurOwn) {
  Node a;
  a.Start();
  ASSERT_FALSE(a.sw->AddPersistentPeers({a.Addr().String()}));
  Error err = a.sw->DialPeerWithAddress(a.Addr());
  const auto* rej = fe::As<ErrRejected>(err);
  ASSERT_TRUE(rej && rej->IsSelf()) << err.Message();
  // (The accepting side meets itself too, with the connection's address.)
  auto calls = a.book->Calls();
  auto removed = std::find(calls.begin(), calls.end(), "remove " + a.Addr().String());
  ASSERT_NE(removed, calls.end());
  EXPECT_NE(std::find(removed, calls.end(), "ours " + a.Addr().String()), calls.end());
  EXPECT_EQ(a.log->Count("Reconnecting to peer"), 0);
}

// A transport whose dials fail until `succeedAt` (counting from 1), when it
// hands back an idle peer with the dialled ID; it records the clock at each
// dial. Accept waits for Close.
class DialCounter final : public Transport {
 public:
  explicit DialCounter(conn::Clock* clock, int succeedAt = 0) : clock_(clock), succeedAt_(succeedAt) {}
  fe::Result<PeerPtr> Accept(peerConfig) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_; });
    return fe::Fail(Error(std::make_shared<ErrTransportClosed>()));
  }
  void Cleanup(const PeerPtr&) override {}
  fe::Result<PeerPtr> Dial(const p2p::NetAddress& addr, peerConfig) override {
    std::lock_guard lock(mu_);
    at_.push_back(clock_->Now());
    if (static_cast<int>(at_.size()) == succeedAt_) return PeerPtr(testing::NewIdlePeer({}, {}, NopMetrics(), addr.ID));
    return fe::Fail(fe::New("connection refused"));
  }
  p2p::NetAddress NetAddress() const override { return {}; }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  std::vector<int64_t> Dials() const {
    std::lock_guard lock(mu_);
    return at_;
  }

 private:
  conn::Clock* clock_;
  int succeedAt_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::vector<int64_t> at_;
};

struct ReconnectRig {
  explicit ReconnectRig(int succeedAt = 0) : t(std::make_shared<DialCounter>(&clock, succeedAt)) {
    sw = NewSwitch(TestConfig(), t, {WithClock(&clock)});
    sw->SetLogger(log);
    // Every jitter draw is its largest, 2999 ms, so each gap is exact.
    sw->Rng().SetSourceForTest([] { return int64_t{2999}; });
    EXPECT_FALSE(sw->AddPersistentPeers({addr.String()}));
    EXPECT_FALSE(sw->Start());
  }
  ~ReconnectRig() {
    if (sw->IsRunning()) (void)sw->Stop();
    t->Close();
  }
  // Once the routine sleeps, moves the clock on by exactly `d`.
  bool AdvanceWhenAsleep(std::chrono::nanoseconds d) {
    if (!WaitFor([&] { return sw->Sleepers() == 1; })) return false;
    clock.Advance(d);
    return true;
  }
  size_t Dials() const { return t->Dials().size(); }

  conn::VirtualClock clock;
  std::shared_ptr<DialCounter> t;
  std::shared_ptr<LogLines> log = LogLines::New();
  NetAddress addr = Loopback(NewKey()->ID(), 26656);
  std::shared_ptr<Switch> sw;
};

// The first failed dial of a persistent address starts the routine, which
// dials 30 times: 20 at 5 s + jitter, then after 3^1 ... 3^10 s + jitter.
TEST(SwitchReconnect, AFailingReconnectDialsExactlyThirtyTimes) {
  ReconnectRig rig;
  ASSERT_TRUE(rig.sw->DialPeerWithAddress(rig.addr));
  ASSERT_TRUE(WaitFor([&] { return rig.Dials() == 2; }));  // the routine's first, at once
  const auto jitter = 2999ms;
  for (int i = 1; i < 20; ++i) {
    ASSERT_TRUE(rig.AdvanceWhenAsleep(5s + jitter));
    ASSERT_TRUE(WaitFor([&] { return rig.Dials() == static_cast<size_t>(i + 2); })) << i;
  }
  std::chrono::seconds backoff(1);
  for (int i = 1; i <= 10; ++i) {
    backoff *= 3;
    // After the twentieth failure there is one more 5 s sleep first.
    if (i == 1) {
      ASSERT_TRUE(rig.AdvanceWhenAsleep(5s + jitter));
      ASSERT_TRUE(WaitFor([&] { return rig.log->Count("Beginning exponential backoff") == 1; }));
    }
    ASSERT_TRUE(rig.AdvanceWhenAsleep(backoff + jitter));
    ASSERT_TRUE(WaitFor([&] { return rig.Dials() == static_cast<size_t>(21 + i); })) << i;
  }
  ASSERT_TRUE(WaitFor([&] { return rig.log->Count("Failed to reconnect to peer. Giving up") == 1; }));
  // Nothing starts the schedule over.
  ASSERT_TRUE(WaitFor([&] { return rig.sw->Sleepers() == 0; }));
  auto at = rig.t->Dials();
  ASSERT_EQ(at.size(), 31u);
  std::vector<int64_t> gaps;
  for (size_t i = 2; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
  for (size_t i = 0; i < 19; ++i) EXPECT_EQ(gaps[i], std::chrono::nanoseconds(5s + jitter).count()) << i;
  EXPECT_EQ(gaps[19], std::chrono::nanoseconds(5s + jitter + 3s + jitter).count());
  int64_t b = 3;
  for (size_t i = 20; i < gaps.size(); ++i) {
    b *= 3;
    EXPECT_EQ(gaps[i], std::chrono::nanoseconds(std::chrono::seconds(b) + jitter).count()) << i;
  }
  EXPECT_EQ(rig.log->Count("Beginning exponential backoff"), 1);
  EXPECT_EQ(rig.log->Count("Error reconnecting to peer. Trying again"), 30);
}

TEST(SwitchReconnect, EndsWhenThePeerConnectsOrTheSwitchStops) {
  struct Case {
    const char* name;
    int succeedAt;  // 0: never
  };
  for (Case c : {Case{"connects", 4}, Case{"stops", 0}}) {
    SCOPED_TRACE(c.name);
    ReconnectRig rig(c.succeedAt);
    ASSERT_TRUE(rig.sw->DialPeerWithAddress(rig.addr));
    ASSERT_TRUE(WaitFor([&] { return rig.Dials() == 2; }));
    ASSERT_TRUE(rig.AdvanceWhenAsleep(8s));
    ASSERT_TRUE(WaitFor([&] { return rig.Dials() == 3; }));
    if (c.succeedAt == 0) {
      ASSERT_TRUE(WaitFor([&] { return rig.sw->Sleepers() == 1; }));
      ASSERT_FALSE(rig.sw->Stop());
    } else {
      ASSERT_TRUE(rig.AdvanceWhenAsleep(8s));
      ASSERT_TRUE(WaitFor([&] { return rig.sw->Peers().Size() == 1; }));
    }
    EXPECT_TRUE(WaitFor([&] { return rig.sw->Sleepers() == 0; }));
    // A later dial of the address is not refused as "being reconnected".
    EXPECT_EQ(rig.Dials(), static_cast<size_t>(c.succeedAt == 0 ? 3 : 4));
    EXPECT_EQ(rig.log->Count("Failed to reconnect"), 0);
  }
}

// A persistent peer that goes away and comes back on its port is dialled
// again by the switch that lost it.
TEST(SwitchReconnect, ALostPersistentPeerIsRedialledWhenItIsBack) {
  conn::VirtualClock clock;
  Node a(TestConfig(), {WithClock(&clock)});
  auto b = std::make_unique<Node>();
  const auto bKey = b->key;
  const NetAddress bAddr = b->Addr();
  ASSERT_FALSE(a.sw->AddPersistentPeers({bAddr.String()}));
  a.Start();
  b->Start();
  Connect(a, *b);
  b.reset();
  ASSERT_TRUE(WaitFor([&] { return a.log->Count("Reconnecting to peer|addr=" + bAddr.String()) == 1; }))
      << a.log->Count("Reconnecting to peer") << " reconnection lines, " << a.Peers() << " peers, "
      << a.log->Count("Stopping peer for error") << " peers stopped for an error";
  ASSERT_TRUE(WaitFor([&] { return a.sw->Sleepers() == 1; }));  // its first dial failed
  EXPECT_EQ(a.Peers(), 0);
  Node back(TestConfig(), {}, bAddr.Port, bKey);
  back.Start();
  clock.Advance(8s);
  EXPECT_TRUE(WaitFor([&] { return a.sw->Peers().Has(bKey->ID()) && back.Peers() == 1; }));
}

}  // namespace
}  // namespace engine::p2p
