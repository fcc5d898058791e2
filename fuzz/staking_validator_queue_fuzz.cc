// The validator queue's keys and values come back from a database that a
// bug or damage may have left holding anything. The input is split by its
// first byte into a key (after the 0x43 prefix) and a value; both are
// stored, each time on a fresh branch, beside good queued validators, the
// value also under a due key of its own, and the end-block walk
// UnbondAllMatureValidators runs over them at a block late enough that any
// key that parses is due. Every input gives success or an error: nothing
// aborts.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "framework/errors/panic.h"
#include "framework/x/staking/keeper/testutil_test.h"
#include "fuzz/fuzz_check.h"

namespace st = framework::x::staking::types;
namespace tu = framework::x::staking::keeper::testutil;
using framework::core::Bytes;

namespace {

// The last instant with a four-digit year, and the greatest height.
const framework::core::Time kLate = framework::core::Time::Unix(253402300799, 999999999);
constexpr int64_t kTop = std::numeric_limits<int64_t>::max();
const framework::core::Time kQueued = framework::core::Time::Unix(5000, 0);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The fixture's parameters and validators committed to the root: 'u'
  // unbonding with shares, 'e' unbonding without, 'b' bonded, the first
  // two queued under (kQueued, 7).
  static auto* f = [] {
    auto* out = new tu::Fixture();
    for (char c : {'u', 'e', 'b'}) {
      auto v = out->NewVal(c, c == 'e' ? 0 : 3000000, c == 'b' ? st::Bonded : st::Unbonding);
      v.UnbondingTime = kQueued;
      v.UnbondingHeight = 7;
      out->Store(v);
      if (c != 'b' && out->keeper->InsertUnbondingValidatorQueue(out->ctx, v)) std::abort();
    }
    std::dynamic_pointer_cast<framework::store::types::CacheMultiStore>(out->ctx.MultiStore())->Write();
    return out;
  }();
  const std::string_view in = fuzz::AsView(data, size);
  const size_t n = in.empty() ? 0 : std::min<size_t>(static_cast<uint8_t>(in[0]), in.size() - 1);
  const Bytes key = Bytes(st::ValidatorQueueKey) + Bytes(in.substr(in.empty() ? 0 : 1, n));
  const Bytes value(in.empty() ? std::string_view() : in.substr(1 + n));

  const auto ctx = f->ctx.WithMultiStore(f->root->CacheMultiStore()).WithBlockTime(kLate).WithBlockHeight(kTop);
  auto store = ctx.MultiStore()->GetKVStore(f->stakingKey);
  try {
    store->Set(key, value);
    (void)f->keeper->UnbondAllMatureValidators(ctx);
    // The value alone under a due key that parses.
    const auto again = f->ctx.WithMultiStore(f->root->CacheMultiStore()).WithBlockTime(kLate).WithBlockHeight(kTop);
    again.MultiStore()->GetKVStore(f->stakingKey)->Set(st::GetValidatorQueueKey(kQueued, 3), value);
    (void)f->keeper->UnbondAllMatureValidators(again);
  } catch (const framework::errors::Panic& p) {
    std::fprintf(stderr, "unexpected panic: %s\n", p.text().c_str());
    FUZZ_CHECK(false);
  }
  return 0;
}
