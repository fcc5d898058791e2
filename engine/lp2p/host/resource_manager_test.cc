/*
 * Checks the resource manager first on its own and then through real hosts. The early tests
 * compare computed limit sets with values worked out by hand or read separately from the machine,
 * then open and release reservations and look at which scope refuses. The last two tests start
 * hosts on the loopback address, where a refusal shows up as a reset stream or a dial that times
 * out. Handlers there run on other threads, so those tests poll with WaitFor before relying on the
 * other host's state.
 */
#include "engine/lp2p/host/resource_manager.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/lp2p/host/host.h"
#include "framework/core/wait_test.h"

namespace engine::lp2p::host {
namespace {

using framework::core::testing::WaitFor;
constexpr int64_t kGiBytes = int64_t{1} << 30;

// Each call generates a new key, so two peers or hosts made from it get different IDs and are
// counted in different peer scopes.
engine::crypto::PrivKeyPtr RmKey() {
  return std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey());
}
PeerID RmPeer() { return *IDFromPrivateKey(*RmKey()); }
// The deadline is absolute and starts at the call, so each operation needs a fresh one rather than
// a shared constant.
Deadline RmLater() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }

// The limits are filled by position: mode, then max peers, then max streams a peer. Swapping the
// last two would still compile.
engine::config::LibP2PConfig RmConfig(std::string mode, int64_t maxPeers = 0, int64_t maxPeerStreams = 0) {
  engine::config::LibP2PConfig cfg;
  cfg.Enabled = true;
  cfg.Limits = {std::move(mode), maxPeers, maxPeerStreams};
  return cfg;
}

// The machine's memory from /proc/meminfo, an eighth of it as the host's.
int64_t HostMemoryFromProc() {
  // If the file cannot be opened, kb stays 0 and the 128 MiB floor is returned. With 16777216 kB,
  // which is 16 GiB, the result is 2 GiB.
  std::ifstream in("/proc/meminfo");
  std::string key;
  int64_t kb = 0;
  while (in >> key >> kb) {
    if (key == "MemTotal:") break;
    // Drops the rest of the line, such as the unit after the number, so that the next read starts
    // at a key.
    in.ignore(1 << 10, '\n');
  }
  return std::max<int64_t>(kb * 1024 / 8, 128 << 20);
}

TEST(Lp2pResourceManager, ModesAndTheirErrors) {
  auto disabled = ResourceManagerFromConfig(RmConfig("disabled"));
  ASSERT_TRUE(disabled) << disabled.error().Message();
  ASSERT_TRUE(disabled->Manager);
  EXPECT_FALSE(disabled->Limiter);
  // A manager that limits nothing is still a real object; callers tell it apart by the null
  // limits, not by a null manager.
  EXPECT_FALSE(disabled->Manager->Limits());

  auto def = ResourceManagerFromConfig(RmConfig("default"));
  ASSERT_TRUE(def) << def.error().Message();
  ASSERT_TRUE(def->Limiter);
  EXPECT_EQ(*def->Limiter, DefaultLimits().AutoScale());
  // Compares the pointers, not the contents: the manager enforces the same object that is handed
  // out as the limiter.
  EXPECT_EQ(def->Manager->Limits(), def->Limiter);

  auto custom = ResourceManagerFromConfig(RmConfig("custom", 10, 3));
  ASSERT_TRUE(custom) << custom.error().Message();
  ASSERT_TRUE(custom->Limiter);
  EXPECT_EQ(custom->Limiter->PeerDefault.Streams, 3);

  // An empty mode does not fall back to the default, and the match is case-sensitive, so "Default"
  // is refused too.
  for (const char* mode : {"bogus", "", "Default"}) {
    SCOPED_TRACE(mode);
    auto bad = ResourceManagerFromConfig(RmConfig(mode));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), fmt::format("unknown limits mode: \"{}\"", mode));
    // The host's wrapper adds its own prefix and keeps the inner message unchanged.
    auto wrapped = newResourceManager(RmConfig(mode));
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().Message(), fmt::format("failed to create resource manager: unknown limits mode: \"{}\"", mode));
  }
}

