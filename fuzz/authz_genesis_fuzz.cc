// The authorisation genesis section comes from a file operators pass
// around: any JSON is refused by decoding, by validation or by the import
// (an error), never a crash; an imported state exports again, validates,
// and holds no more grants than were given.
#include <cstdint>
#include <string>

#include "framework/x/authz/keeper/testutil_test.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"

namespace {

namespace tu = framework::x::authz::keeper::testutil;
namespace az = framework::x::authz;

void Run(std::string_view input) {
  tu::Fixture f;
  az::GenesisState gs;
  if (auto err = f.cdc.UnmarshalJSON(input, &gs)) {
    (void)err.Message();
    return;
  }
  if (auto err = az::ValidateGenesis(gs)) {
    (void)err.Message();
    return;
  }
  if (auto err = f.k.InitGenesis(f.ctx, gs)) {
    (void)err.Message();
    return;
  }
  auto out = f.k.ExportGenesis(f.ctx);
  FUZZ_CHECK(out.authorization_size() <= gs.authorization_size());
  FUZZ_CHECK(!az::ValidateGenesis(out));
  FUZZ_CHECK(f.cdc.MarshalJSON(&out).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(fuzz::AsView(data, size));
  return 0;
}
