// Decimal coins: amounts of one denomination that need not be whole tokens
// (gas prices, fee pools, rewards, commission), sets of them, the parsing of
// coin texts such as "1.5stake,2atom", the denomination-unit registry and
// MapCoins, an accumulator that sums coins by denomination.
//
// A DecCoin is a denomination and a LegacyDec amount. DecCoins is a sequence
// of DecCoin; a valid set (Validate) is sorted by denomination in strictly
// ascending byte-wise order, has valid denominations and positive amounts.
//
// The denomination-unit registry is empty for the whole run (nothing
// registers a unit), so conversions to the base denomination are no-ops:
// NormalizeDecCoin returns its input. Misuse throws errors::Panic with the
// texts given below.
#ifndef FRAMEWORK_TYPES_DEC_COIN_H_
#define FRAMEWORK_TYPES_DEC_COIN_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/coin.h"

namespace framework::types {

// ---- DecCoin ------------------------------------------------------------

struct DecCoin {
  std::string Denom;
  math::LegacyDec Amount;  // nil for a decimal coin decoded without an amount

  // These never throw; a nil amount answers false.
  bool IsZero() const;
  bool IsPositive() const;
  bool IsNegative() const;

  // Different denominations throw Panic("invalid coin denominations; <a>, <b>").
  bool IsGTE(const DecCoin& o) const;
  bool IsLT(const DecCoin& o) const;
  // Same denomination and equal amounts (two nil amounts are equal).
  bool IsEqual(const DecCoin& o) const;

  // Different denominations throw Panic("coin denom different: <a> <b>\n");
  // leaving the decimal range throws Panic("Int overflow").
  DecCoin Add(const DecCoin& o) const;
  // As Add; a negative difference throws Panic("negative decimal coin amount").
  DecCoin Sub(const DecCoin& o) const;
  // (the integer part toward zero as a Coin through NewCoin, the rest); a
  // negative amount throws NewCoin's panic.
  std::pair<Coin, DecCoin> TruncateDecimal() const;

  // "<amount with 18 decimals><denom>".
  std::string String() const;
  // Valid denomination and a present, non-negative amount. Errors:
  // ValidateDenom's, "amount is nil", "decimal coin <coin> amount cannot be
  // negative".
  errors::Error Validate() const;
  bool IsValid() const { return !Validate(); }

  // {"denom":"...","amount":"1.500000000000000000"}; "denom" left out when empty.
  core::Bytes MarshalJSON() const;
  void AppendJSON(std::string& out) const;

  friend bool operator==(const DecCoin& a, const DecCoin& b) { return a.IsEqual(b); }
};

// An invalid denomination throws Panic(ValidateDenom's error); a negative
// amount throws Panic("negative decimal coin amount: <amount>\n").
DecCoin NewDecCoinFromDec(std::string denom, math::LegacyDec amount);
// A coin failing Validate throws Panic(that error).
DecCoin NewDecCoinFromCoin(const Coin& coin);

// ---- DecCoins -----------------------------------------------------------

class DecCoins : public std::vector<DecCoin> {
 public:
  using std::vector<DecCoin>::vector;
  DecCoins() = default;
  explicit DecCoins(std::vector<DecCoin> v) : std::vector<DecCoin>(std::move(v)) {}

  // Each decimal coin's text joined by ","; empty for an empty set.
  std::string String() const;
  // A JSON array of decimal-coin objects; "[]" for an empty set.
  core::Bytes MarshalJSON() const;

  // Errors, per decimal coin after the first, in this order: "duplicate
  // denomination <d>" (any earlier one), ValidateDenom's, "denomination <d> is
  // not sorted", "coin <x> amount is not positive" (x is the whole text for
  // the first coin, the denomination after).
  errors::Error Validate() const;
  bool IsValid() const { return !Validate(); }

  // Merge of two sets assumed sorted (not checked): equal denominations are
  // summed, zero amounts and zero sums are left out.
  DecCoins Add(const DecCoins& b) const;
  DecCoins Add(const DecCoin& c) const;
  // (receiver plus the negated b, true when some amount is negative); b is
  // used as it is.
  std::pair<DecCoins, bool> SafeSub(const DecCoins& b) const;
  // A negative amount throws Panic("negative coin amount").
  DecCoins Sub(const DecCoins& b) const;
  // For each decimal coin here, in order, the smaller of its amount and b's
  // amount of its denomination; zero results are left out.
  DecCoins Intersect(const DecCoins& b) const;
  // (the non-zero integer parts, the non-zero remainders), each summed.
  std::pair<Coins, DecCoins> TruncateDecimal() const;

