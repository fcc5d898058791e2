// Coins: whole-token amounts of one denomination, and sets of them.
//
// A Coin is a denomination and an Int amount. Coins is a sequence of Coin;
// a *valid* set (Validate) is sorted by denomination in strictly ascending
// byte-wise order, has valid denominations and positive amounts. NewCoins,
// Max and Min always give valid sets; the arithmetic keeps the order but may
// leave zero or negative amounts, as each operation states.
//
// Denominations match the current denomination pattern, by default
// "[a-zA-Z][a-zA-Z0-9/:._-]{2,127}" (3 to 128 characters), with RE2
// semantics. The default pattern is installed at start-up; installing
// another (SetCoinDenomRegex) is safe alongside readers, which see either the
// old or the new pattern.
//
// Broken invariants and misuse throw errors::Panic with the texts given
// below; operations returning Error or Result report invalid input instead.
// Coin and Coins are plain values and not synchronised.
#ifndef FRAMEWORK_TYPES_COIN_H_
#define FRAMEWORK_TYPES_COIN_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/errors/errors.h"
#include "framework/errors/panic.h"
#include "framework/errors/result.h"
#include "framework/math/int.h"

namespace framework::types {

// ---- denominations ------------------------------------------------------

// The default denomination pattern text.
std::string DefaultCoinDenomRegex();

// Installs the function that supplies the denomination pattern and compiles
// the whole-denomination expression "^<pattern>$" and the decimal-coin
// expression from it. A pattern that does not compile throws errors::Panic
// and leaves the current pattern in place. The default is installed before
// first use.
void SetCoinDenomRegex(std::function<std::string()> supplier);

// Absent when the current pattern matches denom, else "invalid denom: <denom>".
errors::Error ValidateDenom(std::string_view denom);

namespace internal {
// Matches the decimal-coin expression "^(amount)spacing(denom)$" against
// text; on success sets amount and denom to views into text.
bool MatchDecCoinExpression(std::string_view text, std::string_view& amount, std::string_view& denom);
}  // namespace internal

// ---- Coin ---------------------------------------------------------------

struct Coin {
  std::string Denom;
  math::Int Amount;  // nil for a coin decoded without an amount

  // "<amount><denom>"; a nil amount prints "<nil>".
  std::string String() const;
  // Valid denomination and a present, non-negative amount (zero is valid).
  // Errors: ValidateDenom's, "amount is nil", "negative coin amount: <amount>".
  errors::Error Validate() const;
  bool IsValid() const { return !Validate(); }

  // These never throw; a nil amount answers false.
  bool IsZero() const;
  bool IsPositive() const;
  bool IsNegative() const;
  bool IsNil() const { return Amount.IsNil(); }

  // Amount comparisons; different denominations throw
  // Panic("invalid coin denominations; <a>, <b>").
  bool IsGT(const Coin& o) const;
  bool IsGTE(const Coin& o) const;
  bool IsLT(const Coin& o) const;
  bool IsLTE(const Coin& o) const;
  // Same denomination and numerically equal amounts (two nil amounts are
  // equal); never throws.
  bool IsEqual(const Coin& o) const;

  // Sum; different denominations throw as the comparisons do, overflow throws
  // Panic(math::ErrIntOverflow).
  Coin Add(const Coin& o) const;
  Coin AddAmount(const math::Int& amount) const;
  // The difference, or the error "invalid coin denoms: <a>, <b>" or
  // "negative coin amount: <difference>".
  errors::Result<Coin> SafeSub(const Coin& o) const;
  // As SafeSub, throwing Panic(error).
  Coin Sub(const Coin& o) const;
  // A negative result throws Panic("negative coin amount").
  Coin SubAmount(const math::Int& amount) const;

  // {"denom":"...","amount":"..."}; "denom" is left out when empty.
  core::Bytes MarshalJSON() const;
  void AppendJSON(std::string& out) const;

  friend bool operator==(const Coin& a, const Coin& b) { return a.IsEqual(b); }
};

// A coin that passes Validate, else throws Panic(validation error).
Coin NewCoin(std::string denom, math::Int amount);
Coin NewInt64Coin(std::string denom, int64_t amount);

// ---- Coins --------------------------------------------------------------

class Coins : public std::vector<Coin> {
 public:
  using std::vector<Coin>::vector;
  Coins() = default;
  explicit Coins(std::vector<Coin> v) : std::vector<Coin>(std::move(v)) {}

  // Each coin's text joined by ","; empty for an empty set.
  std::string String() const;
  // A JSON array of coin objects; "[]" for an empty set.
  core::Bytes MarshalJSON() const;

