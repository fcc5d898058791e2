/*
 * Drives pairs of in-memory switches through send, receive, cut, heal and hook paths, then checks
 * what the recording reactors saw. A test builds a Pair, which registers a reactor on each switch,
 * starts both and connects them before the first message. Receive does not run on the test's own
 * thread, so the two sides meet through the reactor's mutex and condition variable: Receive
 * records and notifies, the test waits for a count and then compares.
 */
#include "engine/p2p/memnet/memnet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/core/wait_test.h"
#include "olvenar/consensus/types.pb.h"

namespace engine::p2p::memnet {
namespace {

namespace cs = ::olvenar::consensus;
using namespace std::chrono_literals;
using framework::core::testing::WaitFor;

// Records what arrives; can hold its receive task until released.
class RecordingReactor final : public BaseReactor {
 public:
  explicit RecordingReactor(int max_bytes = 0) : BaseReactor("Recorder", this), max_(max_bytes) {}

  std::vector<ChannelDescriptor> GetChannels() override {
    ChannelDescriptor d;
    d.ID = 0x20;
    d.Priority = 1;
    // The backpressure test counts on this capacity: with one message held in Receive and two
    // queued, the next is refused.
    d.SendQueueCapacity = 2;
    d.RecvMessageCapacity = max_;
    d.MessageType = std::make_shared<cs::Message>();
    return {d};
  }
  PeerPtr InitPeer(PeerPtr p) override {
    // Read back later through the peer set, which shows that the peer InitPeer returned is the one
    // the switch keeps.
    p->Set("k", std::string("v"));
    std::lock_guard l(mu);
    events.push_back("init:" + p->ID());
    return p;
  }
  void AddPeer(const PeerPtr& p) override {
    std::lock_guard l(mu);
    events.push_back("add:" + p->ID());
  }
  void RemovePeer(const PeerPtr& p, const std::any&) override {
    std::lock_guard l(mu);
    events.push_back("remove:" + p->ID());
  }
  void Receive(const Envelope& e) override {
    std::unique_lock l(mu);
    // Counted before the hold, so a test can tell that a message has left the queue although its
    // height is not recorded yet.
    ++entered;
    cv.notify_all();
    // Waiting gives up mu, which lets the test take it and clear hold; holding it throughout would
    // deadlock the two.
    cv.wait(l, [&] { return !hold; });
    const auto* hv = dynamic_cast<const cs::HasVote*>(e.Message.get());
    // A message of another type is recorded as -1 instead of being dropped, so it shows up in the
    // comparison.
    heights.push_back(hv ? hv->height() : -1);
    cv.notify_all();
  }
  // Returns false at the time limit. Since heights only grows, a count already passed is also a
  // success; exact contents are for the caller to compare.
  bool WaitCount(size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, framework::core::testing::kWaitLimit, [&] { return heights.size() >= n; });
  }
  std::vector<int64_t> Heights() {
    std::lock_guard l(mu);
    return heights;
  }

