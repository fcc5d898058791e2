// Crash-test child: runs the assembled application on a goleveldb home
// through a fixed chain of blocks, from the height after the last committed
// one to kLastHeight. Four validators come from gentxs; height 2 starts an
// unbonding delegation, a redelegation and the unbonding of a validator
// (its operator takes all its stake back), height 4 rotates a consensus key,
// and kTargetHeight's end block applies the rotation and matures all three.
//
// Usage: staking_crash_child <home> run | hook <n> | write <n>
//   run    no kill
//   hook   SIGKILL at the n-th staking hook call of kTargetHeight (1-based)
//   write  SIGKILL before the n-th database write from kTargetHeight's
//          FinalizeBlock on (1-based)
//
// Prints "opened <height> <app hash hex>" at start, then "block <height>
// <app hash hex>" after each commit; after kTargetHeight's commit also
// "hooks <count> <names>", "writes <count>" and "events <types>".
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "framework/baseapp/baseapp.h"
#include "framework/core/bytes.h"
#include "framework/core/logger.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/panic.h"
#include "framework/math/legacy_dec.h"
#include "framework/server/types/app_options.h"
#include "framework/store/db/db.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/x/staking/types/hooks.h"
#include "framework/x/staking/types/msg.h"
#include "framework/x/staking/types/validator.h"
#include "tests/staking_crash/chain.h"

namespace tests::staking_crash {
namespace {

namespace db = ::framework::store::db;
namespace st = ::framework::x::staking::types;
using framework::core::BytesView;
using framework::errors::Error;

enum class Mode { kRun, kHook, kWrite };

struct Kill {
  Mode mode = Mode::kRun;
  long at = 0;
  bool armed = false;  // kTargetHeight's writes are being counted
  long writes = 0;
};
Kill kill;

void Die() { ::kill(::getpid(), SIGKILL); }

// Counts the database writes once armed; the chosen one never happens.
void CountWrite() {
  if (!kill.armed) return;
  ++kill.writes;
  if (kill.mode == Mode::kWrite && kill.writes == kill.at) Die();
}

class CountingBatch final : public db::Batch {
 public:
  explicit CountingBatch(std::unique_ptr<db::Batch> inner) : inner_(std::move(inner)) {}
  Error Close() override { return inner_->Close(); }
  Error Delete(BytesView key) override { return inner_->Delete(key); }
  framework::errors::Result<int64_t> GetByteSize() override { return inner_->GetByteSize(); }
  Error Set(BytesView key, db::OptView value) override { return inner_->Set(key, value); }
  Error Write() override {
    CountWrite();
    return inner_->Write();
  }
  Error WriteSync() override {
    CountWrite();
    return inner_->WriteSync();
  }

 private:
  std::unique_ptr<db::Batch> inner_;
};

class CountingDB final : public db::DB {
 public:
  explicit CountingDB(std::shared_ptr<db::DB> inner) : inner_(std::move(inner)) {}
  Error Close() override { return inner_->Close(); }
  Error Delete(BytesView key) override {
    CountWrite();
    return inner_->Delete(key);
  }
  Error DeleteSync(BytesView key) override {
    CountWrite();
    return inner_->DeleteSync(key);
  }
  framework::errors::Result<db::OptBytes> Get(BytesView key) override { return inner_->Get(key); }
  framework::errors::Result<bool> Has(BytesView key) override { return inner_->Has(key); }
  framework::errors::Result<std::unique_ptr<db::Iterator>> Iterator(db::OptView start, db::OptView end) override {
    return inner_->Iterator(start, end);
  }
  std::unique_ptr<db::Batch> NewBatch() override { return std::make_unique<CountingBatch>(inner_->NewBatch()); }
  std::unique_ptr<db::Batch> NewBatchWithSize(int size) override {
    return std::make_unique<CountingBatch>(inner_->NewBatchWithSize(size));
  }
  Error Print() override { return inner_->Print(); }
  framework::errors::Result<std::unique_ptr<db::Iterator>> ReverseIterator(db::OptView start,
                                                                           db::OptView end) override {
    return inner_->ReverseIterator(start, end);
  }
  Error Set(BytesView key, db::OptView value) override {
    CountWrite();
    return inner_->Set(key, value);
  }
  Error SetSync(BytesView key, db::OptView value) override {
    CountWrite();
    return inner_->SetSync(key, value);
  }
  std::map<std::string, std::string> Stats() override { return inner_->Stats(); }

 private:
  std::shared_ptr<db::DB> inner_;
};

// The test's hooks module: records every call at kTargetHeight (whose end
// block makes all of them: the block carries no transaction) and dies at
// the chosen one.
class KillingHooks final : public st::StakingHooks {
 public:
  std::vector<std::string> seen;

