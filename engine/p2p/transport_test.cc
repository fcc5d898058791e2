#include "engine/p2p/transport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <atomic>
#include <future>
#include <span>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/net/socket.h"
#include "engine/p2p/errors.h"
#include "engine/p2p/peer_testing.h"
#include "framework/core/wait_test.h"
#include "olvenar/mempool/types.pb.h"

namespace engine::p2p {
namespace {

namespace fe = framework::errors;
namespace net = engine::libs::net;
using framework::core::testing::WaitFor;

constexpr uint8_t kMempool = 0x30;

std::shared_ptr<const NodeKey> NewKey() {
  return std::make_shared<const NodeKey>(
      NodeKey{std::make_shared<const crypto::ed25519::PrivKey>(crypto::ed25519::GenPrivKey())});
}

NetAddress Loopback(const p2p::ID& id, uint16_t port) { return NetAddress{id, *net::IP::Parse("127.0.0.1"), port}; }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The innermost cause's text.
std::string Innermost(const fe::Error& err) {
  fe::Error e = err;
  while (e->HasCause() && e->Cause()) e = e->Cause();
  return e.Message();
}

// A node: its key, node info and transport listening on 127.0.0.1.
struct Node {
  explicit Node(const std::function<void(DefaultNodeInfo&)>& mutate = {}) {
    info = testing::NewTestNodeInfo(key->ID());
    if (mutate) mutate(*info);
    conn::MConnConfig cfg = conn::DefaultMConnConfig();
    t = NewMultiplexTransport(info, key, cfg);
    t->SetTimeouts(std::chrono::seconds(5), std::chrono::milliseconds(200), std::chrono::seconds(10));
  }
  ~Node() { (void)t->Close(); }
  void Listen() {
    ASSERT_FALSE(t->Listen(Loopback(key->ID(), 0)));
    info->ListenAddr = "tcp://127.0.0.1:" + std::to_string(t->NetAddress().Port);
  }
  NetAddress Addr() const { return t->NetAddress(); }
  peerConfig Config() {
    peerConfig cfg;
    ChannelDescriptor d;
    d.ID = kMempool;
    d.Priority = 1;
    d.MessageType = std::make_shared<::olvenar::mempool::Message>();
    cfg.chDescs = {d};
    cfg.reactorsByCh = std::make_shared<ReactorsByCh>();
    cfg.msgTypeByChID = std::make_shared<MsgTypeByChID>(MsgTypeByChID{{kMempool, d.MessageType}});
    cfg.onPeerError = [this](const PeerPtr&, const std::any& reason) {
      std::lock_guard lock(mu);
      errors.push_back(std::any_cast<fe::Error>(reason).Message());
    };
    cfg.isPersistent = [this](const NetAddress& a) { return persistent && a.Equals(*persistent); };
    return cfg;
  }
  fe::Result<PeerPtr> Dial(const NetAddress& to) { return t->Dial(to, Config()); }
  fe::Result<PeerPtr> Accept() { return t->Accept(Config()); }
  std::vector<std::string> Errors() {
    std::lock_guard lock(mu);
    return errors;
  }

