// A database's first open cut short, and directories without CURRENT.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

#include "framework/store/db/fault_env.h"
#include "framework/store/db/goleveldb.h"
#include "framework/store/db/pebbledb.h"
#include "framework/store/db/testutil_test.h"

namespace framework::store::db {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// One backend with its fault-injecting environment.
class Faulty {
 public:
  // Tests delete adapters through this base, so the destructor must be virtual for the derived
  // class to destroy its environment.
  virtual ~Faulty() = default;
  virtual Result<std::unique_ptr<db::DB>> Open(const std::string& dir) = 0;
  // Must be called before Open for the cut to fall inside that open; the test raises n from 0
  // upwards, with a new adapter each time.
  virtual void FailAfter(int64_t n) = 0;
  virtual bool IsOff() const = 0;
  virtual void PowerOn() = 0;
  // A null generator is passed for a plain power loss, a seeded one for a partial write-back. The
  // engine's status is reduced to a bool: false means the drop itself failed, and the run is
  // stopped there.
  virtual bool DropUnsyncedData(std::mt19937_64* writtenBack) = 0;
};

class FaultyLevel final : public Faulty {
 public:
  Result<std::unique_ptr<db::DB>> Open(const std::string& dir) override {
    // The result holds a pointer to the derived GoLevelDB, so the error is rewrapped and the
    // pointer moved into one to the base class by hand.
    auto d = NewGoLevelDB("d", dir, nullptr, &env_);
    if (!d) return errors::Fail(d.error());
    return std::unique_ptr<db::DB>(std::move(*d));
  }
  void FailAfter(int64_t n) override { env_.FailAfter(n); }
  bool IsOff() const override { return env_.IsOff(); }
  void PowerOn() override { env_.PowerOn(); }
  bool DropUnsyncedData(std::mt19937_64* writtenBack) override { return env_.DropUnsyncedData(writtenBack).ok(); }

 private:
  // The database receives only the address of this member, so the adapter has to outlive each
  // database it opened. The tests ensure it by declaring the adapter before the open results.
  FaultEnv env_;
};

class FaultyPebble final : public Faulty {
 public:
  Result<std::unique_ptr<db::DB>> Open(const std::string& dir) override {
    return NewPebbleDB("d", dir, nullptr, fs_.env());
  }
  void FailAfter(int64_t n) override { fs_.FailAfter(n); }
  bool IsOff() const override { return fs_.IsOff(); }
  void PowerOn() override { fs_.PowerOn(); }
  bool DropUnsyncedData(std::mt19937_64* writtenBack) override { return fs_.DropUnsyncedData(writtenBack).ok(); }