TEST(Lp2pResourceManager, TheDefaultScalesWithMemoryAndDescriptors) {
  ScalingLimitConfig s;
  s.System.Base = {.Streams = 10, .StreamsInbound = 5, .StreamsOutbound = 10, .Conns = 4, .ConnsInbound = 2,
                   .ConnsOutbound = 4, .FD = 8, .Memory = 100};
  s.System.Increase = {.Streams = 7, .StreamsInbound = 3, .StreamsOutbound = 7, .Conns = 2, .ConnsInbound = 1,
                       .ConnsOutbound = 2, .Memory = 50, .FDFraction = 0.5};
  // Indexing creates the entry with unlimited fields, and just the stream count is then lowered.
  // At 3 GiB it becomes 1 + 3 * 1 = 4.
  s.Protocol["/x"].Base.Streams = 1;
  s.Protocol["/x"].Increase.Streams = 1;
  struct Case {
    int64_t memory, fds;
    BaseLimit system;
    int64_t protocolStreams;
  };
  const int64_t u = kUnlimited;
  // In the second case streams are 10 + 3 * 7 = 31 and memory is 100 + 3 * 50 = 250. The
  // descriptor share adds to the base: 8 + 100 * 0.5 = 58. In the third, one byte short of a GiB
  // adds nothing, and half of one descriptor is dropped, leaving 8.
  for (const auto& c : std::vector<Case>{
           {0, 0, {10, 5, 10, 4, 2, 4, 8, 100}, 1},
           // Whole GiB only: 3 GiB and a bit counts 3.
           {3 * kGiBytes + 12345, 100, {31, 14, 31, 10, 5, 10, 58, 250}, 4},
           {kGiBytes - 1, 1, {10, 5, 10, 4, 2, 4, 8, 100}, 1},
       }) {
    SCOPED_TRACE(c.memory);
    const auto got = s.Scale(c.memory, c.fds);
    EXPECT_EQ(got.System, c.system);
    EXPECT_EQ(got.Protocol.at("/x").Streams, c.protocolStreams);
    // An unlimited base with no increase has to stay exactly unlimited after scaling.
    EXPECT_EQ(got.Protocol.at("/x").Conns, u);
    EXPECT_EQ(got.PeerDefault, BaseLimit{});
  }

  // The defaults grow with the machine, and the default mode is them for
  // this one: an eighth of its memory, half its descriptors.
  const auto d = DefaultLimits();
  const auto small = d.Scale(kGiBytes, 1024), big = d.Scale(16 * kGiBytes, 65536);
  EXPECT_LT(small.System.Conns, big.System.Conns);
  EXPECT_LT(small.System.Streams, big.System.Streams);
  EXPECT_LT(small.System.Memory, big.System.Memory);
  EXPECT_LT(small.System.FD, big.System.FD);
  EXPECT_LT(small.PeerDefault.Streams, big.PeerDefault.Streams);
  rlimit fd{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &fd), 0);
  // An infinite descriptor limit has no meaningful half to compare with, so the test demands a
  // finite one.
  ASSERT_NE(fd.rlim_cur, RLIM_INFINITY);
  // The expected side reads the memory and descriptor limit itself, which checks the inputs
  // AutoScale picks as well as its arithmetic.
  EXPECT_EQ(d.AutoScale(), d.Scale(HostMemoryFromProc(), static_cast<int64_t>(fd.rlim_cur) / 2));
  // The host's own service has limits of its own.
  EXPECT_TRUE(small.Service.contains(std::string(kPingService)));
  EXPECT_TRUE(small.Protocol.contains(std::string(kPingProtocol)));
}

