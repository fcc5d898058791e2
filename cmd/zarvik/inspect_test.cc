/*
 * Runs runInspect on a prepared home directory, once with the genesis file missing and once
 * serving until its context is cancelled. Both tests end by opening the databases again to see
 * that they were released.
 */
#include "cmd/zarvik/inspect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "cmd/zarvik/cmds_test_util.h"
#include "engine/privval/file.h"
#include "framework/core/wait_test.h"

namespace cmd::zarvik {
namespace {

namespace fe = framework::errors;
namespace fs = std::filesystem;
using testing::CmdTest;
using InspectCmd = CmdTest;

// Port 0 in the zeroed address makes the kernel pick an unused port, which getsockname reads back.
// The socket is closed so that the server can bind the port itself.
int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

bool accepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Both databases can be opened again only when runInspect closed them.
void expectClosed(const engine::config::Config& conf) {
  // These names match the IDs that runInspect gives the database provider.
  for (const char* name : {"blockstore", "state"}) {
    auto db = engine::db::NewDB(name, "goleveldb", conf.Base.DBDir());
    ASSERT_TRUE(db) << name << ": " << db.error().Message();
    (void)(*db)->Close();
  }
}

TEST_F(InspectCmd, MissingGenesisClosesBothStores) {
  engine::config::Config conf = ChainHome("home", 2);
  // The genesis file is read after both stores are open, so this failure has two stores to close.
  fs::remove(conf.Base.GenesisFile());
  fe::Error err = runInspect(framework::core::Background(), conf);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("couldn't read GenesisDoc file: ")) << err.Message();
  expectClosed(conf);
}

TEST_F(InspectCmd, ServesUntilTheContextEnds) {
  engine::config::Config conf = ChainHome("home", 2);
  engine::state::testing::Chain ref(1);
  // Needed before SaveAs; the registration inside runInspect would come too late for it.
  engine::privval::RegisterKeyJSONTypes();  // the genesis validators' keys
  ASSERT_FALSE(ref.genesis.SaveAs(conf.Base.GenesisFile()));
  const int port = freePort();
  conf.RPC.ListenAddress = fmt::format("tcp://127.0.0.1:{}", port);
  auto [ctx, cancel] = framework::core::WithCancel(framework::core::Background());
  fe::Error result;
  std::thread run([&, ctx = ctx] { result = runInspect(ctx, conf); });
  // Waiting for a connection makes the cancel below end a running server, not one still starting.
  EXPECT_TRUE(framework::core::testing::WaitFor([&] { return accepts(port); }));
  cancel();
  run.join();
  // Read only after the join, since the other thread writes it.
  EXPECT_FALSE(result) << result.Message();
  expectClosed(conf);
}

}  // namespace
}  // namespace cmd::zarvik