 private:
  FaultFileSystem fs_;
};

// A factory instead of a ready adapter: each cut point and each directory case starts with a new
// environment that carries no state over from the previous one.
struct FirstOpenBackend {
  const char* name;
  std::function<std::unique_ptr<Faulty>()> make;
};

std::vector<FirstOpenBackend> FirstOpenBackends() {
  return {
      {"goleveldb", [] { return std::unique_ptr<Faulty>(std::make_unique<FaultyLevel>()); }},
      {"pebbledb", [] { return std::unique_ptr<Faulty>(std::make_unique<FaultyPebble>()); }},
  };
}

// kKill turns the power on again without dropping anything, so writes that were not synced remain.
// kPower drops unsynced data with no generator; kPartialWriteBack does so with one.
enum class Loss { kKill, kPower, kPartialWriteBack };

// The process dies (or the power fails) after each writing step of a first
// open in turn. A creation cut before CURRENT leaves a LOCK, a LOG and a
// MANIFEST behind; the next open must take that for what it is and create
// the database, and whatever open succeeds keeps what is then written with
// a sync.
TEST(FirstOpenTest, CutAtEveryStepThenOpens) {
  for (const auto& b : FirstOpenBackends()) {
    for (Loss loss : {Loss::kKill, Loss::kPower, Loss::kPartialWriteBack}) {
      // The fixed seed gives the same sequence on each run. The generator is shared by all points
      // of one loss kind, so successive points draw different numbers from it.
      std::mt19937_64 rng(7);
      bool completed = false;
      // The loop ends once an open runs through without reaching its cut. The bound of 400 stops a
      // run where that does not happen, and the check after the loop then reports it.
      for (int64_t point = 0; point < 400 && !completed; ++point) {
        const std::string where = fmt::format("{} loss {} point {}", b.name, static_cast<int>(loss), point);
        TempDir t;
        auto f = b.make();
        f->FailAfter(point);
        {
          // The scope destroys whatever the first open returned while the environment is still in
          // its failed state, before the power returns or data is dropped.
          auto first = f->Open(t.path());
          // Success alone does not count as completed: the environment must also not have switched
          // off. If the cut at point 12 is reached, completed stays false and point 13 follows.
          // The completed round still goes through the loss and both reopenings.
          completed = first && !f->IsOff();
        }
        if (loss == Loss::kKill) {
          f->PowerOn();
        } else {
          ASSERT_TRUE(f->DropUnsyncedData(loss == Loss::kPartialWriteBack ? &rng : nullptr)) << where;
        }
        {
          // This open must succeed whatever the cut left behind. Its scope closes the database
          // before the next open of the same directory.
          auto again = f->Open(t.path());
          ASSERT_TRUE(again) << where << ": " << again.error().Message();
          // SetSync returns an error value that is true on failure, hence ASSERT_FALSE. The synced
          // form matters, since the read below relies on the record being in the files.
          ASSERT_FALSE((*again)->SetSync("k", "v")) << where;
        }
        // A third open reads the record back from disk, so a value held only in the memory of the
        // previous database would not pass.
        auto last = f->Open(t.path());
        ASSERT_TRUE(last) << where << ": " << last.error().Message();
        auto got = (*last)->Get("k");
        ASSERT_TRUE(got) << where;
        EXPECT_EQ(*got, OptBytes("v")) << where;
      }
      EXPECT_TRUE(completed) << b.name << ": the first open never ran to its end";
    }
  }
}

// An existing file is replaced. The stream closes on return, so the file has its full size when
// the directory is listed later.
void WriteFile(const fs::path& p, std::string_view content) {
  std::ofstream f(p, std::ios::binary);
  f << content;
}

// Without CURRENT, only what a creation writes before it lets a database be
// created: the same leftovers beside any one other thing are refused, and
// nothing in the directory changes.
TEST(FirstOpenTest, LeftoversOfACreationAloneAreCreatedOver) {
  struct Case {
    const char* extra;  // nullptr: the leftovers alone
    bool directory;
    const char* content;
    bool refused;
  };
  // The two rows for 000004.log show that content decides as well as the name: empty it is
  // accepted, with "record" in it refused. An empty notes.txt or an empty directory is refused
  // too.
  const Case cases[] = {
      {nullptr, false, "", false},
      {"000004.log", false, "", false},  // a write-ahead log without records
      {"000004.log", false, "record", true},
      {"000005.ldb", false, "table", true},
      {"000005.sst", false, "table", true},
      {"notes.txt", false, "", true},
      {"archive", true, "", true},
  };
  for (const auto& b : FirstOpenBackends()) {
    for (const auto& c : cases) {
      const std::string what = fmt::format("{} with {}", b.name, c.extra ? c.extra : "nothing else");
      TempDir t;
      // The database named "d" lives in "d.db" under the path given to Open, so the leftovers have
      // to be planted there.
      const fs::path dir = fs::path(t.path()) / "d.db";
      fs::create_directories(dir);
      WriteFile(dir / "LOCK", "");
      WriteFile(dir / "LOG", "a log line\n");
      WriteFile(dir / "LOG.old", "an older log line\n");
      WriteFile(dir / "IDENTITY", "");
      WriteFile(dir / "MANIFEST-000001", "half a manifest");
      WriteFile(dir / "000001.dbtmp", "MANIFEST-000001\n");
      WriteFile(dir / "OPTIONS-000003.dbtmp", "[Version]\n");
      if (c.extra && c.directory) fs::create_directory(dir / c.extra);
      if (c.extra && !c.directory) WriteFile(dir / c.extra, c.content);
      std::map<std::string, uintmax_t> before;
      // Names and sizes are recorded, with 0 for anything that is not a regular file.
      for (const auto& e : fs::directory_iterator(dir)) before[e.path().filename()] = e.is_regular_file() ? e.file_size() : 0;

      auto f = b.make();
      auto opened = f->Open(t.path());
      if (!c.refused) {
        ASSERT_TRUE(opened) << what << ": " << opened.error().Message();
        ASSERT_FALSE((*opened)->SetSync("k", "v")) << what;
        // An accepted case ends here, because creating the database changes the directory; the
        // comparison below applies to refusals only.
        continue;
      }
      ASSERT_FALSE(opened) << what << ": created a database over it";
      EXPECT_NE(opened.error().Message().find("no CURRENT file"), std::string::npos) << opened.error().Message();
      // The message has to name the entry that caused the refusal. c.extra is not null here, since
      // the one row without an extra entry is accepted.
      EXPECT_NE(opened.error().Message().find(std::string("(") + c.extra + " is not left by an interrupted creation)"),
                std::string::npos)
          << opened.error().Message();
      std::map<std::string, uintmax_t> after;
      for (const auto& e : fs::directory_iterator(dir)) after[e.path().filename()] = e.is_regular_file() ? e.file_size() : 0;
      // A refusal must come before the engine touches its files. Renaming LOG to LOG.old, for
      // instance, would change the size of LOG.old from 18 bytes to 11.
      EXPECT_EQ(after, before) << what;
    }
  }
}

}  // namespace
}  // namespace framework::store::db
