/*
 * Implements decimal coins and sets of them: checked construction, arithmetic, truncation to whole
 * coins, lookup, parsing, unit conversion and a map that sums integer coins. A set is a list
 * sorted by denomination; Add merges two such lists in one pass, and FindPtr halves the range, so
 * both need that order. Text is trimmed, matched, parsed and validated before it becomes a coin,
 * and a parsed set is then sorted and validated as a whole. Broken preconditions in arithmetic and
 * constructors throw errors::Panic, while rejected input text comes back as a failed result.
 */
#include "framework/types/dec_coin.h"

#include "framework/core/json.h"

#include <algorithm>

#include "framework/errors/panic.h"

namespace framework::types {

namespace {

using math::Int;
using math::LegacyDec;

[[noreturn]] void PanicDenoms(const std::string& a, const std::string& b) {
  throw errors::Panic(fmt::format("invalid coin denominations; {}, {}", a, b));
}

void RequireSameDenom(const DecCoin& a, const DecCoin& b) {
  if (a.Denom != b.Denom) throw errors::Panic(fmt::format("coin denom different: {} {}\n", a.Denom, b.Denom));
}

// Unicode white space (the Unicode White_Space property, as the trimming of
// coin texts uses it).
bool IsUnicodeSpace(uint32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Decodes the valid UTF-8 sequence of n bytes at p; false when it is not one.
bool DecodeUtf8(const unsigned char* p, size_t n, uint32_t& cp) {
  // `cp` is also written when the byte is refused, so a caller may use it only after a true
  // result.
  if (n == 1) {
    cp = p[0];
    return p[0] < 0x80;
  }
  // The smallest code point that needs this many bytes. It rejects overlong forms: e0 80 a0
  // decodes to 0x20, which is below 0x800 and so is not taken for a space.
  uint32_t min;
  if (n == 2 && p[0] >= 0xc2 && p[0] <= 0xdf) {
    cp = p[0] & 0x1f, min = 0x80;
  } else if (n == 3 && (p[0] & 0xf0) == 0xe0) {
    cp = p[0] & 0x0f, min = 0x800;
  } else {
    return false;  // no white space needs four bytes
  }
  for (size_t k = 1; k < n; ++k) {
    if ((p[k] & 0xc0) != 0x80) return false;
    // Each continuation byte adds six bits: c2 a0 gives 0x02, then 0x02 << 6 | 0x20 = 0xA0, the
    // no-break space.
    cp = (cp << 6) | (p[k] & 0x3f);
  }
  // Surrogate code points are not valid in UTF-8, so they are refused along with overlong forms.
  return cp >= min && !(cp >= 0xd800 && cp <= 0xdfff);
}

// Length of the white-space character at the front of s, or 0.
size_t LeadingSpace(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  // At most one length can decode, because the first byte fixes it. The first success therefore
  // settles the answer, also when the character is not white space. An empty text skips the loop
  // and gives 0.
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    uint32_t cp;
    if (DecodeUtf8(p, n, cp)) return IsUnicodeSpace(cp) ? n : 0;
  }
  return 0;
}

// Length of the white-space character at the back of s, or 0.
size_t TrailingSpace(std::string_view s) {
  const auto* end = reinterpret_cast<const unsigned char*>(s.data()) + s.size();
  // Widens the window backwards until it holds one whole character. For a text ending in e2 80 a8,
  // the windows a8 and 80 a8 fail because neither starts with a lead byte, and the third decodes
  // to 0x2028.
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    uint32_t cp;
    if (DecodeUtf8(end - n, n, cp)) return IsUnicodeSpace(cp) ? n : 0;
  }
  return 0;
}

// Strips one character per round from each end. The result is a view into the caller's text and
// lives no longer than that text does.
std::string_view TrimSpace(std::string_view s) {
  while (size_t n = LeadingSpace(s)) s.remove_prefix(n);
  while (size_t n = TrailingSpace(s)) s.remove_suffix(n);
  return s;
}

LegacyDec MinDec(const LegacyDec& a, const LegacyDec& b) { return a.LT(b) ? a : b; }

// Adds a non-zero decimal coin to a sorted result; appending when it sorts
// last is the merge's own result, without rebuilding the set.
void Accumulate(DecCoins& res, DecCoin c) {
  // The comparison is strict: an equal denomination must go through Add, which sums the two
  // amounts, and not be appended as a duplicate.
  if (res.empty() || res.back().Denom < c.Denom) {
    res.push_back(std::move(c));
  } else {
    res = res.Add(c);
  }
}

void Accumulate(Coins& res, Coin c) {
  if (res.empty() || res.back().Denom < c.Denom) {
    res.push_back(std::move(c));
  } else {
    res = res.Add(c);
  }
}

// The denomination-unit registry. Nothing registers a unit, so it stays
// empty and no base denomination is ever set.
const std::map<std::string, LegacyDec, std::less<>>& DenomUnits() {
  // The transparent comparison lets GetDenomUnit search with a string_view without building a
  // string first.
  static const std::map<std::string, LegacyDec, std::less<>> units;
  return units;
}
const std::string& BaseDenom() {
  static const std::string base;
  return base;
}

}  // namespace