  // Errors, in this order per coin: ValidateDenom's; "denomination <d> is not
  // sorted"; "duplicate denomination <d>"; "coin <x> amount is not positive"
  // (x is the whole coin's text for the first coin, the denomination after).
  errors::Error Validate() const;
  bool IsValid() const { return !Validate(); }

  // The denominations in set order.
  std::vector<std::string> Denoms() const;

  // Union with per-denomination sums (receiver's coins first, then the
  // argument's), zero sums dropped, sorted. Both sets must be sorted in the
  // non-strict sense (equal neighbours are summed), else
  // Panic("Coins (self) must be sorted") or
  // Panic("Wrong argument: coins must be sorted"). Linear in the sizes.
  Coins Add(const Coins& b) const;
  Coins Add(const Coin& c) const;
  // (receiver minus NewCoins(b), true when some amount is negative); an
  // invalid b throws as NewCoins does.
  std::pair<Coins, bool> SafeSub(const Coins& b) const;
  // As SafeSub; a negative amount throws Panic("negative coin amount").
  Coins Sub(const Coins& b) const;
  Coins Sub(const Coin& c) const;

  // (each amount times x through NewCoin, true); a zero x gives (empty, false).
  std::pair<Coins, bool> SafeMulInt(const math::Int& x) const;
  // A zero x throws Panic("multiplying by zero is an invalid operation on coins").
  Coins MulInt(const math::Int& x) const;
  // (each amount divided by x toward zero through NewCoin, zero quotients
  // kept, true); a zero x gives (empty, false).
  std::pair<Coins, bool> SafeQuoInt(const math::Int& x) const;
  // A zero x throws Panic("dividing by zero is an invalid operation on coins").
  Coins QuoInt(const math::Int& x) const;

  // Per-denomination maximum (union) and minimum (intersection) of two sorted
  // sets; the receiver's coin wins ties; the result goes through NewCoins.
  Coins Max(const Coins& b) const;
  Coins Min(const Coins& b) const;

  bool IsAllGT(const Coins& b) const;
  bool IsAllGTE(const Coins& b) const;
  bool IsAllLT(const Coins& b) const { return b.IsAllGT(*this); }
  bool IsAllLTE(const Coins& b) const { return b.IsAllGTE(*this); }
  bool IsAnyGT(const Coins& b) const;
  bool IsAnyGTE(const Coins& b) const;
  // Every denomination here has a non-zero amount in b (and no more coins
  // than b).
  bool DenomsSubsetOf(const Coins& b) const;

  // Every amount is zero (true for an empty set).
  bool IsZero() const;
  // Same length and, after sorting both sets in place, pairwise IsEqual.
  bool Equal(Coins& b);
  // The same answer without changing either set.
  bool Equal(const Coins& b) const;
  bool Empty() const { return empty(); }

  // The amount of denom, or zero; denom is not validated. Binary search, so
  // the set should be sorted.
  math::Int AmountOf(std::string_view denom) const;
  math::Int AmountOfNoDenomValidation(std::string_view denom) const { return AmountOf(denom); }
  // (true, coin) or (false, empty coin).
  std::pair<bool, Coin> Find(std::string_view denom) const;
  // The coin of denom, or null; a view into this set.
  const Coin* FindPtr(std::string_view denom) const;

  // A position outside the set throws Panic.
  const std::string& GetDenomByIndex(size_t i) const;
  // Not empty and every amount above zero.
  bool IsAllPositive() const;
  bool IsAnyNegative() const;
  bool IsAnyNil() const;

  size_t Len() const { return size(); }
  bool Less(size_t i, size_t j) const { return (*this)[i].Denom < (*this)[j].Denom; }
  void Swap(size_t i, size_t j) { std::swap((*this)[i], (*this)[j]); }
  // Sorts by denomination in place (not stable) and returns this set.
  Coins& Sort();
};

// The coins with zero amounts removed (negative ones stay), sorted; an
// invalid result throws Panic(error "invalid coin set <set>: <validation
// error>") wrapping the validation error.
Coins NewCoins(Coins coins = {});
template <typename... C>
  requires(sizeof...(C) > 0 && (std::same_as<std::remove_cvref_t<C>, Coin> && ...))
Coins NewCoins(C&&... coins) {
  Coins v;
  v.reserve(sizeof...(C));
  (v.push_back(std::forward<C>(coins)), ...);
  return NewCoins(std::move(v));
}

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_COIN_H_