  Error AfterDelegationModified(const st::HooksCtx& c, BytesView, BytesView) override {
    return Call(c, "AfterDelegationModified");
  }
  Error AfterUnbondingInitiated(const st::HooksCtx& c, uint64_t) override { return Call(c, "AfterUnbondingInitiated"); }
  Error AfterValidatorBeginUnbonding(const st::HooksCtx& c, BytesView, BytesView) override {
    return Call(c, "AfterValidatorBeginUnbonding");
  }
  Error AfterValidatorBonded(const st::HooksCtx& c, BytesView, BytesView) override {
    return Call(c, "AfterValidatorBonded");
  }
  Error AfterValidatorConsKeyUpdated(const st::HooksCtx& c, BytesView, BytesView, BytesView) override {
    return Call(c, "AfterValidatorConsKeyUpdated");
  }
  Error AfterValidatorCreated(const st::HooksCtx& c, BytesView) override { return Call(c, "AfterValidatorCreated"); }
  Error AfterValidatorRemoved(const st::HooksCtx& c, BytesView, BytesView) override {
    return Call(c, "AfterValidatorRemoved");
  }
  Error BeforeDelegationCreated(const st::HooksCtx& c, BytesView, BytesView) override {
    return Call(c, "BeforeDelegationCreated");
  }
  Error BeforeDelegationRemoved(const st::HooksCtx& c, BytesView, BytesView) override {
    return Call(c, "BeforeDelegationRemoved");
  }
  Error BeforeDelegationSharesModified(const st::HooksCtx& c, BytesView, BytesView) override {
    return Call(c, "BeforeDelegationSharesModified");
  }
  Error BeforeValidatorModified(const st::HooksCtx& c, BytesView) override {
    return Call(c, "BeforeValidatorModified");
  }
  Error BeforeValidatorSlashed(const st::HooksCtx& c, BytesView, const framework::math::LegacyDec&) override {
    return Call(c, "BeforeValidatorSlashed");
  }

 private:
  Error Call(const st::HooksCtx& c, const char* name) {
    if (c.BlockHeight() != kTargetHeight) return {};
    seen.emplace_back(name);
    if (kill.mode == Mode::kHook && static_cast<long>(seen.size()) == kill.at) Die();
    return {};
  }
};

void Print(const std::string& line) {
  const std::string out = line + "\n";
  if (::write(1, out.data(), out.size()) != static_cast<ssize_t>(out.size())) std::_Exit(5);
}

int Run(const std::string& home) {
  auto opened = db::NewDB("application", std::string(db::GoLevelDBBackend), home);
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().Message().c_str());
    return 3;
  }
  auto database = std::make_shared<CountingDB>(std::shared_ptr<db::DB>(std::move(*opened)));
  auto a = app::App::New(framework::core::NewNopLogger(), database, true,
                         std::make_shared<framework::server::types::MapAppOptions>(),
                         {framework::baseapp::SetChainID(kChainID)});
  auto hooks = std::make_shared<KillingHooks>();
  // No module of this application offers staking hooks, so none are set.
  a->StakingKeeper->SetHooks(hooks);
  const Chain chain(*a);
  int64_t height = a->Base().LastBlockHeight();
  Print(fmt::format("opened {} {}", height, framework::core::HexLower(a->Base().LastCommitID().Hash)));
  if (height == 0) {
    auto r = a->Base().InitChain(chain.InitChain());
    if (!r) {
      std::fprintf(stderr, "InitChain: %s\n", r.error().Message().c_str());
      return 4;
    }
  }
  for (++height; height <= kLastHeight; ++height) {
    if (height == kTargetHeight) kill.armed = true;
    auto r = a->Base().FinalizeBlock(chain.Block(height));
    if (!r) {
      std::fprintf(stderr, "FinalizeBlock %lld: %s\n", static_cast<long long>(height), r.error().Message().c_str());
      return 6;
    }
    for (int i = 0; i < r->tx_results_size(); ++i) {
      if (r->tx_results(i).code() != 0) {
        std::fprintf(stderr, "tx %d of height %lld: code %u %s\n", i, static_cast<long long>(height),
                     r->tx_results(i).code(), r->tx_results(i).log().c_str());
        return 7;
      }
    }
    if (!a->Base().Commit()) {
      std::fprintf(stderr, "Commit %lld failed\n", static_cast<long long>(height));
      return 8;
    }
    kill.armed = false;
    Print(fmt::format("block {} {}", height, framework::core::HexLower(r->app_hash())));
    if (height == kTargetHeight) {
      std::string names, events;
      for (const auto& n : hooks->seen) names += " " + n;
      for (const auto& e : r->events()) events += " " + e.type();
      Print(fmt::format("hooks {}{}", hooks->seen.size(), names));
      Print(fmt::format("writes {}", kill.writes));
      Print("events" + events);
    }
  }
  return a->Base().Close() ? 9 : 0;
}

}  // namespace
}  // namespace tests::staking_crash

int main(int argc, char** argv) {
  namespace sc = ::tests::staking_crash;
  if (argc < 3) return 2;
  const std::string mode = argv[2];
  if (mode == "hook" || mode == "write") {
    if (argc < 4) return 2;
    sc::kill.mode = mode == "hook" ? sc::Mode::kHook : sc::Mode::kWrite;
    sc::kill.at = std::strtol(argv[3], nullptr, 10);
  } else if (mode != "run") {
    return 2;
  }
  try {
    return sc::Run(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 10;
  }
}
