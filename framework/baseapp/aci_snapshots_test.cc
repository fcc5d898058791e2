// The snapshot calls: one engine restores another's snapshot through them,
// and every refusal has its result code.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/testutil/fixture.h"
#include "framework/baseapp/testutil_test.h"
#include "framework/store/db/db.h"
#include "framework/store/db/memdb.h"
#include "framework/store/db/testutil_test.h"
#include "framework/store/snapshots/manager.h"
#include "framework/store/snapshots/store.h"
#include "olvenar/aci/types.pb.h"

namespace framework::baseapp {
namespace {

using testing::RecordingLogger;
using testutil::Account;
using testutil::Fixture;
using testutil::FixtureOptions;
using Offer = olvenar::aci::ResponseOfferSnapshot;
using Apply = olvenar::aci::ResponseApplySnapshotChunk;

// Returns the 32 raw digest bytes, not hex, which is the form the hash list and the snapshot hash
// are compared in.
std::string Sha256(const std::string& b) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// The chunk-hash list as its protobuf record, by hand: field 1 (bytes) per
// hash, tag 0x0a and the 32-byte length.
std::string Metadata(const std::vector<std::string>& hashes) {
  // The second prefix byte, 0x20, is 32, so each hash must be exactly that long. Two hashes make 2
  // * (2 + 32) = 68 bytes.
  std::string out;
  for (const std::string& h : hashes) out += std::string("\x0a\x20", 2) + h;
  return out;
}

// An engine over a goleveldb database in its own home, with a snapshot
// store there; a snapshot every 2 blocks.
struct Node {
  // Members are destroyed in reverse order, so the directory declared first outlives the engine in
  // f, whose database lies in it.
  store::db::testing::TempDir home;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::unique_ptr<Fixture> f;

