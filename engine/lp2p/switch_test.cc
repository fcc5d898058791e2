/*
 * Checks the switch at three depths: pure functions such as the back-off, a reactorSet fed by
 * direct calls, and whole switches talking QUIC over loopback. Test reactors record what the pool
 * workers hand them, and RecordingLogger keeps log entries with their key-value pairs, so most
 * outcomes are read from one of these two. Handling runs on other threads, so a result that may
 * arrive late is polled with WaitFor, while a plain expectation right after a call says the effect
 * is complete when that call returns. Hosts are built first, then switches on them, and the
 * dialled side is started before the side that bootstraps to it.
 */
#include "engine/lp2p/switch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/internal/autopool/recording_logger_test.h"
#include "engine/lp2p/framing.h"
#include "engine/p2p/errors.h"
#include "engine/p2p/node_info.h"
#include "engine/proto/olvenar/envelope.h"
#include "framework/core/wait_test.h"

namespace engine::lp2p {
namespace {

using engine::internal::autopool::testing::RecordingLogger;
using framework::core::testing::WaitFor;
using namespace std::chrono_literals;
namespace mp = ::olvenar::mempool;

// A reactor of one mempool-typed channel that records what it receives. It
// can be held (Receive waits until released) or made to throw once.
class SwitchTestReactor final : public engine::p2p::BaseReactor {
 public:
  explicit SwitchTestReactor(uint8_t channel, int priority = 5, int recvCapacity = 0)
      : BaseReactor("SwitchTestReactor", this) {
    ch_.ID = channel;
    ch_.Priority = priority;
    ch_.RecvMessageCapacity = recvCapacity;
    ch_.MessageType = std::make_shared<mp::Message>();
  }
  std::vector<engine::p2p::ChannelDescriptor> GetChannels() override { return {ch_}; }
  // Runs on pool workers, several at once if the pool has scaled up; mu_ makes them record one at
  // a time.
  void Receive(const engine::p2p::Envelope& e) override {
    std::unique_lock l(mu_);
    // Waiting gives up mu_, so Release, ThrowNext and Got can still take it from the test thread
    // while workers are parked here.
    cv_.wait(l, [&] { return !held_; });
    if (throwNext_) {
      // Cleared before the throw so that exactly one message fails. That message leaves no record,
      // as the throw comes before both push_backs.
      throwNext_ = false;
      throw std::runtime_error("reactor failed");
    }
    // A cast to a reference throws std::bad_cast on any other message type, so a wrongly decoded
    // envelope is never recorded as if it were a transaction.
    const auto& txs = dynamic_cast<const mp::Txs&>(*e.Message);
    // Only the first transaction is kept. An empty Txs still adds "", which keeps got_ and from_
    // the same length.
    got_.push_back(txs.txs_size() ? txs.txs(0) : "");
    // Src is null for envelopes pushed straight into a reactorSet; those that crossed a connection
    // carry the sending peer.
    from_.push_back(e.Src ? e.Src->ID() : "");
  }
  // Takes effect for messages that have not yet passed the wait in Receive, so tests call it
  // before they send.
  void Hold() {
    std::lock_guard l(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard l(mu_);
    held_ = false;
    // Every parked worker has to wake: notify_one would free a single one and leave the others
    // waiting although held_ is false.
    cv_.notify_all();
  }
  void ThrowNext() {
    std::lock_guard l(mu_);
    throwNext_ = true;
  }
  // Returns a copy taken under the lock, so the caller can walk it while workers go on appending.
  std::vector<std::string> Got() const {
    std::lock_guard l(mu_);
    return got_;
  }
  // Entry k names the sender of entry k of Got(). The two calls are separate snapshots, so compare
  // them index by index only once no more messages are coming.
  std::vector<std::string> From() const {
    std::lock_guard l(mu_);
    return from_;
  }

 private:
  engine::p2p::ChannelDescriptor ch_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Both flags and the two vectors below are guarded by mu_.
  bool held_ = false, throwNext_ = false;
  std::vector<std::string> got_, from_;
};

// A reactor that refuses frames holding "bad" before they are decoded.
class FilteringTestReactor final : public engine::p2p::BaseReactor, public engine::p2p::MsgBytesFilter {
 public:
  FilteringTestReactor() : BaseReactor("FilteringTestReactor", this) {
    ch_.ID = 0x30;
    ch_.Priority = 5;
    ch_.MessageType = std::make_shared<mp::Message>();
  }
  std::vector<engine::p2p::ChannelDescriptor> GetChannels() override { return {ch_}; }
  framework::errors::Error FilterMsgBytes(uint8_t, const engine::p2p::PeerPtr&, std::string_view bytes) override {
    // The search works on the encoded frame because protobuf writes string and bytes fields
    // verbatim. An empty Error lets the frame through.
    if (bytes.find("bad") == std::string_view::npos) return {};
    return framework::errors::New("refused bytes");
  }
  void Receive(const engine::p2p::Envelope&) override { received.fetch_add(1); }
  // Atomic because workers add to it while the test thread polls it.
  std::atomic<int> received{0};