TEST(Lp2pResourceManager, CustomTakesThePeerAndTableLimitsAndSetsTheStreams) {
  const auto scaled = DefaultLimits().Scale(2 * kGiBytes, 4096);
  // Passing fixed scaled limits makes the expected numbers independent of the machine the test
  // runs on.
  auto got = ResourceManagerFromLimits({"custom", 10, 3}, scaled);
  ASSERT_TRUE(got) << got.error().Message();
  const auto& c = *got->Limiter;
  // Streams a peer times connections a peer, whatever max_peers is.
  EXPECT_EQ(c.System.Conns, 3 * scaled.PeerDefault.Conns);
  EXPECT_EQ(c.PeerDefault.Conns, scaled.PeerDefault.Conns);
  EXPECT_EQ(c.PeerDefault.ConnsInbound, scaled.PeerDefault.ConnsInbound);
  EXPECT_EQ(c.PeerDefault.ConnsOutbound, scaled.PeerDefault.ConnsOutbound);
  EXPECT_EQ(c.PeerDefault.Streams, 3);
  EXPECT_EQ(c.PeerDefault.StreamsInbound, 3);
  EXPECT_EQ(c.PeerDefault.StreamsOutbound, 3);
  EXPECT_EQ(c.Service, scaled.Service);
  EXPECT_EQ(c.ServicePeer, scaled.ServicePeer);
  EXPECT_EQ(c.Protocol, scaled.Protocol);
  EXPECT_EQ(c.ProtocolPeer, scaled.ProtocolPeer);
  // Everything else limits nothing.
  BaseLimit system;
  // Copies the one field already checked above, so that the comparison shows every other system
  // limit to be unlimited.
  system.Conns = c.System.Conns;
  EXPECT_EQ(c.System, system);
  EXPECT_EQ(c.Transient, BaseLimit{});
  EXPECT_EQ(c.ServiceDefault, BaseLimit{});
  EXPECT_EQ(c.ProtocolPeerDefault, BaseLimit{});
  EXPECT_EQ(c.PeerDefault.Memory, kUnlimited);
  EXPECT_EQ(c.PeerDefault.FD, kUnlimited);
}

