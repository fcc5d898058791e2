// The fee-allowance genesis section comes from a file operators pass
// around: any JSON is refused by decoding, by validation or by the import
// (an error, or the account keeper's documented abort), never a crash; an
// imported state exports again and validates.
#include <cstdint>
#include <string>

#include "framework/errors/panic.h"
#include "framework/runtime/services/store.h"
#include "framework/std/codec.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/auth/types/codec.h"
#include "framework/x/feegrant/codec.h"
#include "framework/x/feegrant/grant.h"
#include "framework/x/feegrant/keeper/keeper.h"
#include "framework/x/feegrant/module/module.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace fw = framework;
namespace fg = framework::x::feegrant;

std::shared_ptr<fw::codec::types::InterfaceRegistry> Registry() {
  static const auto reg = [] {
    auto r = fw::codec::types::NewInterfaceRegistry();
    fw::std_::RegisterInterfaces(*r);
    fw::x::auth::types::RegisterInterfaces(*r);
    fg::RegisterInterfaces(*r);
    return r;
  }();
  return reg;
}

void Run(std::string_view input) {
  fw::codec::ProtoCodec cdc(Registry());
  fg::GenesisState gs;
  if (auto err = cdc.UnmarshalJSON(input, &gs)) {
    (void)err.Message();
    return;
  }
  if (auto err = fg::ValidateGenesis(gs)) {
    (void)err.Message();
    return;
  }
  auto accKey = fw::store::types::NewKVStoreKey("acc");
  auto fgKey = fw::store::types::NewKVStoreKey("feegrant");
  auto root = fw::store::cachemulti::NewStore(
      fw::store::cachemulti::StoreMap{{accKey, fw::store::dbadapter::NewStore(fw::store::db::NewMemDB())},
                                      {fgKey, fw::store::dbadapter::NewStore(fw::store::db::NewMemDB())}});
  auto ctx = fw::types::NewContext(root, olvenar::types::Header(), false, fw::core::NewNopLogger())
                 .WithBlockTime(fw::types::Time::Unix(1'700'000'000, 0));
  auto auth = std::make_shared<fw::x::auth::keeper::AccountKeeper>(
      cdc, fw::runtime::services::NewKVStoreService(accKey), fw::x::auth::types::ProtoBaseAccount,
      fw::x::auth::keeper::PermissionMap{{"fee_collector", {}}},
      std::make_shared<fw::x::auth::tx::Bech32AddressCodec>("halvoro"), "halvoro", "");
  auto k = fg::keeper::NewKeeper(cdc, fw::runtime::services::NewKVStoreService(fgKey),
                                 fg::module::NewAccountKeeperView(auth));
  if (auto err = k.InitGenesis(ctx, gs)) {
    (void)err.Message();
    return;
  }
  auto out = k.ExportGenesis(ctx);
  FUZZ_CHECK(out.has_value());
  FUZZ_CHECK(out->allowances_size() == gs.allowances_size());
  // A self-grant is imported as it stands; what the import stored is valid.
  FUZZ_CHECK(!fg::ValidateGenesis(*out));
  FUZZ_CHECK(cdc.MarshalJSON(&*out).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    Run(fuzz::AsView(data, size));
  } catch (const framework::errors::Panic& p) {
    (void)p.text();  // the account keeper's aborts are the documented outcome
  }
  return 0;
}
