// The pass store: the `pass` program, run directly with its arguments.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "framework/crypto/keyring/entry.h"
#include "framework/crypto/keyring/os_stores.h"

// Stores keyring entries by running the `pass` program once for each show, insert or rm, and by
// reading its store directory for the rest. PassStore turns a key into an entry name below its
// prefix; RunPass starts the program, feeds its standard input and collects both output streams,
// and Succeeded and Failed turn the exit into a result. Existence checks and key listing look at
// the .gpg files themselves and start no program. PassAvailable tests whether the program and an
// initialised store are there. The store's root is read from the environment at each use.
extern char** environ;

namespace framework::crypto::keyring {
namespace {

// Entries are a few kilobytes; a program that says more is not answering.
constexpr size_t kMaxOutput = 1 << 20;

// The status is the raw value from waitpid. Its initial -1 does not decode as a normal exit, so a
// failed wait counts as a failure in Succeeded.
struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs `pass` with `args`, feeding `input`; its output and status.
errors::Result<Ran> RunPass(const std::vector<std::string>& args, std::string_view input) {
  // Close-on-exec keeps the child from inheriting our pipe ends: holding a copy of in[1], it would
  // never see the end of its own input. The copies made by dup2 below lose the flag and survive
  // the exec.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return errors::Fail(errors::Newf("pipe: {}", std::strerror(errno)));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    return errors::Fail(errors::Newf("pipe: {}", std::strerror(errno)));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return errors::Fail(errors::Newf("pipe: {}", std::strerror(errno)));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<std::string> argv_s{"pass"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_s, which must be complete before this loop and must outlive the
  // spawn.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The spawn returns its error number instead of setting errno, so the message below is made from
  // rc.
  int rc = ::posix_spawnp(&pid, "pass", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]), ::close(out[1]), ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    return errors::Fail(errors::Newf("pass: {}", std::strerror(rc)));
  }
  Ran r;
  size_t written = 0;
  int in_fd = in[1];
  // With nothing to send, the program sees end of input at once and cannot wait for an answer from
  // us.
  if (input.empty()) ::close(in_fd), in_fd = -1;
  bool out_open = true, err_open = true, too_much = false;
  // A program that ignores its input must not make us block on it.
  sigset_t pipe_set, old_set;
  // While SIGPIPE is blocked in this thread, writing to a program that has closed its input gives
  // EPIPE instead of ending our process.
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  // All three pipes are served in one loop, because a program stuck on a full output pipe might
  // stop reading its input. The loop ends when both outputs are closed, even if input is left
  // over.
  while (out_open || err_open) {
    // poll skips negative descriptors and reports no events for them, which is how a finished
    // stream drops out.
    struct pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a hang-up without data must reach the read below, whose
      // 0 marks the stream as closed.
      if (!fds[i].revents) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      std::string& dst = i == 0 ? r.out : r.err;
      // Output past the limit is still read and dropped, so the program can finish instead of
      // blocking on a full pipe. The call fails only after the child has been waited for.
      if (dst.size() + static_cast<size_t>(n) > kMaxOutput) too_much = true;
      else dst.append(buf, static_cast<size_t>(n));
    }
    if (in_fd >= 0 && fds[2].revents) {
      ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // Closing after the last byte gives the program its end of input. Any error but EINTR or
      // EAGAIN, such as EPIPE, also ends the feeding, but not the reading of the outputs.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) ::close(in_fd), in_fd = -1;
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  // A SIGPIPE raised by our own write is taken here, not delivered later.
  struct timespec no_wait {};
  while (::sigtimedwait(&pipe_set, nullptr, &no_wait) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  ::close(out[0]), ::close(err[0]);
  // The child is reaped on every path that reaches here, also after too much output, so no zombie
  // process remains.
  while (::waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
  }
  if (too_much) return errors::Fail(errors::New("pass: output too large"));
  return r;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Prefers the program's own error text, without its trailing line break, and falls back to the
// status when it printed none.
errors::Error Failed(const Ran& r, std::string_view what) {
  return errors::Newf("pass {}: {}", what, Trim(r.err.empty() ? fmt::format("exit status {}", r.status) : r.err));
}

// A program ended by a signal has no exit code and is not a success.
bool Succeeded(const Ran& r) { return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0; }

class PassStore final : public Store {
 public:
  explicit PassStore(std::string prefix) : prefix_(std::move(prefix)) {}

  errors::Result<core::Bytes> Get(std::string_view key) const override {
    // Looking first lets an absent key be reported as ErrItemNotFound; after a failed show there
    // would only be the program's error text to go by.
    if (!Exists(key)) return errors::Fail(ErrItemNotFound());
    auto r = RunPass({"show", Name(key)}, "");
    if (!r) return errors::Fail(r.error());
    if (!Succeeded(*r)) return errors::Fail(Failed(*r, "show"));
    auto data = DecodeEntry(r->out);
    std::fill(r->out.begin(), r->out.end(), '\0');
    return data;
  }
  errors::Error Set(std::string_view key, core::BytesView data) override {
    std::string text = EncodeEntry(key, data);
    // -m takes the entry from standard input up to its end, so the text does not appear among the
    // arguments; -f replaces an existing entry without asking.
    auto r = RunPass({"insert", "-m", "-f", Name(key)}, text);
    std::fill(text.begin(), text.end(), '\0');
    if (!r) return r.error();
    if (!Succeeded(*r)) return Failed(*r, "insert");
    return {};
  }
  errors::Error Remove(std::string_view key) override {
    if (!Exists(key)) return ErrItemNotFound();
    auto r = RunPass({"rm", "-f", Name(key)}, "");
    if (!r) return r.error();
    if (!Succeeded(*r)) return Failed(*r, "rm");
    return {};
  }
  errors::Result<std::vector<std::string>> Keys() const override {
    std::vector<std::string> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(Dir(), ec);
    if (ec) {
      // The prefix's directory may not exist before the first insert, so its absence means no
      // keys.
      if (ec == std::errc::no_such_file_or_directory) return out;
      return errors::Fail(errors::Newf("open {}: {}", Dir(), ec.message()));
    }
    for (const auto& e : it) {
      std::string name = e.path().filename().string();
      // Subdirectories and other files are skipped, as is a file named just ".gpg", which has no
      // entry name. "abc.gpg" has 7 characters, and its first 3, "abc", are turned back into a
      // key.
      if (!e.is_regular_file() || name.size() <= 4 || !name.ends_with(".gpg")) continue;
      out.push_back(EntryKeyOfFileName(name.substr(0, name.size() - 4)));
    }
    return out;
  }
  errors::Result<std::unique_ptr<Lock>> LockWrites() override { return LockDir(Dir()); }

 private:
  std::string Dir() const { return PassStoreDir() + "/" + prefix_; }
  // Relative to the store's root, as the program expects. Exists builds the full path of the same
  // entry and adds ".gpg"; the two must stay in step.
  std::string Name(std::string_view key) const { return prefix_ + "/" + EntryFileName(key); }
  bool Exists(std::string_view key) const {
    struct stat st;
    return ::stat((Dir() + "/" + EntryFileName(key) + ".gpg").c_str(), &st) == 0;
  }

  std::string prefix_;
};

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // An empty PATH element means the current directory: "/usr/bin::/bin" is searched as
    // "/usr/bin", "." and "/bin".
    if (dir.empty()) dir = ".";
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

std::string PassStoreDir() {
  // An empty variable counts as unset and falls through to the home directory.
  if (const char* d = std::getenv("PASSWORD_STORE_DIR"); d && *d) return d;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.password-store";
}

errors::Error PassAvailable() {
  if (!OnPath("pass")) return errors::New("the pass program is not on PATH");
  struct stat st;
  // `pass init` writes .gpg-id, so its absence shows a store that was never set up.
  if (::stat((PassStoreDir() + "/.gpg-id").c_str(), &st) != 0)
    return errors::Newf("{} has no .gpg-id (run pass init)", PassStoreDir());
  return {};
}

std::unique_ptr<Store> NewPassStore(std::string prefix) { return std::make_unique<PassStore>(std::move(prefix)); }

}  // namespace framework::crypto::keyring
