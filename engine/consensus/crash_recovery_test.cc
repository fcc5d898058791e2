// A single validator killed and restarted over and over: the parent runs
// the node in a child process (this binary, started with QV_CRASH_HOME),
// kills it with SIGKILL at random moments and makes it exit at each crash
// point, and checks that every restart grows the chain, the stores agree,
// and that the signer never handed out two different signatures for one
// height, round and step over all the restarts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

#include "engine/consensus/node_test_util.h"
#include "engine/consensus/test_util.h"
#include "engine/consensus/wal.h"

namespace engine::consensus {
namespace {

namespace et = ::engine::types;
using testutil::FileTestSigner;
using testutil::FlipByte;
using testutil::TestNode;

// Crash points passed in one height of one validator: its two votes, five
// in finishing the height, four in applying the block.
constexpr int kFailPointsPerHeight = 11;

// Hands out what the file signer hands out, after appending it (height,
// round, step, sign bytes, signature) or its refusal to a log that every
// restart extends. One write per line, so a SIGKILL keeps every line whose
// signature the state machine has seen (the page cache survives it). A kill
// can still cut a write short (the kernel stops copying once the signal is
// pending): such a line's signature was never handed out, and the next
// restart drops it before appending.
class RecordingSigner final : public et::PrivValidator {
 public:
  RecordingSigner(std::shared_ptr<et::PrivValidator> inner, const std::string& path)
      : inner_(std::move(inner)), fd_(open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) DropCutLine();
  }
  ~RecordingSigner() override {
    if (fd_ >= 0) close(fd_);
  }

  framework::errors::Result<engine::crypto::PubKeyPtr> GetPubKey() const override { return inner_->GetPubKey(); }

  Error SignProposal(std::string_view chain_id, olvenar::types::Proposal& p) override {
    Error err = inner_->SignProposal(chain_id, p);
    return record(err, p.height(), p.round(), 1, [&] { return et::ProposalSignBytes(chain_id, p); }, p.signature());
  }

  Error SignVote(std::string_view chain_id, olvenar::types::Vote& v) override {
    Error err = inner_->SignVote(chain_id, v);
    const int step = static_cast<int32_t>(v.type()) == et::PrevoteType ? 2 : 3;
    return record(err, v.height(), v.round(), step, [&] { return et::VoteSignBytes(chain_id, v); }, v.signature());
  }

 private:
  template <typename SignBytes>
  Error record(Error err, int64_t h, int32_t r, int step, SignBytes sign_bytes, const std::string& sig) {
    const std::string line =
        err ? fmt::format("refused {} {} {}\n", h, r, step)
            : fmt::format("signed {} {} {} {} {}\n", h, r, step, framework::core::HexLower(sign_bytes()),
                          framework::core::HexLower(sig));
    if (fd_ < 0 || write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return framework::errors::New("cannot record a signature");
    }
    return err;
  }

