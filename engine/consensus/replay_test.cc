// Catch-up replay of the write-ahead log at start, its one repair, and the
// replay-file refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/consensus/state_test_util.h"
#include "engine/consensus/test_util.h"

namespace engine::consensus {
namespace {

namespace et = ::engine::types;
using testutil::Harness;

struct Home {
  std::string dir;
  explicit Home(const std::string& name)
      : dir((std::filesystem::temp_directory_path() / fmt::format("cs-{}-{}", name, ::getpid())).string()) {
    std::filesystem::remove_all(dir);
  }
  ~Home() { std::filesystem::remove_all(dir); }
  config::ConsensusConfig Config() const {
    config::ConsensusConfig c;
    c.RootDir = dir;
    return c;
  }
};

// A harness whose state opens the log file of `home` at start.
std::unique_ptr<Harness> FileHarness(const Home& home, const std::string& role = "none") {
  auto h = std::make_unique<Harness>(role, home.Config());
  h->cs->SetWAL(std::make_shared<nilWAL>());
  return h;
}

msgInfo Msg(MessagePtr m, std::string peer = "p1") { return msgInfo{std::move(m), std::move(peer)}; }

std::shared_ptr<VoteMessage> VoteMsg(et::VotePtr v) {
  auto m = std::make_shared<VoteMessage>();
  m->Vote = std::move(v);
  return m;
}

// The unfinished height's records, written as the receive loop would have:
// the new-height timeout, a proposal with its part, three prevotes. The
// head's size after the height-0 marker is returned.
uint64_t WriteUnfinishedHeight(Harness& h, const Home& home) {
  auto w = h.cs->OpenWAL(home.Config().WalFile());
  EXPECT_TRUE(w);
  EXPECT_FALSE((*w)->FlushAndSync());
  const uint64_t afterMarker = std::filesystem::file_size(home.Config().WalFile());
  EXPECT_FALSE((*w)->Write(timeoutInfo{0, 1, 0, types::RoundStepNewHeight}));
  auto p = h.MakeProposal(0);
  auto pm = std::make_shared<ProposalMessage>();
  pm->Proposal = p.proposal;
  EXPECT_FALSE((*w)->Write(Msg(pm)));
  auto bm = std::make_shared<BlockPartMessage>();
  bm->Height = 1;
  bm->Round = 0;
  bm->Part = p.parts->GetPart(0);
  EXPECT_FALSE((*w)->Write(Msg(bm)));
  for (int i : {0, 1, 2}) EXPECT_FALSE((*w)->Write(Msg(VoteMsg(h.Vote(i, et::PrevoteType, p.id, 0)))));
  EXPECT_FALSE((*w)->Stop());
  (*w)->Wait();
  return afterMarker;
}

TEST(CatchupReplay, UnfinishedHeightComesBackToItsStep) {
  Home home("replay");
  // The records are written with one state, replayed by a fresh one.
  {
    Harness writer("none", home.Config());
    WriteUnfinishedHeight(writer, home);
  }
  auto h = FileHarness(home);
  ASSERT_FALSE(h->cs->Start());
  auto rs = h->cs->GetRoundState();
  EXPECT_EQ(rs.Height, 1);
  EXPECT_EQ(rs.Step, types::RoundStepPrecommit);
  EXPECT_EQ(rs.LockedRound, 0);
  EXPECT_TRUE(rs.Proposal && rs.ProposalBlock);
  EXPECT_EQ(h->log->Count("Replay: Done"), 1);
  EXPECT_EQ(h->log->Count("Replay: Proposal"), 1);
  EXPECT_EQ(h->log->Count("Replay: Vote"), 3);
  EXPECT_EQ(h->log->Count("failed to process message"), 0);
  ASSERT_FALSE(h->cs->Stop());
  h->cs->Wait();
}

TEST(CatchupReplay, MarkersDecideWhatIsReplayed) {
  struct Row {
    std::string name;
    int heights;          // heights the chain has before the state is built
    int64_t marker;       // an extra end-height marker in the log, 0 for none
    std::string want;     // catchupReplay's error, empty for none
  };
  const Row rows[] = {
      {"a fresh chain replays from the height-0 marker", 0, 0, ""},
      {"stopped right after the previous height's marker", 2, 2, ""},
      {"the current height's marker is there", 0, 1, "wal should not contain #ENDHEIGHT 1"},
      {"the previous height's marker is gone", 2, 0,
       "cannot replay height 3. WAL does not contain #ENDHEIGHT for 2"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Home home("markers");
    Harness h("none", home.Config());
    for (int i = 0; i < r.heights; ++i) h.chain.Step();
    State cs(home.Config(), h.chain.state, h.chain.exec, h.chain.block_store, nullptr, nullptr);
    cs.SetLogger(h.log);
    auto w = cs.OpenWAL(home.Config().WalFile());
    ASSERT_TRUE(w);
    if (r.marker) {
      ASSERT_FALSE((*w)->WriteSync(EndHeightMessage{r.marker}));
    }
    cs.SetWAL(*w);
    h.log->Clear();
    EXPECT_EQ(cs.catchupReplay(cs.RoundStateRef().Height).Message(), r.want);
    EXPECT_EQ(h.log->Count("Replay: Done"), r.want.empty() ? 1 : 0);
    (void)(*w)->Stop();
    (*w)->Wait();
  }
}

// A damaged record after the last marker is repaired once; damage that is
// still there after the repair fails the start.
TEST(CatchupReplay, CorruptionIsRepairedOnce) {
  for (bool again : {false, true}) {
    SCOPED_TRACE(again ? "damaged again after the repair" : "one damaged record");
    Home home("corrupt");
    uint64_t marker = 0;
    {
      Harness writer("none", home.Config());
      marker = WriteUnfinishedHeight(writer, home);
    }
    const std::string head = home.Config().WalFile();
    testutil::FlipByte(head, marker + 12, 0x40);
    auto h = FileHarness(home);
    if (again) {
      // The repaired head is damaged again before it is reopened.
      // The damaged record, whole, is appended to the repaired head.
      h->log->on_line = [&](const std::string& line) {
        if (line.find("successful WAL repair") == std::string::npos) return;
        std::ifstream in(head + ".CORRUPTED", std::ios::binary);
        std::string backup((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(head, std::ios::app | std::ios::binary) << backup.substr(marker);
      };
    }
    Error err = h->cs->Start();
    EXPECT_EQ(h->log->Count("the WAL file is corrupted; attempting repair"), 1);
    EXPECT_TRUE(std::filesystem::exists(head + ".CORRUPTED"));
    if (again) {
      EXPECT_TRUE(IsDataCorruptionError(err)) << err.Message();
      EXPECT_FALSE(h->cs->IsRunning());
    } else {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(h->log->Count("successful WAL repair"), 1);
      // Everything from the damaged record on is gone: round 0 has not
      // even begun.
      EXPECT_EQ(h->cs->GetRoundState().Step, types::RoundStepNewHeight);
      ASSERT_FALSE(h->cs->Stop());
      h->cs->Wait();
    }
  }
}

TEST(ReplayFile, RefusesEveryStateItCanBeGiven) {
  Home home("replayfile");
  auto h = FileHarness(home);
  // A built state holds the no-op log from its construction on.
  EXPECT_EQ(h->cs->ReplayFile(home.dir + "/x", false).Message(), "cs wal is open, cannot replay");
  ASSERT_FALSE(h->cs->Start());
  EXPECT_EQ(h->cs->ReplayFile(home.dir + "/x", true).Message(), "cs is already running, cannot replay");
  ASSERT_FALSE(h->cs->Stop());
  h->cs->Wait();
}

}  // namespace
}  // namespace engine::consensus