 private:
  engine::p2p::ChannelDescriptor ch_;
};

// The source stays null. On a send over the network the receiving side fills in the peer, which is
// what the From() checks rely on.
engine::p2p::Envelope TxEnvelope(const std::string& tx, uint8_t channel) {
  auto txs = std::make_shared<mp::Txs>();
  txs->add_txs(tx);
  return {nullptr, txs, channel};
}

engine::crypto::PrivKeyPtr NewSwitchKey() {
  return std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey());
}

// Port 0 lets the system pick a free port, so tests do not collide; BootstrapOf reads the chosen
// one back from the host.
std::shared_ptr<host::Host> NewSwitchHost(engine::crypto::PrivKeyPtr key, engine::libs::log::LoggerRef log,
                                          uint16_t port = 0,
                                          std::vector<engine::config::LibP2PBootstrapPeer> bootstrap = {},
                                          engine::config::LibP2PScaler scaler = {}) {
  engine::config::P2PConfig cfg;
  cfg.ListenAddress = "tcp://127.0.0.1:" + std::to_string(port);
  cfg.LibP2P.Enabled = true;
  cfg.LibP2P.BootstrapPeers = std::move(bootstrap);
  cfg.LibP2P.Scaler = std::move(scaler);
  auto h = host::Host::NewHost(cfg, std::move(key), std::move(log));
  // EXPECT and not ASSERT, since ASSERT returns from the function without a value. A failure
  // therefore comes back as null, and callers must check for it.
  EXPECT_TRUE(h) << h.error().Message();
  return h ? *h : nullptr;
}

// Needs a host that already exists, as its port and ID are known only then. No switch has to be
// running on it.
engine::config::LibP2PBootstrapPeer BootstrapOf(host::Host& h, bool persistent = false) {
  engine::config::LibP2PBootstrapPeer bp;
  bp.Host = "127.0.0.1:" + std::to_string(h.Net().Port());
  bp.ID = h.ID().String();
  bp.Persistent = persistent;
  return bp;
}

// The switch comes back unstarted, or null after a recorded failure; starting and stopping it is
// left to the caller.
std::shared_ptr<Switch> NewTestSwitch(std::shared_ptr<host::Host> h, std::vector<SwitchReactor> reactors,
                                      engine::libs::log::LoggerRef log) {
  auto sw = Switch::NewSwitch(std::make_shared<engine::p2p::DefaultNodeInfo>(), std::move(h), std::move(reactors),
                              engine::p2p::NopMetrics(), std::move(log));
  EXPECT_TRUE(sw) << sw.error().Message();
  return sw ? *sw : nullptr;
}

size_t Count(const RecordingLogger& log, std::string_view msg) { return log.Entries(msg).size(); }

TEST(Lp2pSwitch, RegistrationRefusesDuplicates) {
  auto log = std::make_shared<RecordingLogger>();
  auto h = NewSwitchHost(NewSwitchKey(), log);
  ASSERT_TRUE(h);
  struct Case {
    const char* name;
    std::vector<SwitchReactor> reactors;
    std::string err;
  };
  // Each case makes one thing collide: the first shares a name across channels 0x30 and 0x31, the
  // second shares channel 0x30 under two names. The error names the reactor added second.
  const Case cases[] = {
      {"same name",
       {{std::make_shared<SwitchTestReactor>(0x30), "MEMPOOL"}, {std::make_shared<SwitchTestReactor>(0x31), "MEMPOOL"}},
       "failed to add \"MEMPOOL\" reactor: reactor \"MEMPOOL\" is already registered"},
      {"same channel",
       {{std::make_shared<SwitchTestReactor>(0x30), "MEMPOOL"},
        {std::make_shared<SwitchTestReactor>(0x30), "EVIDENCE"}},
       "failed to add \"EVIDENCE\" reactor: protocol \"/p2p/zarvik/1.0.0/channel/0x30\" is already registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sw = Switch::NewSwitch(std::make_shared<engine::p2p::DefaultNodeInfo>(), h, c.reactors, engine::p2p::NopMetrics(),
                                log);
    ASSERT_FALSE(sw);
    EXPECT_EQ(sw.error().Message(), c.err);
  }
}

TEST(Lp2pSwitch, ScalerOverridesMatchNamesIgnoringCase) {
  auto log = std::make_shared<RecordingLogger>();
  engine::config::LibP2PScaler scaler;
  // Both entries match MEMPOOL when case is ignored, and the first one wins: 8 to 512 workers at
  // 500ms, not 1 to 2 at 1ms. CONSENSUS matches neither and shows the defaults.
  scaler.Overrides = {{"mempool", 8, 512, 500ms}, {"MEMPOOL", 1, 2, 1ms}};
  auto h = NewSwitchHost(NewSwitchKey(), log, 0, {}, scaler);
  ASSERT_TRUE(h);
  auto sw = NewTestSwitch(h,
                          {{std::make_shared<SwitchTestReactor>(0x30), "MEMPOOL"},
                           {std::make_shared<SwitchTestReactor>(0x20), "CONSENSUS"}},
                          log);
  ASSERT_TRUE(sw);
  std::map<std::string, std::string> scalers;
  for (const auto& e : log->Entries("Added reactor")) scalers[e.kv.at("reactor")] = e.kv.at("scaler");
  EXPECT_EQ(scalers["MEMPOOL"], "ThroughputLatencyScaler{Workers[min:8, max:512], Percentile=90.0, Threshold=500ms}");
  EXPECT_EQ(scalers["CONSENSUS"], "ThroughputLatencyScaler{Workers[min:4, max:32], Percentile=90.0, Threshold=100ms}");
  auto [r, ok] = sw->Reactor("CONSENSUS");
  EXPECT_TRUE(ok && r);
  // Only the scaler overrides ignore case; looking up a reactor by name does not.
  EXPECT_FALSE(sw->Reactor("consensus").second);
}

TEST(Lp2pSwitch, StubsLogAndPeerListsAreRefused) {
  auto log = std::make_shared<RecordingLogger>();
  auto h = NewSwitchHost(NewSwitchKey(), log);
  ASSERT_TRUE(h);
  auto sw = NewTestSwitch(h, {}, log);
  ASSERT_TRUE(sw);
  EXPECT_TRUE(framework::errors::Is(sw->AddPersistentPeers({"a@b:1"}), ErrUnsupportedPeerFormat()));
  // Even an empty list is refused, so a caller cannot take success to mean that there was nothing
  // to add.
  EXPECT_TRUE(framework::errors::Is(sw->AddPrivatePeerIDs({}), ErrUnsupportedPeerFormat()));
  EXPECT_TRUE(framework::errors::Is(sw->AddUnconditionalPeerIDs({"x"}), ErrUnsupportedPeerFormat()));
  EXPECT_EQ(sw->MaxNumOutboundPeers(), 0);
  EXPECT_EQ(sw->AddReactor("X", nullptr), nullptr);
  // An Error tests true when it holds one, so this expects success although nothing is dialled.
  EXPECT_FALSE(sw->DialPeersAsync({"p1", "p2"}));
  engine::p2p::NetAddress addr;
  EXPECT_FALSE(sw->IsDialingOrExistingAddress(addr));
  EXPECT_FALSE(sw->IsPeerPersistent(addr));
  EXPECT_FALSE(sw->IsPeerUnconditional("nobody"));
  std::vector<std::string> methods;
  for (const auto& e : log->Entries("Unimplemented LibP2PSwitch method called")) methods.push_back(e.kv.at("method"));
  // The list is exact and in call order, so it also shows that IsPeerPersistent and
  // IsPeerUnconditional do not log as stubs.
  EXPECT_EQ(methods, (std::vector<std::string>{"MaxNumOutboundPeers", "AddReactor", "DialPeersAsync",
                                               "IsDialingOrExistingAddress"}));
  EXPECT_EQ(log->Entries("Unimplemented LibP2PSwitch method called")[2].kv.at("peers"), "[p1 p2]");
}

TEST(Lp2pSwitch, BackoffDoublesUpToTheMaximum) {
  std::vector<int64_t> waits;
  std::chrono::nanoseconds b = 1s;
  for (int i = 0; i < 12; ++i) {
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(b).count());
    b = nextBackoff(b, 300s);
  }
  // Doubling 256 would give 512, so the cap of 300 applies there, and 300 then repeats because 600
  // is capped again.
  EXPECT_EQ(waits, (std::vector<int64_t>{1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300}));
  EXPECT_EQ(nextBackoff(256s, 0s), 512s);  // no maximum
}

TEST(Lp2pSwitch, SlowEnvelopesAreSampled) {
  struct Case {
    std::chrono::milliseconds pending;
    int64_t addedAtMs;
    bool slow;
  };
  // At 2s the enqueue time decides: a value ending in 120 is a multiple of ten and is logged, 121
  // is not. 11s is logged whatever the time. Exactly 1s is not above the limit, and 500ms stays
  // silent even on a multiple of ten.
  const Case cases[] = {
      {2s, 1700000000120, true}, {2s, 1700000000121, false}, {11s, 1700000000121, true},
      {1s, 1700000000120, false}, {500ms, 1700000000000, false}, {10001ms, 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pending.count());
    EXPECT_EQ(isSlowEnvelope(c.pending, c.addedAtMs), c.slow);
  }
}

// The reactor set alone: its queue, priorities and the worker's recovery.
struct Lp2pSwitchQueue : ::testing::Test {
  // Declaration order matters: set is initialised from log, so log must come first. Being last,
  // set is also destroyed first, after TearDown has released the reactor.
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  std::shared_ptr<SwitchTestReactor> reactor = std::make_shared<SwitchTestReactor>(0x30);
  reactorSet set{engine::config::LibP2PScaler{}, engine::p2p::NopMetrics(), log};
  void SetUp() override {
    ASSERT_FALSE(set.Add(reactor, "MEMPOOL"));
    // With no switcher and an empty callback there is no network at all; envelopes enter only
    // through set.Receive.
    ASSERT_FALSE(set.Start(nullptr, [](const std::string&) {}));
  }
  // A held reactor would keep the pool's stop waiting.
  void TearDown() override { reactor->Release(); }
};

TEST_F(Lp2pSwitchQueue, AReactorHoldsAtMostItsBoundOfEnvelopes) {
  // While held, no worker can finish an envelope, so the count of unhandled ones only grows and
  // the numbers below are exact.
  reactor->Hold();
  // The bound is 16 x 512 = 8192, so 9000 are sent and the last 808 must be dropped.
  const int sent = kMaxQueuedEnvelopes + 808;
  for (int i = 0; i < sent; ++i) set.Receive("MEMPOOL", "Txs", 5, TxEnvelope(std::to_string(i), 0x30));
  EXPECT_EQ(set.Queued("MEMPOOL"), kMaxQueuedEnvelopes);
  auto dropped = log->Entries("Failed to push envelope to priority queue");
  ASSERT_EQ(dropped.size(), 808u);
  EXPECT_EQ(dropped[0].kv.at("err"), "reactor queue is full (8192 envelopes)");
  reactor->Release();
  EXPECT_TRUE(WaitFor([&] { return reactor->Got().size() == static_cast<size_t>(kMaxQueuedEnvelopes); }));
  // Polled separately from Got(): a message is recorded inside Receive, but it counts as queued
  // until its handling has ended, so the count can lag behind.
  EXPECT_TRUE(WaitFor([&] { return set.Queued("MEMPOOL") == 0; }));
  // Room again once handled.
  set.Receive("MEMPOOL", "Txs", 5, TxEnvelope("after", 0x30));
  EXPECT_TRUE(WaitFor([&] { return reactor->Got().size() == static_cast<size_t>(kMaxQueuedEnvelopes) + 1; }));
  EXPECT_EQ(Count(*log, "Failed to push envelope to priority queue"), 808u);
}

TEST_F(Lp2pSwitchQueue, PrioritiesOutsideTheLevelsAndUnknownReactorsAreDropped) {
  // 0 and 11 lie just outside the accepted levels on either side. Level 1 and level 10 are used as
  // valid ones in PrioritiesAreQueueLevels.
  set.Receive("MEMPOOL", "Txs", 0, TxEnvelope("p0", 0x30));
  set.Receive("MEMPOOL", "Txs", 11, TxEnvelope("p11", 0x30));
  set.Receive("NOSUCH", "Txs", 5, TxEnvelope("x", 0x30));
  auto dropped = log->Entries("Failed to push envelope to priority queue");
  // The unknown reactor is not among these two; it fails earlier and logs a message of its own.
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0].kv.at("err"), "invalid priority");
  EXPECT_EQ(Count(*log, "Receive: reactor not found"), 1u);
  // A refused push must give back its place in the count, or repeated refusals would use up the
  // reactor's bound.
  EXPECT_EQ(set.Queued("MEMPOOL"), 0);
  EXPECT_TRUE(reactor->Got().empty());
}

