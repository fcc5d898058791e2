/*
 * Tests the state sync reactor in two ways: by handing envelopes straight to Receive with a
 * recording peer as their source, and by running whole syncs between switches on an in-memory
 * network. Scripted application connections decide what is listed, loaded, offered and applied;
 * the assertions read their records, the captured log and the result of the run. Sync blocks, so
 * it runs on a second thread while the test thread advances a virtual clock until the future is
 * ready. Network hooks lose or alter chunk messages to force a particular order of events.
 */
#include "engine/statesync/reactor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "engine/aci/client/local_client.h"
#include "engine/aci/testapp/testapp.h"
#include "engine/db/memdb.h"
#include "engine/p2p/memnet/memnet.h"
#include "engine/statesync/fixtures_test.h"
#include "framework/core/wait_test.h"

namespace engine::statesync {
namespace {

namespace fs = std::filesystem;
namespace ss = ::olvenar::statesync;
namespace errors = framework::errors;
using framework::core::testing::WaitFor;
using testutil::pb::ResponseApplySnapshotChunk;
using testutil::pb::ResponseOfferSnapshot;

// Records what arrives on the state sync channels and sends what a test asks.
class ProbeReactor final : public p2p::BaseReactor {
 public:
  ProbeReactor() : BaseReactor("Probe", this) {}
  std::vector<p2p::ChannelDescriptor> GetChannels() override {
    // Borrows the descriptors from a throwaway reactor, so the probe offers the same channels as
    // the real one. That reactor has null connections, so GetChannels must not use them.
    return statesync::Reactor({}, nullptr, nullptr, nullptr, "").GetChannels();
  }
  void Receive(const p2p::Envelope& e) override {
    // Guards `got` against Count, which may be called while messages are still arriving.
    std::lock_guard lk(mu);
    got.push_back(e.Message->ShortDebugString());
  }
  size_t Count() {
    std::lock_guard lk(mu);
    return got.size();
  }
  std::mutex mu;
  std::vector<std::string> got;
};

// The defaults give a valid hash, so a caller can break one field at a time: chunks 0, chunks
// 100001, height 0 or an empty hash.
ss::SnapshotsResponse advert(uint64_t h, uint32_t format, uint32_t chunks, std::string hash = "hash") {
  ss::SnapshotsResponse r;
  r.set_height(h);
  r.set_format(format);
  r.set_chunks(chunks);
  r.set_hash(std::move(hash));
  return r;
}

// Two nodes over the in-memory network: "server" serves a snapshot of its
// scripted application, "fresh" restores it; "probe" sends raw messages.
// Beside them `r`, a reactor serving `app`, driven through Receive from a
// recording peer (no switch).
struct StateSyncReactor : ::testing::Test {
  std::shared_ptr<testutil::ScriptedSnapshotConn> app = std::make_shared<testutil::ScriptedSnapshotConn>();
  std::shared_ptr<Reactor> r;
  std::shared_ptr<testutil::RecordingPeer> asker = std::make_shared<testutil::RecordingPeer>("aa");
  // Delivers the message on the calling thread with `asker` as its source. Tests check replies and
  // log counts right after it returns, without waiting, so they depend on Receive having finished
  // its work by then.
  void receive(uint8_t ch, const google::protobuf::Message& m) {
    p2p::Envelope e = wrapMsg(m, ch);
    e.Src = asker;
    r->Receive(e);
  }

  p2p::memnet::MemNetwork net;
  p2p::conn::VirtualClock clock;
  std::string dir;
  std::shared_ptr<testutil::ScriptedSnapshotConn> serverApp = std::make_shared<testutil::ScriptedSnapshotConn>();
  std::shared_ptr<testutil::ScriptedSnapshotConn> freshApp = std::make_shared<testutil::ScriptedSnapshotConn>();
  std::shared_ptr<testutil::ScriptedQueryConn> freshQuery = std::make_shared<testutil::ScriptedQueryConn>();
  // Shared by `r` and `fresh`, and by the restoring node of the last test, so a count covers the
  // whole test and not one run or one reactor.
  std::shared_ptr<testutil::CaptureLogger> log = testutil::NewCaptureLogger();
  libs::metrics::Registry reg;
  std::shared_ptr<Reactor> server, fresh;
  std::shared_ptr<ProbeReactor> probe = std::make_shared<ProbeReactor>();
  std::string serverID = std::string(40, 'a'), freshID = std::string(40, 'b'), probeID = std::string(40, 'c');

