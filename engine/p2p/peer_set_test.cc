/*
 * Checks PeerSet through its public calls, using idle peers that differ only in ID and remote
 * address. The tests cover refused additions, the mark left by a failed removal, list order after
 * a removal, and random draws, iteration and IP matching. Since an Error is true when it holds a
 * failure, ASSERT_FALSE around Add means that the peer was accepted.
 */
#include "engine/p2p/peer_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <string>
#include <vector>

#include "engine/p2p/errors.h"
#include "engine/p2p/peer_testing.h"

namespace engine::p2p {
namespace {

namespace fe = framework::errors;
namespace net = engine::libs::net;

// A peer whose connection never starts; the set reads only its ID, remote
// IP and removal mark.
PeerPtr NewFake(const std::string& id, const std::string& ip = "10.0.0.1") {
  // An IPv6 address needs brackets to keep its colons apart from the port's: 2001:db8::1 becomes
  // [2001:db8::1]:26656.
  const std::string remote = ip.find(':') == std::string::npos ? ip + ":26656" : "[" + ip + "]:26656";
  return testing::NewIdlePeer({}, {}, NopMetrics(), id, remote);
}

std::vector<p2p::ID> IDs(const std::vector<PeerPtr>& peers) {
  std::vector<p2p::ID> out;
  for (const auto& p : peers) out.push_back(p->ID());
  return out;
}

TEST(PeerSet, AddingAnIDTwiceFailsAndLeavesTheSetUnchanged) {
  PeerSet set;
  PeerPtr a = NewFake("a");
  ASSERT_FALSE(set.Add(a));
  fe::Error err = set.Add(NewFake("a", "10.0.0.2"));
  ASSERT_NE(fe::As<ErrSwitchDuplicatePeerID>(err), nullptr);
  EXPECT_EQ(err.Message(), "duplicate peer ID a");
  EXPECT_EQ(set.Size(), 1);
  EXPECT_EQ(set.Get("a"), a);
  EXPECT_FALSE(set.HasIP(*net::IP::Parse("10.0.0.2")));
}

// The mark is kept on the peer, not in the set, so Add refuses the stranger even though its ID is
// free.
TEST(PeerSet, AFailedRemovalMarksThePeerForGood) {
  PeerSet set;
  PeerPtr stranger = NewFake("s");
  EXPECT_FALSE(set.Remove(stranger));
  EXPECT_TRUE(stranger->GetRemovalFailed());
  fe::Error err = set.Add(stranger);
  ASSERT_NE(fe::As<ErrPeerRemoval>(err), nullptr);
  EXPECT_EQ(err.Message(), "peer removal failed");
  EXPECT_EQ(set.Size(), 0);

  // Also with peers in the set: an absent ID.
  ASSERT_FALSE(set.Add(NewFake("a")));
  PeerPtr other = NewFake("b");
  EXPECT_FALSE(set.Remove(other));
  EXPECT_TRUE(other->GetRemovalFailed());
}

// Removal moves the last peer into the hole; the lookup follows it.
TEST(PeerSet, RemovalFillsTheHoleWithTheLastPeer) {
  struct Case {
    std::vector<std::string> add;
    std::string remove;
    std::vector<std::string> after;
  };
  // Each case gives the IDs added, the one removed and the list order expected. With A, B, C, D,
  // removing A puts D in slot 0 and gives D, B, C; removing the last or sole peer moves nothing.
  const std::vector<Case> cases = {
      {{"A", "B", "C"}, "A", {"C", "B"}},
      {{"A", "B", "C"}, "B", {"A", "C"}},
      {{"A", "B", "C"}, "C", {"A", "B"}},
      {{"A"}, "A", {}},
      {{"A", "B", "C", "D"}, "A", {"D", "B", "C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remove);
    PeerSet set;
    std::vector<PeerPtr> peers;
    for (const auto& id : c.add) {
      peers.push_back(NewFake(id));
      ASSERT_FALSE(set.Add(peers.back()));
    }
    PeerPtr gone = *std::find_if(peers.begin(), peers.end(), [&](const PeerPtr& p) { return p->ID() == c.remove; });
    ASSERT_TRUE(set.Remove(gone));
    EXPECT_FALSE(gone->GetRemovalFailed());
    EXPECT_EQ(IDs(set.Copy()), c.after);
    EXPECT_EQ(set.Size(), static_cast<int>(c.after.size()));
    EXPECT_FALSE(set.Has(c.remove));
    EXPECT_EQ(set.Get(c.remove), nullptr);
    for (const auto& id : c.after) EXPECT_EQ(set.Get(id)->ID(), id);
    // The moved peer's index was updated: removing it again works.
    if (!c.after.empty()) {
      // After A leaves A, B, C, the front is C, so this second removal relies on its new index 0.
      ASSERT_TRUE(set.Remove(set.Get(c.after.front())));
      EXPECT_EQ(set.Size(), static_cast<int>(c.after.size()) - 1);
    }
  }
}

// Random has to return null before it takes a remainder by the list's size, which is zero here.
TEST(PeerSet, EmptySetHasNoRandomPeer) {
  PeerSet set;
  EXPECT_EQ(set.Random(), nullptr);
  EXPECT_EQ(set.Size(), 0);
  EXPECT_TRUE(set.Copy().empty());
}

TEST(PeerSet, RandomAndForEachReachEveryPeer) {
  PeerSet set;
  for (const char* id : {"A", "B", "C"}) ASSERT_FALSE(set.Add(NewFake(id)));
  std::vector<p2p::ID> seen;
  set.ForEach([&](const PeerPtr& p) { seen.push_back(p->ID()); });
  // ForEach follows the hash map's unspecified order, so the IDs are sorted before they are
  // compared.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<p2p::ID>{"A", "B", "C"}));
  std::vector<p2p::ID> drawn;
  // Stops once all three IDs have turned up. With uniform draws, the chance that 300 of them miss
  // a peer is about 3 * (2/3)^300, which is negligible.
  for (int i = 0; i < 300 && drawn.size() < 3; ++i) {
    p2p::ID id = set.Random()->ID();
    if (std::find(drawn.begin(), drawn.end(), id) == drawn.end()) drawn.push_back(id);
  }
  EXPECT_EQ(drawn.size(), 3u);
}

TEST(PeerSet, HasIPComparesAddressesNotTexts) {
  PeerSet set;
  ASSERT_FALSE(set.Add(NewFake("a", "192.0.2.7")));
  ASSERT_FALSE(set.Add(NewFake("b", "2001:db8::1")));
  struct Case {
    std::string ip;
    bool has;
  };
  // The IPv4-mapped form and the upper-case text with a written-out zero group name the same
  // addresses as the stored peers. The two misses differ only at the end, so a match on a prefix
  // would fail here.
  for (const Case& c : std::vector<Case>{{"192.0.2.7", true},
                                         {"::ffff:192.0.2.7", true},
                                         {"2001:DB8:0::1", true},
                                         {"192.0.2.8", false},
                                         {"2001:db8::2", false}}) {
    EXPECT_EQ(set.HasIP(*net::IP::Parse(c.ip)), c.has) << c.ip;
  }
}

}  // namespace
}  // namespace engine::p2p