TEST_F(Lp2pSwitchQueue, APanicInReceiveIsLoggedAndTheWorkerGoesOn) {
  reactor->ThrowNext();
  set.Receive("MEMPOOL", "Txs", 5, TxEnvelope("first", 0x30));
  EXPECT_TRUE(WaitFor([&] { return Count(*log, "Panic during receive") == 1; }));
  EXPECT_EQ(log->Entries("Panic during receive")[0].kv.at("err"), "panic: reactor failed");
  set.Receive("MEMPOOL", "Txs", 5, TxEnvelope("second", 0x30));
  // "first" is missing because the reactor threw before recording it; "second" shows that handling
  // went on.
  EXPECT_TRUE(WaitFor([&] { return reactor->Got() == std::vector<std::string>{"second"}; }));
  // The envelope that threw has to leave the count as well, otherwise each exception would shrink
  // the room in the queue for good.
  EXPECT_TRUE(WaitFor([&] { return set.Queued("MEMPOOL") == 0; }));
}

// With one worker held and the pool's buffer full, what waits is served by
// level: a message queued at 10 after 100 at level 1 overtakes them.
TEST(Lp2pSwitch, PrioritiesAreQueueLevels) {
  auto log = std::make_shared<RecordingLogger>();
  auto reactor = std::make_shared<SwitchTestReactor>(0x30);
  engine::config::LibP2PScaler scaler;
  // A minimum and maximum of 1 pin the pool to a single worker, so the order in Got() is the order
  // of handling.
  scaler.Overrides = {{"MEMPOOL", 1, 1, 100ms}};
  reactorSet set{scaler, engine::p2p::NopMetrics(), log};
  ASSERT_FALSE(set.Add(reactor, "MEMPOOL"));
  ASSERT_FALSE(set.Start(nullptr, [](const std::string&) {}));
  // Must come before the first Receive, or the worker would drain messages while the backlog is
  // being built.
  reactor->Hold();
  // One message for the held worker, 512 for the pool's buffer and 100 that have to wait in the
  // priority queue: 613 in all.
  const int low = 1 + kReactorPoolBuffer + 100;
  for (int i = 0; i < low; ++i) set.Receive("MEMPOOL", "Txs", 1, TxEnvelope("low", 0x30));
  set.Receive("MEMPOOL", "Txs", 10, TxEnvelope("high", 0x30));
  reactor->Release();
  ASSERT_TRUE(WaitFor([&] { return reactor->Got().size() == static_cast<size_t>(low) + 1; }));
  const auto got = reactor->Got();
  // In plain arrival order "high" would be at index 613. Overtaking the waiting messages brings it
  // to 514 at the latest.
  const auto at = std::find(got.begin(), got.end(), "high") - got.begin();
  // Behind the held one, the buffer's and at most one the pipe holds.
  EXPECT_LE(at, 2 + kReactorPoolBuffer);
  set.Stop();
}