// ---- DecCoin ------------------------------------------------------------

bool DecCoin::IsZero() const { return !Amount.IsNil() && Amount.IsZero(); }
// A nil amount answers false here, in IsZero and in IsNegative, so it counts as none of the three.
// Code that needs a real amount has to test for nil itself.
bool DecCoin::IsPositive() const { return !Amount.IsNil() && Amount.IsPositive(); }
bool DecCoin::IsNegative() const { return !Amount.IsNil() && Amount.IsNegative(); }

bool DecCoin::IsGTE(const DecCoin& o) const {
  if (Denom != o.Denom) PanicDenoms(Denom, o.Denom);
  return !Amount.LT(o.Amount);
}

bool DecCoin::IsLT(const DecCoin& o) const {
  if (Denom != o.Denom) PanicDenoms(Denom, o.Denom);
  return Amount.LT(o.Amount);
}

// Differing denominations give false, whereas IsGTE and IsLT panic. Two nil amounts are equal, and
// a nil amount never equals a set one.
bool DecCoin::IsEqual(const DecCoin& o) const {
  if (Denom != o.Denom) return false;
  if (Amount.IsNil() || o.Amount.IsNil()) return Amount.IsNil() && o.Amount.IsNil();
  return Amount.Equal(o.Amount);
}

DecCoin DecCoin::Add(const DecCoin& o) const {
  RequireSameDenom(*this, o);
  return DecCoin{Denom, Amount.Add(o.Amount)};
}

DecCoin DecCoin::Sub(const DecCoin& o) const {
  RequireSameDenom(*this, o);
  DecCoin res{Denom, Amount.Sub(o.Amount)};
  // Zero is an allowed result; only an amount below zero panics.
  if (res.IsNegative()) throw errors::Panic(std::string("negative decimal coin amount"));
  return res;
}

std::pair<Coin, DecCoin> DecCoin::TruncateDecimal() const {
  Int truncated = Amount.TruncateInt();
  // Must be computed before `truncated` is moved into the whole coin. An amount of 2.75 splits
  // into 2 and a change of 0.75.
  LegacyDec change = Amount.Sub(truncated.ToLegacyDec());
  Coin whole = NewCoin(Denom, std::move(truncated));
  return {std::move(whole), NewDecCoinFromDec(Denom, std::move(change))};
}

std::string DecCoin::String() const { return Amount.String() + Denom; }

errors::Error DecCoin::Validate() const {
  if (auto err = ValidateDenom(Denom)) return err;
  // A nil amount is no amount at all; refusing it keeps decoded input from
  // passing as a valid coin.
  if (Amount.IsNil()) return errors::New("amount is nil");
  if (IsNegative()) return errors::Newf("decimal coin {} amount cannot be negative", String());
  return errors::Error();
}

// An empty denomination is left out of the object, while the amount is always written.
void DecCoin::AppendJSON(std::string& out) const {
  out += '{';
  if (!Denom.empty()) {
    out += "\"denom\":";
    core::AppendJSONString(out, Denom);
    out += ',';
  }
  out += "\"amount\":";
  out += Amount.MarshalJSON();
  out += '}';
}

core::Bytes DecCoin::MarshalJSON() const {
  std::string out;
  AppendJSON(out);
  return out;
}

