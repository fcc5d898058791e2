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
    if (f.function.find("StackOfAThread") != std::string::npos) {
      found = true;
      EXPECT_TRUE(f.file.ends_with("stack_test.cc")) << f.file;
      EXPECT_GT(f.line, 0);
    }
  }
  EXPECT_TRUE(found) << "our own frame is named from the binary's symbols";

  pollfd p{server, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "a symbolisation connected to " << url;
  close(server);
  unsetenv("DEBUGINFOD_URLS");
  std::filesystem::remove_all(cache);
}

}  // namespace
}  // namespace framework::errors