  std::shared_ptr<const NodeKey> key = NewKey();
  std::shared_ptr<DefaultNodeInfo> info;
  std::shared_ptr<MultiplexTransport> t;
  std::optional<NetAddress> persistent;
  std::mutex mu;
  std::vector<std::string> errors;
};

TEST(TCPTransport, DialAndAcceptBuildPeersWithTheirAddresses) {
  Node a, b;
  a.Listen();
  b.Listen();
  a.persistent = b.Addr();
  b.persistent = a.Addr();  // the dialler's self-reported listen address
  auto accepted = std::async(std::launch::async, [&] { return b.Accept(); });
  auto out = a.Dial(b.Addr());
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  auto in = accepted.get();
  ASSERT_TRUE(in.has_value()) << in.error().Message();

  EXPECT_EQ((*out)->ID(), b.key->ID());
  EXPECT_TRUE((*out)->IsOutbound());
  EXPECT_TRUE((*out)->IsPersistent());
  EXPECT_TRUE((*out)->SocketAddr()->Equals(b.Addr()));

  EXPECT_EQ((*in)->ID(), a.key->ID());
  EXPECT_FALSE((*in)->IsOutbound());
  EXPECT_TRUE((*in)->IsPersistent());
  // An inbound peer's address: its authenticated ID with the remote end.
  EXPECT_EQ((*in)->SocketAddr()->String(), a.key->ID() + "@" + (*in)->RemoteAddr());

  // Both peers work as a link.
  ASSERT_FALSE((*out)->Start());
  ASSERT_FALSE((*in)->Start());
  b.t->Cleanup(*in);
  ASSERT_TRUE(WaitFor([&] { return !a.Errors().empty(); }));
  (void)(*in)->Stop();
  (void)(*out)->Stop();
}

// A dialled ID in upper-case hex names the same key.
TEST(TCPTransport, DialledIDMatchesWhateverItsCase) {
  Node a, b;
  b.Listen();
  auto accepted = std::async(std::launch::async, [&] { return b.Accept(); });
  NetAddress to = b.Addr();
  to.ID = Upper(to.ID);
  ASSERT_EQ(validateID(to.ID), fe::Error());
  auto out = a.Dial(to);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_EQ((*out)->ID(), b.key->ID());
  EXPECT_TRUE(accepted.get().has_value());
}

// The upgrade's checks, each case failing exactly one of them.
TEST(TCPTransport, UpgradeRejectsByKindInOrder) {
  const auto other = NewKey();
  struct Case {
    std::string name;
    std::function<void(DefaultNodeInfo&)> dialer;  // changes the dialler's node info
    bool wrongDialledID;
    bool dialerSeesIt;  // else the acceptor does
    std::function<bool(const ErrRejected&)> kind;
    std::string text;  // <a>, <b>, <x>: the dialler's, the acceptor's, another ID
  };
  const std::vector<Case> cases = {
      {"dialled ID", {}, true, true, [](const ErrRejected& r) { return r.IsAuthFailure(); },
       "auth failure: conn.ID (<b>) dialed ID (<x>) mismatch"},
      {"node info invalid", [](DefaultNodeInfo& i) { i.Moniker = ""; }, false, false,
       [](const ErrRejected& r) { return r.IsNodeInfoInvalid(); },
       "invalid NodeInfo: info.Moniker must be valid non-empty ASCII text without tabs, but got "},
      {"node info ID", [&](DefaultNodeInfo& i) { i.DefaultNodeID = other->ID(); }, false, false,
       [](const ErrRejected& r) { return r.IsAuthFailure(); },
       "auth failure: conn.ID (<a>) NodeInfo.ID (<x>) mismatch"},
      {"incompatible", [](DefaultNodeInfo& i) { i.Network = "other-chain"; }, false, false,
       [](const ErrRejected& r) { return r.IsIncompatible(); },
       "incompatible: peer is on a different network. Got other-chain, expected test-chain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Node a(c.dialer), b;
    b.Listen();
    auto accepted = std::async(std::launch::async, [&] { return b.Accept(); });
    NetAddress to = b.Addr();
    if (c.wrongDialledID) to.ID = other->ID();
    auto out = a.Dial(to);
    fe::Error err;
    if (c.dialerSeesIt) {
      ASSERT_FALSE(out.has_value());
      err = out.error();
    } else {
      auto in = accepted.get();
      ASSERT_FALSE(in.has_value());
      err = in.error();
    }
    std::string want = c.text;
    for (auto [tag, id] : {std::pair{"<a>", a.key->ID()}, {"<b>", b.key->ID()}, {"<x>", other->ID()}}) {
      if (auto at = want.find(tag); at != std::string::npos) want.replace(at, 3, id);
    }
    EXPECT_EQ(err.Message(), want);
    const auto* r = fe::As<ErrRejected>(err);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(c.kind(*r));
    (void)b.t->Close();
    if (accepted.valid()) (void)accepted.get();
  }
}

TEST(TCPTransport, ConnectingToOneselfIsRejectedWithTheAddress) {
  Node a;
  a.Listen();
  auto accepted = std::async(std::launch::async, [&] { return a.Accept(); });
  auto out = a.Dial(a.Addr());
  ASSERT_FALSE(out.has_value());
  const auto* r = fe::As<ErrRejected>(out.error());
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->IsSelf());
  EXPECT_EQ(out.error().Message(), "self ID<" + a.key->ID() + ">");
  EXPECT_EQ(r->Addr().ID, a.key->ID());
  EXPECT_TRUE(r->Addr().IP.Equal(*net::IP::Parse("127.0.0.1")));
  EXPECT_EQ(r->Addr().Port, a.Addr().Port);  // the dialled end
  auto in = accepted.get();
  ASSERT_FALSE(in.has_value());
  ASSERT_NE(fe::As<ErrRejected>(in.error()), nullptr);
  EXPECT_TRUE(fe::As<ErrRejected>(in.error())->IsSelf());
}

TEST(TCPTransport, GarbageBeforeTheSecretConnectionIsAnAuthFailure) {
  Node b;
  b.Listen();
  auto fd = net::DialTCP(b.Addr().DialString(), std::chrono::seconds(5));
  ASSERT_TRUE(fd.has_value());
  const std::string junk(100, '\x07');
  ASSERT_EQ(::write(*fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  ::shutdown(*fd, SHUT_RDWR);
  auto in = b.Accept();
  ::close(*fd);
  ASSERT_FALSE(in.has_value());
  EXPECT_EQ(in.error().Message().rfind("auth failure: secret conn failed: ", 0), 0u) << in.error().Message();
  EXPECT_TRUE(fe::As<ErrRejected>(in.error())->IsAuthFailure());
}

TEST(TCPTransport, DuplicateIPFilterRefusesASecondConnectionFromOneIP) {
  for (bool filtered : {true, false}) {
    SCOPED_TRACE(filtered);
    Node a, b, c;
    if (filtered) b.t->SetConnFilters({ConnDuplicateIPFilter()});
    b.Listen();
    auto first = std::async(std::launch::async, [&] { return b.Accept(); });
    ASSERT_TRUE(a.Dial(b.Addr()).has_value());
    auto firstIn = first.get();
    ASSERT_TRUE(firstIn.has_value());
    auto second = std::async(std::launch::async, [&] { return b.Accept(); });
    auto out = c.Dial(b.Addr());
    auto in = second.get();
    if (!filtered) {
      EXPECT_TRUE(in.has_value());
      EXPECT_TRUE(out.has_value());
      continue;
    }
    ASSERT_FALSE(in.has_value());
    const auto* r = fe::As<ErrRejected>(in.error());
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->IsFiltered());
    EXPECT_EQ(Innermost(in.error()), "ip<127.0.0.1> already connected");
    EXPECT_FALSE(out.has_value());  // the acceptor closed before any handshake
    // Once the first peer is cleaned up, even after its connection closed,
    // its IP is free again.
    ASSERT_FALSE((*firstIn)->CloseConn());
    b.t->Cleanup(*firstIn);
    auto third = std::async(std::launch::async, [&] { return b.Accept(); });
    Node d;
    EXPECT_TRUE(d.Dial(b.Addr()).has_value());
    EXPECT_TRUE(third.get().has_value());
  }
}

TEST(TCPTransport, AFilterThatNeverAnswersTimesOut) {
  for (int filters : {1, 2}) {
    SCOPED_TRACE(filters);
    auto never = std::make_shared<std::promise<void>>();
    auto wait = never->get_future().share();
    ConnFilterFunc hang = [wait](const ConnSet&, const std::shared_ptr<conn::NetConn>&,
                                 const std::vector<net::IP>&) -> fe::Error {
      wait.wait();
      return {};
    };
    Node a, b;
    b.Listen();
    a.t->SetConnFilters(std::vector<ConnFilterFunc>(filters, hang));
    auto out = a.Dial(b.Addr());
    never->set_value();
    ASSERT_FALSE(out.has_value());
    EXPECT_NE(fe::As<ErrFilterTimeout>(out.error()), nullptr) << out.error().Message();
  }
}

TEST(TCPTransport, AFilterRejectionNamesTheConnection) {
  Node a, b;
  b.Listen();
  a.t->SetConnFilters({[](const ConnSet&, const std::shared_ptr<conn::NetConn>&, const std::vector<net::IP>&) {
    return fe::New("not on the list");
  }});
  auto out = a.Dial(b.Addr());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Message(), "filtered CONN<" + b.Addr().DialString() + ">: not on the list");
}

TEST(TCPTransport, AcceptAfterCloseSaysClosedAndWaitingUpgradesEnd) {
  Node a, b;
  b.Listen();
  // B's upgrade finishes and waits, unaccepted, holding the connection.
  auto out = a.Dial(b.Addr());
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  ASSERT_FALSE((*out)->Start());
  ASSERT_FALSE(b.t->Close());
  auto in = b.Accept();
  ASSERT_FALSE(in.has_value());
  EXPECT_NE(fe::As<ErrTransportClosed>(in.error()), nullptr);
  EXPECT_EQ(in.error().Message(), "transport has been closed");
  // The waiting upgrade closed its connection: the dialler's peer sees it.
  ASSERT_TRUE(WaitFor([&] { return !a.Errors().empty(); }));
  (void)(*out)->Stop();
}

// The first lookup, the accepting side's filter on its upgrade thread, leaves
// a thread-local object whose destructor runs only as that thread ends, after
// the upgrade's own work: a thread-local clean-up like the crypto library's.
std::atomic<bool> lingererEnded{false};
struct LingersAtThreadExit {
  ~LingersAtThreadExit() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lingererEnded = true;
  }
};
class LingeringResolver final : public net::IPResolver {
 public:
  fe::Result<std::vector<net::IP>> LookupIP(std::string_view host) const override {
    if (!armed_.exchange(true)) {
      thread_local LingersAtThreadExit lingerer;
      (void)&lingerer;
    }
    return net::SystemResolver().LookupIP(host);
  }