  // Each amount times d (half to even; MulDecTruncate truncates) or divided
  // by d; zero results are left out and the result is sorted, with equal
  // denominations summed. MulDecTruncate by zero gives an empty set; the
  // divisions by zero throw Panic("invalid zero decimal").
  DecCoins MulDec(const math::LegacyDec& d) const;
  DecCoins MulDecTruncate(const math::LegacyDec& d) const;
  DecCoins QuoDec(const math::LegacyDec& d) const;
  DecCoins QuoDecTruncate(const math::LegacyDec& d) const;

  // The amount of denom, or zero; binary search (the set should be sorted);
  // denom is not validated.
  math::LegacyDec AmountOf(std::string_view denom) const;
  // The decimal coin of denom, or null; a view into this set.
  const DecCoin* FindPtr(std::string_view denom) const;

  // Same length and, after sorting both sets in place, pairwise IsEqual.
  bool Equal(DecCoins& b);
  // The same answer without changing either set.
  bool Equal(const DecCoins& b) const;
  // Every amount is zero (true for an empty set).
  bool IsZero() const;
  bool Empty() const { return empty(); }
  // Not empty and every amount above zero.
  bool IsAllPositive() const;
  bool IsAnyNegative() const;
  // A position outside the set throws Panic.
  const std::string& GetDenomByIndex(size_t i) const;

  size_t Len() const { return size(); }
  bool Less(size_t i, size_t j) const { return (*this)[i].Denom < (*this)[j].Denom; }
  void Swap(size_t i, size_t j) { std::swap((*this)[i], (*this)[j]); }
  // Sorts by denomination in place (not stable) and returns this set.
  DecCoins& Sort();
};

// No coins give an empty set; otherwise the coins go through NewCoins (which
// throws on an invalid set) and each becomes a decimal coin.
DecCoins NewDecCoinsFromCoins(const Coins& coins);

// ---- parsing ------------------------------------------------------------

// One decimal coin from a text like " 1.5 stake ". Errors: "invalid decimal
// coin expression: <trimmed text>"; "failed to parse decimal coin amount:
// <amount>: <decimal error>" (wrapping the decimal reader's error).
errors::Result<DecCoin> ParseDecCoin(std::string_view text);
// A valid set from a comma-separated text; a text of white space only gives
// an empty set. Zero amounts are dropped, the rest sorted and validated
// (so "1stake,2stake" fails with "duplicate denomination stake").
errors::Result<DecCoins> ParseDecCoins(std::string_view text);
// ParseDecCoin, normalised, truncated to its integer part.
errors::Result<Coin> ParseCoinNormalized(std::string_view text);
// ParseDecCoins, then NormalizeCoins (zero coins from truncation are kept).
errors::Result<Coins> ParseCoinsNormalized(std::string_view text);

// ---- denomination units -------------------------------------------------

// (unit, true) for a registered denomination; (zero, false) otherwise.
std::pair<math::LegacyDec, bool> GetDenomUnit(std::string_view denom);
// The error "no denom is registered" while no base denomination is set.
errors::Result<std::string> GetBaseDenom();
// coin's amount converted to denom. Errors: ValidateDenom's; "source denom
// not registered: <d>"; "destination denom not registered: <d>".
errors::Result<DecCoin> ConvertDecCoin(const DecCoin& coin, std::string_view denom);
// coin converted to the base denomination, or coin itself when that fails.
DecCoin NormalizeDecCoin(const DecCoin& coin);
// Each decimal coin normalised and truncated to its integer part, in order
// (zero coins kept); a negative amount throws.
Coins NormalizeCoins(const DecCoins& coins);

// ---- MapCoins -----------------------------------------------------------

// Sums of coins by denomination, from many sources.
class MapCoins {
 public:
  // Adds each amount to its denomination's entry (a missing entry takes the
  // amount itself); overflow throws Panic(math::ErrIntOverflow).
  void Add(const Coin& coin);
  void Add(const Coins& coins);
  // The non-zero entries through NewCoin, sorted; throws for an invalid
  // denomination or a negative sum.
  Coins ToCoins() const;

  const std::map<std::string, math::Int, std::less<>>& entries() const { return m_; }

 private:
  // Ordered, so ToCoins is deterministic without a sort.
  std::map<std::string, math::Int, std::less<>> m_;
};

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_DEC_COIN_H_