  // Starts the three switches but connects none of them, so a test can finish its scripts and
  // hooks before the first message flows.
  void SetUp() override {
    // No test calls Sync on `r`, so it gets neither metrics nor a directory for chunks.
    r = std::make_shared<Reactor>(config::StateSyncConfig{}, app, std::make_shared<testutil::ScriptedQueryConn>(),
                                  nullptr, "");
    r->SetLogger(log);
    // An Error is true when it holds a failure, so ASSERT_FALSE means success here. A Result is
    // the other way round: it is true when it holds a value.
    ASSERT_FALSE(r->Start());
    std::string t = (fs::temp_directory_path() / "qv-ssreactor-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so `dir` may be copied from
    // the string only after the call.
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir = t;
    serverApp->list = [] {
      testutil::pb::ResponseListSnapshots out;
      auto* s = out.add_snapshots();
      s->set_height(40);
      s->set_format(1);
      s->set_chunks(3);
      s->set_hash("snap40");
      return out;
    };
    // The body is built from the index, so a test can tell which chunk was applied: index 2 gives
    // "chunk-2".
    serverApp->load = [](const testutil::pb::RequestLoadSnapshotChunk& req) {
      testutil::pb::ResponseLoadSnapshotChunk out;
      out.set_chunk("chunk-" + std::to_string(req.chunk()));
      return out;
    };
    // Accepting also writes the offered height and app hash into the query script at once, so
    // freshQuery answers as if the restore were complete: an offer of height 40 makes it report
    // 40. A test that replaces this script must still call it for the snapshots it accepts, or the
    // query connection keeps its earlier answer.
    freshApp->offer = [this](const testutil::pb::RequestOfferSnapshot& req) {
      freshQuery->info.set_last_block_height(static_cast<int64_t>(req.snapshot().height()));
      freshQuery->info.set_last_block_app_hash(req.app_hash());
      ResponseOfferSnapshot r;
      r.set_result(ResponseOfferSnapshot::ACCEPT);
      return r;
    };
    config::StateSyncConfig cfg;
    cfg.ChunkFetchers = 2;
    server = std::make_shared<Reactor>(cfg, serverApp, nullptr, nullptr, "");
    // Only this reactor runs syncs on the fixture's network, so it alone gets the directory, the
    // virtual clock and the registry that syncing() reads.
    fresh = std::make_shared<Reactor>(cfg, freshApp, freshQuery, PrometheusMetrics("qv", {}, reg), dir, &clock);
    fresh->SetLogger(log);
    net.AddSwitch(serverID)->AddReactor("STATESYNC", server);
    net.AddSwitch(freshID)->AddReactor("STATESYNC", fresh);
    net.AddSwitch(probeID)->AddReactor("STATESYNC", probe);
    for (const auto& id : {serverID, freshID, probeID}) ASSERT_FALSE(net.Switch(id)->Start());
  }
  void TearDown() override {
    // The network stops before the directory is removed and before the members that its reactors
    // use are destroyed.
    net.Stop();
    std::error_code ec;
    // With an error_code argument a failed removal is not thrown out of TearDown.
    fs::remove_all(dir, ec);
  }
  Result<Restored> syncAdvancing(Duration discovery) {
    // The clock moves one virtual second for about each real millisecond, whether or not an
    // advertisement has arrived, so five seconds of discovery can pass in about five milliseconds.
    // Where the outcome depends on which snapshots are known, syncOnceDiscovered is the one to
    // use.
    auto run = std::async(std::launch::async, [&] { return fresh->Sync(std::make_shared<testutil::TrustingProvider>(), discovery); });
    while (run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock.Advance(std::chrono::seconds(1));
    return run.get();
  }
  // Runs a sync, lets its discovery end only once `discovered` snapshots
  // are in its pool, then drives virtual time; `between` runs before each
  // step of the clock.
  Result<Restored> syncOnceDiscovered(int discovered, const std::function<void()>& between = {}) {
    auto run = std::async(std::launch::async, [&] { return fresh->Sync(std::make_shared<testutil::TrustingProvider>(), std::chrono::seconds(5)); });
    // While the run sleeps on the clock and nobody advances it, discovery cannot end. This is an
    // EXPECT because the loop below must run even after a failure: a future from std::async blocks
    // in its destructor until its task ends, and the task needs the clock to move.
    EXPECT_TRUE(WaitFor([&] { return clock.Sleepers() == 1 && log->Count("Discovered new snapshot") >= discovered; }));
    while (run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      // A failed ASSERT inside `between` returns from that lambda alone; the clock still advances,
      // so the run can end.
      if (between) between();
      clock.Advance(std::chrono::seconds(1));
    }
    return run.get();
  }
  void acceptEveryChunk() {
    freshApp->apply = [](const auto&) {
      ResponseApplySnapshotChunk r;
      r.set_result(ResponseApplySnapshotChunk::ACCEPT);
      return r;
    };
  }
  // The (height, format) of every snapshot offered to the fresh node.
  std::vector<std::pair<uint64_t, uint32_t>> offers() {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    for (const auto& o : freshApp->Offered()) out.emplace_back(o.snapshot().height(), o.snapshot().format());
    return out;
  }
  // The "qv" prefix is the namespace given to PrometheusMetrics in SetUp, and the two must change
  // together. A gauge that is not exported matches neither 0 nor 1, so syncing(0) also shows that
  // the value is present.
  bool syncing(int v) { return reg.Gather().find("qv_statesync_syncing " + std::to_string(v)) != std::string::npos; }
};

TEST_F(StateSyncReactor, Channels) {
  // The order matters as well as the values: snapshots come first and chunks second. A chunk
  // message may be four times as large as a snapshot message, 16000000 against 4000000.
  auto chs = Reactor({}, nullptr, nullptr, nullptr, "").GetChannels();
  ASSERT_EQ(chs.size(), 2u);
  EXPECT_EQ(chs[0].ID, 0x60);
  EXPECT_EQ(chs[0].Priority, 5);
  EXPECT_EQ(chs[0].SendQueueCapacity, 10);
  EXPECT_EQ(chs[0].RecvMessageCapacity, 4000000);
  EXPECT_EQ(chs[1].ID, 0x61);
  EXPECT_EQ(chs[1].Priority, 3);
  EXPECT_EQ(chs[1].SendQueueCapacity, 10);
  EXPECT_EQ(chs[1].RecvMessageCapacity, 16000000);
}

TEST_F(StateSyncReactor, ValidateMsgTable) {
  // std::nullopt leaves the field unset, while an empty string sets it to an empty value. The
  // table needs both: an absent body fails with "chunk cannot be nil", and a present but empty one
  // passes.
  auto chunkResp = [](bool missing, std::optional<std::string> body) {
    ss::ChunkResponse m;
    m.set_height(1);
    m.set_missing(missing);
    if (body) m.set_chunk(*body);
    return m;
  };
  // Both messages keep the default height 0. The response gets a body so that the height is the
  // only thing wrong with it.
  ss::ChunkRequest zeroReq;
  ss::ChunkResponse zeroResp;
  zeroResp.set_chunk("x");
  // A bad advertisement inside the wire envelope must give the same error as the bare message,
  // which shows that validation looks into the envelope.
  ss::Message envelope;
  *envelope.mutable_snapshots_response() = advert(0, 1, 1);
  struct Case {
    const char* name;
    std::shared_ptr<google::protobuf::Message> msg;
    std::string err;
  } cases[] = {
      {"nil", nullptr, "message cannot be nil"},
      {"request", std::make_shared<ss::SnapshotsRequest>(), ""},
      {"advert ok", std::make_shared<ss::SnapshotsResponse>(advert(1, 1, 100000)), ""},
      {"height 0", std::make_shared<ss::SnapshotsResponse>(advert(0, 1, 1)), "height cannot be 0"},
      {"in envelope", std::make_shared<ss::Message>(envelope), "height cannot be 0"},
      {"no hash", std::make_shared<ss::SnapshotsResponse>(advert(1, 1, 1, "")), "snapshot has no hash"},
      {"no chunks", std::make_shared<ss::SnapshotsResponse>(advert(1, 1, 0)), "snapshot has no chunks"},
      {"too many", std::make_shared<ss::SnapshotsResponse>(advert(1, 1, 100001)),
       "amount of chunks in the snapshot exceeds the maximum allowed number of chunks: snapshot response chunk "
       "count: 100001, maximum chunks: 100000"},
      {"chunk request 0", std::make_shared<ss::ChunkRequest>(zeroReq), "height cannot be 0"},
      {"chunk 0", std::make_shared<ss::ChunkResponse>(zeroResp), "height cannot be 0"},
      {"missing and empty", std::make_shared<ss::ChunkResponse>(chunkResp(true, std::nullopt)), ""},
      {"missing with body", std::make_shared<ss::ChunkResponse>(chunkResp(true, "x")), "missing chunk cannot have contents"},
      {"absent body", std::make_shared<ss::ChunkResponse>(chunkResp(false, std::nullopt)), "chunk cannot be nil"},
      {"empty body", std::make_shared<ss::ChunkResponse>(chunkResp(false, "")), ""},
      {"other type", std::make_shared<testutil::pb::RequestInfo>(), "unknown message type *olvenar.aci.RequestInfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit is inclusive: the row with 100000 chunks passes and the one with 100001 fails.
    Error err = validateMsg(c.msg.get(), 100000);
    EXPECT_EQ(err ? err.Message() : "", c.err);
  }
  // Index 7 is the "too many" row, so a row inserted above it shifts this index. The check is on
  // the error's identity, where the table compares only its text.
  EXPECT_TRUE(errors::Is(validateMsg(cases[7].msg.get(), 100000), ErrExceedsMaxSnapshotChunks));
}

TEST_F(StateSyncReactor, AdvertisesTenOfFifteenHighestFirst) {
  // Lists fifteen snapshots in ascending order, so a reply that merely kept the application's
  // order would start at height 1 and fail.
  app->list = [] {
    testutil::pb::ResponseListSnapshots out;
    for (uint64_t h = 1; h <= 5; ++h)
      for (uint32_t f = 1; f <= 3; ++f) {
        auto* s = out.add_snapshots();
        s->set_height(h);
        s->set_format(f);
        s->set_chunks(1);
        s->set_hash("h");
      }
    return out;
  };
  receive(SnapshotChannel, ss::SnapshotsRequest());
  auto sent = asker->Sent();
  ASSERT_EQ(sent.size(), 10u);
  std::vector<std::pair<uint64_t, uint32_t>> got;
  for (const auto& [ch, m] : sent) {
    EXPECT_EQ(ch, SnapshotChannel);
    got.emplace_back(m.snapshots_response().height(), m.snapshots_response().format());
  }
  // Heights 5, 4 and 3 with three formats each make nine entries; the tenth is the highest format
  // of height 2. Height decides first, then format.
  EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint32_t>>{
                     {5, 3}, {5, 2}, {5, 1}, {4, 3}, {4, 2}, {4, 1}, {3, 3}, {3, 2}, {3, 1}, {2, 3}}));
}

TEST_F(StateSyncReactor, ServesChunksAndLogsFailures) {
  // One script covers three outcomes: index 1 has a body, index 2 gives an empty answer and index
  // 9 fails to load.
  app->load = [](const testutil::pb::RequestLoadSnapshotChunk& req) -> Result<testutil::pb::ResponseLoadSnapshotChunk> {
    if (req.chunk() == 9) return errors::Fail(errors::New("disk"));
    testutil::pb::ResponseLoadSnapshotChunk out;
    if (req.chunk() == 1) out.set_chunk("body-" + std::to_string(req.height()));
    return out;
  };
  ss::ChunkRequest q;
  q.set_height(7);
  q.set_format(1);
  for (uint32_t i : {1u, 2u, 9u}) {
    q.set_index(i);
    receive(ChunkChannel, q);
  }
  auto sent = asker->Sent();
  // Three requests give two replies: the failed load of index 9 is logged and the asker is sent
  // nothing.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, ChunkChannel);
  EXPECT_EQ(sent[0].second.chunk_response().chunk(), "body-7");
  EXPECT_FALSE(sent[0].second.chunk_response().missing());
  EXPECT_EQ(sent[1].second.chunk_response().index(), 2u);
  EXPECT_TRUE(sent[1].second.chunk_response().missing());
  // An empty answer goes out as missing with the body left unset, the form that the validation
  // table accepts. A missing chunk with contents would be refused by the receiver's validation.
  EXPECT_FALSE(sent[1].second.chunk_response().has_chunk());
  EXPECT_EQ(log->Count("Failed to load chunk"), 1);

  app->list = [] { return Result<testutil::pb::ResponseListSnapshots>(errors::Fail(errors::New("down"))); };
  receive(SnapshotChannel, ss::SnapshotsRequest());
  EXPECT_EQ(log->Count("Failed to fetch snapshots"), 1);
  // Still the two chunk replies from before: a failed listing sends nothing either.
  EXPECT_EQ(asker->Sent().size(), 2u);
}

TEST_F(StateSyncReactor, OutsideARunSnapshotsAndChunksAreOnlyLogged) {
  receive(SnapshotChannel, advert(5, 1, 1));
  ss::ChunkResponse c;
  // Height and body are both set so that the chunk is valid; otherwise the message would fail
  // validation and say nothing about how a chunk outside a run is handled.
  c.set_height(5);
  c.set_chunk("x");
  receive(ChunkChannel, c);
  EXPECT_EQ(log->Count("Received unexpected snapshot, no state sync in progress"), 1);
  EXPECT_EQ(log->Count("Received unexpected chunk, no state sync in progress"), 1);
  // A valid message on a channel it does not belong to is logged and gets no answer.
  receive(ChunkChannel, ss::SnapshotsRequest());
  // The %T here and the %x below are literal parts of the logged text; nothing is substituted for
  // them.
  EXPECT_EQ(log->Count("Received unknown message %T"), 1);
  p2p::Envelope e = wrapMsg(ss::SnapshotsRequest(), 0x62);
  e.Src = asker;
  r->Receive(e);
  EXPECT_EQ(log->Count("Received message on invalid channel %x"), 1);
  EXPECT_TRUE(asker->Sent().empty());
}

TEST_F(StateSyncReactor, RestoresFromAPeerWithChunksUnderTheGivenDirectory) {
  std::vector<std::string> dirsSeen;
  std::string nested;
  freshApp->apply = [&](const testutil::pb::RequestApplySnapshotChunk& req) {
    // The apply script runs in the middle of the sync, so it sees the chunk directory that is gone
    // again by the time Sync returns.
    for (const auto& e : fs::directory_iterator(dir)) dirsSeen.push_back(e.path().filename().string());
    if (req.index() == 0) {
      // A second Sync from inside the first must fail at once. If it waited for the first to end,
      // the run would hang, because this callback is part of that run.
      auto again = fresh->Sync(std::make_shared<testutil::TrustingProvider>(), Duration::zero());
      if (!again) nested = again.error().Message();
      EXPECT_TRUE(syncing(1));
    }
    ResponseApplySnapshotChunk r;
    r.set_result(ResponseApplySnapshotChunk::ACCEPT);
    return r;
  };
  ASSERT_FALSE(net.Connect(freshID, serverID));
  auto r = syncAdvancing(std::chrono::seconds(5));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->State.LastBlockHeight, 40);
  ASSERT_EQ(freshApp->Applied().size(), 3u);
  EXPECT_EQ(freshApp->Applied()[2].chunk(), "chunk-2");
  EXPECT_EQ(freshApp->Applied()[2].sender(), serverID);
  EXPECT_EQ(nested, "a state sync is already in progress");
  ASSERT_FALSE(dirsSeen.empty());
  // rfind with position 0 can match only at the start, so this tests for a prefix; the rest of the
  // name varies.
  EXPECT_EQ(dirsSeen[0].rfind("ov-statesync", 0), 0u);
  // The directory given to the reactor stays, but the run's own chunk directory inside it must be
  // removed.
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_TRUE(syncing(0));
}

TEST_F(StateSyncReactor, InvalidMessagesDisconnectAndTooManyChunksRejectFromTheRun) {
  ASSERT_FALSE(net.Connect(freshID, probeID));
  ASSERT_TRUE(WaitFor([&] { return net.Switch(probeID)->Peers().Size() == 1; }));
  // A stopped peer leaves each switch on that switch's own task: only once
  // both have let it go can the two connect again.
  auto apart = [&] {
    return WaitFor([&] {
      return net.Switch(freshID)->Peers().Size() == 0 && net.Switch(probeID)->Peers().Size() == 0;
    });
  };
  auto toFresh = [&](const google::protobuf::Message& m, uint8_t ch) {
    // Looked up anew on each call, because the peers are dropped and connected again between the
    // sends.
    auto peer = net.Switch(probeID)->Peers().Get(freshID);
    ASSERT_NE(peer, nullptr);
    peer->Send(wrapMsg(m, ch));
  };
  // No run: a zero-chunk advertisement only disconnects.
  toFresh(advert(5, 1, 0), SnapshotChannel);
  ASSERT_TRUE(apart());
  // This list grows over the whole test: one entry here, two after the advertisement with 100001
  // chunks.
  ASSERT_EQ(net.Switch(freshID)->StoppedForError().size(), 1u);
  EXPECT_EQ(net.Switch(freshID)->StoppedForError()[0].second, "snapshot has no chunks");

  // During a run: over the chunk limit also rejects the sender, so its later
  // advertisements no longer count after it reconnects.
  auto run = std::async(std::launch::async, [&] { return fresh->Sync(std::make_shared<testutil::TrustingProvider>(), std::chrono::seconds(5)); });
  // The run is asleep on the clock by now, so the advertisements below reach it while it is in
  // progress, and its discovery cannot end before the clock is advanced.
  ASSERT_TRUE(WaitFor([&] { return clock.Sleepers() == 1; }));
  ASSERT_FALSE(net.Heal(freshID, probeID));
  ASSERT_TRUE(WaitFor([&] { return net.Switch(probeID)->Peers().Size() == 1; }));
  toFresh(advert(5, 1, 100001), SnapshotChannel);
  ASSERT_TRUE(WaitFor([&] { return net.Switch(freshID)->StoppedForError().size() == 2; }));
  ASSERT_TRUE(apart());
  ASSERT_FALSE(net.Heal(freshID, probeID));
  ASSERT_TRUE(WaitFor([&] { return net.Switch(probeID)->Peers().Size() == 1; }));
  toFresh(advert(6, 1, 1), SnapshotChannel);
  // Seeing the advertisement arrive comes first; without this wait, a count of zero below could
  // mean only that the message was still on its way.
  ASSERT_TRUE(WaitFor([&] { return log->Count("Received snapshot") >= 1; }));
  EXPECT_EQ(log->Count("Discovered new snapshot"), 0);

  // A run only ends with a snapshot: the server brings one.
  freshApp->apply = [](const auto&) {
    ResponseApplySnapshotChunk r;
    r.set_result(ResponseApplySnapshotChunk::ACCEPT);
    return r;
  };
  ASSERT_FALSE(net.Connect(freshID, serverID));
  while (run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock.Advance(std::chrono::seconds(1));
  auto r = run.get();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->State.LastBlockHeight, 40);
  // The one discovery is the server's snapshot. Checked after the run has ended, it also confirms
  // that height 6 from the rejected peer was not counted late.
  EXPECT_EQ(log->Count("Discovered new snapshot"), 1);
}

// Lists one snapshot of three chunks per (height, format) and serves any
// chunk asked for as "chunk-<index>".
void serveSnapshots(testutil::ScriptedSnapshotConn& app, std::vector<std::pair<uint64_t, uint32_t>> snaps) {
  // Captures the list by value, since the script is called long after this function has returned.
  app.list = [snaps] {
    testutil::pb::ResponseListSnapshots out;
    for (const auto& [h, f] : snaps) {
      auto* s = out.add_snapshots();
      s->set_height(h);
      s->set_format(f);
      s->set_chunks(3);
      s->set_hash("snap" + std::to_string(h) + "-" + std::to_string(f));
    }
    return out;
  };
  app.load = [](const testutil::pb::RequestLoadSnapshotChunk& req) {
    testutil::pb::ResponseLoadSnapshotChunk out;
    out.set_chunk("chunk-" + std::to_string(req.chunk()));
    return out;
  };
}

TEST_F(StateSyncReactor, ARejectedFormatPassesOverEverySnapshotOfThatFormat) {
  // Heights 40 and 30 share format 2, so one rejection of that format has to rule out both and
  // leave height 20 with format 1.
  serveSnapshots(*serverApp, {{40, 2}, {30, 2}, {20, 1}});
  // Keeps a copy of the fixture's script, so that accepting height 20 still updates what the query
  // connection reports.
  auto accept = freshApp->offer;
  freshApp->offer = [accept](const testutil::pb::RequestOfferSnapshot& req) -> Result<ResponseOfferSnapshot> {
    if (req.snapshot().format() != 2) return accept(req);
    ResponseOfferSnapshot r;
    r.set_result(ResponseOfferSnapshot::REJECT_FORMAT);
    return r;
  };
  acceptEveryChunk();
  ASSERT_FALSE(net.Connect(freshID, serverID));
  // All three snapshots must be known before discovery ends, or the run could begin with a lower
  // one and the order of offers would vary.
  auto r = syncOnceDiscovered(3);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->State.LastBlockHeight, 20);
  // Height 30 has the rejected format: it is never offered.
  EXPECT_EQ(offers(), (std::vector<std::pair<uint64_t, uint32_t>>{{40, 2}, {20, 1}}));
  EXPECT_EQ(log->Count("Snapshot format rejected"), 1);
  EXPECT_EQ(freshApp->Applied().size(), 3u);
}

TEST_F(StateSyncReactor, AChunkFromAPeerThatDidNotAdvertiseTheSnapshotIsRefused) {
  serveSnapshots(*serverApp, {{40, 1}});
  acceptEveryChunk();
  // The server's chunks are held back until the probe's forged copies of
  // every index have arrived first and been refused.
  std::atomic<bool> asked{false}, forgedRefused{false};
  // A hook returns true to let a message pass and false to lose it. The server's chunk responses
  // are lost until `forgedRefused` is set; later requests then bring them. Both flags are atomic
  // because the hook and the thread that drives the clock share them.
  net.SetHook([&](const p2p::ID& from, const p2p::ID& to, uint8_t ch, google::protobuf::Message& env) {
    auto* m = dynamic_cast<ss::Message*>(&env);
    if (ch != ChunkChannel || !m) return true;
    if (m->has_chunk_request() && to == serverID) asked = true;
    return !(m->has_chunk_response() && from == serverID) || forgedRefused.load();
  });
  ASSERT_FALSE(net.Connect(freshID, serverID));
  ASSERT_FALSE(net.Connect(freshID, probeID));
  ASSERT_TRUE(WaitFor([&] { return net.Switch(probeID)->Peers().Size() == 1; }));
  auto r = syncOnceDiscovered(1, [&] {
    // Acts once, and only after a chunk has been requested, so the run is already expecting chunks
    // of height 40 when the forged ones arrive. Until then it returns, so that the clock can move
    // on and end discovery.
    if (forgedRefused || !asked) return;
    auto peer = net.Switch(probeID)->Peers().Get(freshID);
    ASSERT_NE(peer, nullptr);
    // Height, format and index all match the real snapshot, so the sender is the only ground for
    // refusing these chunks.
    for (uint32_t i = 0; i < 3; ++i) {
      ss::ChunkResponse c;
      c.set_height(40);
      c.set_format(1);
      c.set_index(i);
      c.set_chunk("forged");
      peer->Send(wrapMsg(c, ChunkChannel));
    }
    // Released even when the wait fails, so that the run still ends.
    const bool refused = WaitFor([&] { return log->Count("Failed to add chunk") == 3; });
    forgedRefused = true;
    ASSERT_TRUE(refused);
  });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(log->Field("Failed to add chunk", "err"),
            "chunk from peer " + probeID + " that did not advertise the snapshot");
  auto applied = freshApp->Applied();
  ASSERT_EQ(applied.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(applied[i].chunk(), "chunk-" + std::to_string(i));
    EXPECT_EQ(applied[i].sender(), serverID);
  }
}

TEST_F(StateSyncReactor, TheOnlyAdvertiserLeavingRejectsItsSnapshotAfterTheChunkWait) {
  serveSnapshots(*serverApp, {{40, 1}});
  auto otherApp = std::make_shared<testutil::ScriptedSnapshotConn>();
  serveSnapshots(*otherApp, {{30, 1}});
  const std::string otherID(40, 'd');
  net.AddSwitch(otherID)->AddReactor("STATESYNC", std::make_shared<Reactor>(config::StateSyncConfig{}, otherApp, nullptr, nullptr, ""));
  ASSERT_FALSE(net.Switch(otherID)->Start());
  std::vector<int64_t> offeredAt;
  auto accept = freshApp->offer;
  // Keeps the virtual time of each offer. The vector is read only after the run has ended, so it
  // needs no lock.
  freshApp->offer = [&, accept](const testutil::pb::RequestOfferSnapshot& req) {
    offeredAt.push_back(clock.Now());
    return accept(req);
  };
  acceptEveryChunk();
  // The advertiser of height 40 never delivers a chunk; once asked, it leaves.
  std::atomic<bool> asked{false};
  // Unlike a delay, this loses the server's chunk responses for the whole test, while its requests
  // and advertisements pass.
  net.SetHook([&](const p2p::ID& from, const p2p::ID& to, uint8_t ch, google::protobuf::Message& env) {
    auto* m = dynamic_cast<ss::Message*>(&env);
    if (ch != ChunkChannel || !m) return true;
    if (m->has_chunk_request() && to == serverID) asked = true;
    return !(m->has_chunk_response() && from == serverID);
  });
  ASSERT_FALSE(net.Connect(freshID, serverID));
  ASSERT_FALSE(net.Connect(freshID, otherID));
  int64_t leftAt = 0;
  auto r = syncOnceDiscovered(2, [&] {
    // `leftAt` doubles as the flag that the cut is done. Zero can stand for "not yet" because a
    // chunk is requested only after discovery, by when the clock has been advanced.
    if (leftAt || !asked) return;
    net.Cut(freshID, serverID);
    leftAt = clock.Now();
    // The clock stands still until the removal has been handled, so the peer is gone well within
    // the chunk wait.
    ASSERT_TRUE(WaitFor([&] { return log->Count("Removing peer from sync") == 1; }));
  });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->State.LastBlockHeight, 30);
  EXPECT_EQ(offers(), (std::vector<std::pair<uint64_t, uint32_t>>{{40, 1}, {30, 1}}));
  EXPECT_EQ(log->Count("Timed out waiting for snapshot chunks, rejected snapshot"), 1);
  ASSERT_EQ(offeredAt.size(), 2u);
  // The applier waited the whole chunk limit after the first offer.
  EXPECT_GE(offeredAt[1] - offeredAt[0], std::chrono::nanoseconds(kChunkWaitLimit).count());
  EXPECT_GT(leftAt, 0);
  // The peer left before the limit had passed, so together with the check above this shows that
  // its leaving did not cut the wait short.
  EXPECT_LT(leftAt - offeredAt[0], std::chrono::nanoseconds(kChunkWaitLimit).count());
  for (const auto& a : freshApp->Applied()) EXPECT_EQ(a.sender(), otherID);
  EXPECT_TRUE(fs::is_empty(dir));
}