// The checked way to build a coin: it refuses an invalid denomination and a negative amount but
// accepts zero. Arithmetic in this code builds DecCoin directly where a negative intermediate
// result must be possible, as in SafeSub.
DecCoin NewDecCoinFromDec(std::string denom, LegacyDec amount) {
  if (auto err = ValidateDenom(denom)) throw errors::Panic(err);
  if (amount.IsNegative()) throw errors::Panic(fmt::format("negative decimal coin amount: {}\n", amount.String()));
  return DecCoin{std::move(denom), std::move(amount)};
}

DecCoin NewDecCoinFromCoin(const Coin& coin) {
  if (auto err = coin.Validate()) throw errors::Panic(err);
  return DecCoin{coin.Denom, coin.Amount.ToLegacyDec()};
}

// ---- DecCoins -----------------------------------------------------------

DecCoins NewDecCoinsFromCoins(const Coins& coins) {
  if (coins.empty()) return DecCoins();
  // Every non-empty input goes through NewCoins first, so the conversion works on its result and
  // not on the caller's list.
  const Coins valid = NewCoins(coins);
  DecCoins out;
  out.reserve(valid.size());
  for (const Coin& c : valid) out.push_back(NewDecCoinFromCoin(c));
  return out;
}

// Uses a comma without spaces, the separator ParseDecCoins splits on. An empty set gives an empty
// string.
std::string DecCoins::String() const {
  std::string out;
  for (size_t i = 0; i < size(); ++i) {
    if (i > 0) out += ',';
    out += (*this)[i].String();
  }
  return out;
}

core::Bytes DecCoins::MarshalJSON() const {
  std::string out = "[";
  for (size_t i = 0; i < size(); ++i) {
    if (i > 0) out += ',';
    (*this)[i].AppendJSON(out);
  }
  out += ']';
  return out;
}

// Accepts the empty set. Otherwise denominations must be valid and strictly ascending, and every
// amount positive, so a zero amount is refused as well. The first coin is checked apart because it
// has no predecessor.
errors::Error DecCoins::Validate() const {
  if (empty()) return errors::Error();
  const DecCoin& first = front();
  if (auto err = ValidateDenom(first.Denom)) return err;
  if (!first.IsPositive()) return errors::Newf("coin {} amount is not positive", first.String());
  for (size_t i = 1; i < size(); ++i) {
    const DecCoin& c = (*this)[i];
    const std::string& prev = (*this)[i - 1].Denom;
    // Every earlier denomination was accepted in strictly ascending order, so
    // a repeat can only be at or below the previous one: search the prefix.
    if (c.Denom <= prev) {
      // For a, c, a the search finds the first a and reports a duplicate. For a, c, b it stops at
      // c, which is not equal, and the check further down reports b as unsorted.
      const auto it = std::lower_bound(begin(), begin() + static_cast<ptrdiff_t>(i), c.Denom,
                                       [](const DecCoin& x, const std::string& d) { return x.Denom < d; });
      if (it != begin() + static_cast<ptrdiff_t>(i) && it->Denom == c.Denom)
        return errors::Newf("duplicate denomination {}", c.Denom);
    }
    if (auto err = ValidateDenom(c.Denom)) return err;
    if (c.Denom <= prev) return errors::Newf("denomination {} is not sorted", c.Denom);
    if (!c.IsPositive()) return errors::Newf("coin {} amount is not positive", c.Denom);
  }
  return errors::Error();
}

// Merges two lists that must both be sorted, and drops zero amounts from either side and from the
// sums. {1a, 2c} plus {3b, -2c} gives {1a, 3b}: the two c amounts cancel. With unsorted input,
// equal denominations could pass each other and appear twice.
DecCoins DecCoins::Add(const DecCoins& b) const {
  const DecCoins& a = *this;
  DecCoins sum;
  sum.reserve(a.size() + b.size());
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const int cmp = a[i].Denom.compare(b[j].Denom);
    if (cmp < 0) {
      if (!a[i].IsZero()) sum.push_back(a[i]);
      ++i;
    } else if (cmp == 0) {
      // DecCoin::Add does not check the sign, so a negative sum is kept. SafeSub depends on this.
      DecCoin res = a[i].Add(b[j]);
      if (!res.IsZero()) sum.push_back(std::move(res));
      ++i, ++j;
    } else {
      if (!b[j].IsZero()) sum.push_back(b[j]);
      ++j;
    }
  }
  for (; i < a.size(); ++i) {
    if (!a[i].IsZero()) sum.push_back(a[i]);
  }
  for (; j < b.size(); ++j) {
    if (!b[j].IsZero()) sum.push_back(b[j]);
  }
  return sum;
}

