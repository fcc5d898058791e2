/*
 * Runs both ends of a plugin connection: a Client that starts, connects to and ends a child
 * process, and Serve, the loop inside that child. Start resolves the executable, makes the socket
 * directory, forks, reads one handshake line from the child's standard output, checks the socket
 * and opens the channel that Dispense hands out. Errors on that path return early and leave their
 * undoing to KillLocked, which relies on dir_, pid_ and stdinFd_ being stored as soon as they
 * exist. Methods ending in Locked, and Cleanup, expect mu_ to be held. A process-wide registry of
 * weak pointers lets CleanupClients find the live clients without owning them.
 */
#include "framework/store/streaming/plugin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

extern char** environ;

namespace framework::store::streaming::plugin {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex& RegistryMu() {
  static std::mutex mu;
  return mu;
}
std::vector<std::weak_ptr<Client>>& Registry() {
  // Allocated once and not freed, so the list stays valid while static objects are destroyed at
  // exit.
  static auto* clients = new std::vector<std::weak_ptr<Client>>();
  return *clients;
}

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated file that
// has since got the same number.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Puts a waitpid status into words: a child that failed in execve gives "exit status 127", one
// ended by SIGKILL "killed by signal 9".
std::string StatusText(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
  return fmt::format("wait status {}", status);
}

// Compares characters directly, so the result does not depend on the locale and negative char
// values are no problem.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The executable to run: a name with a slash as given, otherwise the first
// executable regular file of that name in PATH.
errors::Result<std::string> ResolveExecutable(const std::string& name) {
  // Directories can carry execute permission too, hence the test for a regular file.
  auto runnable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) {
    if (!runnable(name)) return errors::Fail(errors::Newf("plugin executable {} is not an executable file", name));
    return name;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    // Without a colon, substr gets npos and takes the rest. For "/a:/b" the passes see "/a", then
    // "/b", and dirs is then empty, which ends the loop.
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;  // the current directory is never searched
    std::string candidate = std::string(dir) + "/" + name;
    if (runnable(candidate)) return candidate;
  }
  return errors::Fail(errors::Newf("plugin executable {} not found in PATH", name));
}

// The node's environment with the handshake's entries set.
std::vector<std::string> ChildEnvironment(const HandshakeConfig& hs, const std::string& socketDir) {
  std::vector<std::pair<std::string, std::string>> extra;
  if (!hs.MagicCookieKey.empty()) extra.emplace_back(hs.MagicCookieKey, hs.MagicCookieValue);
  extra.emplace_back(std::string(kSocketDirEnv), socketDir);
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    // The '=' must follow the key directly: for key FOO, "FOO=1" is dropped but "FOOBAR=1" stays.
    // The size test keeps the index in range. Dropping inherited entries leaves one value per key,
    // so the child's getenv cannot find an older one.
    for (const auto& [k, v] : extra) replaced |= entry.size() > k.size() && entry.starts_with(k) && entry[k.size()] == '=';
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// The pointers refer into the strings of v, so v must outlive the result and stay unchanged. The
// closing null is the end mark execve needs.
std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Cmd ParseCommand(std::string_view line) {
  Cmd cmd;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    // Trailing white space yields an empty range, which is skipped: "  a  b " gives Args {a, b}
    // and Path a.
    if (i > start) cmd.Args.emplace_back(line.substr(start, i - start));
  }
  if (!cmd.Args.empty()) cmd.Path = cmd.Args.front();
  return cmd;
}

