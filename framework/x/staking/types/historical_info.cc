/*
 * Builds, compares, stores and reloads a block header together with its validator set, and checks
 * the public keys packed in a genesis state. Reloading runs in two steps: FromProto rebuilds the
 * plain values, then UnpackInterfaces resolves the packed values inside each validator.
 */
#include "framework/x/staking/types/historical_info.h"

#include <algorithm>
#include <numeric>

#include <google/protobuf/util/message_differencer.h>

#include "framework/codec/proto_codec.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/panic.h"

namespace framework::x::staking::types {

namespace spb = ::halvoro::staking::v1beta1;

// Order counts: the same validators in a different sequence are not equal.
bool HistoricalInfo::Equal(const HistoricalInfo& o) const {
  if (!google::protobuf::util::MessageDifferencer::Equals(Header, o.Header)) return false;
  if (Valset.size() != o.Valset.size()) return false;
  for (size_t i = 0; i < Valset.size(); ++i) {
    if (!Valset[i].Equal(o.Valset[i])) return false;
  }
  return true;
}

// Stops at the first failure, which leaves earlier validators unpacked and later ones untouched.
errors::Error HistoricalInfo::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  for (auto& v : Valset) {
    if (auto err = v.UnpackInterfaces(unpacker)) return err;
  }
  return {};
}

spb::HistoricalInfo HistoricalInfo::ToProto() const {
  spb::HistoricalInfo p;
  *p.mutable_header() = Header;
  for (const auto& v : Valset) *p.add_valset() = v.ToProto();
  return p;
}

errors::Result<HistoricalInfo> HistoricalInfo::FromProto(const spb::HistoricalInfo& p) {
  HistoricalInfo hi;
  hi.Header = p.header();
  hi.Valset.reserve(p.valset_size());
  for (const auto& pv : p.valset()) {
    auto v = Validator::FromProto(pv);
    if (!v) return errors::Fail(v.error());
    hi.Valset.push_back(std::move(*v));
  }
  return hi;
}

HistoricalInfo NewHistoricalInfo(const olvenar::types::Header& header, std::vector<Validator> valset,
                                 const AddressCodec& /*val_codec*/, const math::Int& power_reduction) {
  ValidatorsByVotingPower byPower{std::move(valset)};
  // Less takes positions in byPower, so the sort arranges indexes and leaves the validators in
  // place; moving them during the sort would change what those positions mean.
  std::vector<size_t> order(byPower.Len());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t i, size_t j) { return byPower.Less(i, j, power_reduction); });
  HistoricalInfo hi;
  hi.Header = header;
  hi.Valset.reserve(order.size());
  // Safe to move from only now that sorting is over, since Less reads these validators; each index
  // occurs once, so none is moved twice.
  for (size_t i : order) hi.Valset.push_back(std::move(byPower.Validators[i]));
  return hi;
}

core::Bytes MarshalHistoricalInfo(const HistoricalInfo& hi) {
  // No map fields anywhere below: the plain encoding is deterministic.
  std::string out;
  if (!hi.ToProto().SerializeToString(&out)) throw errors::Panic(std::string("failed to marshal historical info"));
  return out;
}

errors::Result<HistoricalInfo> UnmarshalHistoricalInfo(const codec::ProtoCodec& cdc, core::BytesView bytes) {
  spb::HistoricalInfo p;
  if (auto err = cdc.Unmarshal(bytes, p)) return errors::Fail(err);
  auto hi = HistoricalInfo::FromProto(p);
  if (!hi) return hi;
  // Without a registry the record is returned with its packed values unresolved, and that is not
  // an error.
  if (const auto* reg = cdc.InterfaceRegistry(); reg != nullptr) {
    if (auto err = hi->UnpackInterfaces(*reg)) return errors::Fail(err);
  }
  return hi;
}

errors::Error UnpackInterfaces(const GenesisState& gs, const codec::types::AnyUnpacker& unpacker) {
  const auto unpack = [&](const google::protobuf::Any& packed) {
    // Unpacking works on a local copy, so the genesis state stays unchanged and only the error, if
    // there is one, reaches the caller.
    codec::types::Any any = codec::FromProtoAny(packed);
    return unpacker.UnpackAny(any, crypto::keys::PubKeyInterface());
  };
  for (const auto& v : gs.validators()) {
    if (auto err = unpack(v.consensus_pubkey())) return err;
  }
  for (const auto& p : gs.pending_consensus_key_rotations()) {
    if (auto err = unpack(p.new_pubkey())) return err;
  }
  return {};
}

}  // namespace framework::x::staking::types
