#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <fmt/format.h>

#include <memory>
#include <string>

#include "engine/types/duration/duration.h"
#include "framework/core/base64.h"
#include "framework/core/bytes.h"
#include "framework/core/time.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/x/staking/simulation/simulation.h"
#include "framework/x/staking/types/keys.h"
#include "halvoro/base/v1beta1/coin.pb.h"
#include "halvoro_proto/halvoro.pb.h"

namespace framework::x::staking::simulation {

namespace {

namespace pb = ::google::protobuf;
using FD = pb::FieldDescriptor;

std::string RecordText(const pb::Message& m);

// An Int or LegacyDec field: its stored text checked and shown in decimal;
// a text that does not parse is a value that does not decode.
std::string NumberText(const std::string& stored, const std::string& customType) {
  if (stored.empty()) return "<nil>";
  if (customType == "LegacyDec") {
    math::LegacyDec d = math::LegacyZeroDec();
    if (auto err = d.Unmarshal(stored)) throw errors::Panic(err);
    return d.String();
  }
  math::Int i;
  if (auto err = i.Unmarshal(stored)) throw errors::Panic(err);
  return i.String();
}

// The key bytes of a packed key (its field 1), or the packed bytes whole
// when they are not one such field.
std::string PackedKeyText(const std::string& value) {
  pb::UnknownFieldSet fields;
  if (fields.ParseFromString(value) && fields.field_count() == 1 && fields.field(0).number() == 1 &&
      fields.field(0).type() == pb::UnknownField::TYPE_LENGTH_DELIMITED) {
    return core::Base64Encode(fields.field(0).length_delimited());
  }
  return core::Base64Encode(value);
}

std::string ElementText(const pb::Message& m, const FD* f, int index) {
  const pb::Reflection* r = m.GetReflection();
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case FD::CPPTYPE_MESSAGE:
      return RecordText(rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f));
    case FD::CPPTYPE_STRING: {
      std::string s = rep ? r->GetRepeatedString(m, f, index) : r->GetString(m, f);
      if (f->type() == FD::TYPE_BYTES) return core::HexUpper(s);
      const std::string& custom = f->options().GetExtension(halvoro_proto::customtype);
      if (custom == "LegacyDec" || custom == "Int") return NumberText(s, custom);
      return s;
    }
    case FD::CPPTYPE_ENUM: {
      const pb::EnumValueDescriptor* v = rep ? r->GetRepeatedEnum(m, f, index) : r->GetEnum(m, f);
      return std::string(v->name());
    }
    case FD::CPPTYPE_BOOL:
      return (rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)) ? "true" : "false";
    case FD::CPPTYPE_INT32:
      return std::to_string(rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f));
    case FD::CPPTYPE_INT64:
      return std::to_string(rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f));
    case FD::CPPTYPE_UINT32:
      return std::to_string(rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
    case FD::CPPTYPE_UINT64:
      return std::to_string(rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f));
    default:
      return "?";
  }
}

// Times, durations, packed keys and coins have text forms of their own;
// every other record is its fields' texts in declaration order in braces.
std::string RecordText(const pb::Message& m) {
  const pb::Descriptor* d = m.GetDescriptor();
  const pb::Reflection* r = m.GetReflection();
  const std::string_view name = d->full_name();
  if (name == "google.protobuf.Timestamp" || name == "google.protobuf.Duration") {
    const int64_t sec = r->GetInt64(m, d->field(0));
    const int32_t nanos = r->GetInt32(m, d->field(1));
    // Values outside what the store writes (bytes from elsewhere) are shown
    // as they stand rather than pushed through arithmetic that overflows.
    const std::string raw = fmt::format("{{{} {}}}", sec, nanos);
    if (nanos < 0 || nanos >= 1000000000) return raw;
    if (name == "google.protobuf.Duration") {
      int64_t ns = 0;
      if (__builtin_mul_overflow(sec, int64_t{1000000000}, &ns) || __builtin_add_overflow(ns, nanos, &ns)) return raw;
      return ::engine::types::FormatDuration(ns);
    }
    // Years 1 to 9999, the range of the date-and-time text.
    if (sec < core::Time::kZeroUnix || sec > 253402300799) return raw;
    return core::Time::Unix(sec, nanos).FormatRFC3339Nano();
  }
  if (name == "google.protobuf.Any") {
    return "{" + r->GetString(m, d->FindFieldByNumber(1)) + " " +
           PackedKeyText(r->GetString(m, d->FindFieldByNumber(2))) + "}";
  }
  if (name == halvoro::base::v1beta1::Coin::descriptor()->full_name()) {
    const auto& c = static_cast<const halvoro::base::v1beta1::Coin&>(m);
    return NumberText(c.amount(), "Int") + c.denom();
  }
  std::string out = "{";
  for (int i = 0; i < d->field_count(); ++i) {
    const FD* f = d->field(i);
    if (i) out += ' ';
    if (!f->is_repeated()) {
      out += ElementText(m, f, -1);
      continue;
    }
    out += '[';
    for (int j = 0, n = r->FieldSize(m, f); j < n; ++j) {
      if (j) out += ' ';
      out += ElementText(m, f, j);
    }
    out += ']';
  }
  return out + "}";
}

