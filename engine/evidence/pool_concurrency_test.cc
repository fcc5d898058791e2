// The pool under load from every side at once: peers' AddEvidence on
// several threads, block execution's Update and the reactor's broadcast
// tasks walking the gossip list. Meant for ThreadSanitizer; the count and
// the list must still match the stored pending keys.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "engine/evidence/reactor_test_util.h"
#include "framework/core/wait_test.h"

namespace engine::evidence {
namespace {

using namespace testutil;  // NOLINT
using framework::core::testing::WaitFor;

size_t ListLen(const Pool& p) {
  size_t n = 0;
  for (auto e = p.EvidenceFront(); e; e = e->Next()) ++n;
  return n;
}

TEST(EvidencePoolConcurrency, AddBesideUpdateAndBroadcast) {
  Net net(std::chrono::milliseconds(5));
  net.Add("a");
  net.Add("b");
  net.Add("c");
  ASSERT_FALSE(net.Connect("a", "b"));
  ASSERT_FALSE(net.Connect("a", "c"));
  net.SetPeerHeight("a", "b", 10);
  net.SetPeerHeight("a", "c", 10);
  net.SetPeerHeight("b", "a", 10);
  auto& a = net["a"];
  std::vector<et::EvidencePtr> evs;
  for (int64_t h = 2; h <= 9; ++h) {
    for (int v = 0; v < 4; ++v) evs.push_back(a.chain->DVE(h, v));
  }
  std::latch go(5);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      go.arrive_and_wait();
      // Every thread adds every item, from a different starting point.
      for (size_t i = 0; i < evs.size(); ++i) EXPECT_FALSE(a.pool->AddEvidence(evs[(i + 8 * t) % evs.size()]));
    });
  }
  ts.emplace_back([&] {
    go.arrive_and_wait();
    for (int64_t h = 11; h <= 18; ++h) {
      auto [va, vb] = a.chain->Votes(9, 0, 'c', 'd');
      a.pool->ReportConflictingVotes(va, vb);
      // Each block commits two of the four items of one height.
      et::EvidenceList block(evs.begin() + (h - 11) * 4, evs.begin() + (h - 11) * 4 + 2);
      a.pool->Update(a.chain->StateAt(h), block);
    }
  });
  for (auto& t : ts) t.join();
  // b gossips back what it got meanwhile: the three views agree once what
  // it sends has been taken in (or refused).
  size_t want = 0;
  EXPECT_TRUE(WaitFor([&] {
    want = a.pool->PendingEvidence(-1).first.size();
    return a.pool->Size() == want && ListLen(*a.pool) == want;
  })) << a.pool->Size() << " " << ListLen(*a.pool) << " " << want;
  const auto pending = a.pool->PendingEvidence(-1).first;
  // The gossip reaches b (its own pool's walker sends back to a meanwhile).
  ASSERT_TRUE(WaitFor([&] { return net["b"].pool->Size() >= pending.size(); }));
  EXPECT_TRUE(a.sw->StoppedForError().empty());
}

}  // namespace
}  // namespace engine::evidence
