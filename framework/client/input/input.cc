#include "framework/client/input/input.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <istream>
#include <ostream>

#include <fmt/format.h>

namespace framework::client::input {
namespace {

std::string Trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(ws);
  return std::string(s.substr(a, b - a + 1));
}

bool OnTerminal(const Console& c) { return c.terminal ? *c.terminal : ::isatty(c.fd) == 1; }
std::ostream& ErrOf(const Console& c) { return c.err ? *c.err : std::cerr; }

// The terminal whose echo is off, for the signal handler to restore. Only
// one hidden read runs at a time in a process (prompts run on the command's
// thread), so one slot serves.
volatile sig_atomic_t g_hidden_fd = -1;
volatile sig_atomic_t g_interrupted = 0;
struct termios g_saved;
struct sigaction g_old_int, g_old_term;

void RestoreOnSignal(int sig) {
  int fd = g_hidden_fd;
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &g_saved);
  g_hidden_fd = -1;
  g_interrupted = 1;
  // The signal goes on to what was there before us: blocked while this
  // handler runs, it is delivered to that disposition once we return.
  ::sigaction(sig, sig == SIGINT ? &g_old_int : &g_old_term, nullptr);
  ::raise(sig);
}

// Echo off for the life of the guard; the saved settings come back when it
// ends or when SIGINT or SIGTERM arrives first.
class HiddenInput {
 public:
  explicit HiddenInput(int fd) : fd_(fd) {}
  errors::Error Begin() {
    if (::tcgetattr(fd_, &g_saved) != 0) return errors::Newf("tcgetattr: {}", std::strerror(errno));
    struct termios hidden = g_saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden.c_lflag |= ICANON | ISIG;
    hidden.c_iflag |= ICRNL;
    g_interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = RestoreOnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the read returns so that we notice
    ::sigaction(SIGINT, &sa, &g_old_int);
    ::sigaction(SIGTERM, &sa, &g_old_term);
    handlers_ = true;
    g_hidden_fd = fd_;
    if (::tcsetattr(fd_, TCSANOW, &hidden) != 0) {
      g_hidden_fd = -1;
      return errors::Newf("tcsetattr: {}", std::strerror(errno));
    }
    return {};
  }
  ~HiddenInput() {
    if (g_hidden_fd == fd_) {
      ::tcsetattr(fd_, TCSANOW, &g_saved);
      g_hidden_fd = -1;
    }
    if (handlers_ && !g_interrupted) {
      ::sigaction(SIGINT, &g_old_int, nullptr);
      ::sigaction(SIGTERM, &g_old_term, nullptr);
    }
  }

 private:
  int fd_;
  bool handlers_ = false;
};

// Echo goes off before the prompt shows, so that nothing typed after it is
// ever echoed; input typed ahead is kept.
errors::Result<std::string> ReadHidden(int fd, std::string_view prompt, std::ostream& out) {
  HiddenInput guard(fd);
  if (errors::Error err = guard.Begin()) return errors::Fail(err);
  if (!prompt.empty()) out << prompt << std::flush;
  std::string line;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') break;
      line += c;
      continue;
    }
    if (n == 0) {
      if (line.empty()) return errors::Fail(errors::New("EOF"));
      break;
    }
    if (errno == EINTR && !g_interrupted) continue;
    if (g_interrupted) return errors::Fail(errors::New("interrupted"));
    return errors::Fail(errors::Newf("read: {}", std::strerror(errno)));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

bool inputIsTty() { return ::isatty(0) == 1; }

errors::Result<std::string> readLineFromBuf(std::istream& buf) {
  std::string line;
  if (!std::getline(buf, line)) {
    if (buf.bad()) return errors::Fail(errors::New("read error"));
    return errors::Fail(errors::New("EOF"));
  }
  return Trim(line);
}

errors::Result<std::string> GetPassword(std::string_view prompt, std::istream& buf, const Console& console) {
  errors::Result<std::string> pass;
  if (OnTerminal(console)) {
    std::ostream& err = ErrOf(console);
    pass = ReadHidden(console.fd, prompt, err);
    err << "\n" << std::flush;
  } else {
    pass = readLineFromBuf(buf);
  }
  if (!pass) return pass;
  if (pass->size() < kMinPassLength)
    return errors::Fail(errors::Newf("password must be at least {} characters", kMinPassLength));
  return pass;
}

errors::Result<bool> GetConfirmation(std::string_view prompt, std::istream& buf, std::ostream& out,
                                     const Console& console) {
  if (OnTerminal(console)) out << fmt::format("{} [y/N]: ", prompt) << std::flush;
  auto line = readLineFromBuf(buf);
  if (!line) return errors::Fail(line.error());
  return !line->empty() && (line->front() == 'y' || line->front() == 'Y');
}

errors::Result<std::string> GetString(std::string_view prompt, std::istream& buf, const Console& console) {
  if (OnTerminal(console) && !prompt.empty()) ErrOf(console) << fmt::format("> {}\n", prompt) << std::flush;
  return readLineFromBuf(buf);
}

}  // namespace framework::client::input