template <typename M>
std::string Decoded(const codec::ProtoCodec& cdc, const core::Bytes& value) {
  M m;
  cdc.MustUnmarshal(value, m);
  return RecordText(m);
}

template <typename M>
std::string Records(const codec::ProtoCodec& cdc, const sim::KVPair& a, const sim::KVPair& b) {
  // A first, then B: a panic names the first value that does not decode.
  std::string left = Decoded<M>(cdc, a.Value);
  return left + "\n" + Decoded<M>(cdc, b.Value);
}

std::string LastTotalPower(const codec::ProtoCodec& cdc, const core::Bytes& value) {
  halvoro::base::v1beta1::IntProto ip;
  cdc.MustUnmarshal(value, ip);
  return NumberText(ip.int_(), "Int");
}

using Render = std::string (*)(const codec::ProtoCodec&, const sim::KVPair&, const sim::KVPair&);

std::string Hex(const codec::ProtoCodec&, const sim::KVPair& a, const sim::KVPair& b) {
  return core::HexUpper(a.Value) + "\n" + core::HexUpper(b.Value);
}

std::string TotalPower(const codec::ProtoCodec& cdc, const sim::KVPair& a, const sim::KVPair& b) {
  std::string left = LastTotalPower(cdc, a.Value);
  return left + "\n" + LastTotalPower(cdc, b.Value);
}

namespace spb = ::halvoro::staking::v1beta1;

// The prefixes in the order they are tested.
struct Area {
  std::string_view prefix;
  Render render;
};
const Area kAreas[] = {
    {st::LastTotalPowerKey, &TotalPower},
    {st::ValidatorsKey, &Records<spb::Validator>},
    {st::LastValidatorPowerKey, &Hex},
    {st::ValidatorsByConsAddrKey, &Hex},
    {st::ValidatorsByPowerIndexKey, &Hex},
    {st::DelegationKey, &Records<spb::Delegation>},
    {st::UnbondingDelegationKey, &Records<spb::UnbondingDelegation>},
    {st::UnbondingDelegationByValIndexKey, &Records<spb::UnbondingDelegation>},
    {st::RedelegationKey, &Records<spb::Redelegation>},
    {st::RedelegationByValSrcIndexKey, &Records<spb::Redelegation>},
    {st::ParamsKey, &Records<spb::Params>},
};

}  // namespace

sim::StoreDecoder NewDecodeStore(codec::ProtoCodec cdc) {
  return [cdc = std::move(cdc)](const sim::KVPair& a, const sim::KVPair& b) -> errors::Result<std::string> {
    // The staking store holds no empty key; a caller handing one broke the
    // comparison, as with an unknown prefix.
    if (a.Key.empty()) throw errors::Panic(std::string("empty staking key"));
    const char first = a.Key[0];
    for (const Area& area : kAreas) {
      if (area.prefix[0] == first) return area.render(cdc, a, b);
    }
    throw errors::Panic(fmt::format("invalid staking key prefix {:02X}", static_cast<unsigned char>(first)));
  };
}

void RegisterStoreDecoder(sim::StoreDecoderRegistry& registry, const codec::ProtoCodec& cdc) {
  registry[kStoreKey] = NewDecodeStore(cdc);
}

}  // namespace framework::x::staking::simulation