// Two switches over loopback QUIC: b bootstraps to a.
struct Lp2pSwitchPair : ::testing::Test {
  std::shared_ptr<RecordingLogger> logA = std::make_shared<RecordingLogger>();
  std::shared_ptr<RecordingLogger> logB = std::make_shared<RecordingLogger>();
  // The last argument limits a received message to 64 bytes, which the oversized send in the first
  // test relies on.
  std::shared_ptr<SwitchTestReactor> ra = std::make_shared<SwitchTestReactor>(0x30, 5, 64);
  std::shared_ptr<SwitchTestReactor> rb = std::make_shared<SwitchTestReactor>(0x30, 5, 64);
  std::shared_ptr<host::Host> ha = NewSwitchHost(NewSwitchKey(), logA);
  std::shared_ptr<host::Host> hb;
  std::shared_ptr<Switch> a, b;

  void SetUp() override {
    ASSERT_TRUE(ha);
    // Built here and not as a field initialiser because it needs the port and ID of ha, whose
    // creation may have failed.
    hb = NewSwitchHost(NewSwitchKey(), logB, 0, {BootstrapOf(*ha, true)});
    ASSERT_TRUE(hb);
    a = NewTestSwitch(ha, {{ra, "MEMPOOL"}}, logA);
    b = NewTestSwitch(hb, {{rb, "MEMPOOL"}}, logB);
    ASSERT_TRUE(a && b);
    // a goes first: b dials its bootstrap peer during its own Start, and the tests expect to find
    // that peer without waiting.
    ASSERT_FALSE(a->Start());
    ASSERT_FALSE(b->Start());
  }
  void TearDown() override {
    // A test may have stopped a switch itself, and a failed SetUp may have left one null, so both
    // are checked.
    if (b && b->IsRunning()) (void)b->Stop();
    if (a && a->IsRunning()) (void)a->Stop();
  }
  // Null when b does not hold a as a peer; tests assert on it before sending.
  std::shared_ptr<Peer> PeerOfA() { return std::dynamic_pointer_cast<Peer>(b->Peers().Get(ha->ID().String())); }
};