  void DropCutLine() {
    const off_t size = lseek(fd_, 0, SEEK_END);
    off_t end = size;
    for (char c = 0; end > 0; --end) {
      if (pread(fd_, &c, 1, end - 1) != 1) return;
      if (c == '\n') break;
    }
    if (end != size && ftruncate(fd_, end) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }

  std::shared_ptr<et::PrivValidator> inner_;
  int fd_;
};

// What the log of signatures shows after all restarts.
struct SignatureRecord {
  int signatures = 0;
  int refusals = 0;
  std::vector<std::string> pairs;  // two different signatures for one step
  std::vector<std::string> malformed;
};

SignatureRecord ReadSignatures(const std::string& path) {
  SignatureRecord rec;
  std::map<std::tuple<int64_t, int32_t, int>, std::string> first;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, sign_bytes, sig, rest;
    int64_t h = 0;
    int32_t r = 0;
    int step = 0;
    fields >> kind >> h >> r >> step;
    if (fields && kind == "refused" && !(fields >> rest)) {
      ++rec.refusals;
      continue;
    }
    if (!fields || kind != "signed" || !(fields >> sign_bytes >> sig) || (fields >> rest)) {
      rec.malformed.push_back(line);
      continue;
    }
    ++rec.signatures;
    const std::string got = sign_bytes + " " + sig;
    auto [at, fresh] = first.emplace(std::make_tuple(h, r, step), got);
    if (!fresh && at->second != got) {
      rec.pairs.push_back(fmt::format("{}/{}/{}: {} and {}", h, r, step, at->second, got));
    }
  }
  return rec;
}

// ---- the child ---------------------------------------------------------------

// One line in one write: a crash point prints its own line from the
// consensus thread, which must never land inside one of these.
void Say(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// Prints "start <h>", then "height <h>" for every new height; with
// QV_CRASH_EXIT_AT it stops cleanly at that height and prints "stopped". A
// mismatch of the stores at start prints "mismatch".
[[noreturn]] void RunChild(const char* home) {
  const char* exit_at = std::getenv("QV_CRASH_EXIT_AT");
  TestNode n(home);
  // A refused signature costs a round: short rounds keep a hundred restarts
  // quick.
  n.ShortRounds();
  if (Error err = n.Open()) {
    Say("open failed: " + err.Message());
    std::_Exit(3);
  }
  n.cs->SetPrivValidator(std::make_shared<RecordingSigner>(n.signer, std::string(home) + "/signatures"));
  int64_t h = n.block_store->Height();
  auto st = n.state_store->Load();
  auto info = n.app->Info(framework::core::Background(), olvenar::aci::RequestInfo());
  if (!st || !info || st->LastBlockHeight != h || info->last_block_height() != h) {
    Say("mismatch");
    std::_Exit(4);
  }
  Say(fmt::format("start {}", h));
  if (Error err = n.Start()) {
    Say("start failed: " + err.Message());
    std::_Exit(5);
  }
  const int64_t stop = exit_at ? std::atoll(exit_at) : INT64_MAX;
  for (;;) {
    const int64_t now = n.block_store->Height();
    for (; h < now; ++h) Say(fmt::format("height {}", h + 1));
    if (h >= stop) break;
    if (n.log->Count("CONSENSUS FAILURE!!!") > 0) {
      Say("failure");
      std::_Exit(6);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  n.Close();
  Say("stopped");
  std::_Exit(0);
}

// ---- the parent --------------------------------------------------------------

struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string buf;
  std::string seen;  // the lines read so far, for failure messages

  Child(const std::string& home, const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      setenv("QV_CRASH_HOME", home.c_str(), 1);
      unsetenv("FAIL_TEST_INDEX");
      unsetenv("QV_CRASH_EXIT_AT");
      for (const auto& kv : env) putenv(const_cast<char*>(kv.c_str()));
      execl("/proc/self/exe", "child", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    out = fds[0];
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
  // The next line, or "" on time-out or end of output.
  std::string Line(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buf.find('\n'); nl != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        seen += line + "; ";
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char tmp[512];
      const ssize_t n = read(out, tmp, sizeof tmp);
      if (n <= 0) return "";
      buf.append(tmp, static_cast<size_t>(n));
    }
  }
  // Skips lines until one starting with `prefix`; its remainder, or nullopt.
  std::optional<std::string> Until(const std::string& prefix) {
    for (;;) {
      std::string l = Line();
      if (l.empty()) return std::nullopt;
      if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
    }
  }
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  void Kill() {
    kill(pid, SIGKILL);
    Wait();
  }
};

// One restart: it must come up with its stores in agreement and continue
// the chain by a height (a refused signature may cost it a round, never the
// height); then it is killed after `linger`. With `early` it is killed
// `linger` after it reported its start, wherever it is, and need not grow.
void RestartGrowAndKill(const std::string& home, std::chrono::microseconds linger, bool early = false) {
  Child c(home, {});
  auto start = c.Until("start ");
  ASSERT_TRUE(start) << "the node did not start: " << c.seen;
  const int64_t h = std::stoll(*start);
  if (!early) {
    for (;;) {
      auto got = c.Until("height ");
      ASSERT_TRUE(got) << "no growth after a restart at " << h << ": " << c.seen;
      if (std::stoll(*got) > h) break;
    }
  }
  std::this_thread::sleep_for(linger);
  c.Kill();
}

// Makes the node exit at crash point `index` of its life.
void ExitAtCrashPoint(const std::string& home, int index) {
  Child c(home, {fmt::format("FAIL_TEST_INDEX={}", index)});
  auto line = c.Until("*** fail-test ");
  ASSERT_TRUE(line) << "crash point " << index << " was not reached: " << c.seen;
  EXPECT_EQ(*line, fmt::format("{} ***", index));
  EXPECT_EQ(c.Wait(), 1);
}

// The offset of the last byte of the last end-height record in the log's
// head file, or nullopt.
std::optional<uint64_t> LastEndHeightRecordEnd(const std::string& head) {
  std::ifstream in(head, std::ios::binary);
  StringReader reader(std::string(std::istreambuf_iterator<char>(in), {}));
  WALDecoder dec(&reader);
  std::optional<uint64_t> end;
  for (;;) {
    auto m = dec.Decode();
    if (!m) return end;
    if (std::holds_alternative<EndHeightMessage>(m->Msg)) end = dec.Offset() - 1;
  }
}

// A memory file system where there is one: a SIGKILL keeps the page cache,
// so a disk adds nothing here but the time of its syncs.
std::string CrashHome(const std::string& name) {
  const std::filesystem::path shm = "/dev/shm";
  std::error_code ec;
  const auto base = std::filesystem::is_directory(shm, ec) && access(shm.c_str(), W_OK) == 0
                        ? shm
                        : std::filesystem::temp_directory_path();
  return (base / fmt::format("{}-{}", name, ::getpid())).string();
}

// The rule the crash test leans on: one message per height, round and step,
// the same one after a restart, and nothing for an earlier step.
TEST(FileTestSigner, KeepsOneMessagePerStepAcrossRestarts) {
  const auto dir = CrashHome("cs-signer");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/signer_state";
  constexpr std::string_view kChain = "crash-chain";
  auto signer = std::make_unique<FileTestSigner>(path, 0);
  const auto pub = *signer->GetPubKey();
  constexpr int32_t kProposal = et::ProposalType, kPrevote = et::PrevoteType, kPrecommit = et::PrecommitType;
  const struct {
    const char* what;
    bool restart_first;
    int32_t type;
    int64_t height;
    int32_t round;
    char block;
    int64_t time;
    // "new"; "earlier": the first signature and time of the step; refused as
    // "conflict" (another message for the last signed step) or "regression".
    const char* want;
  } steps[] = {
      {"a first prevote", false, kPrevote, 5, 1, 'a', 100, "new"},
      {"it again at another time", false, kPrevote, 5, 1, 'a', 200, "earlier"},
      {"another block for it", false, kPrevote, 5, 1, 'b', 100, "conflict"},
      {"an earlier step", false, kProposal, 5, 1, 'a', 100, "regression"},
      {"an earlier round", false, kPrevote, 5, 0, 'a', 100, "regression"},
      {"an earlier height", false, kPrevote, 4, 9, 'a', 100, "regression"},
      {"after a restart, it again", true, kPrevote, 5, 1, 'a', 300, "earlier"},
      {"after a restart, another block", false, kPrevote, 5, 1, 'b', 300, "conflict"},
      {"the next step", false, kPrecommit, 5, 1, 'a', 400, "new"},
      {"the step before it", false, kPrevote, 5, 1, 'a', 100, "regression"},
      {"a proposal of the next round", false, kProposal, 5, 2, 'a', 500, "new"},
      {"after a restart, it at another time", true, kProposal, 5, 2, 'a', 600, "earlier"},
      {"another block for it", false, kProposal, 5, 2, 'b', 500, "conflict"},
  };
  std::map<std::tuple<int64_t, int32_t, int32_t>, std::pair<std::string, int64_t>> first;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.restart_first) signer = std::make_unique<FileTestSigner>(path, 0);
    const int refusals = signer->Refusals(), conflicts = signer->Conflicts();
    const et::BlockID id = et::testutil::MakeBlockID(s.block);
    const auto at = framework::core::Time::Unix(s.time, 0);
    Error err;
    std::string sig, sign_bytes;
    int64_t signed_at = 0;
    if (s.type == kProposal) {
      auto pb = et::NewProposal(s.height, s.round, -1, id, at)->ToProto();
      err = signer->SignProposal(kChain, pb);
      std::tie(sig, sign_bytes, signed_at) =
          std::make_tuple(pb.signature(), et::ProposalSignBytes(kChain, pb), pb.timestamp().seconds());
    } else {
      et::Vote v;
      v.Type = s.type;
      v.Height = s.height;
      v.Round = s.round;
      v.BlockID = id;
      v.Timestamp = at;
      auto pb = v.ToProto();
      err = signer->SignVote(kChain, pb);
      std::tie(sig, sign_bytes, signed_at) =
          std::make_tuple(pb.signature(), et::VoteSignBytes(kChain, pb), pb.timestamp().seconds());
    }
    const std::string_view want = s.want;
    if (want == "conflict" || want == "regression") {
      EXPECT_TRUE(err);
      EXPECT_EQ(signer->Refusals(), refusals + 1);
      EXPECT_EQ(signer->Conflicts(), conflicts + (want == "conflict" ? 1 : 0));
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_TRUE(pub->VerifySignature(sign_bytes, sig));
    auto [kept, fresh] = first.emplace(std::make_tuple(s.height, s.round, s.type), std::make_pair(sig, signed_at));
    EXPECT_EQ(fresh, want == "new");
    EXPECT_EQ(sig, kept->second.first);
    EXPECT_EQ(signed_at, kept->second.second);
  }
  // A state file that does not read back is not taken for a fresh start.
  std::ofstream(path) << "5 1 2 zz 00\n";
  EXPECT_THROW(FileTestSigner(path, 0), framework::errors::Panic);
  std::filesystem::remove_all(dir);
}

TEST(ConsensusCrashRecovery, KilledAtRandomAndAtEveryCrashPointSignsNothingTwice) {
  const auto home = CrashHome("cs-crash");
  std::filesystem::remove_all(home);
  const uint64_t seed = std::random_device{}();
  std::cout << "crash recovery seed " << seed << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 rng(seed);
  int kills = 0;

  // Killed at random: mostly after a height (anywhere in the next one),
  // every fourth time shortly after its start (in the replay or the first
  // height).
  constexpr int kRandomKills = 64;
  for (int i = 0; i < kRandomKills; ++i) {
    SCOPED_TRACE(fmt::format("kill {} (seed {})", i, seed));
    const bool early = i % 4 == 3;
    RestartGrowAndKill(home, std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(rng)), early);
    if (HasFatalFailure()) return;
    ++kills;
  }
  // Every crash point twice, each exit followed by a restart killed at once.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kFailPointsPerHeight; ++i) {
      SCOPED_TRACE(fmt::format("crash point {} pass {}", i, pass));
      ExitAtCrashPoint(home, i);
      if (HasFatalFailure()) return;
      RestartGrowAndKill(home, std::chrono::microseconds(0));
      if (HasFatalFailure()) return;
      kills += 2;
    }
  }

