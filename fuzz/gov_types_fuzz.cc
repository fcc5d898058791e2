// Governance records arrive from transactions, genesis files and stored
// state: arbitrary bytes as parameters, as either version's genesis section
// in JSON and as a packed legacy content give an error or a value, never a
// crash, and a value that passes its check keeps passing once re-encoded.
#include <cstdint>
#include <string>

#include "framework/codec/proto_codec.h"
#include "framework/types/tx/tx.h"
#include "framework/x/gov/types/v1/codec.h"
#include "framework/x/gov/types/v1/genesis.h"
#include "framework/x/gov/types/v1/params.h"
#include "framework/x/gov/types/v1beta1/codec.h"
#include "framework/x/gov/types/v1beta1/records.h"
#include "fuzz/fuzz_check.h"

namespace {

namespace gov = framework::x::gov::types;

const framework::codec::ProtoCodec& Codec() {
  static const auto* cdc = [] {
    auto reg = framework::codec::types::NewInterfaceRegistry();
    reg->RegisterInterface("halvoro.base.v1beta1.Msg", framework::types::tx::MsgInterface());
    gov::v1beta1::RegisterInterfaces(*reg);
    gov::v1::RegisterInterfaces(*reg);
    return new framework::codec::ProtoCodec(reg);
  }();
  return *cdc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& cdc = Codec();
  const auto view = fuzz::AsView(data, size);
  const std::string bytes(view);

  // Parameters from bytes; accepted ones stay accepted after a round trip.
  gov::v1::Params params;
  if (!cdc.Unmarshal(framework::core::BytesView(bytes), params)) {
    if (!gov::v1::ValidateBasic(params)) {
      gov::v1::Params again;
      FUZZ_CHECK(again.ParseFromString(params.SerializeAsString()));
      FUZZ_CHECK(!gov::v1::ValidateBasic(again));
    }
  }

  // The current genesis section in JSON.
  ::halvoro::gov::v1::GenesisState gs;
  if (!cdc.UnmarshalJSON(view, &gs)) {
    (void)gov::v1::ValidateGenesis(gs).Message();
    auto state = gov::v1::GenesisState::FromProto(gs);
    (void)state.UnpackInterfaces(*cdc.InterfaceRegistry()).Message();
  }

  // The legacy section in JSON, its contents unpacked.
  ::halvoro::gov::v1beta1::GenesisState legacy;
  if (!cdc.UnmarshalJSON(view, &legacy)) {
    auto state = gov::v1beta1::GenesisState::FromProto(legacy);
    if (!state.UnpackInterfaces(*cdc.InterfaceRegistry())) {
      for (const auto& p : state.Proposals) (void)p.ProposalType();
    }
  }

  // A packed content: the first byte splits the type URL from the value.
  if (size > 0) {
    const size_t cut = data[0] % size;
    framework::codec::types::Any any;
    any.TypeUrl = bytes.substr(1, cut > 0 ? cut - 1 : 0);
    any.Value = bytes.substr(cut == 0 ? 1 : cut);
    if (data[0] & 1) any.TypeUrl = "/halvoro.gov.v1beta1.TextProposal";
    std::shared_ptr<const framework::codec::types::CachedValue> slot;
    if (!cdc.InterfaceRegistry()->UnpackAny(any, gov::v1beta1::ContentInterface(), &slot) && slot) {
      const auto* content = dynamic_cast<const gov::v1beta1::Content*>(slot.get());
      FUZZ_CHECK(content != nullptr);
      (void)gov::v1beta1::ValidateAbstract(*content).Message();
    }
  }
  return 0;
}