TEST_F(Lp2pSwitchPair, InboundFramesReachTheReactorAndPeersAreCountedByConnection) {
  auto pa = PeerOfA();
  ASSERT_TRUE(pa) << "bootstrap did not add the peer";
  EXPECT_TRUE(b->IsPeerPersistent(engine::p2p::NetAddress{ha->ID().String(), {}, 0}));
  // The same connection is outbound for b, which dialled, and inbound for a. Only a has to be
  // polled, as it learns of the connection on its own time.
  EXPECT_EQ(b->NumPeers(), std::make_tuple(1, 0, 0));
  EXPECT_TRUE(WaitFor([&] { return a->NumPeers() == std::make_tuple(0, 1, 0); }));

  EXPECT_TRUE(pa->Send(TxEnvelope("tx-1", 0x30)));
  EXPECT_TRUE(WaitFor([&] { return ra->Got() == std::vector<std::string>{"tx-1"}; }));
  // Needs no polling: Receive adds to both vectors under one lock, so once "tx-1" is visible its
  // sender is too.
  EXPECT_EQ(ra->From(), std::vector<std::string>{hb->ID().String()});
  // The inbound peer was made by its first message.
  EXPECT_TRUE(a->Peers().Has(hb->ID().String()));

  // Over the channel's capacity of 64 bytes: refused, the peer stays.
  EXPECT_TRUE(pa->Send(TxEnvelope(std::string(100, 'x'), 0x30)));
  // The send itself succeeded, since the limit is enforced by the receiver as it reads the frame.
  EXPECT_TRUE(WaitFor([&] { return Count(*logA, "Failed to read payload") == 1; }));
  EXPECT_TRUE(a->Peers().Has(hb->ID().String()));
  EXPECT_TRUE(pa->Send(TxEnvelope("tx-2", 0x30)));
  EXPECT_TRUE(WaitFor([&] { return ra->Got().size() == 2; }));

  // A broadcast from a reaches b.
  EXPECT_TRUE(WaitFor([&] { return a->Peers().Size() == 1; }));
  // Sent only after a holds b as a peer, because a broadcast goes to the peers known at that
  // moment.
  a->BroadcastAsync(TxEnvelope("bcast", 0x30));
  EXPECT_TRUE(WaitFor([&] { return rb->Got() == std::vector<std::string>{"bcast"}; }));
  EXPECT_TRUE(WaitFor([&] { return Count(*logB, "Ping") == 1; }));
}

