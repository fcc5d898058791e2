// State sync messages from peers, received while a restore is in progress:
// the first input byte picks the sender (the snapshot's advertiser or a
// stranger), the second the channel, the rest is decoded as a state sync
// Message and handed to the reactor's Receive. Nothing aborts, and the
// chunk directory never holds more than the declared snapshot's chunks,
// each at most one input long.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/statesync/fixtures_test.h"
#include "engine/statesync/reactor.h"
#include "framework/core/wait_test.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"

namespace ss = engine::statesync;
namespace pb = ::olvenar::aci;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kChunks = 4;
constexpr uint64_t kHeight = 5;


// One reactor whose run never ends: every applied chunk is sent back for
// refetching, so the applier always waits for new copies. Kept for the
// whole process (the run's thread never returns).
struct World {
  World() {
    std::string t = (fs::temp_directory_path() / "qv-ssfuzz-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    dir = t;
    static std::string removeAtExit;
    removeAtExit = dir;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(removeAtExit, ec);
    });
    app->offer = [](const pb::RequestOfferSnapshot&) {
      pb::ResponseOfferSnapshot r;
      r.set_result(pb::ResponseOfferSnapshot::ACCEPT);
      return r;
    };
    app->apply = [](const pb::RequestApplySnapshotChunk& req) {
      pb::ResponseApplySnapshotChunk r;
      r.set_result(pb::ResponseApplySnapshotChunk::ACCEPT);
      r.add_refetch_chunks(req.index());
      return r;
    };
    app->list = [] { return pb::ResponseListSnapshots(); };
    app->load = [](const pb::RequestLoadSnapshotChunk&) { return pb::ResponseLoadSnapshotChunk(); };
    engine::config::StateSyncConfig cfg;
    reactor = std::make_shared<ss::Reactor>(cfg, app, query, nullptr, dir, &clock);
    if (reactor->Start()) std::abort();
    std::thread([this] { (void)reactor->Sync(std::make_shared<ss::testutil::TrustingProvider>(), std::chrono::seconds(5)); }).detach();
    if (!framework::core::testing::WaitFor([&] { return clock.Sleepers() == 1; })) std::abort();
    ::olvenar::statesync::SnapshotsResponse adv;
    adv.set_height(kHeight);
    adv.set_format(1);
    adv.set_chunks(kChunks);
    adv.set_hash("hash");
    receive(advertiser, ss::SnapshotChannel, adv);
    clock.Advance(std::chrono::seconds(5));
    // The attempt is under way once the fetchers have asked for chunks.
    if (!framework::core::testing::WaitFor([&] { return !advertiser->Sent().empty(); })) std::abort();
  }
  void receive(const std::shared_ptr<ss::testutil::RecordingPeer>& from, uint8_t ch,
               const google::protobuf::Message& m) {
    engine::p2p::Envelope e = ss::wrapMsg(m, ch);
    e.Src = from;
    reactor->Receive(e);
  }
  uintmax_t chunkBytes() {
    uintmax_t total = 0;
    size_t files = 0;
    std::error_code ec;
    // The applier discards each chunk it applied on its own thread, so a
    // file listed here may be gone before its size is read: it then holds
    // no space (and its failed size would read as the largest number).
    for (const auto& d : fs::recursive_directory_iterator(dir, ec)) {
      if (!d.is_regular_file(ec)) continue;
      const uintmax_t size = d.file_size(ec);
      if (!ec) total += size, ++files;
    }
    FUZZ_CHECK(files <= kChunks);
    return total;
  }

  std::string dir;
  engine::p2p::conn::VirtualClock clock;
  std::shared_ptr<ss::testutil::ScriptedSnapshotConn> app = std::make_shared<ss::testutil::ScriptedSnapshotConn>();
  std::shared_ptr<ss::testutil::ScriptedQueryConn> query = std::make_shared<ss::testutil::ScriptedQueryConn>();
  std::shared_ptr<ss::Reactor> reactor;
  std::shared_ptr<ss::testutil::RecordingPeer> advertiser = std::make_shared<ss::testutil::RecordingPeer>("fz");
  std::shared_ptr<ss::testutil::RecordingPeer> stranger = std::make_shared<ss::testutil::RecordingPeer>("xx");
  size_t largest = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* w = new World();
  if (size < 2) return 0;
  auto msg = std::make_shared<::olvenar::statesync::Message>();
  if (!msg->ParseFromArray(data + 2, static_cast<int>(size - 2))) return 0;
  w->largest = std::max(w->largest, size);
  const auto& from = (data[0] & 1) ? w->stranger : w->advertiser;
  const uint8_t ch = (data[1] & 1) ? ss::ChunkChannel : ss::SnapshotChannel;
  engine::p2p::Envelope e{from, msg, ch};
  w->reactor->Receive(e);
  FUZZ_CHECK(w->chunkBytes() <= kChunks * w->largest);
  return 0;
}
