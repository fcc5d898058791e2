/*
 * Runs whole state syncs in one process and checks what the application was offered, what it was
 * given to apply and how the run ended. A test advertises snapshots with AddSnapshot. The syncer
 * then offers one to the scripted application and sends chunk requests to recording peers, whose
 * send hook feeds the answers back through AddChunk, and the application double records what it
 * receives. The final check reads the app version, height and hash held in the query double. Waits
 * use a virtual clock, so a run that has to wait needs its own thread while the test thread moves
 * the time forward.
 */
#include "engine/statesync/syncer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "engine/statesync/fixtures_test.h"
#include "engine/statesync/light_client.h"
#include "engine/statesync/messages.h"
#include "framework/core/wait_test.h"

namespace engine::statesync {
namespace {

namespace fs = std::filesystem;
namespace errors = framework::errors;
using framework::core::testing::WaitFor;
using testutil::RecordingPeer;
using testutil::pb::ResponseApplySnapshotChunk;
using testutil::pb::ResponseOfferSnapshot;

// Trusts app hash "app-<height>" at every height; each call can be made to fail.
class FakeProvider final : public StateProvider {
 public:
  // An unset Error tests false, so these calls succeed until a test assigns one. The assignment
  // has to come after SetUp, which replaces the provider.
  Error failAppHash, failState, failCommit;
  std::atomic<int> stateCalls{0};
  Result<std::string> AppHash(const RequestContextRef&, uint64_t h) override {
    if (failAppHash) return errors::Fail(failAppHash);
    // The default offer handler copies this text from the request into the query double, so an
    // unspoiled run for height 30 compares "app-30" with itself and passes.
    return "app-" + std::to_string(h);
  }
  Result<std::shared_ptr<types::Commit>> Commit(const RequestContextRef&, uint64_t h) override {
    if (failCommit) return errors::Fail(failCommit);
    auto c = std::make_shared<types::Commit>();
    c->Height = static_cast<int64_t>(h);
    return c;
  }
  Result<state::State> State(const RequestContextRef&, uint64_t h) override {
    ++stateCalls;
    if (failState) return errors::Fail(failState);
    state::State st;
    st.LastBlockHeight = static_cast<int64_t>(h);
    // Must equal the app version that SetUp puts into the query double; otherwise a restore that
    // is meant to succeed ends in a version mismatch.
    st.Version.Consensus.App = 7;
    return st;
  }
};

// A syncer over scripted application connections, peers that answer chunk
// requests from `bodies`, and a virtual clock.
class StateSyncer : public ::testing::Test {
 protected:
  // Besides gtest, the table tests call this by hand after TearDown, so that a case starts with
  // empty records, no provider failures and a syncer that has rejected nothing. The clock is not
  // reset and keeps its time from case to case, which is harmless because the tests rely on
  // elapsed time only.
  void SetUp() override {
    // mkdtemp writes the final name over the X characters in place, so the path has to be a
    // mutable string and is copied to dir only afterwards.
    std::string t = (fs::temp_directory_path() / "qv-syncer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir = t;
    // Fresh doubles: a table's cases run SetUp again.
    log = testutil::NewCaptureLogger();
    app = std::make_shared<testutil::ScriptedSnapshotConn>();
    query = std::make_shared<testutil::ScriptedQueryConn>();
    provider = std::make_shared<FakeProvider>();
    corrupt.clear();
    config::StateSyncConfig cfg;
    cfg.ChunkFetchers = 2;
    cfg.ChunkRequestTimeout = std::chrono::seconds(10);
    // The values are set at the offer and overwritten by the next one. If 30 is rejected and 20 is
    // offered after it, the final check sees height 20 and "app-20".
    app->offer = [this](const testutil::pb::RequestOfferSnapshot& req) {
      // The application ends up where the snapshot was taken.
      query->info.set_last_block_height(static_cast<int64_t>(req.snapshot().height()));
      query->info.set_last_block_app_hash(req.app_hash());
      ResponseOfferSnapshot r;
      r.set_result(ResponseOfferSnapshot::ACCEPT);
      return r;
    };
    app->apply = [](const testutil::pb::RequestApplySnapshotChunk&) {
      ResponseApplySnapshotChunk r;
      r.set_result(ResponseApplySnapshotChunk::ACCEPT);
      return r;
    };
    query->info.set_app_version(7);
    // Every counter exists before fetchers run: they only look them up.
    for (uint32_t i = 0; i < 64; ++i) requests[i].store(0);
    // Built last because it takes the doubles made above. The assignment also destroys the syncer
    // of the previous case, so no answering thread may still be using that one.
    s = std::make_unique<syncer>(cfg, log, app, query, provider, dir, &clock);
  }
  // The joins come first because the threads call into the syncer and a joinable std::thread must
  // not be destroyed. Clearing the vector matters when the tests call this by hand: joining the
  // same threads again in a later TearDown would throw. The syncer itself survives until the next
  // SetUp or the end of the fixture.
  void TearDown() override {
    for (auto& t : answerers) t.join();
    answerers.clear();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // A peer that answers chunk requests; `answer` false: it never does.
  std::shared_ptr<RecordingPeer> peer(const std::string& id, bool answer = true) {
    auto p = std::make_shared<RecordingPeer>(id);
    if (answer)
      p->onSend = [this, id](uint8_t ch, const ::olvenar::statesync::Message& m) {
        if (ch != ChunkChannel || !m.has_chunk_request()) return;
        const auto& r = m.chunk_request();
        // Counted before the answer and by chunk index alone, so repeated requests add up, as do
        // requests to different peers or for different heights.
        ++requests[r.index()];
        chunk c{r.height(), r.format(), r.index(), bodyOf(id, r.height(), r.index()), id};
        // By default the chunk is delivered on the sending thread, before the send has returned.
        // With asyncAnswers it comes from a new thread, which needs its own copy of the chunk
        // because this one is gone when the hook returns. Parallel fetchers can get here together,
        // hence the lock around the vector.
        if (asyncAnswers) {
          std::lock_guard lk(answerMu);
          answerers.emplace_back([this, c] { (void)s->AddChunk(c); });
        } else {
          (void)s->AddChunk(c);
        }
      };
    return p;
  }
  // Height 30, index 1 gives "h30c1", or "h30c1-bad" from the corrupt peer. The corruption test
  // tells the two apart by length, which works while the height has two digits and the index one.
  std::string bodyOf(const std::string& sender, uint64_t h, uint32_t i) {
    const std::string b = "h" + std::to_string(h) + "c" + std::to_string(i);
    return sender == corrupt ? b + "-bad" : b;
  }
  snapshot snap(uint64_t h, uint32_t format = 1, uint32_t chunks = 3) {
    // The hash depends on height and format only, so two peers that advertise snap(30) advertise
    // the same snapshot, while another height or format gives a different one.
    return snapshot{h, format, chunks, "hash-" + std::to_string(h) + "-" + std::to_string(format), "", {}};
  }
  // SyncAny with discovery 0 while the virtual clock runs on, a second
  // per millisecond, so that chunk waits and re-requests happen.
  Result<Restored> syncAdvancing() {
    // SyncAny blocks in its waits, so it runs on a thread of its own while this one moves the
    // clock. The 10 s chunk request timeout then passes after about ten turns of the loop, some 10
    // ms of real time.
    auto run = std::async(std::launch::async, [this] { return s->SyncAny(Duration::zero(), {}); });
    while (run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock.Advance(std::chrono::seconds(1));
    return run.get();
  }
  std::vector<uint32_t> appliedIndexes() {
    std::vector<uint32_t> out;
    for (const auto& r : app->Applied()) out.push_back(r.index());
    return out;
  }
  std::vector<uint64_t> offeredHeights() {
    std::vector<uint64_t> out;
    for (const auto& r : app->Offered()) out.push_back(r.snapshot().height());
    return out;
  }

  std::string dir;
  p2p::conn::VirtualClock clock;
  std::shared_ptr<testutil::CaptureLogger> log = testutil::NewCaptureLogger();
  std::shared_ptr<testutil::ScriptedSnapshotConn> app = std::make_shared<testutil::ScriptedSnapshotConn>();
  std::shared_ptr<testutil::ScriptedQueryConn> query = std::make_shared<testutil::ScriptedQueryConn>();
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  // Declared after the clock, to which it holds a plain pointer, so that it is destroyed before
  // it.
  std::unique_ptr<syncer> s;
  // Looking up a missing key would insert it, a data race between fetcher threads. SetUp creates 0
  // to 63, so a test must keep its chunk indexes below 64; the largest snapshot here has 40
  // chunks.
  std::map<uint32_t, std::atomic<int>> requests;
  std::string corrupt;  // this peer's chunks do not match
  bool asyncAnswers = false;
  std::mutex answerMu;
  std::vector<std::thread> answerers;
};

// The second peer's AddSnapshot returns false because the snapshot is already known, yet that peer
// still counts as an advertiser and may deliver chunks. Height 10 is preferred to 5, and the
// chunks are applied as 0, 1, 2 although two fetchers ask for them in parallel.
TEST_F(StateSyncer, RestoresTheBestSnapshotInChunkOrder) {
  auto a = peer("aa"), b = peer("bb");
  ASSERT_TRUE(*s->AddSnapshot(a, snap(10)));
  ASSERT_FALSE(*s->AddSnapshot(b, snap(10)));
  ASSERT_TRUE(*s->AddSnapshot(a, snap(5)));
  auto r = syncAdvancing();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->State.LastBlockHeight, 10);
  EXPECT_EQ(r->Commit->Height, 10);
  ASSERT_EQ(offeredHeights(), std::vector<uint64_t>{10});
  EXPECT_EQ(app->Offered()[0].app_hash(), "app-10");
  EXPECT_EQ(app->Offered()[0].snapshot().chunks(), 3u);
  ASSERT_EQ(appliedIndexes(), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(app->Applied()[1].chunk(), "h10c1");
  EXPECT_TRUE(app->Applied()[1].sender() == "aa" || app->Applied()[1].sender() == "bb");
  EXPECT_EQ(log->Count("Snapshot restored"), 1);
  EXPECT_EQ(log->Count("Verified ACI app"), 1);
  EXPECT_EQ(log->Field("Discovered new snapshot", "hash"), "686173682D31302D31");  // upper-case hex of "hash-10-1"
  EXPECT_TRUE(fs::is_empty(dir));  // the queue's directory is gone
}

TEST_F(StateSyncer, NoDiscoveryAndShortDiscovery) {
  // Called on the test thread with nobody moving the clock: with no discovery time and no
  // snapshots the run has to return without sleeping, or the test would hang.
  auto none = s->SyncAny(Duration::zero(), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), errNoSnapshots);
  EXPECT_EQ(none.error().Message(), "no suitable snapshots found");

  // 3 s acts as 25 s: the first look comes 25 s after the start.
  std::atomic<int> hooks{0};
  // Aborting makes the run end at the first offer, so errAbort at the end shows that the snapshot
  // added during the second pause was found and offered.
  app->offer = [](const auto&) {
    ResponseOfferSnapshot r;
    r.set_result(ResponseOfferSnapshot::ABORT);
    return r;
  };
  auto run = std::async(std::launch::async, [&] { return s->SyncAny(std::chrono::seconds(3), [&] { ++hooks; }); });
  // A failed check ends the run rather than leaving it asleep on the clock.
  auto stopRun = [&] {
    // After run.get() the future is no longer valid and waiting on it would be undefined, so the
    // normal end of the test leaves here.
    if (!run.valid()) return;
    s->Stop();
    while (run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock.Advance(std::chrono::hours(1));
  };
  // Declared after the future, so it is destroyed first. The destructor of a std::async future
  // blocks until its task ends, and a failed ASSERT returns early; without this guard the test
  // would then hang on a run that is asleep on the virtual clock.
  struct atExit {
    decltype(stopRun)& f;
    ~atExit() { f(); }
  } stopper{stopRun};
  // The clock may move only once the run is asleep. An earlier Advance would be lost, since the
  // pause would start from the later time and the 24 s and 1 s steps below would no longer add up
  // to its end.
  ASSERT_TRUE(WaitFor([&] { return clock.Sleepers() == 1; }));
  clock.Advance(std::chrono::seconds(24));
  EXPECT_EQ(hooks.load(), 0);
  clock.Advance(std::chrono::seconds(1));
  // Waiting for the sleeper as well as the hook makes sure that the second pause has begun before
  // the snapshot is added and the clock moves another 25 s.
  ASSERT_TRUE(WaitFor([&] { return hooks.load() == 1 && clock.Sleepers() == 1; }));
  EXPECT_EQ(log->Field("sync any", "msg"), "Discovering snapshots for 25s");
  ASSERT_TRUE(*s->AddSnapshot(peer("aa"), snap(4)));
  clock.Advance(std::chrono::seconds(25));
  auto r = run.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), errAbort);
}

// The first verdict always meets height 30, format 1, from "aa". REJECT drops that snapshot alone,
// so 20 follows. REJECT_FORMAT also drops 20, which shares format 1, and leaves 10 in format 2.
// REJECT_SENDER drops what "aa" advertised, so 20 from "bb" follows. ABORT and results the syncer
// does not know end the run without a second offer.
TEST_F(StateSyncer, OfferVerdicts) {
  struct Case {
    ResponseOfferSnapshot::Result first;
    std::vector<uint64_t> offered;  // heights offered, in order
    std::string err;                // of the run
  } cases[] = {
      {ResponseOfferSnapshot::REJECT, {30, 20}, "state sync aborted"},
      {ResponseOfferSnapshot::REJECT_FORMAT, {30, 10}, "state sync aborted"},
      {ResponseOfferSnapshot::REJECT_SENDER, {30, 20}, "state sync aborted"},
      {ResponseOfferSnapshot::ABORT, {30}, "state sync aborted"},
      {ResponseOfferSnapshot::UNKNOWN, {30}, "snapshot restoration failed: unknown ResponseOfferSnapshot result UNKNOWN"},
      {static_cast<ResponseOfferSnapshot::Result>(42), {30}, "snapshot restoration failed: unknown ResponseOfferSnapshot result 42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ResponseOfferSnapshot::Result_Name(c.first));
    // gtest has already run SetUp for the test, so a case first tears down what is there. The last
    // case is left for gtest's own TearDown.
    TearDown();
    SetUp();
    int calls = 0;
    app->offer = [&](const auto&) {
      ResponseOfferSnapshot r;
      // The second offer is aborted in all cases, which ends the run and leaves exactly one
      // further height to show what the first verdict removed.
      r.set_result(calls++ == 0 ? c.first : ResponseOfferSnapshot::ABORT);
      return r;
    };
    auto a = peer("aa"), b = peer("bb"), cc = peer("cc");
    s->AddSnapshot(a, snap(30, 1));
    s->AddSnapshot(b, snap(20, 1));
    s->AddSnapshot(cc, snap(10, 2));
    // No clock thread is needed: no offer is accepted here, so the run never gets as far as
    // waiting for chunks.
    auto r = s->SyncAny(Duration::zero(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.err);
    EXPECT_EQ(offeredHeights(), c.offered);
    if (c.first == ResponseOfferSnapshot::REJECT_FORMAT) {
      EXPECT_FALSE(*s->AddSnapshot(peer("dd"), snap(40, 1)));
    }
    // Format 3 and height 40 are new to the syncer, so only the rejected sender can explain the
    // refusal. In the same way, the check above uses a new peer and height, and the one below a
    // peer that was not rejected.
    if (c.first == ResponseOfferSnapshot::REJECT_SENDER) {
      EXPECT_FALSE(*s->AddSnapshot(a, snap(40, 3)));
      EXPECT_EQ(log->Field("Snapshot sender rejected", "peer"), "aa");
    }
    if (c.first == ResponseOfferSnapshot::REJECT) {
      EXPECT_FALSE(*s->AddSnapshot(b, snap(30, 1)));
    }
  }
}

TEST_F(StateSyncer, ApplyVerdicts) {
  // Height 30 has six chunks and height 20 is the fallback with two. In the refetch case chunk 4
  // is accepted but asks for chunk 1 again, so 1 is applied once more before 5. In the reject case
  // the first two entries belong to height 30 and the last 0 to height 20, whose rejection leaves
  // nothing to offer.
  struct Case {
    const char* name;
    std::function<void(uint32_t index, int seen, ResponseApplySnapshotChunk&)> script;  // seen: earlier applications of index
    std::vector<uint32_t> applied;
    std::vector<uint64_t> offered;
    std::string err;  // empty: restored
  } cases[] = {
      {"retry applies the chunk again",
       [](uint32_t i, int seen, auto& r) { if (i == 2 && seen == 0) r.set_result(ResponseApplySnapshotChunk::RETRY); },
       {0, 1, 2, 2, 3, 4, 5}, {30}, ""},
      {"retry snapshot re-offers and replays the files",
       [](uint32_t i, int seen, auto& r) { if (i == 3 && seen == 0) r.set_result(ResponseApplySnapshotChunk::RETRY_SNAPSHOT); },
       {0, 1, 2, 3, 0, 1, 2, 3, 4, 5}, {30, 30}, ""},
      {"refetch after chunk 4",
       [](uint32_t i, int seen, auto& r) { if (i == 4 && seen == 0) r.add_refetch_chunks(1); },
       {0, 1, 2, 3, 4, 1, 5}, {30}, ""},
      {"empty reject entry ignored",
       [](uint32_t i, int seen, auto& r) { if (i == 0 && seen == 0) r.add_reject_senders(""); },
       {0, 1, 2, 3, 4, 5}, {30}, ""},
      {"reject snapshot moves on",
       [](uint32_t i, int, auto& r) { if (i == 1) r.set_result(ResponseApplySnapshotChunk::REJECT_SNAPSHOT); },
       {0, 1, 0}, {30, 20}, "no suitable snapshots found"},
      {"abort", [](uint32_t i, int, auto& r) { if (i == 1) r.set_result(ResponseApplySnapshotChunk::ABORT); },
       {0, 1}, {30}, "state sync aborted"},
      {"unknown", [](uint32_t i, int, auto& r) { if (i == 0) r.set_result(ResponseApplySnapshotChunk::UNKNOWN); },
       {0}, {30}, "snapshot restoration failed: unknown ResponseApplySnapshotChunk result UNKNOWN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Counts across a re-offer within one case. After RETRY_SNAPSHOT chunk 3 comes with seen 1 and
    // is accepted; if the count restarted, the script would ask for a retry forever.
    std::map<uint32_t, int> seen;
    app->apply = [&](const testutil::pb::RequestApplySnapshotChunk& req) {
      ResponseApplySnapshotChunk r;
      r.set_result(ResponseApplySnapshotChunk::ACCEPT);
      c.script(req.index(), seen[req.index()]++, r);
      // Overrides the script for bodies such as "h20c0", so a run that falls back to height 20
      // ends with no snapshots left instead of restoring it.
      if (req.chunk().find("h20") == 0) r.set_result(ResponseApplySnapshotChunk::REJECT_SNAPSHOT);  // the fallback
      return r;
    };
      auto a = peer("aa");
    s->AddSnapshot(a, snap(30, 1, 6));
    s->AddSnapshot(a, snap(20, 1, 2));
    auto r = syncAdvancing();
    if (c.err.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.err);
    }
    EXPECT_EQ(appliedIndexes(), c.applied);
    EXPECT_EQ(offeredHeights(), c.offered);
    if (std::string(c.name).find("retry snapshot") == 0) {
      // Chunk 0 is applied twice but requested once: a snapshot retry keeps the chunks already
      // fetched.
      EXPECT_EQ(requests[0].load(), 1);  // replayed from files
    }
    if (std::string(c.name).find("refetch") == 0) {
      // Asked again after the discard; a fetcher that had not yet seen its
      // first copy arrive when it was discarded times out and asks once more.
      EXPECT_GE(requests[1].load(), 2);
    }
  }
}

TEST_F(StateSyncer, CorruptChunkRejectsItsSenderAndComesFromAnother) {
  corrupt = "bad";
  // The honest peer shows up once a corrupted chunk has reached the app.
  auto good = peer("good");
  app->apply = [&](const testutil::pb::RequestApplySnapshotChunk& req) {
    ResponseApplySnapshotChunk r;
    r.set_result(ResponseApplySnapshotChunk::ACCEPT);
    // A good body such as "h30c0" has five characters, a corrupted one nine. The good peer is
    // added before the verdict rejects the bad one, so the snapshot still has an advertiser from
    // whom the chunk can be fetched again.
    if (req.chunk().size() > 5) {  // "-bad": refetch it, drop its sender
      (void)s->AddSnapshot(good, snap(30));
      r.set_result(ResponseApplySnapshotChunk::RETRY);
      r.add_refetch_chunks(req.index());
      r.add_reject_senders(req.sender());
    }
    return r;
  };
  s->AddSnapshot(peer("bad"), snap(30));
  auto r = syncAdvancing();
  ASSERT_TRUE(r) << r.error().Message();
  std::vector<std::string> ok;
  for (const auto& a : app->Applied())
    if (a.chunk().size() <= 5) ok.push_back(a.chunk() + "@" + a.sender());
  EXPECT_EQ(ok, (std::vector<std::string>{"h30c0@good", "h30c1@good", "h30c2@good"}));
  // This is a new peer object with the same id and a height not seen before, so the refusal shows
  // that the rejection is kept by id and outlasts the run.
  EXPECT_FALSE(*s->AddSnapshot(peer("bad"), snap(40)));
}

TEST_F(StateSyncer, ChunksOnlyFromAdvertisersDuringAnAttempt) {
  auto outside = s->AddChunk(chunk{30, 1, 0, "x", "aa"});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().Message(), "no state sync in progress");

  // A peer that never advertised the snapshot races the honest answer.
  auto a = std::make_shared<RecordingPeer>("aa");
  std::vector<std::string> refused;
  a->onSend = [&](uint8_t ch, const ::olvenar::statesync::Message& m) {
    if (ch != ChunkChannel || !m.has_chunk_request()) return;
    const auto& q = m.chunk_request();
    // The forged chunk is handed in ahead of the honest one for the same index. Had it been
    // accepted, the application would have received "forged" instead of "h30c0".
    auto pre = s->AddChunk(chunk{q.height(), q.format(), q.index(), "forged", "ee"});
    if (!pre) refused.push_back(pre.error().Message());
    (void)s->AddChunk(chunk{q.height(), q.format(), q.index(), bodyOf("aa", q.height(), q.index()), "aa"});
  };
  s->AddSnapshot(a, snap(30, 1, 1));
  auto r = syncAdvancing();
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(app->Applied().size(), 1u);
  EXPECT_EQ(app->Applied()[0].chunk(), "h30c0");
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused[0], "chunk from peer ee that did not advertise the snapshot");
}

TEST_F(StateSyncer, OnlyAdvertiserLeavingTimesTheSnapshotOut) {
  auto quiet = peer("aa", false);
  s->AddSnapshot(quiet, snap(30));
  s->AddSnapshot(peer("bb"), snap(20));
  bool removed = false;
  quiet->onSend = [&](uint8_t ch, const auto&) {
    // The first chunk request removes the peer and goes unanswered, which leaves height 30 without
    // an advertiser. The moving clock then lets the chunk wait expire, and the run rejects 30 and
    // restores 20 from "bb".
    if (ch == ChunkChannel && !removed) {
      removed = true;
      s->RemovePeer(quiet);
    }
  };
  auto r = syncAdvancing();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->State.LastBlockHeight, 20);
  EXPECT_GE(log->Count("No valid peers found for snapshot"), 1);
  EXPECT_EQ(log->Count("Timed out waiting for snapshot chunks, rejected snapshot"), 1);
}

TEST_F(StateSyncer, ProviderFailuresRejectBeforeAnyChunkIsApplied) {
  struct Case {
    const char* name;
    // A pointer to member, so that a row can name which provider call fails. An ordinary failure
    // only rejects the snapshot, and with no other one left the run reports that none is suitable;
    // missing witnesses end the run with their own error.
    Error FakeProvider::*which;
    Error err;
    std::string want;
  } cases[] = {
      {"app hash", &FakeProvider::failAppHash, errors::New("down"), "no suitable snapshots found"},
      {"state", &FakeProvider::failState, errors::New("down"), "no suitable snapshots found"},
      {"commit", &FakeProvider::failCommit, errors::New("down"), "no suitable snapshots found"},
      {"no witnesses", &FakeProvider::failState, errors::Wrap(ErrNoWitnesses, "verifying"),
       "snapshot restoration failed: verifying: no witnesses connected. please reset light client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    (*provider).*c.which = c.err;
    s->AddSnapshot(peer("aa"), snap(30));
    auto r = syncAdvancing();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
    // The error has to stay recognisable through both layers of wrapping, and the ordinary
    // failures must not be mistaken for it.
    EXPECT_EQ(errors::Is(r.error(), ErrNoWitnesses), std::string(c.name) == "no witnesses");
    EXPECT_TRUE(app->Applied().empty());
  }
}

TEST_F(StateSyncer, VerifyAppChecks) {
  struct Case {
    const char* name;
    std::function<void(testutil::pb::ResponseInfo&)> spoil;
    std::string err;
    const char* logged;
  } cases[] = {
      {"version", [](auto& i) { i.set_app_version(8); },
       "snapshot restoration failed: app version mismatch. Expected: 7, got: 8", nullptr},
      {"hash", [](auto& i) { i.set_last_block_app_hash("other"); },
       "snapshot restoration failed: verification failed", "appHash verification failed"},
      {"height", [](auto& i) { i.set_last_block_height(31); },
       "snapshot restoration failed: verification failed", "ACI app reported unexpected last block height"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The correct height and hash are set first and then one value is spoiled, so a case fails on
    // that value alone: version 8 against 7, another hash, or height 31 against 30. The chunks are
    // still accepted, and the mismatch ends the run instead of moving on to another snapshot.
    app->offer = [&](const testutil::pb::RequestOfferSnapshot& req) {
      query->info.set_last_block_height(static_cast<int64_t>(req.snapshot().height()));
      query->info.set_last_block_app_hash(req.app_hash());
      c.spoil(query->info);
      ResponseOfferSnapshot r;
      r.set_result(ResponseOfferSnapshot::ACCEPT);
      return r;
    };
    s->AddSnapshot(peer("aa"), snap(30));
    auto r = syncAdvancing();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.err);
    if (c.logged) {
      EXPECT_EQ(log->Count(c.logged), 1);
    }
  }
}

TEST_F(StateSyncer, SecondSyncWhileOneRuns) {
  std::string nested;
  app->apply = [&](const auto&) {
    auto q = chunkQueue::New(snap(1), dir);
    // Called from inside the outer run's own application call, so the refusal has to come back
    // without waiting for that run to end. The outer run must still finish its restore afterwards.
    auto again = s->Sync(std::make_shared<snapshot>(snap(1)), *q);
    if (!again) nested = again.error().Message();
    (*q)->Close();
    ResponseApplySnapshotChunk r;
    r.set_result(ResponseApplySnapshotChunk::ACCEPT);
    return r;
  };
  s->AddSnapshot(peer("aa"), snap(30, 1, 1));
  ASSERT_TRUE(syncAdvancing());
  EXPECT_EQ(nested, "a state sync is already in progress");
}

// Chunks answered on threads of their own, duplicates among them, beside
// the fetchers, the applier and the queue's Close at the end of the run.
TEST_F(StateSyncer, ChunksArriveBesideFetchersApplierAndClose) {
  // An answer may now arrive late, after its chunk was requested again or after the run has closed
  // its queue, so the result of AddChunk is ignored.
  asyncAnswers = true;
  auto a = peer("aa"), b = peer("bb");
  s->AddSnapshot(a, snap(30, 1, 40));
  s->AddSnapshot(b, snap(30, 1, 40));
  auto r = syncAdvancing();
  ASSERT_TRUE(r) << r.error().Message();
  // Exactly 40: a duplicate answer must not lead to a second application.
  EXPECT_EQ(app->Applied().size(), 40u);
}

}  // namespace
}  // namespace engine::statesync