TEST_F(Lp2pSwitchPair, StopRemovesThePeersAndClosesTheNetwork) {
  ASSERT_TRUE(PeerOfA());
  // a adds an inbound peer on its first message, so without this send its peer set would be empty
  // and the test would prove nothing.
  EXPECT_TRUE(PeerOfA()->Send(TxEnvelope("tx-1", 0x30)));
  ASSERT_TRUE(WaitFor([&] { return a->Peers().Size() == 1; }));
  ASSERT_FALSE(a->Stop());
  // Not polled: the peers and connections must be gone by the time Stop returns.
  EXPECT_EQ(a->Peers().Size(), 0);
  EXPECT_EQ(a->NumPeers(), std::make_tuple(0, 0, 0));
  EXPECT_EQ(Count(*logA, "Stopping reactor"), 1u);
}

TEST(Lp2pSwitch, ABootstrapPeerDownAtStartIsRedialledWithBackoff) {
  auto logA = std::make_shared<RecordingLogger>();
  auto keyB = NewSwitchKey();
  // Learn a free port for b, then let it go until a has failed twice.
  auto hb = NewSwitchHost(keyB, engine::libs::log::NewNopLogger());
  ASSERT_TRUE(hb);
  const uint16_t port = hb->Net().Port();
  auto bp = BootstrapOf(*hb, true);
  // The host has to be closed and released before a starts, both to make the dial fail and to free
  // the port for the second host below.
  hb->Close();
  hb.reset();

  auto ha = NewSwitchHost(NewSwitchKey(), logA, 0, {bp});
  ASSERT_TRUE(ha);
  auto a = NewTestSwitch(ha, {{std::make_shared<SwitchTestReactor>(0x30), "MEMPOOL"}}, logA);
  ASSERT_TRUE(a);
  ASSERT_FALSE(a->Start());
  // Start still succeeds with the bootstrap peer down; the failure is logged and the redialling
  // goes on in the background.
  EXPECT_EQ(Count(*logA, "Unable to add bootstrap peer"), 1u);
  // Two failures take about 1s + 2s of back-off, hence the longer limit.
  ASSERT_TRUE(WaitFor([&] { return Count(*logA, "Failed to reconnect to peer") >= 2; }, 30s));
  auto failed = logA->Entries("Failed to reconnect to peer");
  EXPECT_EQ(failed[0].kv.at("backoff"), "1s");
  EXPECT_EQ(failed[1].kv.at("backoff"), "2s");

  // Same key and same port as before: the peer ID is derived from the key, so a new key would not
  // match the ID that a is dialling.
  hb = NewSwitchHost(keyB, engine::libs::log::NewNopLogger(), port);
  ASSERT_TRUE(hb);
  EXPECT_TRUE(WaitFor([&] { return Count(*logA, "Reconnected to peer") == 1; }, 30s));
  // A bare host is enough to be added as a peer; no switch runs on the other side here.
  EXPECT_TRUE(a->Peers().Has(bp.ID));
  ASSERT_FALSE(a->Stop());
}

