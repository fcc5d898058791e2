// The write-ahead log on a file system that forgets what was never synced:
// every record WriteSync acknowledged must survive a crash at any point,
// through rotations and repairs.
//
// A SIGKILL keeps the page cache and so can never show a missing sync:
// these tests crash the in-memory FaultFileSystem instead, after each
// writing call in turn.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "engine/consensus/test_util.h"
#include "engine/consensus/wal.h"
#include "engine/libs/os/fault_fs.h"
#include "framework/errors/panic.h"

namespace engine::consensus {
namespace {

namespace af = engine::libs::autofile;
namespace fe = framework::errors;
namespace os = engine::libs::os;
using Crash = os::FaultFileSystem::Crash;
using namespace testutil;

constexpr char kDir[] = "/data/cs.wal";
constexpr char kHead[] = "/data/cs.wal/wal";

// A machine with its data directory on disk.
struct Machine {
  os::FaultFileSystem fs;
  Machine() {
    EXPECT_EQ(fs.Mkdir("/data", 0700), 0);
    EXPECT_EQ(os::SyncDir(fs, "/"), Error());
  }

  std::unique_ptr<BaseWAL> Open() {
    auto w = NewWAL(kHead, {af::GroupCheckDuration(std::chrono::hours(1))}, &fs);
    return w ? std::move(*w) : nullptr;
  }

  // The process dies now; its log is torn down without reaching the disk.
  void Die(std::unique_ptr<BaseWAL>& wal, os::FaultFileSystem::Crash kind) {
    fs.PowerOff();
    wal.reset();
    fs.Restart(kind);
  }

  // The chunks in index order, then the head, as one byte string.
  std::string LogBytes() {
    std::vector<std::string> names;
    if (fs.ListDir(kDir, &names) != 0) return "";
    std::vector<std::pair<int, std::string>> chunks;
    for (const auto& n : names) {
      if (n.size() > 4 && n.starts_with("wal.") && std::all_of(n.begin() + 4, n.end(), ::isdigit)) {
        chunks.emplace_back(std::stoi(n.substr(4)), n);
      }
    }
    std::sort(chunks.begin(), chunks.end());
    std::string out;
    for (const auto& [i, n] : chunks) out += fs.Contents(std::string(kDir) + "/" + n).value_or("");
    return out + fs.Contents(kHead).value_or("");
  }