errors::Result<std::string> ParseHandshakeLine(std::string_view line, const HandshakeConfig& handshake,
                                               const std::vector<std::string>& allowedProtocols,
                                               std::string_view socketDir) {
  // The line comes from the child process, so {:?} quotes it and escapes control characters before
  // it reaches a message or log.
  auto bad = [line](std::string why) {
    return errors::Fail(errors::Newf("invalid plugin handshake {:?}: {}", std::string(line), why));
  };
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t bar = line.find('|', start);
    // Empty fields are kept, so a trailing '|' after the fifth field makes a sixth and the line is
    // refused.
    parts.push_back(line.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (parts.size() != 5) return bad("want 5 fields separated by '|'");
  // Compared as text, so "01" does not pass for 1.
  if (parts[0] != std::to_string(kCoreProtocolVersion))
    return bad(fmt::format("incompatible core plugin protocol version {}, node speaks {}", parts[0],
                           kCoreProtocolVersion));
  uint32_t version = 0;
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), version);
  // Parsing must use up the whole field: "2x" stops early and is refused, as is a number too large
  // for 32 bits.
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || parts[1].empty())
    return bad("the plugin protocol version is not a number");
  if (version != handshake.ProtocolVersion)
    return bad(fmt::format("incompatible plugin API version: plugin {}, node {}", version, handshake.ProtocolVersion));
  if (parts[2] != "unix") return bad(fmt::format("unsupported network {:?}", std::string(parts[2])));
  // The path is built from our own directory and the line must match it exactly, so the plugin
  // cannot direct the node to another socket.
  std::string want = std::string(socketDir) + "/" + std::string(kSocketName);
  if (socketDir.empty() || parts[3] != want)
    return bad(fmt::format("the socket must be {}", want));
  // Two separate conditions: the configuration must list the protocol, and it must be the one
  // implemented here. Listing another name in AllowedProtocols does not make it work.
  bool allowed = false;
  for (const auto& p : allowedProtocols) allowed |= p == parts[4];
  if (!allowed) return bad(fmt::format("protocol {:?} is not allowed", std::string(parts[4])));
  if (parts[4] != "grpc") return bad(fmt::format("protocol {:?} is not supported", std::string(parts[4])));
  return want;
}

std::shared_ptr<Client> Client::New(ClientConfig config) {
  if (config.Logger == nullptr) config.Logger = core::NewNopLogger();
  // The constructor is private, so std::make_shared cannot reach it. Shared ownership from the
  // start is what lets Dispense call shared_from_this.
  std::shared_ptr<Client> c(new Client(std::move(config)));
  std::lock_guard<std::mutex> lock(RegistryMu());
  auto& reg = Registry();
  // Entries of destroyed clients are dropped at each registration, so the list does not grow with
  // every client ever made.
  std::erase_if(reg, [](const std::weak_ptr<Client>& w) { return w.expired(); });
  reg.push_back(c);
  return c;
}

Client::Client(ClientConfig config) : config_(std::move(config)) {}

Client::~Client() { Kill(); }

// Gives -1 before the fork; the number is kept after the process has ended, so it does not show
// that the plugin is running.
pid_t Client::Pid() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pid_;
}

std::string Client::SocketPath() const {
  std::lock_guard<std::mutex> lock(mu_);
  return socketPath_;
}

std::string Client::SocketDir() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dir_;
}

// Holds mu_ for the whole start, so Kill, Exited and the getters on other threads wait until it
// succeeds or fails. The flag is set first, so a failed start cannot be repeated on the same
// client.
errors::Error Client::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_) return errors::New("plugin client already started");
  started_ = true;
  errors::Error err = StartLocked();
  if (err) {
    // Undoes whatever part of the start was reached. Kill would lock mu_ again and deadlock.
    KillLocked();
    config_.Logger->Error("plugin failed to start", {{"path", config_.Command.Path}, {"err", err.Message()}});
  }
  return err;
}

