// Bytes stored as a light block in the trusted store, read back through the
// store's decoding, checked with ValidateBasic and verified from a fixed
// trusted block: whatever the bytes, each step answers and nothing aborts.
#include <chrono>
#include <memory>
#include <string>

#include "engine/db/memdb.h"
#include "engine/light/store/db/db.h"
#include "engine/light/verifier.h"
#include "engine/light/verifier_test_util.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"

namespace lt = engine::light::testutil;

namespace {

struct Trusted {
  lt::KeyPool keys{4};
  engine::types::ValidatorSetPtr vals = keys.First(4);
  engine::types::LightBlockPtr block = lt::SignLightBlock(keys, 1, lt::ChainTime(1), vals, vals, nullptr);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Trusted* trusted = new Trusted();
  auto mem = std::shared_ptr<engine::db::DB>(engine::db::NewMemDB());
  if (mem->Set("lb/fuzz/00000000000000000007", std::string(fuzz::AsView(data, size)))) return 0;
  auto store = engine::light::store::db::New(mem, "fuzz");
  auto lb = store->LightBlock(7);
  if (!lb) return 0;
  if ((*lb)->ValidateBasic(lt::kLightChainID)) return 0;
  auto* sh = (*lb)->SignedHeader.get();
  const auto now = lt::ChainTime(1000);
  auto err = engine::light::Verify(trusted->block->SignedHeader.get(), trusted->vals.get(), sh,
                                   (*lb)->ValidatorSet.get(), std::chrono::hours(24), now, std::chrono::seconds(10),
                                   engine::light::DefaultTrustLevel);
  (void)err.Message();
  (void)engine::light::VerifyBackwards(sh->Header.get(), trusted->block->SignedHeader->Header.get()).Message();
  // A block the store hands back saves and reads back as the same block.
  if (store->SaveLightBlock(*lb)) return 0;
  auto again = store->LightBlock((*lb)->Height());
  FUZZ_CHECK(again && (*again)->Hash() == (*lb)->Hash());
  return 0;
}