  // The end-height markers of the whole log; `end` gets how decoding ended.
  std::set<int64_t> Markers(Error* end) {
    std::set<int64_t> out;
    for (const auto& r : DecodeAll(LogBytes(), end))
      if (const auto* e = std::get_if<EndHeightMessage>(&r.Msg)) out.insert(e->Height);
    return out;
  }
};

std::string Named(Crash kind) {
  switch (kind) {
    case Crash::kKill: return "kill";
    case Crash::kPowerLoss: return "power loss";
    case Crash::kPowerLossTorn: return "torn";
    case Crash::kPowerLossTruncationFirst: return "truncation first";
    case Crash::kPowerLossSomeEntries: return "some entries";
  }
  return "?";
}

// Acknowledged records are there after the crash, and after the restarted
// node has written one more and crashed again the log still decodes to its
// end.
void CheckRecovery(Machine& m, Crash kind, std::set<int64_t> acked, const std::string& where) {
  auto wal = m.Open();
  ASSERT_NE(wal, nullptr) << where;
  ASSERT_EQ(wal->Start(), Error()) << where;
  ASSERT_EQ(wal->WriteSync(EndHeightMessage{999}), Error()) << where;
  acked.insert(999);
  m.Die(wal, kind);
  Error end;
  auto found = m.Markers(&end);
  EXPECT_TRUE(fe::Is(end, af::ErrEOF)) << where << ": " << end.Message();
  for (int64_t h : acked) EXPECT_TRUE(found.count(h)) << where << ": acknowledged record " << h << " lost";
}

// Writes and rotations, with the process dying after the n-th writing call,
// for every n up to a run that completes.
TEST(WALPowerLoss, AcknowledgedRecordsSurviveRotations) {
  for (Crash kind : {Crash::kPowerLoss, Crash::kPowerLossTorn}) {
    for (int64_t n = 0;; ++n) {
      Machine m;
      m.fs.FailAfter(n);
      std::set<int64_t> acked;
      std::unique_ptr<BaseWAL> wal = m.Open();
      try {
        if (wal && !wal->Start()) {
          for (int64_t i = 1; i <= 9; ++i) {
            if (wal->WriteSync(EndHeightMessage{100 + i})) break;
            acked.insert(100 + i);
            // Between these two a Write goes to the new head unsynced.
            if (i % 3 == 0) wal->Group().RotateFile();
            if (wal->Write(VoteRecord(static_cast<int32_t>(i)))) break;
          }
        }
      } catch (const fe::Panic&) {
        // A failed rotation is fatal: the process ends here.
      }
      const bool completed = !m.fs.IsOff();
      m.Die(wal, kind);
      const std::string where = Named(kind) + " after call " + std::to_string(n);
      CheckRecovery(m, kind, acked, where);
      if (HasFailure()) return;
      if (completed) {
        EXPECT_EQ(acked.size(), 9u);
        break;
      }
    }
  }
}

// A head holding four good records, a damaged one and one more.
struct DamagedHead {
  std::string good, damaged;
  DamagedHead() {
    for (int64_t h = 1; h <= 4; ++h) good += EncodeRecord({At(1700000000 + h), EndHeightMessage{h}});
    std::string bad = EncodeRecord({At(1700000005), VoteRecord(5)});
    bad[30] = static_cast<char>(bad[30] ^ 0x40);
    damaged = good + bad + EncodeRecord({At(1700000006), EndHeightMessage{6}});
  }
  void Put(Machine& m) const {
    EXPECT_EQ(os::EnsureDir(m.fs, kDir, 0700, true), Error());
    m.fs.PutDurable(std::string(kHead) + ".000", EncodeRecord({At(1700000000), EndHeightMessage{0}}));
    m.fs.PutDurable(kHead, damaged);
  }
};

// What the consensus state does at start: a head that does not decode is
// repaired (again).
void RepairIfDamaged(Machine& m) {
  Error end;
  DecodeAll(m.fs.Contents(kHead).value_or(""), &end);
  if (IsDataCorruptionError(end)) {
    ASSERT_EQ(RepairWALHead(m.fs, kHead, engine::libs::log::NewNopLogger()), Error());
  }
}

// The repair must not rewrite the head in place: a disk that records the
// truncation before the new bytes would keep an empty head, and the backup's
// entry is not durable yet.
TEST(WALPowerLoss, RepairLosesNothingItKept) {
  const DamagedHead d;
  for (Crash kind : {Crash::kPowerLoss, Crash::kPowerLossTruncationFirst}) {
    for (int64_t n = 0;; ++n) {
      Machine m;
      d.Put(m);
      m.fs.FailAfter(n);
      bool repaired = !RepairWALHead(m.fs, kHead, engine::libs::log::NewNopLogger());
      std::set<int64_t> acked = {1, 2, 3, 4};
      std::unique_ptr<BaseWAL> wal = repaired ? m.Open() : nullptr;
      if (wal && !wal->Start()) {
        for (int64_t h = 201; h <= 202; ++h) {
          if (wal->WriteSync(EndHeightMessage{h})) break;
          acked.insert(h);
        }
      }
      const bool completed = !m.fs.IsOff();
      m.Die(wal, kind);
      const std::string where = Named(kind) + " after call " + std::to_string(n);
      if (repaired) {
        // The repair counted as done: the backup is whole and the head is the
        // repaired one, without a second repair.
        EXPECT_EQ(m.fs.Contents(std::string(kHead) + ".CORRUPTED"), d.damaged) << where;
        Error end;
        auto head = DecodeAll(m.fs.Contents(kHead).value_or(""), &end);
        EXPECT_TRUE(fe::Is(end, af::ErrEOF)) << where << ": " << end.Message();
        EXPECT_GE(head.size(), 4u) << where;
      }
      RepairIfDamaged(m);
      CheckRecovery(m, kind, acked, where);
      if (HasFailure()) return;
      if (completed) break;
    }
  }
}

// A kill in the middle of a record leaves its first bytes in the head. The
// restarted log cuts them before appending: otherwise the next synced
// record would be glued to the fragment, unreadable, and dropped by the
// next repair.
TEST(WALPowerLoss, TornRecordIsCutBeforeTheNextWrite) {
  const std::string vote = EncodeRecord({At(1700000000), VoteRecord(7)});
  for (size_t cut : {size_t{1}, size_t{7}, size_t{8}, size_t{40}, vote.size() - 1}) {
    Machine m;
    auto wal = m.Open();
    ASSERT_NE(wal, nullptr);
    ASSERT_EQ(wal->Start(), Error());
    ASSERT_EQ(wal->WriteSync(EndHeightMessage{1}), Error());
    m.fs.KillAfterBytes(static_cast<int64_t>(cut));
    EXPECT_TRUE(wal->WriteSync(VoteRecord(7)));
    const size_t before = m.fs.Contents(kHead)->size();
    m.Die(wal, Crash::kKill);
    ASSERT_EQ(m.fs.Contents(kHead)->size(), before);  // the fragment is on disk

    wal = m.Open();
    ASSERT_EQ(wal->Start(), Error());
    ASSERT_EQ(wal->WriteSync(EndHeightMessage{2}), Error());
    m.Die(wal, Crash::kKill);

    Error end;
    auto found = m.Markers(&end);
    EXPECT_TRUE(fe::Is(end, af::ErrEOF)) << "cut at " << cut << ": " << end.Message();
    EXPECT_EQ(found, (std::set<int64_t>{0, 1, 2})) << "cut at " << cut;
    ASSERT_EQ(RepairWALHead(m.fs, kHead, engine::libs::log::NewNopLogger()), Error());
    EXPECT_EQ(m.Markers(&end), (std::set<int64_t>{0, 1, 2})) << "cut at " << cut << ", after a repair";
  }
}

}  // namespace
}  // namespace engine::consensus