// The server prunes the snapshots it advertised before the fresh node asks
// for a chunk, and answers "missing". The flag is not looked at: the empty
// chunk is refused and logged, the fetchers ask again later, and each wait
// for chunks ends in a rejection, of the chosen snapshot and then of the
// older one pruned too; the node then restores the newer snapshot that the
// server advertises when asked again.
TEST_F(StateSyncReactor, SnapshotsPrunedAfterTheirAdvertisementGiveWayToANewerOne) {
  std::atomic<bool> pruned{false};
  serverApp->list = [&] {
    testutil::pb::ResponseListSnapshots out;
    // The listing switches from heights 40 and 30 to 50 alone at the first chunk request for an
    // old height, so discovery sees only the old pair.
    for (uint64_t h : pruned ? std::vector<uint64_t>{50} : std::vector<uint64_t>{40, 30}) {
      auto* s = out.add_snapshots();
      s->set_height(h);
      s->set_format(1);
      s->set_chunks(3);
      s->set_hash("snap" + std::to_string(h));
    }
    return out;
  };
  serverApp->load = [&](const testutil::pb::RequestLoadSnapshotChunk& req) {
    testutil::pb::ResponseLoadSnapshotChunk out;
    // Requests for 40 or 30 get an empty answer, which the serving reactor sends as missing.
    if (req.height() == 50) out.set_chunk("chunk-" + std::to_string(req.chunk()));
    else pruned = true;
    return out;
  };
  acceptEveryChunk();
  ASSERT_FALSE(net.Connect(freshID, serverID));
  // Time moves on only once every request for a pruned snapshot has had its
  // answer handled.
  auto r = syncOnceDiscovered(2, [&] {
    // Compares refusals with requests added up over both old heights: after two requests for 40,
    // the clock waits for two refusals. Requests for height 50 are left out because they are
    // answered with a body.
    ASSERT_TRUE(WaitFor([&] {
      return log->Count("Failed to add chunk") >= log->Count("Requesting snapshot chunk", "height", "40") +
                                                      log->Count("Requesting snapshot chunk", "height", "30");
    }));
  });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->State.LastBlockHeight, 50);
  // Height 50 is offered only after 40 and 30 have each timed out, which gives the two rejections
  // counted below.
  EXPECT_EQ(offers(), (std::vector<std::pair<uint64_t, uint32_t>>{{40, 1}, {30, 1}, {50, 1}}));
  EXPECT_EQ(log->Count("Timed out waiting for snapshot chunks, rejected snapshot"), 2);
  EXPECT_GE(log->Count("Failed to add chunk"), 1);
  ASSERT_EQ(freshApp->Applied().size(), 3u);
  EXPECT_TRUE(fs::is_empty(dir));
}

