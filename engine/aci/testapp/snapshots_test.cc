/*
 * Runs snapshots end to end between in-memory applications: one commits blocks and produces
 * chunks, another is offered the snapshot and applies them. The first test follows a restore that
 * succeeds, including a damaged chunk that is sent again. The second covers offers turned down at
 * once and a restore that fails only at its last chunk. Both depend on the order offer first, then
 * chunks from index 0 upwards.
 */
#include <gtest/gtest.h>

#include "engine/aci/testapp/testapp.h"
#include "engine/crypto/crypto.h"
#include "engine/db/memdb.h"
#include "olvenar/aci/types.pb.h"

namespace engine::aci::testapp {
namespace {

namespace pb = ::olvenar::aci;

const CallContext kSnapCtx = framework::core::Background();

// An application with snapshots every 2 heights in chunks of 8 bytes after
// `heights` blocks of one pair each.
std::unique_ptr<Application> SnapshottingApp(int64_t heights) {
  auto app = std::make_unique<Application>(engine::db::NewMemDB());
  app->SetSnapshots(2, 8);
  for (int64_t h = 1; h <= heights; ++h) {
    pb::RequestFinalizeBlock req;
    req.set_height(h);
    req.add_txs("key" + std::to_string(h) + "=value" + std::to_string(h));
    // Commit works on what FinalizeBlock left pending, so the two alternate, with heights rising
    // by one from 1.
    EXPECT_TRUE(app->FinalizeBlock(kSnapCtx, req));
    EXPECT_TRUE(app->Commit(kSnapCtx, pb::RequestCommit()));
  }
  return app;
}

// Sends one chunk as sender "peer" and returns the verdict. A refused chunk is still a successful
// call, so the call itself is expected to succeed; `out` receives the whole response when a test
// needs the refetch and sender lists.
pb::ResponseApplySnapshotChunk::Result Apply(Application& app, uint32_t index, const std::string& chunk,
                                             pb::ResponseApplySnapshotChunk* out = nullptr) {
  pb::RequestApplySnapshotChunk req;
  req.set_index(index);
  req.set_chunk(chunk);
  req.set_sender("peer");
  auto r = app.ApplySnapshotChunk(kSnapCtx, req);
  EXPECT_TRUE(r);
  if (out) *out = *r;
  return r->result();
}

TEST(ACITestAppSnapshots, RestoreIntoAFreshApplication) {
  auto src = SnapshottingApp(5);
  auto list = src->ListSnapshots(kSnapCtx, pb::RequestListSnapshots());
  ASSERT_EQ(list->snapshots_size(), 2);  // heights 2 and 4
  // The later snapshot, at height 4. Block 5 is committed in the source too, but must not show up
  // in the restored state.
  const pb::Snapshot s = list->snapshots(1);
  EXPECT_EQ(s.height(), 4u);
  EXPECT_EQ(s.format(), 1u);
  // 4 pairs of 1+4+1+6 bytes: 48 bytes in 6 chunks.
  ASSERT_EQ(s.chunks(), 6u);
  ASSERT_EQ(s.metadata().size(), 6u * 32);

  std::vector<std::string> chunks;
  for (uint32_t i = 0; i < s.chunks(); ++i) {
    pb::RequestLoadSnapshotChunk q;
    q.set_height(4);
    q.set_format(1);
    q.set_chunk(i);
    chunks.push_back(src->LoadSnapshotChunk(kSnapCtx, q)->chunk());
    // Each chunk has to match its own 32-byte slice of the metadata, which is what the receiving
    // side checks it against.
    EXPECT_EQ(engine::crypto::Sha256(chunks.back()), s.metadata().substr(i * 32, 32));
  }
  pb::RequestLoadSnapshotChunk absent;
  absent.set_height(3);
  // Height 3 is not a multiple of the interval 2, so nothing was kept there; the answer is an
  // empty chunk and not an error.
  EXPECT_TRUE(src->LoadSnapshotChunk(kSnapCtx, absent)->chunk().empty());

  Application dst(engine::db::NewMemDB());
  std::map<std::string, std::string> want;
  // Built by hand and not read from the source, whose state already holds the fifth pair.
  for (int h = 1; h <= 4; ++h) want["key" + std::to_string(h)] = "value" + std::to_string(h);
  pb::RequestOfferSnapshot offer;
  *offer.mutable_snapshot() = s;
  offer.set_app_hash(AppHash(want));
  ASSERT_EQ(dst.OfferSnapshot(kSnapCtx, offer)->result(), pb::ResponseOfferSnapshot::ACCEPT);

  pb::ResponseApplySnapshotChunk bad;
  // One extra byte changes the digest. The loop below then starts at index 0 again, which works
  // only because the refused chunk did not advance the restore.
  EXPECT_EQ(Apply(dst, 0, chunks[0] + "x", &bad), pb::ResponseApplySnapshotChunk::RETRY);
  ASSERT_EQ(bad.refetch_chunks_size(), 1);
  EXPECT_EQ(bad.refetch_chunks(0), 0u);
  ASSERT_EQ(bad.reject_senders_size(), 1);
  EXPECT_EQ(bad.reject_senders(0), "peer");
  for (uint32_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(Apply(dst, i, chunks[i]), pb::ResponseApplySnapshotChunk::ACCEPT);
  EXPECT_EQ(dst.Height(), 4);
  EXPECT_EQ(dst.State(), want);
  EXPECT_EQ(dst.LastAppHash(), AppHash(want));
}

TEST(ACITestAppSnapshots, OffersAndRestoresRefused) {
  auto src = SnapshottingApp(2);
  // Two blocks give 2 pairs of 12 bytes, so this snapshot at height 2 has 24 bytes in 3 chunks.
  const pb::Snapshot s = src->ListSnapshots(kSnapCtx, pb::RequestListSnapshots())->snapshots(0);
  struct Case {
    const char* name;
    std::function<void(pb::RequestOfferSnapshot&)> spoil;
    pb::ResponseOfferSnapshot::Result want;
  } cases[] = {
      {"other format", [](auto& o) { o.mutable_snapshot()->set_format(2); }, pb::ResponseOfferSnapshot::REJECT_FORMAT},
      {"short metadata", [](auto& o) { o.mutable_snapshot()->set_metadata("x"); }, pb::ResponseOfferSnapshot::REJECT},
      {"as listed", [](auto&) {}, pb::ResponseOfferSnapshot::ACCEPT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Application dst(engine::db::NewMemDB());
    pb::RequestOfferSnapshot offer;
    *offer.mutable_snapshot() = s;
    // The offer does not look at this hash beyond storing it, which is why the "as listed" case is
    // accepted.
    offer.set_app_hash("not the state's hash");
    // Runs after the snapshot was copied in, so each case alters one field of an otherwise valid
    // offer.
    c.spoil(offer);
    EXPECT_EQ(dst.OfferSnapshot(kSnapCtx, offer)->result(), c.want);
  }
  // A state that does not hash to the offered app hash is refused whole.
  Application dst(engine::db::NewMemDB());
  pb::RequestOfferSnapshot offer;
  *offer.mutable_snapshot() = s;
  offer.set_app_hash("not the state's hash");
  ASSERT_EQ(dst.OfferSnapshot(kSnapCtx, offer)->result(), pb::ResponseOfferSnapshot::ACCEPT);
  pb::ResponseApplySnapshotChunk::Result last = pb::ResponseApplySnapshotChunk::ACCEPT;
  // The chunks are genuine and match their digests; the app hash is compared only once the last
  // has arrived, so the final verdict is the one kept.
  for (uint32_t i = 0; i < s.chunks(); ++i) {
    pb::RequestLoadSnapshotChunk q;
    q.set_height(s.height());
    q.set_format(1);
    q.set_chunk(i);
    last = Apply(dst, i, src->LoadSnapshotChunk(kSnapCtx, q)->chunk());
  }
  EXPECT_EQ(last, pb::ResponseApplySnapshotChunk::REJECT_SNAPSHOT);
  // The failed restore committed nothing: the application is still at its starting height.
  EXPECT_EQ(dst.Height(), 0);
  EXPECT_EQ(Apply(dst, 0, "x"), pb::ResponseApplySnapshotChunk::REJECT_SNAPSHOT);  // no restore under way
}

}  // namespace
}  // namespace engine::aci::testapp