DecCoins DecCoins::Add(const DecCoin& c) const { return Add(DecCoins{c}); }

// Subtracts by adding a negated copy, so `b` itself stays unchanged. The flag tells whether some
// amount went below zero: {1a} minus {3a} gives {-2a} and true. The difference is returned in both
// cases.
std::pair<DecCoins, bool> DecCoins::SafeSub(const DecCoins& b) const {
  DecCoins neg = b;
  for (DecCoin& c : neg) c.Amount = c.Amount.Neg();
  DecCoins diff = Add(neg);
  const bool has_neg = diff.IsAnyNegative();
  return {std::move(diff), has_neg};
}

DecCoins DecCoins::Sub(const DecCoins& b) const {
  auto [diff, has_neg] = SafeSub(b);
  if (has_neg) throw errors::Panic(std::string("negative coin amount"));
  // A structured binding is not moved implicitly on return; without std::move the set would be
  // copied.
  return std::move(diff);
}

DecCoins DecCoins::Intersect(const DecCoins& b) const {
  DecCoins res;
  res.reserve(size());
  for (const DecCoin& c : *this) {
    // AmountOf gives zero for a denomination that `b` lacks, so the minimum of a positive amount
    // becomes zero and the coin drops out. {3a, 2b} with {1.5a} gives {1.5a}. `b` must be sorted
    // for the lookup.
    DecCoin m{c.Denom, MinDec(c.Amount, b.AmountOf(c.Denom))};
    if (!m.IsZero()) res.push_back(std::move(m));
  }
  return res;
}

// Zero parts are left out on both sides, so the two results can differ in length: {1.5a, 0.25b}
// gives whole coins {1a} and change {0.5a, 0.25b}.
std::pair<Coins, DecCoins> DecCoins::TruncateDecimal() const {
  Coins truncated;
  DecCoins change;
  for (const DecCoin& c : *this) {
    auto [whole, rest] = c.TruncateDecimal();
    if (!whole.IsZero()) Accumulate(truncated, std::move(whole));
    if (!rest.IsZero()) Accumulate(change, std::move(rest));
  }
  return {std::move(truncated), std::move(change)};
}

DecCoins DecCoins::MulDec(const LegacyDec& d) const {
  DecCoins res;
  for (const DecCoin& c : *this) {
    DecCoin product{c.Denom, c.Amount.Mul(d)};
    // Tested on the product and not on the factors, so a multiplier of zero leaves an empty set.
    if (!product.IsZero()) Accumulate(res, std::move(product));
  }
  return res;
}

DecCoins DecCoins::MulDecTruncate(const LegacyDec& d) const {
  if (d.IsZero()) return DecCoins();
  DecCoins res;
  for (const DecCoin& c : *this) {
    DecCoin product{c.Denom, c.Amount.MulTruncate(d)};
    if (!product.IsZero()) Accumulate(res, std::move(product));
  }
  return res;
}

DecCoins DecCoins::QuoDec(const LegacyDec& d) const {
  // Checked ahead of the loop, so a zero divisor panics even for an empty set.
  if (d.IsZero()) throw errors::Panic(std::string("invalid zero decimal"));
  DecCoins res;
  for (const DecCoin& c : *this) {
    DecCoin quotient{c.Denom, c.Amount.Quo(d)};
    if (!quotient.IsZero()) Accumulate(res, std::move(quotient));
  }
  return res;
}

DecCoins DecCoins::QuoDecTruncate(const LegacyDec& d) const {
  if (d.IsZero()) throw errors::Panic(std::string("invalid zero decimal"));
  DecCoins res;
  for (const DecCoin& c : *this) {
    DecCoin quotient{c.Denom, c.Amount.QuoTruncate(d)};
    if (!quotient.IsZero()) Accumulate(res, std::move(quotient));
  }
  return res;
}