TEST(Lp2pResourceManager, ReservationsCountInTheirScopesUntilReleased) {
  auto limits = std::make_shared<ConcreteLimitConfig>();
  // Each limit sits in a different scope, so the scope named in a refusal tells which of them was
  // hit.
  limits->System.ConnsInbound = 2;
  limits->PeerDefault.Streams = 2;
  limits->ProtocolPeer["/p"].StreamsInbound = 1;
  auto rm = ResourceManager::New(limits);
  const PeerID p = RmPeer(), q = RmPeer();

  auto c1 = rm->OpenConnection(Direction::kInbound);
  auto c2 = rm->OpenConnection(Direction::kInbound);
  ASSERT_TRUE(c1 && c2);
  auto c3 = rm->OpenConnection(Direction::kInbound);
  ASSERT_FALSE(c3);
  EXPECT_EQ(c3.error().Message(), "system: cannot reserve inbound connection: resource limit exceeded");
  EXPECT_TRUE(framework::errors::Is(c3.error(), ErrResourceLimitExceeded()));
  // The returned reservation is a temporary and is released at the end of the statement, so this
  // check leaves no count behind.
  EXPECT_TRUE(rm->OpenConnection(Direction::kOutbound));  // another direction's count
  (*c1)->Release();
  EXPECT_TRUE(rm->OpenConnection(Direction::kInbound));

  auto s1 = rm->OpenStream(p, Direction::kInbound);
  auto s2 = rm->OpenStream(p, Direction::kOutbound);
  ASSERT_TRUE(s1 && s2);
  // The peer's limit of two is on both directions together: one inbound and one outbound stream
  // already fill it.
  auto s3 = rm->OpenStream(p, Direction::kOutbound);
  ASSERT_FALSE(s3);
  EXPECT_EQ(s3.error().Message(),
            fmt::format("peer:{}: cannot reserve outbound stream: resource limit exceeded", p.String()));
  EXPECT_TRUE(rm->OpenStream(q, Direction::kOutbound));  // another peer's
  // Destroys the reservation without calling Release, which must free the peer's slot just the
  // same.
  s2->reset();
  EXPECT_TRUE(rm->OpenStream(p, Direction::kOutbound));

  // A protocol's per-peer limit refuses the stream, which is released.
  ASSERT_FALSE((*s1)->SetProtocol("/p"));
  // From here q is the peer under test. s1 keeps p's single inbound slot for /p, and q must still
  // get one of its own.
  auto s4 = rm->OpenStream(q, Direction::kInbound);
  ASSERT_TRUE(s4);
  // An Error converts to true when there is one, so false means success here, the opposite of a
  // Result.
  auto err = (*s4)->SetProtocol("/p");
  EXPECT_FALSE(err) << "another peer's count";
  // Opening succeeds because q has just one stream so far; the refusal comes when the protocol is
  // set, since s4 holds q's slot for /p.
  auto s5 = rm->OpenStream(q, Direction::kInbound);
  ASSERT_TRUE(s5);
  err = (*s5)->SetProtocol("/p");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), fmt::format("protocol:/p:peer:{}: cannot reserve inbound stream: resource limit exceeded",
                                       q.String()));
  // s5 was released by the refusal: q holds s4 alone, so two fit again.
  auto s6 = rm->OpenStream(q, Direction::kInbound);
  ASSERT_TRUE(s6);
  EXPECT_FALSE(rm->OpenStream(q, Direction::kInbound));
  // Frees q's slot for /p, which s6, already open without a protocol, can then take.
  s4->reset();
  err = (*s6)->SetProtocol("/p");
  EXPECT_FALSE(err);

  // A manager without limits counts nothing.
  auto none = ResourceManager::New(nullptr);
  // Keeps the reservations alive together; if each were dropped in the loop, even a limit of one
  // would pass.
  std::vector<std::unique_ptr<Reservation>> many;
  for (int i = 0; i < 100; ++i) {
    auto r = none->OpenStream(p, Direction::kInbound);
    ASSERT_TRUE(r);
    many.push_back(std::move(*r));
  }
}

// A handler that keeps each stream open until released.
struct HeldStreams {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  // Counts streams that ever reached the handler and is not lowered when they end, so a refused
  // stream can be recognised by the count staying put.
  int open = 0;
  void Serve(StreamPtr s) {
    {
      std::unique_lock l(mu);
      ++open;
      cv.notify_all();
      // The predicate lets a handler that arrives after the release go straight on, and covers
      // spurious wakeups.
      cv.wait(l, [&] { return released; });
    }
    char buf[64];
    // Reads to the peer's end with the mutex already given up, so a slow peer does not block Open
    // or Release.
    while (true) {
      auto n = s->Read(buf, sizeof buf);
      if (!n || *n == 0) break;
    }
    (void)s->CloseWrite();
  }
  int Open() {
    std::lock_guard l(mu);
    return open;
  }
  void Release() {
    std::lock_guard l(mu);
    released = true;
    cv.notify_all();
  }
};

std::shared_ptr<Host> RmHost(const engine::config::LibP2PConfig& lp) {
  engine::config::P2PConfig cfg;
  // Port 0 lets the system choose a free port; the tests dial the address the host reports.
  cfg.ListenAddress = "tcp://127.0.0.1:0";
  cfg.LibP2P = lp;
  auto h = Host::NewHost(cfg, RmKey(), engine::libs::log::NewNopLogger());
  EXPECT_TRUE(h) << h.error().Message();
  return h ? *h : nullptr;
}

