// Test support for the node's servers: the assembled application with one
// funded account, committed up to a chosen height, and a task group that
// runs each task on its own thread.
#ifndef FRAMEWORK_SERVER_NODE_TESTUTIL_TEST_H_
#define FRAMEWORK_SERVER_NODE_TESTUTIL_TEST_H_

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/testutil_test.h"
#include "framework/client/context.h"
#include "framework/core/logger.h"
#include "framework/core/request_context.h"
#include "framework/errors/panic.h"
#include "framework/server/context.h"
#include "framework/server/start_grpc.h"
#include "framework/server/types/app_options.h"
#include "framework/store/db/db.h"
#include "olvenar/aci/types.pb.h"

namespace framework::server::testing {

inline constexpr char kNodeChain[] = "quorvane-node";

// The application on a memory database with Alice funded; blocks 1..height
// committed, at block 2 Alice sends 100 stake to Bob (so the balance at
// height 1 differs from the later ones).
struct NodeApp {
  std::unique_ptr<app::App> App;
  app::testing::Key Alice = app::testing::NewKey(1);
  app::testing::Key Bob = app::testing::NewKey(2);

  explicit NodeApp(int64_t height) {
    auto db = store::db::NewDB("application", std::string(store::db::MemDBBackend), "");
    if (!db.has_value()) throw errors::Panic(db.error());
    App = app::App::New(core::NewNopLogger(), std::shared_ptr<store::db::DB>(std::move(*db)), true,
                        std::make_shared<types::MapAppOptions>(), {baseapp::SetChainID(kNodeChain)});
    olvenar::aci::RequestInitChain init;
    init.set_chain_id(kNodeChain);
    init.set_initial_height(1);
    init.mutable_time()->set_seconds(1700000000);
    init.set_app_state_bytes(app::testing::FundedAppState(*App, Alice.Text));
    if (auto r = App->Base().InitChain(init); !r) throw errors::Panic(r.error());
    for (int64_t h = 1; h <= height; ++h) {
      olvenar::aci::RequestFinalizeBlock block;
      block.set_height(h);
      block.mutable_time()->set_seconds(1700000000 + h);
      block.set_hash(std::string(32, static_cast<char>(h)));
      if (h == 2) block.add_txs(app::testing::SignedSend(*App->TxConfig(), kNodeChain, Alice, 0, 0, Bob.Text, "100"));
      if (auto r = App->Base().FinalizeBlock(block); !r) throw errors::Panic(r.error());
      if (auto r = App->Base().Commit(); !r) throw errors::Panic(r.error());
    }
  }

  std::shared_ptr<baseapp::BaseApp> Base() {
    // The application outlives every server of a test.
    return std::shared_ptr<baseapp::BaseApp>(std::shared_ptr<baseapp::BaseApp>(), &App->Base());
  }

  client::Context ClientContext() const {
    client::Context c;
    c.InterfaceRegistry = App->InterfaceRegistry();
    c.Codec = App->AppCodec();
    c.TxConfig = App->TxConfig();
    c.ChainID = kNodeChain;
    return c;
  }
};

// The tasks of a test's task group, each on its own thread; the destructor
// cancels the shared context and joins them.
class TaskThreads {
 public:
  TaskThreads() { std::tie(ctx_, cancel_) = core::WithCancel(core::Background()); }
  ~TaskThreads() { CancelAndJoin(); }
  TaskAdder Adder() {
    return [this](std::function<errors::Error()> task) {
      errors::Error& slot = errs_.emplace_back();  // a deque: the slot stays put
      threads_.emplace_back([&slot, task = std::move(task)] { slot = task(); });
    };
  }
  const core::RequestContextRef& Ctx() const { return ctx_; }
  // The tasks' errors, in the order they were added.
  std::vector<errors::Error> CancelAndJoin() {
    if (cancel_) cancel_();
    for (auto& t : threads_) t.join();
    threads_.clear();
    return {errs_.begin(), errs_.end()};
  }

 private:
  core::RequestContextRef ctx_;
  core::CancelFunc cancel_;
  std::vector<std::thread> threads_;
  std::deque<errors::Error> errs_;
};

// What a shell command writes to standard output.
inline std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

inline Context NopServerContext() {
  Context c;
  c.Logger = core::NewNopLogger();
  return c;
}

}  // namespace framework::server::testing

#endif  // FRAMEWORK_SERVER_NODE_TESTUTIL_TEST_H_
