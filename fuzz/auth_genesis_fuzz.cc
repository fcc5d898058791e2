// The accounts module's outside inputs: a genesis section from a genesis
// file, and the stored bytes of an account (state synced from peers). The
// first byte picks the input; either way the outcome is an error value or
// one of the keeper's aborts (errors::Panic), never a crash, and what is
// accepted can be exported, stored and read again.
#include <cstdint>
#include <string>

#include "framework/errors/panic.h"
#include "framework/runtime/services/store.h"
#include "framework/std/codec.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/types/tx/tx.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/auth/types/codec.h"
#include "framework/x/auth/types/genesis.h"
#include "framework/x/auth/vesting/types/codec.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace fw = framework;
namespace auth = framework::x::auth;

std::shared_ptr<fw::codec::types::InterfaceRegistry> Registry() {
  static const auto reg = [] {
    auto r = fw::codec::types::NewInterfaceRegistry();
    fw::std_::RegisterInterfaces(*r);
    auth::types::RegisterInterfaces(*r);
    auth::vesting::types::RegisterInterfaces(*r);
    return r;
  }();
  return reg;
}

void Run(std::string_view input) {
  auto key = fw::store::types::NewKVStoreKey("acc");
  auto raw = fw::store::dbadapter::NewStore(fw::store::db::NewMemDB());
  auto root = fw::store::cachemulti::NewStore(fw::store::cachemulti::StoreMap{{key, raw}});
  auto ctx = fw::types::NewContext(root, olvenar::types::Header(), false, fw::core::NewNopLogger());
  fw::codec::ProtoCodec cdc(Registry());
  auth::keeper::AccountKeeper k(cdc, fw::runtime::services::NewKVStoreService(key), auth::types::ProtoBaseAccount,
                                {{"fee_collector", {}}, {"mint", {"minter"}}},
                                std::make_shared<auth::tx::Bech32AddressCodec>("halvoro"), "halvoro", "");
  const bool genesis = input.empty() || (static_cast<unsigned char>(input[0]) & 1) == 0;
  if (!input.empty()) input.remove_prefix(1);
  if (genesis) {
    auto state = auth::types::UnmarshalGenesisJSON(cdc, input);
    if (!state) {
      (void)state.error().Message();
      return;
    }
    (void)auth::types::ValidateGenesis(*state);
    k.InitGenesis(ctx, *state);
    auto out = k.ExportGenesis(ctx);
    auto json = auth::types::MarshalGenesisJSON(cdc, out);
    FUZZ_CHECK(json);
    auto again = auth::types::UnmarshalGenesisJSON(cdc, *json);
    FUZZ_CHECK(again);
    return;
  }
  // A number read from the bytes without decoding them is only ever the
  // one the decoding gives.
  const auth::keeper::AccountValueCodec records(cdc);
  if (const auto number = records.StoredAccountNumber(input)) {
    auto decoded = records.Decode(input);
    FUZZ_CHECK(decoded && (*decoded)->GetAccountNumber() == *number);
  }
  const fw::types::AccAddress addr(fw::core::Bytes(20, 'f'));
  ctx.KVStore(key)->Set(fw::core::Bytes(1, '\x01') + addr.Bytes(), fw::core::OptView(input));
  auto acc = k.GetAccount(ctx, addr);
  if (!acc) return;
  (void)acc->String();
  if (auto* g = dynamic_cast<const auth::types::GenesisAccount*>(acc.get())) (void)g->Validate();
  // A decoded account is stored and read back the same.
  const std::string before = acc->AsMessage()->SerializeAsString();
  const auth::types::AccAddress own = acc->GetAddress();
  k.SetAccount(ctx, acc);
  auto back = k.GetAccount(ctx, own);
  FUZZ_CHECK(back && back->AsMessage()->SerializeAsString() == before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    Run(fuzz::AsView(data, size));
  } catch (const framework::errors::Panic& p) {
    (void)p.text();  // the keeper's aborts are the documented outcome
  }
  return 0;
}
