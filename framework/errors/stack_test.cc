#include "framework/errors/stack.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace framework::errors {
namespace {

[[gnu::noinline]] std::vector<uintptr_t> StackOfAThread() {
  std::vector<uintptr_t> pcs;
  // A thread's stack ends in the C library, whose symbols live in a separate
  // debug file on most systems: the frames that would send a lookup elsewhere.
  std::thread([&] { pcs = CaptureStack(0); }).join();
  return pcs;
}

// What the clients already queued on the listening socket have sent.
std::string PendingRequests(int server) {
  std::string out;
  for (;;) {
    pollfd p{server, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    const int conn = accept(server, nullptr, nullptr);
    if (conn < 0) break;
    char buf[4096];
    pollfd c{conn, POLLIN, 0};
    while (poll(&c, 1, 200) > 0) {
      const ssize_t n = recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    close(conn);
  }
  return out;
}

// An error log symbolises from the binaries' own tables: it never asks a
// debug-information server, even where the environment names one.
TEST(Stack, SymbolisesWithoutAskingADebugServer) {
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 16), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const auto cache = std::filesystem::temp_directory_path() / ("qv-stack-test-" + std::to_string(getpid()));
  setenv("DEBUGINFOD_URLS", url.c_str(), 1);
  setenv("DEBUGINFOD_CACHE_PATH", cache.c_str(), 1);
  setenv("DEBUGINFOD_TIMEOUT", "1", 1);

  const std::vector<uintptr_t> pcs = StackOfAThread();
  ASSERT_FALSE(pcs.empty());
  bool found = false;
  for (uintptr_t pc : pcs) {
    const Frame f = Symbolize(pc);
    // Unoptimised builds keep the thread's invoke frames, whose template
    // names hold the lambda's too: the lambda's own frame is in this file.
    if (f.function.find("StackOfAThread") != std::string::npos && f.file.ends_with("stack_test.cc") && f.line > 0) {
      found = true;
    }
  }
  EXPECT_TRUE(found) << "our own frame is named and placed from the binary's symbols";

  // Only a request for debug information counts: under a parallel test run a
  // stray client (a channel of another test reconnecting to a port it once
  // used) may connect to this port too.
  const std::string asked = PendingRequests(server);
  EXPECT_EQ(asked.find("/buildid/"), std::string::npos) << "a symbolisation asked " << url << ":\n" << asked;
  close(server);
  unsetenv("DEBUGINFOD_URLS");
  std::filesystem::remove_all(cache);
}

// Objects compiled in another clone (served by the compiler cache) or
// outside the build folder record their paths in any of these forms.
TEST(Stack, SourcePathsAreRelativeToTheCheckout) {
  const struct {
    std::string recorded, want;
  } cases[] = {
      {"engine/p2p/switch.cc", "engine/p2p/switch.cc"},
      {"../engine/p2p/switch.cc", "engine/p2p/switch.cc"},
      {"./engine/p2p/switch.cc", "engine/p2p/switch.cc"},
      {"build/../engine/p2p/switch.cc", "engine/p2p/switch.cc"},
      {"/usr/include/c++/12/bits/std_function.h", "/usr/include/c++/12/bits/std_function.h"},
  };
  for (const auto& c : cases) EXPECT_EQ(SourceRelativePath(c.recorded), c.want) << c.recorded;
}

// Where this file's own frame says it is: relative to the checkout, however
// the compiler cache came by the object.
TEST(Stack, OwnFramesNameTheirFileFromTheCheckout) {
  bool found = false;
  for (uintptr_t pc : CaptureStack(0)) {
    const Frame f = Symbolize(pc);
    if (f.file.ends_with("stack_test.cc")) {
      EXPECT_EQ(SourceRelativePath(f.file), "framework/errors/stack_test.cc") << f.file;
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace framework::errors
