/*
 * Puts together the codec for balance amounts. The Int codec is tried first and DecodeCoinRecord
 * reads what it rejects, so old-style Coin values and plain decimal text can stand in one store.
 */
#include "framework/x/bank/types/keys.h"

#include "framework/types/collections.h"
#include "halvoro/base/v1beta1/coin.pb.h"

namespace framework::x::bank::types {

namespace {

errors::Result<math::Int> DecodeCoinRecord(core::BytesView b) {
  halvoro::base::v1beta1::Coin c;
  if (!c.ParseFromArray(b.data(), static_cast<int>(b.size()))) {
    return errors::Fail(errors::New("proto: cannot parse invalid wire-format data"));
  }
  // A record without an amount holds no balance to read.
  if (c.amount().empty()) return errors::Fail(errors::New("coin record has no amount"));
  math::Int v;
  if (auto err = v.Unmarshal(c.amount())) return errors::Fail(err);
  return v;
}

}  // namespace

const collections::codec::ValueCodec<math::Int>& BalanceValueCodec() {
  // Built on the first call and shared by every later caller, so the returned reference outlives
  // the call.
  static const auto codec = collections::codec::NewAltValueCodec<math::Int>(
      collections::codec::ValueCodecRef<math::Int>(framework::types::IntValue), DecodeCoinRecord);
  return codec;
}

}  // namespace framework::x::bank::types
