// The staking benchmarks' store: the keeper test fixture, filled by the
// benchmark and committed to the root; each user then reads a branch.
#ifndef BENCH_STAKING_BENCH_STORE_H_
#define BENCH_STAKING_BENCH_STORE_H_

#include <memory>

#include "framework/x/staking/keeper/testutil_test.h"

namespace bench_staking {

struct Store {
  framework::x::staking::keeper::testutil::Fixture f;
  // Writes the fixture's branch to the root and reads a new branch of it.
  void Commit() {
    std::dynamic_pointer_cast<framework::store::types::CacheMultiStore>(f.ctx.MultiStore())->Write();
    f.ctx = f.ctx.WithMultiStore(f.root->CacheMultiStore());
  }
};

}  // namespace bench_staking

#endif  // BENCH_STAKING_BENCH_STORE_H_