// Three peers send at once, each from two threads: every message reaches
// a's reactor, from the peer that sent it, while a broadcasts to them.
TEST(Lp2pSwitch, SeveralPeersStreamAtOnce) {
  auto logA = std::make_shared<RecordingLogger>();
  auto ra = std::make_shared<SwitchTestReactor>(0x30);
  auto ha = NewSwitchHost(NewSwitchKey(), logA);
  ASSERT_TRUE(ha);
  auto a = NewTestSwitch(ha, {{ra, "MEMPOOL"}}, logA);
  ASSERT_TRUE(a);
  ASSERT_FALSE(a->Start());
  struct Other {
    std::shared_ptr<SwitchTestReactor> reactor = std::make_shared<SwitchTestReactor>(0x30);
    std::shared_ptr<host::Host> host;
    std::shared_ptr<Switch> sw;
  };
  std::vector<Other> others(3);
  for (auto& o : others) {
    // Not marked persistent, in contrast to the pair fixture.
    o.host = NewSwitchHost(NewSwitchKey(), engine::libs::log::NewNopLogger(), 0, {BootstrapOf(*ha)});
    ASSERT_TRUE(o.host);
    o.sw = NewTestSwitch(o.host, {{o.reactor, "MEMPOOL"}}, engine::libs::log::NewNopLogger());
    ASSERT_TRUE(o.sw);
    ASSERT_FALSE(o.sw->Start());
    ASSERT_TRUE(o.sw->Peers().Has(ha->ID().String()));
  }

  constexpr int kPerThread = 50;
  std::vector<std::thread> senders;
  for (size_t i = 0; i < others.size(); ++i) {
    auto pa = std::dynamic_pointer_cast<Peer>(others[i].sw->Peers().Get(ha->ID().String()));
    ASSERT_TRUE(pa);
    for (int t = 0; t < 2; ++t) {
      // Captured by value because the threads outlive the loop variables. Both threads of one
      // sender share the same Peer, so Send is exercised concurrently.
      senders.emplace_back([pa, i, t] {
        // The text is sender-thread-index, such as "2-0-49", which makes every message unique and
        // names its sender.
        for (int k = 0; k < kPerThread; ++k) EXPECT_TRUE(pa->Send(TxEnvelope(fmt::format("{}-{}-{}", i, t, k), 0x30)));
      });
    }
  }
  ASSERT_TRUE(WaitFor([&] { return a->Peers().Size() == 3; }));
  // The senders are not joined yet, so the broadcast may overlap with inbound traffic on the same
  // connections.
  a->BroadcastAsync(TxEnvelope("to all", 0x30));
  for (auto& s : senders) s.join();

  // 3 peers x 2 threads x 50 messages = 300.
  const size_t want = others.size() * 2 * kPerThread;
  ASSERT_TRUE(WaitFor([&] { return ra->Got().size() == want; }));
  const auto got = ra->Got();
  const auto from = ra->From();
  std::set<std::string> distinct(got.begin(), got.end());
  // 300 received and 300 distinct together rule out both a lost message and a duplicate.
  EXPECT_EQ(distinct.size(), want);
  for (size_t k = 0; k < got.size(); ++k) {
    // One digit is enough for the sender's index with three peers; raising their number to more
    // than ten would break this parsing.
    const size_t sender = static_cast<size_t>(got[k][0] - '0');
    ASSERT_LT(sender, others.size());
    EXPECT_EQ(from[k], others[sender].host->ID().String()) << got[k];
  }
  for (auto& o : others) EXPECT_TRUE(WaitFor([&] { return o.reactor->Got() == std::vector<std::string>{"to all"}; }));
  for (auto& o : others) ASSERT_FALSE(o.sw->Stop());
  ASSERT_FALSE(a->Stop());
}