  // Failures throw, since a constructor cannot use the ASSERT macros. With snapshots false no
  // store is installed, which leaves the engine without a snapshot manager for the refusal cases.
  explicit Node(bool snapshots = true) {
    auto db = store::db::NewDB("application", std::string(store::db::GoLevelDBBackend), home.path());
    if (!db) throw errors::Panic(db.error());
    FixtureOptions o;
    o.WithDB(std::shared_ptr<store::db::DB>(std::move(*db))).WithLogger(logger);
    if (snapshots) {
      // The snapshot store's own database is kept in memory, and only its directory lies under
      // home.
      auto snap = store::snapshots::NewStore(store::db::NewMemDB(), home.path() + "/snapshots");
      if (!snap) throw errors::Panic(snap.error());
      o.WithOption(SetSnapshot(std::move(*snap), {2, 2}));
    }
    f = std::make_unique<Fixture>(o);
  }
  BaseApp& App() { return f->App(); }
};

// Engine a takes a snapshot, the test carries its chunks over by hand, and engine b must end at
// the same version and hash without ever running a block or InitChain.
TEST(ACISnapshots, RestoreAnotherEnginesSnapshot) {
  Node a;
  std::map<std::string, uint64_t> balances;
  // Distinct balances, 1000 to 1299, give the state enough bulk to need more than one chunk.
  for (uint32_t i = 0; i < 300; ++i) balances[Account(i)] = 1000 + i;
  ASSERT_TRUE(a.App().InitChain(a.f->InitChainRequest(1, balances)));
  // At 2,000 bytes a chunk, some 2,800 bytes split into two. The size must be set before height 2
  // is committed, as that commit starts the snapshot.
  a.App().SnapshotManager()->SetChunkSize(2000);  // the state compresses to some 2,800 bytes
  for (int64_t h = 1; h <= 2; ++h) {
    ASSERT_TRUE(a.App().FinalizeBlock(Fixture::Block(h, {})));
    ASSERT_TRUE(a.App().Commit());
    // Waits for the snapshot to be finished before going on. Without it the listing below could
    // come too early.
    a.App().SnapshotManager()->Wait();
  }
  auto list = a.App().ListSnapshots({});
  ASSERT_TRUE(list) << list.error().Message();
  // Of heights 1 and 2 only the second falls on the interval of 2, hence a single snapshot.
  ASSERT_EQ(list->snapshots_size(), 1);
  const olvenar::aci::Snapshot& listed = list->snapshots(0);
  ASSERT_EQ(listed.height(), 2u);
  ASSERT_EQ(listed.chunks(), 2u);
  std::vector<std::string> chunks, hashes;
  for (uint32_t i = 0; i < listed.chunks(); ++i) {
    olvenar::aci::RequestLoadSnapshotChunk load;
    load.set_height(2);
    load.set_format(listed.format());
    load.set_chunk(i);
    auto chunk = a.App().LoadSnapshotChunk(load);
    ASSERT_TRUE(chunk) << chunk.error().Message();
    chunks.push_back(chunk->chunk());
    // Hashes are computed here from the loaded bytes rather than taken from the listing, so the
    // two checks below compare independent values.
    hashes.push_back(Sha256(chunk->chunk()));
  }
  EXPECT_EQ(listed.metadata(), Metadata(hashes));
  // The snapshot hash covers the chunks joined in order, not the list of their hashes.
  EXPECT_EQ(listed.hash(), Sha256(chunks[0] + chunks[1]));

  Node b;
  olvenar::aci::RequestOfferSnapshot offer;
  *offer.mutable_snapshot() = listed;
  // Replaces the listed metadata with the record built by hand, so b is shown to accept that
  // encoding as well.
  offer.mutable_snapshot()->set_metadata(Metadata(hashes));
  offer.set_app_hash(a.App().LastCommitID().Hash);
  ASSERT_EQ(b.App().OfferSnapshot(offer)->result(), Offer::ACCEPT);

  // A corrupted chunk: fetch it again, from someone else.
  olvenar::aci::RequestApplySnapshotChunk bad;
  bad.set_index(0);
  bad.set_chunk(chunks[0]);
  // Flipping one bit of the last byte keeps the length, so only the hash can give the corruption
  // away.
  bad.mutable_chunk()->back() ^= 1;
  bad.set_sender("peer-a");
  auto retry = b.App().ApplySnapshotChunk(bad);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->result(), Apply::RETRY);
  EXPECT_EQ(std::vector<uint32_t>(retry->refetch_chunks().begin(), retry->refetch_chunks().end()),
            std::vector<uint32_t>{0});
  EXPECT_EQ(std::vector<std::string>(retry->reject_senders().begin(), retry->reject_senders().end()),
            std::vector<std::string>{"peer-a"});
  // Exactly one error line also shows that the accepted offer before it logged none.
  const auto logged = b.logger->At(core::LogLevel::kError);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with(
      "chunk checksum mismatch; rejecting sender and requesting refetch module=baseapp chunk=0 sender=peer-a err="))
      << logged[0];

  // Starts again at index 0: the mismatch did not close the restore or move it on, so the good
  // copy of the first chunk is still the one expected.
  for (uint32_t i = 0; i < chunks.size(); ++i) {
    olvenar::aci::RequestApplySnapshotChunk req;
    req.set_index(i);
    req.set_chunk(chunks[i]);
    req.set_sender("peer-b");
    auto res = b.App().ApplySnapshotChunk(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result(), Apply::ACCEPT) << i;
  }
  // The version is 2 since the snapshot was taken there, and an equal hash shows that the restored
  // state matches a's.
  EXPECT_EQ(b.App().LastCommitID().Version, 2);
  EXPECT_EQ(b.App().LastCommitID().Hash, a.App().LastCommitID().Hash);
}

