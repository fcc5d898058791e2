/*
 * Serves RPC over a node's block and state databases without running the node itself. The
 * command's handler lays changed flags over a copy of the package configuration, blocks SIGINT and
 * SIGTERM, and starts a thread that turns either signal into the end of a context. runInspect
 * works on the handler's own thread under that context: it opens both stores, reads the genesis
 * file, builds the indexers and runs the inspector until the context ends.
 */
#include "cmd/zarvik/inspect.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "cmd/zarvik/state.h"
#include "engine/inspect/inspect.h"
#include "engine/privval/file.h"
#include "engine/state/indexer/sink/sink.h"
#include "engine/state/store.h"
#include "engine/store/store.h"
#include "engine/types/genesis.h"

namespace cmd::zarvik {

namespace cli = framework::cli;
namespace fe = framework::errors;

fe::Error runInspect(const framework::core::RequestContextRef& parent, const engine::config::Config& config) {
  auto [ctx, cancel] = framework::core::WithCancel(parent);
  auto bdb = engine::config::DefaultDBProvider({.ID = "blockstore", .Config = &config});
  if (!bdb) {
    cancel();
    return bdb.error();
  }
  std::shared_ptr<engine::store::BlockStore> bs =
      engine::store::NewBlockStore(std::shared_ptr<engine::db::DB>(std::move(*bdb)));
  auto sdb = engine::config::DefaultDBProvider({.ID = "state", .Config = &config});
  // The Cleanup guard does not exist yet at this point, so the block store and the context are
  // released by hand.
  if (!sdb) {
    (void)bs->Close();
    cancel();
    return sdb.error();
  }
  std::shared_ptr<engine::state::Store> ss =
      engine::state::NewStore(std::shared_ptr<engine::db::DB>(std::move(*sdb)), {.DiscardACIResponses = false});
  // Closing twice is harmless: the server closes both when it ends.
  struct Cleanup {
    // References to locals declared earlier, which therefore outlive the guard. Objects declared
    // after it, such as the indexers and the inspector, are destroyed before its destructor closes
    // the stores.
    std::shared_ptr<engine::state::Store>& ss;
    std::shared_ptr<engine::store::BlockStore>& bs;
    framework::core::CancelFunc& cancel;
    ~Cleanup() {
      (void)ss->Close();
      (void)bs->Close();
      cancel();
    }
  } cleanup{ss, bs, cancel};

  // The genesis validators' keys are engine JSON interface values.
  engine::privval::RegisterKeyJSONTypes();
  auto genesis = engine::types::GenesisDocFromFile(config.Base.GenesisFile());
  if (!genesis) return genesis.error();
  // The indexers need the chain ID, so the genesis file has to be read first.
  auto indexers = engine::state::indexer::sink::IndexerFromConfigWithDisabledIndexers(
      config, engine::config::DefaultDBProvider, genesis->ChainID);
  if (!indexers) return indexers.error();
  engine::inspect::Inspector inspector(config.RPC, bs, ss, indexers->TxIndexer, indexers->BlockIndexer,
                                       PackageState().Logger);
  PackageState().Logger->Info("starting inspect server");
  return inspector.Run(ctx);
}

std::unique_ptr<cli::Command> NewInspectCmd() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "inspect";
  cmd->Short = "Run an inspect server for investigating Zarvik state";
  cmd->Long =
      "inspect runs a subset of Zarvik's RPC endpoints that are useful for debugging\n"
      "issues with Zarvik.\n"
      "\n"
      "When the Zarvik consensus engine detects inconsistent state, it will crash the\n"
      "Zarvik process. Zarvik will not start up while in this inconsistent state. The\n"
      "inspect command can be used to query the block and state store using Zarvik\n"
      "RPC calls to debug issues of inconsistent state.\n";
  const engine::config::Config& conf = PackageState().Config;
  cmd->Flags().String("rpc.laddr", "", conf.RPC.ListenAddress, "RPC listener address. Port required");
  cmd->Flags().String("db-backend", "", conf.Base.DBBackend,
                      "database backend: goleveldb | cleveldb | rocksdb | badgerdb");
  cmd->Flags().String("db-dir", "", conf.Base.DBPath, "database directory");
  cmd->RunE = [](cli::Command& c, const std::vector<std::string>&) -> fe::Error {
    // A copy, so that this run's flags do not alter the package configuration.
    engine::config::Config config = PackageState().Config;
    // The hyphenated flags describe db_backend and db_dir.
    if (const cli::Flag* f = c.Flags().Lookup("db-backend"); f && f->Changed) config.Base.DBBackend = f->Value->String();
    // A flag that was not given still holds the default taken when the command was built; copying
    // it regardless would overwrite a value loaded into the configuration since then.
    if (const cli::Flag* f = c.Flags().Lookup("db-dir"); f && f->Changed) config.Base.DBPath = f->Value->String();
    if (const cli::Flag* f = c.Flags().Lookup("rpc.laddr"); f && f->Changed) config.RPC.ListenAddress = f->Value->String();

    // One task waits for SIGINT or SIGTERM and ends the server's context;
    // the signals are blocked first so that no other thread takes them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigset_t old;
    // New threads inherit this mask, so blocking has to come before the waiter and the server's
    // threads are started.
    pthread_sigmask(SIG_BLOCK, &set, &old);
    auto [ctx, cancel] = framework::core::WithCancel(framework::core::Background());
    std::atomic<bool> done{false};
    // The thread refers to `set` and `done` on this stack, so it must be joined before they go out
    // of scope.
    std::thread waiter([&set, &done, cancel = cancel] {
      const timespec tick{0, 100 * 1000 * 1000};
      while (!done.load()) {
        // A time-out returns -1 and the loop looks at `done` again, so the join below waits about
        // 100 ms at most.
        if (sigtimedwait(&set, nullptr, &tick) > 0) {
          cancel();
          return;
        }
      }
    });
    fe::Error err = runInspect(ctx, config);
    // Without this a server that ended by itself, with no signal, would leave the waiter looping
    // and the join stuck.
    done.store(true);
    waiter.join();
    cancel();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return err;
  };
  return cmd;
}

}  // namespace cmd::zarvik