 private:
  mutable std::atomic<bool> armed_{false};
};

TEST(TCPTransport, CloseReturnsOnlyOnceTheUpgradeThreadsHaveEnded) {
  static const LingeringResolver resolver;
  Node a, b;
  b.t->SetResolver(&resolver);
  b.Listen();
  auto out = a.Dial(b.Addr());
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  ASSERT_FALSE(b.t->Close());
  EXPECT_TRUE(lingererEnded);
  (void)(*out)->Stop();
}

TEST(TCPTransport, CapMakesAThirdConnectionWaitForAFreeSlot) {
  Node b;
  b.t->SetMaxIncomingConnections(2);
  b.Listen();
  Node a1, a2, a3;
  std::vector<PeerPtr> in;
  for (Node* a : {&a1, &a2}) {
    auto accepted = std::async(std::launch::async, [&] { return b.Accept(); });
    ASSERT_TRUE(a->Dial(b.Addr()).has_value());
    auto p = accepted.get();
    ASSERT_TRUE(p.has_value());
    in.push_back(*p);
  }
  auto third = std::async(std::launch::async, [&] { return a3.Dial(b.Addr()); });
  auto accepted = std::async(std::launch::async, [&] { return b.Accept(); });
  // The kernel queues the third connection, but nobody takes it from there.
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  b.t->Cleanup(in[0]);
  auto out = third.get();
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_TRUE(accepted.get().has_value());
}

// Names: "peer.test" resolves to 127.0.0.1 at once; "slow.test" not before
// Release. Counts the lookups of each name.
class NamesResolver final : public net::IPResolver {
 public:
  fe::Result<std::vector<net::IP>> LookupIP(std::string_view host) const override {
    if (auto ip = net::IP::Parse(host)) return std::vector<net::IP>{*ip};
    std::unique_lock lock(mu_);
    ++lookups_[std::string(host)];
    if (host == "slow.test") cv_.wait(lock, [&] { return released_; });
    if (host == "peer.test" || host == "slow.test") return std::vector<net::IP>{*net::IP::Parse("127.0.0.1")};
    return fe::Fail(fe::Newf("lookup {}: no such host", host));
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard lock(mu_);
    released_ = false;
    lookups_.clear();
  }
  int Lookups(const std::string& host) const {
    std::lock_guard lock(mu_);
    auto it = lookups_.find(host);
    return it == lookups_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::map<std::string, int> lookups_;
  bool released_ = false;
};

// The inbound peer's self-reported address is looked up once, on its own
// upgrade, within the handshake time: a slow name holds up no other peer.
TEST(TCPTransport, SelfReportedAddressIsResolvedOnceOnTheUpgrade) {
  static NamesResolver names;  // outlives lookups still running
  names.Reset();
  Node b;
  b.t->SetResolver(&names);
  b.t->SetTimeouts(std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::milliseconds(1500));
  b.Listen();
  Node slow([](DefaultNodeInfo& i) { i.ListenAddr = "tcp://slow.test:26656"; });
  Node fast([](DefaultNodeInfo& i) { i.ListenAddr = "tcp://peer.test:26657"; });
  b.persistent = Loopback(fast.key->ID(), 26657);

  auto slowDial = std::async(std::launch::async, [&] { return slow.Dial(b.Addr()); });
  ASSERT_TRUE(WaitFor([&] { return names.Lookups("slow.test") == 1; }));
  // While that lookup hangs, another peer is upgraded and accepted.
  auto fastDial = std::async(std::launch::async, [&] { return fast.Dial(b.Addr()); });
  auto in = b.Accept();
  ASSERT_TRUE(in.has_value()) << in.error().Message();
  EXPECT_EQ((*in)->ID(), fast.key->ID());
  EXPECT_TRUE((*in)->IsPersistent());
  // The peer carries the address, so the switch and the peer exchange need
  // no lookup of their own.
  auto reported = SelfReportedAddress(**in);
  ASSERT_TRUE(reported.has_value());
  EXPECT_EQ(reported->String(), Loopback(fast.key->ID(), 26657).String());
  EXPECT_EQ(names.Lookups("peer.test"), 1);
  ASSERT_TRUE(fastDial.get().has_value());
  // The slow name runs out of the handshake time: that peer alone fails.
  auto refused = b.Accept();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Message().find("lookup slow.test: timed out"), std::string::npos)
      << refused.error().Message();
  names.Release();
  (void)slowDial.get();
  EXPECT_EQ(names.Lookups("slow.test"), 1);
}

// Counts the accept loop's retries.
class RetryCounter final : public libs::log::Logger {
 public:
  using libs::log::Logger::Log;
  using libs::log::Logger::With;
  void Log(libs::log::Level, std::string_view msg, std::span<const libs::log::Value>) override {
    if (msg == "Temporary accept error; retrying") retries.fetch_add(1);
  }
  std::shared_ptr<libs::log::Logger> With(std::span<const libs::log::Value>) override { return nullptr; }
  std::atomic<int> retries{0};
};

// Run in a child process: a listener whose process runs out of descriptors
// under a flood must serve again once the flood's connections close. Exits
// 0 when a real peer is accepted after the flood, 1 when the listener gave
// up, 2 when the flood never met the limit.
[[noreturn]] void FloodThenServe() {
  Node b;
  b.t->SetTimeouts(std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(2));
  auto log = std::make_shared<RetryCounter>();
  b.t->SetLogger(log);
  b.Listen();
  // Connections waiting in the kernel's queue before the limit comes down.
  std::vector<int> flood;
  for (int i = 0; i < 64; ++i) {
    auto fd = net::DialTCP(b.Addr().DialString(), std::chrono::seconds(5));
    if (!fd) std::_Exit(3);
    flood.push_back(*fd);
  }
  struct rlimit lim;
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = static_cast<rlim_t>(flood.back()) + 5;  // room for four more
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) std::_Exit(3);

