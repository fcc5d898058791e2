// Conversions between coins and their protobuf messages
// halvoro.base.v1beta1.Coin and DecCoin. Kept apart from coin.h so that only
// the code that talks protobuf pulls in the generated headers.
//
// Writing: the denomination (left out by the wire form when empty) and the
// amount's text, always written ("0" for a zero or nil amount): an Int's
// decimal text, a LegacyDec's scaled integer text. Reading: an absent or
// empty amount gives a nil amount; a malformed one gives the reader's error.
// Reading does not validate; call Validate on the result.
#ifndef FRAMEWORK_TYPES_COIN_PROTO_H_
#define FRAMEWORK_TYPES_COIN_PROTO_H_

#include <google/protobuf/repeated_ptr_field.h>

#include "framework/errors/result.h"
#include "framework/types/coin.h"
#include "framework/types/dec_coin.h"
#include "halvoro/base/v1beta1/coin.pb.h"

namespace framework::types {


void CoinToProto(const Coin& coin, ::halvoro::base::v1beta1::Coin* out);
::halvoro::base::v1beta1::Coin CoinToProto(const Coin& coin);
errors::Result<Coin> CoinFromProto(const ::halvoro::base::v1beta1::Coin& msg);

void DecCoinToProto(const DecCoin& coin, ::halvoro::base::v1beta1::DecCoin* out);
::halvoro::base::v1beta1::DecCoin DecCoinToProto(const DecCoin& coin);
errors::Result<DecCoin> DecCoinFromProto(const ::halvoro::base::v1beta1::DecCoin& msg);

// Repeated fields (such as a message's amount list), in order; the first
// malformed element's error is returned.
void CoinsToProto(const Coins& coins, google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::Coin>* out);
errors::Result<Coins> CoinsFromProto(const google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::Coin>& msgs);
void DecCoinsToProto(const DecCoins& coins, google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::DecCoin>* out);
errors::Result<DecCoins> DecCoinsFromProto(const google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::DecCoin>& msgs);

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_COIN_PROTO_H_
