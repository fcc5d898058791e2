/*
 * Copies coins field by field into protobuf messages and parses them back, the list forms looping
 * over the single-coin ones. Amounts cross as text, so only reading can report an error, through
 * its Result. Denominations are copied unchecked in both directions.
 */
#include "framework/types/coin_proto.h"

namespace framework::types {

void CoinToProto(const Coin& coin, ::halvoro::base::v1beta1::Coin* out) {
  out->set_denom(coin.Denom);
  out->set_amount(coin.Amount.Marshal());
}

::halvoro::base::v1beta1::Coin CoinToProto(const Coin& coin) {
  ::halvoro::base::v1beta1::Coin msg;
  CoinToProto(coin, &msg);
  return msg;
}

errors::Result<Coin> CoinFromProto(const ::halvoro::base::v1beta1::Coin& msg) {
  // The amount starts out nil and is filled by parsing; on failure the half-built coin is dropped
  // and only the error leaves.
  Coin coin{msg.denom(), math::Int()};
  if (auto err = coin.Amount.Unmarshal(msg.amount())) return errors::Fail(err);
  return coin;
}

void DecCoinToProto(const DecCoin& coin, ::halvoro::base::v1beta1::DecCoin* out) {
  out->set_denom(coin.Denom);
  out->set_amount(coin.Amount.Marshal());
}

::halvoro::base::v1beta1::DecCoin DecCoinToProto(const DecCoin& coin) {
  ::halvoro::base::v1beta1::DecCoin msg;
  DecCoinToProto(coin, &msg);
  return msg;
}

errors::Result<DecCoin> DecCoinFromProto(const ::halvoro::base::v1beta1::DecCoin& msg) {
  DecCoin coin{msg.denom(), math::LegacyDec()};
  if (auto err = coin.Amount.Unmarshal(msg.amount())) return errors::Fail(err);
  return coin;
}

void CoinsToProto(const Coins& coins, google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::Coin>* out) {
  // Elements already in the target go first, so that it ends up holding this set alone and not an
  // appended mix.
  out->Clear();
  out->Reserve(static_cast<int>(coins.size()));
  for (const Coin& c : coins) CoinToProto(c, out->Add());
}

errors::Result<Coins> CoinsFromProto(const google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::Coin>& msgs) {
  Coins coins;
  coins.reserve(static_cast<size_t>(msgs.size()));
  for (const ::halvoro::base::v1beta1::Coin& m : msgs) {
    auto c = CoinFromProto(m);
    // One malformed element discards the coins converted so far: the caller gets the whole list or
    // an error.
    if (!c) return errors::Fail(c.error());
    coins.push_back(std::move(*c));
  }
  // Order and duplicates are as received, so sort-dependent calls such as Find and Add need the
  // set checked first.
  return coins;
}

void DecCoinsToProto(const DecCoins& coins, google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::DecCoin>* out) {
  out->Clear();
  out->Reserve(static_cast<int>(coins.size()));
  for (const DecCoin& c : coins) DecCoinToProto(c, out->Add());
}

errors::Result<DecCoins> DecCoinsFromProto(const google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::DecCoin>& msgs) {
  DecCoins coins;
  coins.reserve(static_cast<size_t>(msgs.size()));
  for (const ::halvoro::base::v1beta1::DecCoin& m : msgs) {
    auto c = DecCoinFromProto(m);
    if (!c) return errors::Fail(c.error());
    coins.push_back(std::move(*c));
  }
  return coins;
}

}  // namespace framework::types
