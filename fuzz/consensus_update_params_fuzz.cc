// A governance proposal carries a MsgUpdateParams that anyone may write:
// any bytes decode or are refused; a decoded message converts or is refused
// with a message; an update that passes the engine's checks leaves a
// parameter record that passes them again once stored and read back.
#include <cstdint>
#include <string>

#include "engine/types/params.h"
#include "framework/x/consensus/types/types.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  halvoro::consensus::v1::MsgUpdateParams msg;
  if (!msg.ParseFromArray(data, static_cast<int>(size))) return 0;
  auto update = framework::x::consensus::types::ToProtoConsensusParams(msg);
  if (!update) {
    FUZZ_CHECK(!update.error().Message().empty());
    return 0;
  }
  FUZZ_CHECK(update->has_block() && update->has_evidence() && update->has_validator() && update->has_version());
  const engine::types::ConsensusParams current = engine::types::DefaultConsensusParams();
  const engine::types::ConsensusParams next = current.Update(&*update);
  if (auto err = next.ValidateBasic()) return 0;
  if (auto err = current.ValidateUpdate(&*update, 1 + static_cast<int64_t>(size))) return 0;
  // What is written is read back the same and still valid.
  const std::string stored = next.ToProto().SerializeAsString();
  olvenar::types::ConsensusParams read;
  FUZZ_CHECK(read.ParseFromString(stored));
  const engine::types::ConsensusParams again = engine::types::ConsensusParamsFromProto(read);
  FUZZ_CHECK(again == next);
  FUZZ_CHECK(!again.ValidateBasic());
  return 0;
}