errors::Error Client::StartLocked() {
  // One deadline covers both handshake and connection: if the line takes 7 of 10 seconds,
  // connecting gets the remaining 3.
  const auto deadline = Clock::now() + config_.StartTimeout;
  if (config_.Command.Args.empty() || config_.Command.Path.empty()) return errors::New("plugin command is empty");
  auto exe = ResolveExecutable(config_.Command.Path);
  if (!exe) return exe.error();

  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  std::string templ = base + "/qv-plugin-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr)
    return errors::Newf("cannot create the plugin socket directory in {}: {}", base, std::strerror(errno));
  // Stored before any further step can fail, so that Cleanup finds the directory.
  dir_ = templ;
  if (::chmod(dir_.c_str(), 0700) != 0)
    return errors::Newf("cannot restrict the plugin socket directory {}: {}", dir_, std::strerror(errno));
  std::string expected = dir_ + "/" + std::string(kSocketName);
  // The directory name and socket name add 17 and 12 bytes to the base, so a base of 70 bytes
  // gives 99 and passes, while 71 gives 100 and is refused.
  if (expected.size() >= 100)  // sun_path holds 108 bytes with its terminator
    return errors::Newf("plugin socket path {} is too long; set TMPDIR to a shorter directory", expected);

  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  // Close-on-exec keeps these ends out of other children started at the same time. A stray copy of
  // the write end would keep the plugin from seeing its input end.
  if (::pipe2(inPipe, O_CLOEXEC) != 0) return errors::Newf("pipe: {}", std::strerror(errno));
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    ::close(inPipe[0]);
    ::close(inPipe[1]);
    return errors::Newf("pipe: {}", std::strerror(errno));
  }
  // Everything the child needs is built before fork: after it only
  // async-signal-safe calls are made.
  std::vector<std::string> args = config_.Command.Args;
  std::vector<std::string> env = ChildEnvironment(config_.Handshake, dir_);
  std::vector<char*> argv = CStrings(args);
  std::vector<char*> envp = CStrings(env);
  const std::string& path = *exe;

  config_.Logger->Debug("starting plugin", {{"path", path}, {"args", fmt::format("{}", fmt::join(args, " "))}});
  pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first because close may overwrite errno.
    int e = errno;
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) ::close(fd);
    return errors::Newf("cannot start plugin {}: fork: {}", path, std::strerror(e));
  }
  if (pid == 0) {
    ::dup2(inPipe[0], STDIN_FILENO);
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::close_range(3, ~0U, 0);
    ::execve(path.c_str(), argv.data(), envp.data());
    // Reached only if execve failed. The parent then sees standard output close and reports exit
    // status 127.
    static const char kMsg[] = "plugin: execve failed\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kMsg, sizeof(kMsg) - 1);
    ::_exit(127);
  }
  // From here on KillLocked can end the child. The parent must also close the child's pipe ends:
  // while it held the write end of the output pipe, read would not report the end when the plugin
  // dies.
  pid_ = pid;
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  stdinFd_ = inPipe[1];
  int outFd = outPipe[0];

  // Read the handshake line, bounded by the deadline.
  std::string line;
  errors::Error err;
  char buf[512];
  for (;;) {
    size_t nl = line.find('\n');
    if (nl != std::string::npos) {
      // Anything the plugin wrote after the first newline is discarded.
      line.resize(nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      break;
    }
    // Tested before each read of up to 512 bytes, so the buffer stays within 4608 bytes even if no
    // newline comes.
    if (line.size() > 4096) {
      err = errors::New("plugin handshake line is too long");
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      err = errors::Newf("timeout while waiting for plugin {} to start ({} ms)", path, config_.StartTimeout.count());
      break;
    }
    pollfd pfd{outFd, POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      err = errors::Newf("poll: {}", std::strerror(errno));
      break;
    }
    // The wait ran out; the next pass recomputes the time left and reports the timeout.
    if (r == 0) continue;
    ssize_t n = ::read(outFd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Standard output closed: the plugin has ended (or is ending).
      std::string status = "no exit status";
      // The pipe can close shortly before the process can be reaped, so allow up to half a second
      // to learn its status for the message.
      for (auto until = Clock::now() + std::chrono::milliseconds(500); Clock::now() < until;) {
        if (ReapLocked(false)) {
          status = StatusText(waitStatus_);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      err = errors::Newf("plugin {} exited before completing the handshake ({})", path, status);
      break;
    }
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(outFd);
  if (err) return err;

  auto sock = ParseHandshakeLine(line, config_.Handshake, config_.AllowedProtocols, dir_);
  if (!sock) return sock.error();
  socketPath_ = *sock;
  // lstat does not follow a symbolic link, so a link in place of the socket fails the type test.
  // The mask refuses group and other permissions: 0600 & 0077 is 0, but 0660 & 0077 is 0060.
  struct stat st {};
  if (::lstat(socketPath_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 0077) != 0)
    return errors::Newf("plugin socket {} must be a socket of this user with mode 0600", socketPath_);

  grpc::ChannelArguments chArgs;
  // -1 lifts gRPC's limit on the size of received messages.
  chArgs.SetMaxReceiveMessageSize(-1);
  chArgs.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  auto channel = grpc::CreateCustomChannel("unix:" + socketPath_, grpc::InsecureChannelCredentials(), chArgs);
  // The deadline is on the steady clock but gRPC is given a system clock time, so the remainder is
  // carried over, at least zero.
  auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
  if (!channel->WaitForConnected(std::chrono::system_clock::now() +
                                 std::chrono::duration_cast<std::chrono::system_clock::duration>(left)))
    return errors::Newf("timeout while connecting to plugin {} at {}", path, socketPath_);
  // Set only after every check has passed, so a non-null channel_ tells Dispense that the start
  // succeeded.
  channel_ = std::move(channel);
  config_.Logger->Debug("plugin started", {{"path", path}, {"pid", std::to_string(pid_)}});
  return errors::Error();
}

errors::Result<std::any> Client::Dispense(std::string_view name) {
  std::lock_guard<std::mutex> lock(mu_);
  if (channel_ == nullptr) return errors::Fail(errors::New("plugin client is not connected"));
  auto it = config_.Plugins.find(std::string(name));
  if (it == config_.Plugins.end() || it->second == nullptr)
    return errors::Fail(errors::Newf("unknown plugin type: {}", name));
  // The hook runs with mu_ held, so it must not call methods of this client that lock it.
  return it->second->GRPCClient(channel_, shared_from_this());
}

// Returns true when there is no child left to wait for, including when none was started. With
// block false it returns at once, and false means still running.
bool Client::ReapLocked(bool block) {
  // waitpid with -1 would wait for any child of the process, so an unset pid must not reach it.
  if (pid_ <= 0) return true;
  // Once reaped, the pid may be given to another process and must not be waited for or signalled
  // again.
  if (reaped_) return true;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r == pid_) {
      waitStatus_ = status;
      reaped_ = true;
      return true;
    }
    if (r < 0) {  // not our child any more (someone else reaped it)
      reaped_ = true;
      return true;
    }
    return false;
  }
}

bool Client::Exited() {
  std::lock_guard<std::mutex> lock(mu_);
  return ReapLocked(false);
}

void Client::Kill() {
  std::lock_guard<std::mutex> lock(mu_);
  KillLocked();
}

void Client::KillLocked() {
  // Later Dispense calls now fail; objects already handed out may still hold their own reference
  // to the channel.
  channel_.reset();
  if (pid_ > 0 && !ReapLocked(false)) {
    CloseFd(stdinFd_);  // asks the plugin to shut down
    for (auto until = Clock::now() + config_.KillGrace; Clock::now() < until;) {
      if (ReapLocked(false)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child is not yet reaped, so its pid still belongs to it and the signal cannot hit
    // another process. After SIGKILL a blocking wait is in order.
    if (!ReapLocked(false)) {
      config_.Logger->Warn("plugin did not exit in time; killing it", {{"pid", std::to_string(pid_)}});
      ::kill(pid_, SIGKILL);
      ReapLocked(true);
    }
    config_.Logger->Debug("plugin exited", {{"pid", std::to_string(pid_)}, {"status", StatusText(waitStatus_)}});
  }
  // Needed when the block above was skipped, for instance because the plugin had already ended by
  // itself.
  CloseFd(stdinFd_);
  Cleanup();
}

void Client::Cleanup() {
  // The socket goes first, as rmdir removes only empty directories. Clearing dir_ makes repeated
  // calls do nothing.
  if (dir_.empty()) return;
  ::unlink((dir_ + "/" + std::string(kSocketName)).c_str());
  ::rmdir(dir_.c_str());
  dir_.clear();
}

void CleanupClients() {
  // Strong references are collected under the registry lock and the kills run after it is
  // released, so New is not held up meanwhile. Clients are ended one by one, so three that ignore
  // the request take about 6 seconds at the default grace of 2000 ms.
  std::vector<std::shared_ptr<Client>> live;
  {
    std::lock_guard<std::mutex> lock(RegistryMu());
    for (auto& w : Registry())
      if (auto c = w.lock()) live.push_back(std::move(c));
  }
  for (auto& c : live) c->Kill();
}

int Serve(const ServeConfig& config) {
  const HandshakeConfig& hs = config.Handshake;
  if (hs.MagicCookieKey.empty() || hs.MagicCookieValue.empty()) {
    std::fprintf(stderr, "plugin: misconfigured: the handshake needs a magic cookie key and value\n");
    return 1;
  }
  const char* cookie = std::getenv(hs.MagicCookieKey.c_str());
  if (cookie == nullptr || hs.MagicCookieValue != cookie) {
    std::fprintf(stderr,
                 "This binary is a plugin. It is not meant to be executed directly: run the program that uses "
                 "it, which starts its plugins itself.\n");
    return 1;
  }
  const char* dir = std::getenv(std::string(kSocketDirEnv).c_str());
  if (dir == nullptr || dir[0] != '/') {
    std::fprintf(stderr, "plugin: %s is not set to an absolute directory\n", std::string(kSocketDirEnv).c_str());
    return 1;
  }
  std::string path = std::string(dir) + "/" + std::string(kSocketName);

  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
  builder.SetMaxReceiveMessageSize(INT_MAX);
  for (const auto& [name, p] : config.Plugins) {
    errors::Error err = p == nullptr ? errors::New("no plugin object") : p->GRPCServer(builder);
    if (err) {
      std::fprintf(stderr, "plugin: cannot serve %s: %s\n", name.c_str(), err.Message().c_str());
      return 1;
    }
  }
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr) {
    std::fprintf(stderr, "plugin: cannot listen on %s\n", path.c_str());
    return 1;
  }
  // The socket file exists only once the server listens, and its mode must be set before the
  // handshake line goes out, because the node checks it right after reading that line.
  if (::chmod(path.c_str(), 0600) != 0) {
    std::fprintf(stderr, "plugin: cannot restrict %s: %s\n", path.c_str(), std::strerror(errno));
    server->Shutdown();
    return 1;
  }
  std::printf("%d|%u|unix|%s|grpc\n", kCoreProtocolVersion, hs.ProtocolVersion, path.c_str());
  // A pipe is fully buffered, so without the flush the line could stay here until the node times
  // out. It must also come before standard output is redirected, or the line would go to standard
  // error.
  std::fflush(stdout);
  // The node reads no more of standard output; later output goes to stderr.
  ::dup2(STDERR_FILENO, STDOUT_FILENO);

  // The node closes our standard input to stop us (or by ending).
  char buf[256];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof(buf));
    // Input bytes are ignored; end of input or a read error other than an interruption ends the
    // loop.
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  // Calls in progress get one second before they are cancelled, which fits within the node's
  // default grace of two.
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server->Wait();
  ::unlink(path.c_str());
  return 0;
}

}  // namespace framework::store::streaming::plugin