  // A clean stop at a known height.
  int64_t top = 0;
  {
    Child probe(home, {});
    auto start = probe.Until("start ");
    ASSERT_TRUE(start);
    probe.Kill();
    ++kills;
    top = std::stoll(*start);
  }
  {
    Child c(home, {fmt::format("QV_CRASH_EXIT_AT={}", top + 2)});
    ASSERT_TRUE(c.Until("stopped")) << c.seen;
    EXPECT_EQ(c.Wait(), 0);
  }
  const std::string head = home + "/data/cs.wal/wal";
  // A byte flipped in the last record of the log (the unfinished height,
  // whole after the clean stop): the restart repairs the log once and goes
  // on.
  {
    const auto size = std::filesystem::file_size(head);
    FlipByte(head, size - 3, 0x10);
    RestartGrowAndKill(home, std::chrono::microseconds(0));
    ++kills;
    EXPECT_TRUE(std::filesystem::exists(head + ".CORRUPTED"));
  }
  // A byte flipped in the last end-height record after the node has voted
  // in the next height (crash point 0: its prevote, 1: its precommit): the
  // log cannot be replayed, the node starts that height afresh without
  // knowing what it signed, and the signer refuses what differs. The node
  // must still continue.
  for (int point : {0, 1}) {
    SCOPED_TRACE(fmt::format("end-height record flipped after crash point {}", point));
    ExitAtCrashPoint(home, point);
    if (HasFatalFailure()) return;
    auto end = LastEndHeightRecordEnd(head);
    ASSERT_TRUE(end);
    FlipByte(head, *end, 0x10);
    RestartGrowAndKill(home, std::chrono::microseconds(0));
    if (HasFatalFailure()) return;
    kills += 2;
  }

  TestNode n(home);
  ASSERT_FALSE(n.Open());
  EXPECT_GE(n.block_store->Height(), top + 2);
  std::cout << "final height " << n.block_store->Height() << std::endl;
  auto st = n.state_store->Load();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->LastBlockHeight, n.block_store->Height());
  n.Close();

  const SignatureRecord rec = ReadSignatures(home + "/signatures");
  std::cout << fmt::format("kills {}, signatures {}, refusals {}, pairs {}", kills, rec.signatures, rec.refusals,
                           rec.pairs.size())
            << std::endl;
  EXPECT_GE(kills, 100);
  EXPECT_GT(rec.signatures, 0);
  EXPECT_TRUE(rec.malformed.empty()) << rec.malformed.front();
  for (const auto& p : rec.pairs) ADD_FAILURE() << "two signatures for " << p;
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace engine::consensus

int main(int argc, char** argv) {
  if (const char* home = std::getenv("QV_CRASH_HOME")) engine::consensus::RunChild(home);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
