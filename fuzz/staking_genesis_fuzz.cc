// The staking section of a genesis file, imported without its validation
// step (as a node given a hand-edited file would, were validation skipped):
// any JSON is refused by decoding, or its import into a fresh store ends in
// the keeper's fatal path (errors::Panic) or in an imported state that
// exports again, never in a crash.
#include <cstdint>
#include <string>

#include "framework/errors/panic.h"
#include "framework/x/staking/keeper/testutil_test.h"
#include "framework/x/staking/types/historical_info.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace st = framework::x::staking::types;
  framework::x::staking::keeper::testutil::Fixture f(/*with_params=*/false);
  st::GenesisState gs;
  if (f.cdc.UnmarshalJSON(fuzz::AsView(data, size), &gs)) return 0;
  // The codec's decode step: a packed key that does not unpack is refused.
  if (auto err = st::UnpackInterfaces(gs, *f.registry)) {
    (void)err.Message();
    return 0;
  }
  try {
    const auto updates = f.keeper->InitGenesis(f.ctx, gs);
    const st::GenesisState out = f.keeper->ExportGenesis(f.ctx);
    FUZZ_CHECK(out.exported());
    FUZZ_CHECK(out.validators_size() <= gs.validators_size());
    (void)updates;
  } catch (const framework::errors::Panic& p) {
    (void)p.text();
  }
  return 0;
}