  // Guards hold, entered, heights and events. Tests lock it directly when they touch those fields.
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false;
  int entered = 0;
  std::vector<int64_t> heights;
  std::vector<std::string> events;
  int max_;
};

std::shared_ptr<cs::HasVote> HasVote(int64_t h) {
  auto m = std::make_shared<cs::HasVote>();
  m->set_height(h);
  m->set_round(0);
  m->set_type(::olvenar::types::SIGNED_MSG_TYPE_PREVOTE);
  return m;
}

// Two connected switches, "a" and "b", with a recorder each. net is declared first, so it is
// destroyed after the handles below it.
struct Pair {
  MemNetwork net{Options{std::chrono::milliseconds(50)}};
  std::shared_ptr<RecordingReactor> ra, rb;
  std::shared_ptr<MemSwitch> a, b;
  explicit Pair(int max_bytes = 0) {
    ra = std::make_shared<RecordingReactor>(max_bytes);
    rb = std::make_shared<RecordingReactor>(max_bytes);
    a = net.AddSwitch("a");
    b = net.AddSwitch("b");
    // Reactors go in before Start, and Connect comes last, when both ends run. An Error converts
    // to true on failure, hence EXPECT_FALSE.
    a->AddReactor("R", ra);
    b->AddReactor("R", rb);
    EXPECT_FALSE(a->Start());
    EXPECT_FALSE(b->Start());
    EXPECT_FALSE(net.Connect("a", "b"));
  }
};

TEST(MemNetwork, DeliversDecodedInnerMessagesInOrder) {
  Pair p;
  auto to_b = p.a->Peers().Get("b");
  ASSERT_TRUE(to_b);
  EXPECT_EQ(std::any_cast<std::string>(to_b->Get("k")), "v");
  EXPECT_FALSE(to_b->Get("missing").has_value());
  // Five sends into a queue of two: Send may have to wait for room, yet each must succeed.
  for (int h = 1; h <= 5; ++h) ASSERT_TRUE(to_b->Send({nullptr, HasVote(h), 0x20}));
  p.a->BroadcastAsync({nullptr, HasVote(6), 0x20});
  ASSERT_TRUE(p.rb->WaitCount(6));
  EXPECT_EQ(p.rb->Heights(), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
  // An unknown channel is not sent at all.
  EXPECT_FALSE(to_b->Send({nullptr, HasVote(1), 0x55}));
}

TEST(MemNetwork, SendWaitsBoundedTimeAndTrySendNeverWaits) {
  Pair p;
  auto to_b = p.a->Peers().Get("b");
  {
    std::lock_guard l(p.rb->mu);
    p.rb->hold = true;
  }
  // One message is held in Receive, two fill the queue.
  ASSERT_TRUE(to_b->Send({nullptr, HasVote(1), 0x20}));
  {
    std::unique_lock l(p.rb->mu);
    // Wait until the first message is out of the queue; otherwise it could still fill one of the
    // two places and the second TrySend would fail.
    ASSERT_TRUE(p.rb->cv.wait_for(l, framework::core::testing::kWaitLimit, [&] { return p.rb->entered == 1; }));
  }
  EXPECT_TRUE(to_b->TrySend({nullptr, HasVote(2), 0x20}));
  EXPECT_TRUE(to_b->TrySend({nullptr, HasVote(2), 0x20}));
  EXPECT_FALSE(to_b->TrySend({nullptr, HasVote(3), 0x20}));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(to_b->Send({nullptr, HasVote(3), 0x20}));
  // The floor sits below the configured 50 ms to leave some margin for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 40ms);
  {
    std::lock_guard l(p.rb->mu);
    p.rb->hold = false;
  }
  // Receive rechecks hold only when woken, so clearing the flag needs this notification.
  p.rb->cv.notify_all();
  // Once the receiver has taken what was queued, a send finds room at once
  // (its bounded wait is no time for a loaded machine to drain the queue).
  ASSERT_TRUE(p.rb->WaitCount(3));
  EXPECT_TRUE(to_b->Send({nullptr, HasVote(4), 0x20}));
  ASSERT_TRUE(p.rb->WaitCount(4));
  // Both sends of 3 were refused, so that height must never appear.
  EXPECT_EQ(p.rb->Heights(), (std::vector<int64_t>{1, 2, 2, 4}));
}

TEST(MemNetwork, OversizedMessageStopsThePeerBeforeDecoding) {
  Pair p(8);
  auto big = HasVote(1);
  // 2^60 takes nine bytes as a varint, so the height alone passes the limit of 8.
  big->set_height(1LL << 60);
  big->set_round(1 << 30);
  big->set_index(1 << 30);
  // Send still succeeds: the size limit acts at the receiving end, which is where the error is
  // recorded.
  ASSERT_TRUE(p.a->Peers().Get("b")->Send({nullptr, big, 0x20}));
  // Each end closes on its own task: wait for both.
  EXPECT_TRUE(WaitFor([&] { return p.b->Peers().Size() == 0; }));
  EXPECT_TRUE(WaitFor([&] { return p.a->Peers().Size() == 0; }));  // the other end is closed too
  ASSERT_EQ(p.b->StoppedForError().size(), 1u);
  EXPECT_NE(p.b->StoppedForError()[0].second.find("exceeds"), std::string::npos);
  std::lock_guard l(p.rb->mu);
  EXPECT_TRUE(p.rb->heights.empty());
}

TEST(MemNetwork, CutAndHealMakeFreshPeers) {
  Pair p;
  p.net.Cut("a", "b");
  // Checked without waiting: both peers must be gone by the time Cut returns.
  EXPECT_EQ(p.a->Peers().Size(), 0);
  EXPECT_EQ(p.b->Peers().Size(), 0);
  ASSERT_FALSE(p.net.Heal("a", "b"));
  std::lock_guard l(p.ra->mu);
  // The second init and add show that Heal builds a peer anew, after exactly one remove.
  EXPECT_EQ(p.ra->events, (std::vector<std::string>{"init:b", "add:b", "remove:b", "init:b", "add:b"}));
  EXPECT_TRUE(p.b->StoppedForError().empty());
}

TEST(MemNetwork, HookDropsAndRewrites) {
  Pair p;
  p.net.SetHook([](const ID& from, const ID&, uint8_t, google::protobuf::Message& m) {
    // The hook sees the wrapping Message, not the inner HasVote; a reference cast throws if that
    // changes.
    auto& env = dynamic_cast<cs::Message&>(m);
    if (!env.has_has_vote_msg()) return true;
    if (env.has_vote_msg().height() == 2) return false;
    if (env.has_vote_msg().height() == 3) env.mutable_has_vote_msg()->set_height(30);
    return from == "a";
  });
  auto to_b = p.a->Peers().Get("b");
  // Sending 2 reports success as well: a drop by the hook is not visible to the sender.
  for (int h = 1; h <= 3; ++h) ASSERT_TRUE(to_b->Send({nullptr, HasVote(h), 0x20}));
  ASSERT_TRUE(p.rb->WaitCount(2));
  std::this_thread::sleep_for(20ms);  // room for a wrong third to come
  EXPECT_EQ(p.rb->Heights(), (std::vector<int64_t>{1, 30}));
}

TEST(MemNetwork, UnsupportedOperationsSaySo) {
  Pair p;
  EXPECT_EQ(p.a->DialPeersAsync({"x"}).Message(), "not supported by the in-memory switch");
  EXPECT_EQ(p.a->AddPersistentPeers({"x"}).Message(), "not supported by the in-memory switch");
  EXPECT_TRUE(p.net.Connect("a", "b"));  // already connected: refused
}

}  // namespace
}  // namespace engine::p2p::memnet