// Needs a sorted set. The returned pointer refers to the set's own storage and becomes invalid
// when the set is reallocated or destroyed; null means the denomination is absent.
const DecCoin* DecCoins::FindPtr(std::string_view denom) const {
  // Halving search as Coins::FindPtr: the middle of two or more is len/2.
  const DecCoin* base = data();
  size_t n = size();
  while (n > 0) {
    if (n == 1) return base->Denom == denom ? base : nullptr;
    const size_t mid = n / 2;
    const DecCoin& c = base[mid];
    const int cmp = denom.compare(c.Denom);
    if (cmp < 0) {
      n = mid;
    } else if (cmp == 0) {
      return &c;
    } else {
      // Skips the middle entry as well, since it was just compared. With five entries the middle
      // is index 2, so the search goes on at index 3 with two left.
      base += mid + 1;
      n -= mid + 1;
    }
  }
  return nullptr;
}

// An absent denomination gives zero, which cannot be told from a held zero; FindPtr makes that
// distinction.
LegacyDec DecCoins::AmountOf(std::string_view denom) const {
  if (const DecCoin* c = FindPtr(denom)) return c->Amount;
  return math::LegacyZeroDec();
}

// Sorts both sets in place, so the caller's order may change even when the answer is false. The
// const overload compares without that effect.
bool DecCoins::Equal(DecCoins& b) {
  if (size() != b.size()) return false;
  Sort();
  b.Sort();
  for (size_t i = 0; i < size(); ++i) {
    if (!(*this)[i].IsEqual(b[i])) return false;
  }
  return true;
}

bool DecCoins::Equal(const DecCoins& b) const {
  if (size() != b.size()) return false;
  DecCoins x = *this, y = b;
  // Both copies are non-const, so this picks the sorting overload and does not call itself again.
  return x.Equal(y);
}

// True for an empty set as well, since there is no coin to contradict it.
bool DecCoins::IsZero() const {
  return std::all_of(begin(), end(), [](const DecCoin& c) { return c.IsZero(); });
}

bool DecCoins::IsAllPositive() const {
  // Needed because all_of is true for an empty range, and an empty set must not count as positive.
  if (empty()) return false;
  return std::all_of(begin(), end(), [](const DecCoin& c) { return c.IsPositive(); });
}

bool DecCoins::IsAnyNegative() const {
  return std::any_of(begin(), end(), [](const DecCoin& c) { return c.IsNegative(); });
}

const std::string& DecCoins::GetDenomByIndex(size_t i) const {
  if (i >= size()) throw errors::Panic(fmt::format("index out of range [{}] with length {}", i, size()));
  return (*this)[i].Denom;
}

// Coins with equal denominations end up next to each other in no defined order. Returns the set
// itself so that calls can be chained.
DecCoins& DecCoins::Sort() {
  std::sort(begin(), end(), [](const DecCoin& a, const DecCoin& b) { return a.Denom < b.Denom; });
  return *this;
}

// ---- parsing ------------------------------------------------------------

errors::Result<DecCoin> ParseDecCoin(std::string_view text) {
  const std::string_view trimmed = TrimSpace(text);
  std::string_view amount_text, denom;
  // On a match both outputs are used as pieces of the text; the denomination is copied into a
  // string only when the coin is built.
  if (!internal::MatchDecCoinExpression(trimmed, amount_text, denom)) {
    return errors::Fail(errors::Newf("invalid decimal coin expression: {}", trimmed));
  }
  auto amount = math::LegacyNewDecFromStr(amount_text);
  if (!amount) {
    return errors::Fail(errors::Wrap(amount.error(), fmt::format("failed to parse decimal coin amount: {}", amount_text)));
  }
  // The expression already holds the pattern; a separately installed
  // pattern could still disagree, so check rather than panic below.
  if (auto err = ValidateDenom(denom)) return errors::Fail(err);
  return NewDecCoinFromDec(std::string(denom), std::move(*amount));
}

