// The keyring passphrase prompt over piped answers, and the key-hash file
// that it creates.
#include "framework/crypto/keyring/prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/libs/os/fault_fs.h"
#include "framework/crypto/bcrypt/bcrypt.h"
#include "framework/crypto/keyring/keyring_test_util.h"

namespace framework::crypto::keyring {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

struct Outcome {
  errors::Result<std::string> pass;
  std::string err;
};

Outcome Ask(const std::string& dir, const std::string& answers, std::shared_ptr<KeyHashFiles> files = nullptr) {
  std::istringstream in(answers);
  std::ostringstream err;
  auto prompt = newRealPrompt(dir, &in, client::input::Console{0, &err, false}, std::move(files));
  Outcome o{prompt("Enter passphrase to unlock \"x\""), ""};
  o.err = err.str();
  return o;
}

void StoreHash(const std::string& dir, const std::string& pass) {
  fs::create_directories(dir);
  std::ofstream(dir + "/keyhash") << *bcrypt::HashPassword(pass, 4);
}

TEST(PassphrasePrompt, CasesOverPipedInput) {
  struct Case {
    const char* what;
    std::string stored;  // passphrase whose hash is there first ("" none)
    std::string answers;
    std::string want;    // "" : too many attempts
    std::string err;
  } cases[] = {
      {"first use asks twice", "", "chosen pass\nchosen pass\n", "chosen pass", ""},
      {"a mistyped confirmation asks again", "", "chosen pass\nchosen pasz\nchosen pass\nchosen pass\n", "chosen pass",
       "passphrase does not match\n"},
      {"seven characters are refused and count", "", "seven77\nchosen pass\nchosen pass\n", "chosen pass",
       "password must be at least 8 characters\n"},
      {"over 72 bytes cannot be hashed", "", std::string(73, 'p') + "\n" + std::string(73, 'p') + "\nchosen pass\nchosen pass\n",
       "chosen pass", "bcrypt: password length exceeds 72 bytes\n"},
      {"a stored hash asks once", "stored pass", "stored pass\n", "stored pass", ""},
      {"the second attempt may match", "stored pass", "stored pasz\nstored pass\n", "stored pass", "incorrect passphrase\n"},
      {"three wrong answers", "stored pass", "wrong one 1\nwrong one 2\nwrong one 3\nstored pass\n", "",
       "incorrect passphrase\nincorrect passphrase\nincorrect passphrase\n"},
      {"three mismatches", "", "aaaaaaaa\nbbbbbbbb\naaaaaaaa\nbbbbbbbb\naaaaaaaa\nbbbbbbbb\n", "",
       "passphrase does not match\npassphrase does not match\npassphrase does not match\n"},
      {"end of input", "", "", "", "EOF\nEOF\nEOF\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (!c.stored.empty()) StoreHash(dir.path, c.stored);
    std::string before = c.stored.empty() ? "" : ReadFile(dir.path + "/keyhash");
    Outcome o = Ask(dir.path, c.answers);
    if (c.want.empty()) {
      ASSERT_FALSE(o.pass) << c.what;
      EXPECT_TRUE(errors::Is(o.pass.error(), ErrMaxPassPhraseAttempts())) << c.what;
      EXPECT_EQ(o.pass.error().Message(), "too many failed passphrase attempts");
    } else {
      ASSERT_TRUE(o.pass) << c.what << ": " << o.pass.error().Message();
      EXPECT_EQ(*o.pass, c.want) << c.what;
    }
    EXPECT_EQ(o.err, c.err) << c.what;
    std::string after = ReadFile(dir.path + "/keyhash");
    if (!c.stored.empty()) {
      EXPECT_EQ(after, before) << c.what;  // never rewritten
    } else if (c.want.empty()) {
      EXPECT_FALSE(fs::exists(dir.path + "/keyhash")) << c.what;  // nothing written
    } else {
      EXPECT_EQ(after.size(), 60u) << c.what;
      EXPECT_TRUE(*bcrypt::CompareHashAndPassword(after, c.want)) << c.what;
      struct stat st;
      ASSERT_EQ(::stat((dir.path + "/keyhash").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // No temporary file stays behind.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path)) files += e.is_regular_file();
    EXPECT_EQ(files, fs::exists(dir.path + "/keyhash") ? 1u : 0u) << c.what;
  }
}

TEST(PassphrasePrompt, UnreadableHashFileEndsThePrompt) {
  TempDir dir;
  fs::create_directories(dir.path + "/keyhash");  // a directory: it opens, and reading it fails
  Outcome o = Ask(dir.path, "chosen pass\nchosen pass\n");
  ASSERT_FALSE(o.pass);
  EXPECT_EQ(o.pass.error().Message(), "failed to read " + dir.path + "/keyhash: read " + dir.path +
                                          "/keyhash: Is a directory");
  std::ofstream(dir.path + "/file") << "x";
  Outcome o2 = Ask(dir.path + "/file", "chosen pass\nchosen pass\n");
  ASSERT_FALSE(o2.pass);
  EXPECT_TRUE(o2.pass.error().Message().starts_with("failed to open " + dir.path + "/file/keyhash")) << o2.pass.error().Message();
  // A damaged hash matches nothing: each attempt says why.
  TempDir torn;
  std::ofstream(torn.path + "/keyhash") << "$2a$10$abc";
  Outcome o3 = Ask(torn.path, "chosen pass\nchosen pass\nchosen pass\n");
  ASSERT_FALSE(o3.pass);
  EXPECT_EQ(o3.err, "bcrypt: malformed hash\nbcrypt: malformed hash\nbcrypt: malformed hash\n");
}

// The file calls of the hash write, cut at call `cut_at` as a crash would:
// that call and every later one fail.
class CutFiles final : public KeyHashFiles {
 public:
  explicit CutFiles(int cut_at) : cut_at_(cut_at) {}
  int Open(const std::string& p, int f, mode_t m) override { return Step() ? KeyHashFiles::Open(p, f, m) : Fail(); }
  ssize_t Write(int fd, const void* b, size_t n) override {
    // A crash in the middle of a write leaves part of it.
    if (calls_ + 1 == cut_at_ && n > 1) {
      ++calls_;
      KeyHashFiles::Write(fd, b, n / 2);
      return Fail();
    }
    return Step() ? KeyHashFiles::Write(fd, b, n) : Fail();
  }
  int Fsync(int fd) override { return Step() ? KeyHashFiles::Fsync(fd) : Fail(); }
  int Close(int fd) override {
    bool alive = Step();
    KeyHashFiles::Close(fd);  // after the cut the dying process's descriptors close anyway
    return alive ? 0 : Fail();
  }
  int Link(const std::string& a, const std::string& b) override { return Step() ? KeyHashFiles::Link(a, b) : Fail(); }
  int Unlink(const std::string& p) override { return Step() ? KeyHashFiles::Unlink(p) : Fail(); }
  bool dead() const { return calls_ >= cut_at_; }

 private:
  bool Step() { return ++calls_ < cut_at_; }
  static int Fail() {
    errno = EIO;
    return -1;
  }
  int cut_at_;
  int calls_ = 0;
};

// Wherever the write is cut, the key hash is missing or whole: never a torn
// hash that would refuse every passphrase from then on.
TEST(PassphrasePrompt, HashWriteCutAnywhereLeavesNoFileOrAWholeOne) {
  bool reached_end = false;
  for (int cut = 1; cut < 20 && !reached_end; ++cut) {
    TempDir dir;
    auto files = std::make_shared<CutFiles>(cut);
    Outcome o = Ask(dir.path, "chosen pass\nchosen pass\n", files);
    reached_end = !files->dead();
    std::string path = dir.path + "/keyhash";
    if (!fs::exists(path)) continue;
    std::string hash = ReadFile(path);
    ASSERT_EQ(hash.size(), 60u) << "cut at call " << cut;
    EXPECT_TRUE(*bcrypt::CompareHashAndPassword(hash, "chosen pass")) << "cut at call " << cut;
  }
  EXPECT_TRUE(reached_end);
}

// Another process creates the hash between our read and our link: as our
// temporary file is opened, or as it is linked. Ours is not written over
// theirs, and our passphrase is checked against theirs.
class RacedFiles final : public KeyHashFiles {
 public:
  enum class When { kOpen, kLink };
  RacedFiles(std::string dir, std::string theirs, When when)
      : dir_(std::move(dir)), theirs_(std::move(theirs)), when_(when) {}
  int Open(const std::string& p, int f, mode_t m) override {
    if (when_ == When::kOpen && (f & O_CREAT) != 0) Race();
    return KeyHashFiles::Open(p, f, m);
  }
  int Link(const std::string& a, const std::string& b) override {
    if (when_ == When::kLink) Race();
    return KeyHashFiles::Link(a, b);
  }

 private:
  void Race() {
    if (raced_) return;
    raced_ = true;
    std::ofstream(dir_ + "/keyhash") << *bcrypt::HashPassword(theirs_, 4);
  }
  std::string dir_, theirs_;
  When when_;
  bool raced_ = false;
};

TEST(PassphrasePrompt, ConcurrentFirstUseDefersToTheHashThatWon) {
  for (auto when : {RacedFiles::When::kOpen, RacedFiles::When::kLink}) {
    SCOPED_TRACE(when == RacedFiles::When::kOpen ? "theirs came as our temporary was opened"
                                                 : "theirs came as ours was linked");
    {
      TempDir dir;
      Outcome o = Ask(dir.path, "same pass\nsame pass\n", std::make_shared<RacedFiles>(dir.path, "same pass", when));
      ASSERT_TRUE(o.pass) << o.pass.error().Message();
      EXPECT_EQ(*o.pass, "same pass");
    }
    TempDir dir;
    Outcome o = Ask(dir.path, "my pass 1\nmy pass 1\ntheir pass\n",
                    std::make_shared<RacedFiles>(dir.path, "their pass", when));
    ASSERT_TRUE(o.pass) << o.pass.error().Message();
    EXPECT_EQ(*o.pass, "their pass");
    EXPECT_EQ(o.err, "incorrect passphrase\n");
    EXPECT_TRUE(*bcrypt::CompareHashAndPassword(ReadFile(dir.path + "/keyhash"), "their pass"));
  }
}

// The hash file's calls on the in-memory file system that models what a
// power cut keeps. The prompt reads the hash from the real file system,
// where there is none: every run is a first use.
class PowerLossFiles final : public KeyHashFiles {
 public:
  explicit PowerLossFiles(const std::string& dir) {
    // The keyring directory and its parents exist, durably.
    std::string at;
    for (const auto& part : fs::path(dir)) {
      if (part == "/") continue;
      const std::string parent = at.empty() ? "/" : at;
      at += "/" + part.string();
      disk.Mkdir(at, 0700);
      int fd = disk.Open(parent, O_RDONLY | O_DIRECTORY, 0);
      disk.Fsync(fd);
      disk.Close(fd);
    }
  }
  int Open(const std::string& p, int f, mode_t m) override { return disk.Open(p, f, m); }
  ssize_t Write(int fd, const void* b, size_t n) override { return disk.Write(fd, b, n); }
  int Fsync(int fd) override { return disk.Fsync(fd); }
  int Close(int fd) override { return disk.Close(fd); }
  int Link(const std::string& a, const std::string& b) override { return disk.Link(a, b); }
  int Unlink(const std::string& p) override { return disk.Unlink(p); }
  engine::libs::os::FaultFileSystem disk;
};

// A power cut right after the first use keeps the whole hash: the
// temporary's content is synced before its link, the link with the
// directory. An empty key hash would refuse every passphrase from then on.
TEST(PassphrasePrompt, APowerCutAfterTheFirstUseKeepsTheWholeHash) {
  using Crash = engine::libs::os::FaultFileSystem::Crash;
  for (Crash crash : {Crash::kPowerLoss, Crash::kPowerLossTorn, Crash::kPowerLossSomeEntries}) {
    SCOPED_TRACE(static_cast<int>(crash));
    TempDir dir;
    auto files = std::make_shared<PowerLossFiles>(dir.path);
    Outcome o = Ask(dir.path, "chosen pass\nchosen pass\n", files);
    ASSERT_TRUE(o.pass) << o.pass.error().Message();
    files->disk.PowerOff();
    files->disk.Restart(crash);
    const auto hash = files->disk.Contents(dir.path + "/keyhash");
    ASSERT_TRUE(hash.has_value()) << "the key hash's name was lost";
    ASSERT_EQ(hash->size(), 60u) << *hash;
    EXPECT_TRUE(*bcrypt::CompareHashAndPassword(*hash, "chosen pass"));
  }
}

}  // namespace
}  // namespace framework::crypto::keyring
