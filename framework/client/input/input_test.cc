// The prompts over piped input and over a real pseudo-terminal.
#include "framework/client/input/input.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "framework/core/wait_test.h"

namespace framework::client::input {
namespace {

using framework::core::testing::WaitFor;

const Console kPiped{0, nullptr, false};

TEST(TerminalInput, PipedConfirmations) {
  struct Case {
    std::string input;
    bool yes;
  } cases[] = {{"y\n", true}, {"Yes please\n", true}, {"y", true}, {"\n", false}, {"n\n", false}, {"  no \n", false},
               {"nyes\n", false}};
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    auto r = GetConfirmation("go on", in, out, kPiped);
    ASSERT_TRUE(r) << c.input;
    EXPECT_EQ(*r, c.yes) << c.input;
    EXPECT_EQ(out.str(), "");  // no prompt off a terminal
  }
  std::istringstream empty("");
  std::ostringstream out;
  auto eof = GetConfirmation("go on", empty, out, kPiped);
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().Message(), "EOF");
}

TEST(TerminalInput, PipedPasswordsAreTrimmedAndMeasuredInBytes) {
  struct Case {
    std::string input, want, error;
  } cases[] = {
      {"  spaced pass \n", "spaced pass", ""},
      {"1234567\n", "", "password must be at least 8 characters"},
      {"12345678\n", "12345678", ""},
      {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\n", "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f", ""},  // four characters, eight bytes
      {"", "", "EOF"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream err;
    auto r = GetPassword("Enter:", in, Console{0, &err, false});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
    }
    EXPECT_EQ(err.str(), "");
  }
}

TEST(TerminalInput, SuccessivePromptsTakeSuccessiveLines) {
  std::istringstream in("first line\n  second line  \nthird");
  EXPECT_EQ(*GetString("one", in, kPiped), "first line");
  EXPECT_EQ(*GetPassword("two", in, kPiped), "second line");
  EXPECT_EQ(*GetString("three", in, kPiped), "third");
  EXPECT_EQ(GetString("four", in, kPiped).error().Message(), "EOF");
}

TEST(TerminalInput, PromptsOnATerminal) {
  std::istringstream in("answer\n\nline\n");
  std::ostringstream err, out;
  Console tty{0, &err, true};
  EXPECT_EQ(*GetString("Name", in, tty), "answer");
  EXPECT_EQ(err.str(), "> Name\n");
  err.str("");
  EXPECT_EQ(*GetString("", in, tty), "");
  EXPECT_EQ(err.str(), "");  // an empty prompt prints nothing and still reads
  EXPECT_TRUE(*GetConfirmation("override", in, out, tty) == false);
  EXPECT_EQ(out.str(), "override [y/N]: ");
}

// A pseudo-terminal pair: the test types on the master side, the prompt
// reads the slave.
struct Pty {
  int master = -1, slave = -1;
  Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  bool Echo() const {
    struct termios t;
    return ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  void Type(std::string_view s) const { ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
};

TEST(TerminalInput, TerminalPasswordIsHiddenAndKeptAsTyped) {
  Pty pty;
  ASSERT_TRUE(pty.Echo());
  std::istringstream unused("from the reader\n");
  std::ostringstream err;
  errors::Result<std::string> got = errors::Fail(errors::New("not read"));
  std::thread reader([&] { got = GetPassword("Secret:", unused, Console{pty.slave, &err, std::nullopt}); });
  // Echo goes off before anything is read; what is typed then is taken as is.
  EXPECT_TRUE(WaitFor([&] { return !pty.Echo(); }));
  pty.Type("  spaced secret \n");
  reader.join();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "  spaced secret ");
  EXPECT_EQ(err.str(), "Secret:\n");
  EXPECT_TRUE(pty.Echo());
  EXPECT_EQ(*readLineFromBuf(unused), "from the reader");  // the reader was not touched

  // A short one is refused after echo is back on.
  std::thread again([&] { got = GetPassword("", unused, Console{pty.slave, &err, true}); });
  EXPECT_TRUE(WaitFor([&] { return !pty.Echo(); }));
  pty.Type("short\n");
  again.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "password must be at least 8 characters");
  EXPECT_TRUE(pty.Echo());
}

// SIGINT while echo is off: the terminal gets its echo back and the signal
// still ends the process as it would have.
TEST(TerminalInput, InterruptRestoresEcho) {
  for (int sig : {SIGINT, SIGTERM}) {
    Pty pty;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::istringstream unused;
      std::ostringstream err;
      (void)GetPassword("Secret:", unused, Console{pty.slave, &err, true});
      ::_exit(3);
    }
    EXPECT_TRUE(WaitFor([&] { return !pty.Echo(); }));
    ::kill(child, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(pty.Echo());
  }
}

}  // namespace
}  // namespace framework::client::input