TEST(Lp2pSwitch, AReactorsByteFilterStopsThePeer) {
  auto logA = std::make_shared<RecordingLogger>();
  auto ra = std::make_shared<FilteringTestReactor>();
  auto ha = NewSwitchHost(NewSwitchKey(), logA);
  ASSERT_TRUE(ha);
  auto hb = NewSwitchHost(NewSwitchKey(), engine::libs::log::NewNopLogger(), 0, {BootstrapOf(*ha)});
  ASSERT_TRUE(hb);
  auto a = NewTestSwitch(ha, {{ra, "MEMPOOL"}}, logA);
  auto b = NewTestSwitch(hb, {{std::make_shared<FilteringTestReactor>(), "MEMPOOL"}},
                         engine::libs::log::NewNopLogger());
  ASSERT_TRUE(a && b);
  ASSERT_FALSE(a->Start());
  ASSERT_FALSE(b->Start());
  auto pa = std::dynamic_pointer_cast<Peer>(b->Peers().Get(ha->ID().String()));
  ASSERT_TRUE(pa);
  EXPECT_TRUE(pa->Send(TxEnvelope("good", 0x30)));
  // Waits for the peer as well as the message, so that its later absence can only come from a
  // removal.
  EXPECT_TRUE(WaitFor([&] { return ra->received.load() == 1 && a->Peers().Has(hb->ID().String()); }));
  // A send the peer's queue cannot take yet is refused whole: it is tried
  // again. One that arrives may still report failure, as the receiver drops
  // the connection before the sender's stream is closed, and the peer is then
  // gone: the receiver's rejection ends the retries too.
  EXPECT_TRUE(WaitFor([&] {
    // The log is checked first, so once a rejection is recorded no further send is attempted.
    return Count(*logA, "Rejected msg bytes by reactor filter") >= 1 || pa->Send(TxEnvelope("bad", 0x30));
  }));
  EXPECT_TRUE(WaitFor([&] { return Count(*logA, "Rejected msg bytes by reactor filter") == 1; }));
  EXPECT_TRUE(WaitFor([&] { return !a->Peers().Has(hb->ID().String()); }));
  // Still 1 from "good": the refused frame never became an envelope for the reactor.
  EXPECT_EQ(ra->received.load(), 1);
  // Not persistent and not transient: a does not dial it again.
  EXPECT_EQ(Count(*logA, "Reconnecting to peer"), 0u);
  // b is stopped first here, though its connection to a has already been dropped by the rejection.
  ASSERT_FALSE(b->Stop());
  ASSERT_FALSE(a->Stop());
}

}  // namespace
}  // namespace engine::lp2p