// Custom limits of two streams a peer: a third stream from the peer is
// reset before its protocol is served; once the two end, one is taken
// again.
TEST(Lp2pResourceManager, AStreamBeyondTheCustomLimitIsRefused) {
  // Declared before the hosts so that it outlives the handlers, which hold a reference to it.
  HeldStreams held;
  auto a = RmHost(RmConfig("custom", 10, 2));
  auto b = RmHost(RmConfig("default"));
  ASSERT_TRUE(a && b);
  // Before the hosts close, whatever the test's end: they wait for the
  // handlers.
  struct Releaser {
    // Declared after the hosts and therefore destroyed before them, even when an assertion leaves
    // the test early.
    HeldStreams& held;
    ~Releaser() { held.Release(); }
  } releaser{held};
  a->Net().SetStreamHandler("/held", [&](StreamPtr s) { held.Serve(std::move(s)); });
  ASSERT_FALSE(b->Net().Connect(a->ID(), a->Net().ListenAddr(), RmLater()));
  std::vector<StreamPtr> streams;
  for (int i = 0; i < 2; ++i) {
    auto s = b->Net().NewStream(a->ID(), "/held", RmLater());
    ASSERT_TRUE(s) << s.error().Message();
    streams.push_back(*s);
  }
  // Both streams must have reached the handler on the accepting host before the third is tried, so
  // that its count is known to be full.
  ASSERT_TRUE(WaitFor([&] { return held.Open() == 2; }));
  auto third = b->Net().NewStream(a->ID(), "/held", RmLater());
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().Message(), "stream reset");
  EXPECT_EQ(held.Open(), 2);

  held.Release();
  // Ending our side lets the handler's read loop finish and close its own side, which is seen here
  // as a read of 0 bytes.
  for (auto& s : streams) {
    ASSERT_FALSE(s->CloseWrite());
    char buf[8];
    auto n = s->Read(buf, sizeof buf);
    EXPECT_TRUE(n && *n == 0);
  }
  streams.clear();
  // The accepting host frees its counts on its own time, so the attempt is repeated. The handler
  // stays released, so a new stream is not held.
  EXPECT_TRUE(WaitFor([&] {
    auto s = b->Net().NewStream(a->ID(), "/held", RmLater());
    return static_cast<bool>(s);
  }));
}

// Custom limits with one stream a peer allow the host as many connections
// as one peer may have: one more is dropped unanswered until one leaves.
TEST(Lp2pResourceManager, AConnectionBeyondTheCustomLimitIsRefused) {
  auto a = RmHost(RmConfig("custom", 100, 1));
  ASSERT_TRUE(a);
  // With one stream a peer, the system limit equals the per-peer connection limit of the scaled
  // defaults, so it is read here rather than written as a number.
  const int64_t limit = a->Resources().Limiter->System.Conns;
  ASSERT_GT(limit, 0);
  ASSERT_LT(limit, 64) << "too many hosts for a test";
  std::vector<std::shared_ptr<Host>> peers;
  // Runs to limit inclusive: one host more than fits, the last being the one to refuse. Their own
  // limits are disabled, so a refusal can come just from the host under test.
  for (int64_t i = 0; i <= limit; ++i) {
    peers.push_back(RmHost(RmConfig("disabled")));
    ASSERT_TRUE(peers.back());
  }
  for (int64_t i = 0; i < limit; ++i)
    ASSERT_FALSE(peers[i]->Net().Connect(a->ID(), a->Net().ListenAddr(), RmLater())) << i;
  auto& extra = *peers.back();
  // This dial is expected to run out its whole deadline, hence the short one.
  auto refused = extra.Net().Connect(a->ID(), a->Net().ListenAddr(),
                                     std::chrono::steady_clock::now() + std::chrono::seconds(2));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.Message(), "dial " + a->ID().String() + ": timed out");

  ASSERT_TRUE(peers.front()->Net().ClosePeer(a->ID()));
  // The other side notices the close later; dialling before its count drops could be refused
  // again.
  ASSERT_TRUE(WaitFor([&] { return a->Net().ConnectionCount() == limit - 1; }));
  EXPECT_FALSE(extra.Net().Connect(a->ID(), a->Net().ListenAddr(), RmLater()));
}

}  // namespace
}  // namespace engine::lp2p::host