struct TestAppNode {
  std::shared_ptr<aci::testapp::Application> app =
      std::make_shared<aci::testapp::Application>(std::shared_ptr<db::DB>(db::NewMemDB()));
  // Members are initialised in the order of declaration, so `app` must stay above `client`. Both
  // of the reactor's connections are built on this one client, so what is restored through one can
  // be queried through the other.
  std::shared_ptr<aci::client::Client> client = aci::client::NewLocalClient(nullptr, app);
  std::shared_ptr<Reactor> reactor;
  TestAppNode(const std::string& dir, p2p::conn::Clock* clock) {
    config::StateSyncConfig cfg;
    reactor = std::make_shared<Reactor>(cfg, proxy::NewAppConnSnapshot(client, proxy::NopMetrics()),
                                        proxy::NewAppConnQuery(client, proxy::NopMetrics()), nullptr, dir, clock);
  }
};

// The engine's test application restored over the in-memory network from
// two serving nodes, one of which corrupts every chunk it sends.
TEST_F(StateSyncReactor, RestoresTheTestApplicationPastACorruptingPeer) {
  auto provider = std::make_shared<testutil::TrustingProvider>();  // the hashes the servers committed
  provider->appVersion = 1;  // the test application's
  TestAppNode honest(dir, &clock), corrupting(dir, &clock), restoring(dir, &clock);
  // Only the restoring node logs here, so the counts below are not mixed with the servers' own
  // lines.
  restoring.reactor->SetLogger(log);
  for (TestAppNode* n : {&honest, &corrupting}) {
    // Both servers run the same 45 blocks and so should reach the same hashes; the second pass
    // writes the same entries again. Each ends with four snapshots, the highest at 40, below its
    // last block.
    n->app->SetSnapshots(10, 64);
    for (int64_t h = 1; h <= 45; ++h) {
      testutil::pb::RequestFinalizeBlock req;
      req.set_height(h);
      // The keys never repeat: height 1 writes k3 to k5, height 2 writes k6 to k8. Each block thus
      // adds three entries, which the size check at the end relies on.
      for (int i = 0; i < 3; ++i) req.add_txs("k" + std::to_string(h * 3 + i) + "=" + std::string(10, 'v'));
      ASSERT_TRUE(n->app->FinalizeBlock(framework::core::Background(), req));
      ASSERT_TRUE(n->app->Commit(framework::core::Background(), testutil::pb::RequestCommit()));
      provider->hashes[static_cast<uint64_t>(h)] = n->app->LastAppHash();
    }
  }
  const std::string honestID(40, 'a'), corruptID(40, 'c'), restoringID(40, 'f');
  p2p::memnet::MemNetwork net;  // its own, beside the fixture's
  std::atomic<int> corrupted{0};
  net.SetHook([&](const p2p::ID& from, const p2p::ID&, uint8_t ch, google::protobuf::Message& env) {
    auto* m = dynamic_cast<::olvenar::statesync::Message*>(&env);
    if (ch != ChunkChannel || !m || !m->has_chunk_response()) return true;
    if (from == corruptID) {
      // One added byte changes the chunk in transit while the corrupting node's application stays
      // intact. The counter rises only after the change, and that opens the way for the honest
      // peer's chunks.
      m->mutable_chunk_response()->mutable_chunk()->append("!");
      ++corrupted;
      return true;
    }
    // The honest peer's chunks are lost until a corrupted one got through.
    return corrupted.load() > 0;
  });
  net.AddSwitch(honestID)->AddReactor("STATESYNC", honest.reactor);
  net.AddSwitch(corruptID)->AddReactor("STATESYNC", corrupting.reactor);
  net.AddSwitch(restoringID)->AddReactor("STATESYNC", restoring.reactor);
  for (const auto& id : {honestID, corruptID, restoringID}) ASSERT_FALSE(net.Switch(id)->Start());
  ASSERT_FALSE(net.Connect(restoringID, honestID));
  ASSERT_FALSE(net.Connect(restoringID, corruptID));

  // Both servers advertise the same four snapshots, so eight advertisements are due before the
  // clock may move. A failed wait is only an EXPECT, because the run still needs the loop below in
  // order to end.
  auto run = std::async(std::launch::async, [&] { return restoring.reactor->Sync(provider, std::chrono::seconds(5)); });
  // Time moves only once both servers' four snapshots are known: under load
  // height 40's advertisement could come after a discovery of five virtual
  // seconds had ended, and 30 was restored instead.
  EXPECT_TRUE(WaitFor([&] { return clock.Sleepers() == 1 && log->Count("Received snapshot") >= 8; }))
      << log->Count("Received snapshot") << " snapshots received";
  while (run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock.Advance(std::chrono::seconds(1));
  auto r = run.get();
  // Stopped before the assertions: one that fails leaves the function, and `corrupted`, which the
  // hook refers to, is destroyed before `net`.
  net.Stop();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->State.LastBlockHeight, 40);
  EXPECT_EQ(restoring.app->Height(), 40);
  EXPECT_EQ(restoring.app->LastAppHash(), provider->hashes[40]);
  // Forty blocks of three keys make 120. The servers' state at height 45 would hold 135, so this
  // also shows that the snapshot's state was restored and not their latest.
  EXPECT_EQ(restoring.app->State().size(), 120u);
  EXPECT_EQ(log->Count("Snapshot restored"), 1);
  EXPECT_EQ(log->Count("Verified ACI app"), 1);
  EXPECT_GE(log->Count("Applied snapshot chunk to ACI app"), 3);
  // Confirms that a corrupted chunk really was sent; without one, the test would show only a plain
  // restore.
  EXPECT_GE(corrupted.load(), 1);
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace engine::statesync
