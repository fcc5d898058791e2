#include "engine/libs/fail/fail.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace engine::libs::fail {
namespace {

// Runs `calls` crash points in a child with FAIL_TEST_INDEX set; its
// standard output and exit code.
std::pair<std::string, int> RunChild(const char* index, int calls, void (*before)() = nullptr) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    if (index) setenv("FAIL_TEST_INDEX", index, 1); else unsetenv("FAIL_TEST_INDEX");
    if (before) before();
    for (int i = 0; i < calls; ++i) {
      Fail();
      printf("after %d\n", i);
    }
    fflush(stdout);
    _exit(0);
  }
  close(p[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(p[0]);
  int st;
  waitpid(pid, &st, 0);
  return {out, WEXITSTATUS(st)};
}

TEST(FailPointTest, ThirdCallEndsTheProcess) {
  auto [out, code] = RunChild("2", 5);
  EXPECT_EQ(out, "after 0\nafter 1\n*** fail-test 2 ***\n");
  EXPECT_EQ(code, 1);
}

TEST(FailPointTest, UnsetOrMalformedDoesNothing) {
  const char* cases[] = {nullptr, "", "x", "-1", "2x"};
  for (const char* c : cases) {
    auto [out, code] = RunChild(c, 3);
    EXPECT_EQ(out, "after 0\nafter 1\nafter 2\n") << (c ? c : "unset");
    EXPECT_EQ(code, 0);
  }
  auto [out, code] = RunChild("0", 3);
  EXPECT_EQ(out, "*** fail-test 0 ***\n");
  EXPECT_EQ(code, 1);
}

// The node's other threads still use its static objects when a point ends
// it: nothing of the process's exit sequence may run.
TEST(FailPointTest, TheEndRunsNoExitHandlers) {
  auto [out, code] = RunChild("1", 3, [] {
    std::atexit([] {
      const char text[] = "exit handlers ran\n";
      (void)!write(1, text, sizeof text - 1);
    });
  });
  EXPECT_EQ(out, "after 0\n*** fail-test 1 ***\n");
  EXPECT_EQ(code, 1);
}

// Reaches the points "a" then "b" in a child with FAIL_TEST_POINT set; its
// standard output and wait status.
std::pair<std::string, int> RunPoints(const char* point) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    if (point) setenv("FAIL_TEST_POINT", point, 1); else unsetenv("FAIL_TEST_POINT");
    for (const char* name : {"a", "b"}) {
      FailPoint(name);
      printf("after %s\n", name);
    }
    fflush(stdout);
    _exit(0);
  }
  close(p[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(p[0]);
  int st;
  waitpid(pid, &st, 0);
  return {out, st};
}

TEST(FailPointTest, ANamedPointKillsTheProcessAtThatPointOnly) {
  auto [out, st] = RunPoints("b");
  EXPECT_EQ(out, "after a\n*** fail-point b ***\n");
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGKILL);
  for (const char* other : {static_cast<const char*>(nullptr), "", "c", "ab"}) {
    auto [o, s] = RunPoints(other);
    EXPECT_EQ(o, "after a\nafter b\n") << (other ? other : "unset");
    EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0);
  }
}

}  // namespace
}  // namespace engine::libs::fail