  std::atomic<int> outcome{0};  // 1: a peer; 2: the listener failed
  std::thread server([&] {
    for (;;) {
      auto p = b.Accept();
      if (p.has_value()) {
        outcome = 1;
        return;
      }
      // Failed upgrades of the flood's connections are expected.
      if (fe::As<ErrRejected>(p.error()) == nullptr && fe::As<ErrFilterTimeout>(p.error()) == nullptr) {
        outcome = 2;
        return;
      }
    }
  });
  server.detach();
  if (!WaitFor([&] { return log->retries.load() > 0 || outcome.load() != 0; })) std::_Exit(2);
  if (outcome.load() == 2) std::_Exit(1);
  for (int fd : flood) ::close(fd);
  Node a;
  WaitFor([&] {
    if (outcome.load() != 0) return true;
    (void)a.Dial(b.Addr());
    return outcome.load() != 0;
  });
  std::_Exit(outcome.load() == 1 ? 0 : 1);
}

TEST(TCPTransport, ListenerOutOfDescriptorsServesAgainAfterTheFlood) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checker probes memory through a pipe at every
  // virtual call; with no descriptor left it reports each one and aborts.
  GTEST_SKIP() << "the sanitizers need descriptors this test takes away";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FloodThenServe(), ::testing::ExitedWithCode(0), "");
}

TEST(TCPTransport, AddChannelAddsEachChannelOnce) {
  Node a;
  a.t->AddChannel(kMempool);
  EXPECT_EQ(a.info->Channels.Bytes(), std::string(1, static_cast<char>(kMempool)));
  a.t->AddChannel(0x20);
  EXPECT_EQ(a.info->Channels.Bytes(), std::string("\x30\x20", 2));
}

}  // namespace
}  // namespace engine::p2p
