/*
 * Handles both directions in one routine: the amount travels as text, taken from the coin when
 * writing and parsed back into it when decoding.
 */
#include "framework/types/coin_lodex.h"

namespace framework::types {

void CoinLodexForm::LodexFields(codec::lodex::Visitor& v) {
  v.String("denom", coin.Denom);
  std::string amount = v.Decoding() ? std::string() : coin.Amount.Marshal();
  v.String("amount", amount);
  // Text from a failed read is not parsed, so the earlier failure stands.
  if (v.Decoding() && !v.Failed()) {
    if (auto err = coin.Amount.Unmarshal(amount)) v.Fail(err);
  }
}

void VisitCoinsLodex(codec::lodex::Visitor& v, std::string_view name, Coins& coins, bool* null) {
  v.ListOf(
      name, coins,
      [](codec::lodex::Visitor& vis, Coin& c) {
        CoinLodexForm f(c);
        vis.Record("", f);
      },
      null);
}

}  // namespace framework::types