// Each case alters one thing in an otherwise plausible request and checks both the result code and
// the logged line. The log is compared by its start, as the text after err= belongs to the
// manager.
TEST(ACISnapshots, Refusals) {
  // Has the length of a SHA-256 hash, so it fits the length byte that Metadata writes. Its content
  // matches no chunk, which does not matter as no case gets as far as a restore.
  const std::string h32(32, 'h');
  struct Case {
    const char* name;
    bool manager;
    std::function<void(olvenar::aci::RequestOfferSnapshot&)> offer;  // null: no offer, a chunk applied
    // An int, because the offer and the apply responses have different result enums and the table
    // holds both.
    int result;
    std::string log;  // the error line's start; empty: no log
  } cases[] = {
      {"another format", true,
       [&](auto& r) {
         r.mutable_snapshot()->set_format(99);
         r.mutable_snapshot()->set_metadata(Metadata({h32, h32}));
       },
       Offer::REJECT_FORMAT, ""},
      {"a short hash list", true,
       [&](auto& r) { r.mutable_snapshot()->set_metadata(Metadata({h32})); }, Offer::REJECT,
       "rejecting invalid snapshot module=baseapp height=5 format=3 err="},
      {"no snapshot", true, [](auto& r) { r.clear_snapshot(); }, Offer::REJECT, "received nil snapshot module=baseapp"},
      {"undecodable metadata", true, [](auto& r) { r.mutable_snapshot()->set_metadata("\xff"); }, Offer::REJECT,
       "failed to decode snapshot metadata module=baseapp err="},
      {"height 0", true,
       [&](auto& r) {
         // The hash list is given its full two entries, so the height alone is at fault and the
         // answer is ABORT rather than REJECT.
         r.mutable_snapshot()->set_height(0);
         r.mutable_snapshot()->set_metadata(Metadata({h32, h32}));
       },
       Offer::ABORT, "failed to restore snapshot module=baseapp height=0 format=3 err="},
      {"no manager: offer", false, [&](auto& r) { r.mutable_snapshot()->set_metadata(Metadata({h32, h32})); },
       Offer::ABORT, "snapshot manager not configured module=baseapp"},
      {"no manager: chunk", false, nullptr, Apply::ABORT, "snapshot manager not configured module=baseapp"},
      {"a chunk with no restore", true, nullptr, Apply::ABORT, "failed to restore snapshot module=baseapp err="},
  };
  for (const Case& c : cases) {
    // A new engine for each case keeps the log to that case's lines and leaves no restore open
    // from the case before.
    Node n(c.manager);
    int result;
    if (c.offer) {
      olvenar::aci::RequestOfferSnapshot req;
      req.mutable_snapshot()->set_height(5);
      req.mutable_snapshot()->set_format(3);
      // Two chunks call for two hashes: cases that set Metadata({h32, h32}) agree with this count,
      // and the one with a single hash is refused for it.
      req.mutable_snapshot()->set_chunks(2);
      req.mutable_snapshot()->set_hash(h32);
      c.offer(req);
      auto res = n.App().OfferSnapshot(req);
      ASSERT_TRUE(res) << c.name;
      result = res->result();
    } else {
      // No offer was made to this engine, so there is no restore for the chunk to belong to.
      olvenar::aci::RequestApplySnapshotChunk req;
      req.set_chunk("chunk");
      auto res = n.App().ApplySnapshotChunk(req);
      ASSERT_TRUE(res) << c.name;
      result = res->result();
      // Only a RETRY names chunks to fetch again or senders to reject, and an abort must leave
      // both lists empty.
      EXPECT_TRUE(res->refetch_chunks().empty() && res->reject_senders().empty()) << c.name;
    }
    EXPECT_EQ(result, c.result) << c.name;
    const auto logged = n.logger->At(core::LogLevel::kError);
    if (c.log.empty()) {
      EXPECT_TRUE(logged.empty()) << c.name;
    } else {
      ASSERT_EQ(logged.size(), 1u) << c.name;
      EXPECT_TRUE(logged[0].starts_with(c.log)) << c.name << ": " << logged[0];
    }
    // Without a manager the two reading calls still succeed with empty answers, unlike offer and
    // apply, which abort.
    if (!c.manager) {
      auto list = n.App().ListSnapshots({});
      ASSERT_TRUE(list);
      EXPECT_EQ(list->snapshots_size(), 0);
      auto chunk = n.App().LoadSnapshotChunk({});
      ASSERT_TRUE(chunk);
      EXPECT_TRUE(chunk->chunk().empty());
    }
  }
}

}  // namespace
}  // namespace framework::baseapp
