#include "engine/mempool/ids.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/mempool/fake_peer_test.h"
#include "framework/errors/panic.h"

namespace engine::mempool {
namespace {

using testing::FakePeer;

TEST(MempoolIDs, IncreasingAndNotReusedAtOnce) {
  mempoolIDs ids;
  FakePeer a("a"), b("b"), c("c"), d("d"), never("never");
  for (FakePeer* p : {&a, &b, &c}) ids.ReserveForPeer(*p);
  EXPECT_EQ(ids.GetForPeer(a), 1);
  EXPECT_EQ(ids.GetForPeer(b), 2);
  EXPECT_EQ(ids.GetForPeer(c), 3);
  ids.Reclaim(b);
  EXPECT_EQ(ids.GetForPeer(b), UnknownPeerID);
  ids.ReserveForPeer(d);
  EXPECT_EQ(ids.GetForPeer(d), 4);
  // A peer never reserved: no ID, and reclaiming it changes nothing.
  EXPECT_EQ(ids.GetForPeer(never), UnknownPeerID);
  ids.Reclaim(never);
  EXPECT_EQ(ids.activeCount(), 4u);  // 0, 1, 3, 4
}

// A duplicate connection reserves its node ID again, and only the later
// connection's removal reclaims it: the earlier ID must not stay taken.
TEST(MempoolIDs, ReReservingReleasesTheEarlierID) {
  mempoolIDs ids;
  FakePeer dup("dup");
  for (int i = 0; i < 70000; ++i) ids.ReserveForPeer(dup);
  EXPECT_EQ(ids.activeCount(), 2u);
  ids.Reclaim(dup);
  EXPECT_EQ(ids.activeCount(), 1u);
}

TEST(MempoolIDs, FullIsFatal) {
  mempoolIDs ids;
  std::vector<std::unique_ptr<FakePeer>> peers;
  for (int i = 0; i < MaxActiveIDs - 1; ++i) {
    peers.push_back(std::make_unique<FakePeer>(std::to_string(i)));
    ids.ReserveForPeer(*peers.back());
  }
  FakePeer extra("extra");
  try {
    ids.ReserveForPeer(extra);
    FAIL() << "no panic";
  } catch (const framework::errors::Panic& p) {
    EXPECT_EQ(p.text(), "node has maximum 65535 active IDs and wanted to get one more");
  }
}

}  // namespace
}  // namespace engine::mempool
