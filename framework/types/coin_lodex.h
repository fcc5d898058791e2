// The Lodex form of coins: a record of "denom" and "amount" (the decimal
// text), and a coin list field of such records.
#ifndef FRAMEWORK_TYPES_COIN_LODEX_H_
#define FRAMEWORK_TYPES_COIN_LODEX_H_

#include <string_view>

#include "framework/codec/lodex/lodex.h"
#include "framework/types/coin.h"

namespace framework::types {

// A view of one coin as a Lodex record; decoding refuses a malformed amount.
struct CoinLodexForm final : codec::lodex::Object {
  explicit CoinLodexForm(Coin& c) : coin(c) {}
  void LodexFields(codec::lodex::Visitor& v) override;
  Coin& coin;
};

// Visits `coins` as the list field `name`; `null` (optional) tells a null
// JSON list from an empty one.
void VisitCoinsLodex(codec::lodex::Visitor& v, std::string_view name, Coins& coins, bool* null = nullptr);

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_COIN_LODEX_H_
