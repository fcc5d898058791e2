// The historical info of one block: its header and the bonded validator
// set at its begin block, kept for the staking query service and pruned as
// the chain advances. Also the unpacking of the packed keys of the staking
// genesis section, which the codec's generated form cannot do itself.
#ifndef FRAMEWORK_X_STAKING_TYPES_HISTORICAL_INFO_H_
#define FRAMEWORK_X_STAKING_TYPES_HISTORICAL_INFO_H_

#include <vector>

#include "framework/codec/types/any.h"
#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/math/int.h"
#include "framework/x/staking/types/msg.h"
#include "framework/x/staking/types/validator.h"
#include "halvoro/staking/v1beta1/staking.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::codec {
class ProtoCodec;
}  // namespace framework::codec

namespace framework::x::staking::types {

struct HistoricalInfo {
  olvenar::types::Header Header;
  std::vector<Validator> Valset;  // by voting power

  // Headers equal as messages, sets of the same length, validators equal
  // (Validator::Equal) at each position.
  bool Equal(const HistoricalInfo& o) const;
  // Every validator's consensus key in list order; the first failure.
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker);

  halvoro::staking::v1beta1::HistoricalInfo ToProto() const;
  static errors::Result<HistoricalInfo> FromProto(const halvoro::staking::v1beta1::HistoricalInfo& p);
};

// The header with the validators sorted in place, stably, by
// ValidatorsByVotingPower (bonded power under `power_reduction` first, then
// consensus address bytes).
HistoricalInfo NewHistoricalInfo(const olvenar::types::Header& header, std::vector<Validator> valset,
                                 const AddressCodec& val_codec, const math::Int& power_reduction);

// The stored form and back; reading unpacks every key, a key that does not
// unpack failing the read.
core::Bytes MarshalHistoricalInfo(const HistoricalInfo& hi);
errors::Result<HistoricalInfo> UnmarshalHistoricalInfo(const codec::ProtoCodec& cdc, core::BytesView bytes);

// Every validator's consensus key in list order, then every pending
// rotation's new key in list order, each unpacked as a public key; the
// first failure. The rotation history holds no packed values.
errors::Error UnpackInterfaces(const GenesisState& gs, const codec::types::AnyUnpacker& unpacker);

}  // namespace framework::x::staking::types

#endif  // FRAMEWORK_X_STAKING_TYPES_HISTORICAL_INFO_H_
