// The bank's genesis section comes from a file that operators pass around:
// any JSON is refused by decoding or by validation, or is a record whose
// balances decode, hold each account once, and add up to what it declares.
#include <cstdint>
#include <set>
#include <string>

#include "framework/codec/proto_codec.h"
#include "framework/types/address.h"
#include "framework/types/coin_proto.h"
#include "framework/types/dec_coin.h"
#include "framework/x/bank/types/genesis.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const framework::codec::ProtoCodec cdc;
  framework::x::bank::types::GenesisState gs;
  if (cdc.UnmarshalJSON(fuzz::AsView(data, size), &gs)) return 0;
  if (auto err = framework::x::bank::types::ValidateGenesis(gs)) {
    (void)err.Message();
    return 0;
  }
  auto balances = framework::x::bank::types::BalancesFromProto(gs);
  FUZZ_CHECK(balances.has_value());
  std::set<std::string> accounts;
  framework::types::MapCoins total;
  for (const auto& b : *balances) {
    auto addr = framework::types::AccAddressFromBech32(b.Address);
    FUZZ_CHECK(addr.has_value());
    FUZZ_CHECK(accounts.insert(std::string(addr->Bytes())).second);
    total.Add(b.Coins);
  }
  if (gs.supply_size() > 0) {
    auto declared = framework::types::CoinsFromProto(gs.supply());
    FUZZ_CHECK(declared && declared->Equal(total.ToCoins()));
  }
  // A valid record stays valid once its send-enabled entries are moved.
  framework::x::bank::types::MigrateSendEnabled(gs);
  FUZZ_CHECK(!framework::x::bank::types::ValidateGenesis(gs));
  return 0;
}
