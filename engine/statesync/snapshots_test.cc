/*
 * Checks the snapshot pool through its public methods: the key digest, the cap per peer, the
 * ranking, the reject lists and the removal of peers. The helpers build a peer from an ID and a
 * snapshot from a few fields; since lookups go by digest, a freshly built snapshot with equal
 * fields finds the stored one.
 */
#include "engine/statesync/snapshots.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/statesync/fixtures_test.h"

namespace engine::statesync {
namespace {

using testutil::RecordingPeer;

p2p::PeerPtr poolPeer(const std::string& id) { return std::make_shared<RecordingPeer>(id); }

// Defaults leave height as the only difference between most test snapshots, which is enough to
// give them different keys.
snapshot snap(uint64_t height, uint32_t format = 1, std::string hash = "h") {
  return snapshot{height, format, 3, std::move(hash), "", {}};
}

std::string hexKey(const snapshotKey& k) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // High nibble first, so the byte 0x4b becomes "4b".
  for (uint8_t b : k) out += {d[b >> 4], d[b & 15]};
  return out;
}

// Fixed vectors from python3 hashlib.sha256.
TEST(SnapshotPool, KeyIsSha256OfFieldsHashAndMetadata) {
  snapshot s{100, 1, 3, std::string("\x01\x02\x03", 3), "meta", "ignored"};
  EXPECT_EQ(hexKey(s.Key()), "4716d5c255f73a6625f69162c1d671d9f51b37294b7d7516e6d36c0629e99759");
  snapshot bare{100, 1, 3, "", "", {}};
  EXPECT_EQ(hexKey(bare.Key()), "d09f4a2c131a81c72f3f6ceaa99234e4a5acf5d112cfcd33c2a9c087ad0e4e2d");
  // Changing the trusted hash must leave the key alone, because the syncer sets it on a snapshot
  // that the pool already indexes.
  s.trustedAppHash = "other";
  EXPECT_EQ(hexKey(s.Key()), "4716d5c255f73a6625f69162c1d671d9f51b37294b7d7516e6d36c0629e99759");
}

TEST(SnapshotPool, TenPerPeerAndSecondAdvertiserCounted) {
  snapshotPool pool;
  auto a = poolPeer("aa");
  for (uint64_t h = 1; h <= 10; ++h) EXPECT_TRUE(pool.Add(a, snap(h)));
  EXPECT_FALSE(pool.Add(a, snap(11)));
  EXPECT_FALSE(pool.Add(a, snap(5)));  // known, but the peer is full

  auto b = poolPeer("bb");
  EXPECT_FALSE(pool.Add(b, snap(5)));  // not new: one more source
  ASSERT_EQ(pool.GetPeers(snap(5)).size(), 2u);
  EXPECT_EQ(pool.GetPeers(snap(5))[0]->ID(), "aa");
  EXPECT_EQ(pool.GetPeers(snap(5))[1]->ID(), "bb");
  std::set<std::string> picked;
  // With two equally likely peers, 200 draws miss one of them with a chance of about 2 in 2^200,
  // so the loop is random but not flaky.
  for (int i = 0; i < 200 && picked.size() < 2; ++i) picked.insert(pool.GetPeer(snap(5))->ID());
  EXPECT_EQ(picked, (std::set<std::string>{"aa", "bb"}));
  EXPECT_EQ(pool.GetPeer(snap(99)), nullptr);
  EXPECT_TRUE(pool.GetPeers(snap(99)).empty());
}

TEST(SnapshotPool, RankingByHeightFormatThenPeers) {
  snapshotPool pool;
  EXPECT_TRUE(pool.Ranked().empty());
  EXPECT_EQ(pool.Best(), nullptr);
  auto a = poolPeer("a"), b = poolPeer("b"), c = poolPeer("c");
  // Three advertisers at the lowest height: this entry would rank first if peers counted before
  // height.
  pool.Add(a, snap(5, 1, "low-many"));
  pool.Add(b, snap(5, 1, "low-many"));
  pool.Add(c, snap(5, 1, "low-many"));
  pool.Add(a, snap(7, 1, "one-peer"));
  pool.Add(a, snap(7, 2, "format2"));
  pool.Add(a, snap(6, 1, "six-one"));
  pool.Add(b, snap(6, 1, "six-two"));
  pool.Add(c, snap(6, 1, "six-two"));
  std::vector<std::string> got;
  for (const auto& s : pool.Ranked()) got.push_back(s->Hash);
  // Height beats peers, format beats peers, peers break the rest.
  EXPECT_EQ(got, (std::vector<std::string>{"format2", "one-peer", "six-two", "six-one", "low-many"}));
  EXPECT_EQ(pool.Best()->Hash, "format2");
}

TEST(SnapshotPool, RejectListsHoldForTheRun) {
  // Each case rejects one thing, then advertises something only that rejection can refuse: the
  // same snapshot from another peer, a new snapshot of the refused format, or a new snapshot of
  // another format from the refused peer.
  struct Case {
    const char* name;
    std::function<void(snapshotPool&)> reject;
    snapshot readd;
    std::string peer;
  } cases[] = {
      {"snapshot", [](snapshotPool& p) { p.Reject(snap(1)); }, snap(1), "b"},
      {"format", [](snapshotPool& p) { p.RejectFormat(1); }, snap(9, 1, "new"), "b"},
      {"peer", [](snapshotPool& p) { p.RejectPeer("a"); }, snap(9, 2, "new"), "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    snapshotPool pool;
    pool.Add(poolPeer("a"), snap(1));
    pool.Add(poolPeer("a"), snap(2));
    c.reject(pool);
    EXPECT_FALSE(pool.Add(poolPeer(c.peer), c.readd));
    EXPECT_TRUE(pool.GetPeers(c.readd).empty());
  }
  snapshotPool pool;
  pool.Add(poolPeer("a"), snap(1, 1));
  pool.Add(poolPeer("a"), snap(2, 2));
  pool.RejectFormat(1);
  ASSERT_EQ(pool.Ranked().size(), 1u);
  EXPECT_EQ(pool.Best()->Format, 2u);
}

TEST(SnapshotPool, RemovingTheLastPeerRemovesTheSnapshot) {
  snapshotPool pool;
  pool.Add(poolPeer("a"), snap(1));
  pool.Add(poolPeer("b"), snap(1));
  pool.Add(poolPeer("a"), snap(2));
  pool.RemovePeer("a");
  ASSERT_EQ(pool.Ranked().size(), 1u);  // snapshot 1 still has b
  EXPECT_EQ(pool.Best()->Height, 1u);
  EXPECT_TRUE(pool.Add(poolPeer("a"), snap(2)));  // removal is not a rejection

  // An empty ID is ignored, so both snapshots remain.
  pool.RejectPeer("");
  EXPECT_EQ(pool.Ranked().size(), 2u);
  pool.RejectPeer("b");  // snapshot 1's only source now
  ASSERT_EQ(pool.Ranked().size(), 1u);
  EXPECT_TRUE(pool.GetPeers(snap(1)).empty());
  // Snapshot 2 had only this peer as its source, so the pool ends up empty.
  pool.RejectPeer("a");
  EXPECT_TRUE(pool.Ranked().empty());
  EXPECT_FALSE(pool.HasPeer(snap(1), "a"));
}

}  // namespace
}  // namespace engine::statesync