errors::Result<DecCoins> ParseDecCoins(std::string_view text) {
  text = TrimSpace(text);
  DecCoins coins;
  if (text.empty()) return coins;
  coins.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), ',')) + 1);
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // Without a further comma the length is npos, which takes the rest of the text. After a
    // trailing comma, `start` equals the size and the last part is empty; it goes to ParseDecCoin
    // like any other.
    const std::string_view part = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    auto coin = ParseDecCoin(part);
    if (!coin) return errors::Fail(coin.error());
    // Zero coins are dropped here because Validate would refuse them: "0a,1b" yields just 1b.
    if (!coin->IsZero()) coins.push_back(std::move(*coin));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Sorting first accepts coins in any order, so "2b,1a" is fine. Validate then still finds a
  // repeated denomination, as in "1a,2a".
  coins.Sort();
  if (auto err = coins.Validate()) return errors::Fail(err);
  return coins;
}

// Any fraction left after normalization is discarded: only the whole coin is taken from the pair.
errors::Result<Coin> ParseCoinNormalized(std::string_view text) {
  auto dec = ParseDecCoin(text);
  if (!dec) return errors::Fail(dec.error());
  return NormalizeDecCoin(*dec).TruncateDecimal().first;
}

errors::Result<Coins> ParseCoinsNormalized(std::string_view text) {
  auto decs = ParseDecCoins(text);
  if (!decs) return errors::Fail(decs.error());
  return NormalizeCoins(*decs);
}

// ---- denomination units -------------------------------------------------

std::pair<LegacyDec, bool> GetDenomUnit(std::string_view denom) {
  // An invalid denomination and an unregistered one give the same answer, zero and false, so a
  // caller must look at the flag before using the unit.
  if (ValidateDenom(denom)) return {math::LegacyZeroDec(), false};
  const auto& units = DenomUnits();
  const auto it = units.find(denom);
  if (it == units.end()) return {math::LegacyZeroDec(), false};
  return {it->second, true};
}

errors::Result<std::string> GetBaseDenom() {
  if (BaseDenom().empty()) return errors::Fail(errors::New("no denom is registered"));
  return BaseDenom();
}

errors::Result<DecCoin> ConvertDecCoin(const DecCoin& coin, std::string_view denom) {
  if (auto err = ValidateDenom(denom)) return errors::Fail(err);
  auto [src, src_ok] = GetDenomUnit(coin.Denom);
  if (!src_ok) return errors::Fail(errors::Newf("source denom not registered: {}", coin.Denom));
  auto [dst, dst_ok] = GetDenomUnit(denom);
  if (!dst_ok) return errors::Fail(errors::Newf("destination denom not registered: {}", denom));
  // Equal units leave the amount exactly as it is, without a multiplication and division that
  // could round.
  if (src.Equal(dst)) return NewDecCoinFromDec(std::string(denom), coin.Amount);
  // With a source unit of 1 and a destination unit of 0.001, an amount of 5 becomes 5 x 1 / 0.001
  // = 5000.
  return NewDecCoinFromDec(std::string(denom), coin.Amount.Mul(src).Quo(dst));
}

// Never reports a failure: without a base denomination, or when the conversion fails, the coin
// comes back unchanged.
DecCoin NormalizeDecCoin(const DecCoin& coin) {
  auto base = GetBaseDenom();
  if (!base) return coin;
  auto converted = ConvertDecCoin(coin, *base);
  if (!converted) return coin;
  return std::move(*converted);
}

// Gives one coin for each input coin, in the same order, with the fraction cut off after
// normalization.
Coins NormalizeCoins(const DecCoins& coins) {
  Coins out;
  out.reserve(coins.size());
  for (const DecCoin& c : coins) out.push_back(NormalizeDecCoin(c).TruncateDecimal().first);
  return out;
}

// ---- MapCoins -----------------------------------------------------------

void MapCoins::Add(const Coin& coin) {
  auto it = m_.find(coin.Denom);
  if (it == m_.end()) {
    m_.emplace(coin.Denom, coin.Amount);
  } else {
    // The map holds one running total per denomination, so coins may arrive in any order and
    // repeatedly.
    it->second = it->second.Add(coin.Amount);
  }
}

void MapCoins::Add(const Coins& coins) {
  for (const Coin& c : coins) Add(c);
}

// Totals of zero are left out, and the others pass through NewCoin. The map itself is not changed,
// so more coins can be added afterwards.
Coins MapCoins::ToCoins() const {
  Coins out;
  for (const auto& [denom, amount] : m_) {
    if (amount.IsZero()) continue;
    out.push_back(NewCoin(denom, amount));
  }
  return out;
}

}  // namespace framework::types
