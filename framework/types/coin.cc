/*
 * Implements single coins, sorted coin sets and the denomination pattern they are checked against.
 * The compiled pattern is process-wide state behind an atomic pointer: ValidateDenom and the
 * decimal coin matcher read it without a lock once it is set, and SetCoinDenomRegex swaps in a new
 * one. NewCoin and NewCoins are the validating constructors, and the set arithmetic builds on them
 * and on Coins::Add, which merges two sorted sets. Lookups use a halving search, so sets must be
 * sorted by denomination before they are queried. Broken preconditions mostly throw errors::Panic,
 * while the Validate functions and Coin::SafeSub return errors.
 */
#include "framework/types/coin.h"

#include "framework/core/json.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include <re2/re2.h>

namespace framework::types {

namespace {

using math::Int;

// One letter plus 2 to 127 further characters gives a length of 3 to 128. MatchesDefaultDenom
// repeats these rules by hand, so the two must change together.
const char* const reDnmString = "[a-zA-Z][a-zA-Z0-9/:._-]{2,127}";
// Either digits with an optional fraction, as in 10 or 10.5, or a bare fraction such as .5; a
// trailing point as in "10." does not match.
const char* const reDecAmt = "[[:digit:]]+(?:\\.[[:digit:]]+)?|\\.[[:digit:]]+";
const char* const reSpc = "[[:space:]]*";

// The compiled expressions of one installed pattern. Installed sets are
// immutable and never freed, so a reader holding one stays valid when a new
// pattern is installed.
struct DenomExpressions {
  std::function<std::string()> coinDenomRegex;
  std::unique_ptr<RE2> reDnm;
  std::unique_ptr<RE2> reDecCoin;
  // The default pattern is also checked by hand: the same language, without
  // the matcher's overhead on the hot path.
  bool is_default = false;
};

// Null until the first set is installed. The release store pairs with the acquire load, so a
// reader that sees the pointer also sees the finished expressions behind it.
std::atomic<const DenomExpressions*> g_expressions{nullptr};
std::mutex g_install_mu;

// Keeps every installed set alive for the whole run (never destroyed, so
// that use during static destruction stays valid). Guarded by g_install_mu.
void Keep(const DenomExpressions* e) {
  static auto* installed = new std::vector<std::unique_ptr<const DenomExpressions>>();
  installed->emplace_back(e);
}

// Turns a bad pattern into a Panic carrying RE2's message; RE2's own logging is off, so the
// exception is the only report.
std::unique_ptr<RE2> MustCompile(const std::string& pattern) {
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, opts);
  if (!re->ok()) throw errors::Panic(fmt::format("regexp: Compile(\"{}\"): {}", pattern, re->error()));
  return re;
}

// Calls the supplier once and compiles its text; an empty supplier means the default pattern. The
// caller owns the result and must pass it to Keep.
const DenomExpressions* Build(std::function<std::string()> supplier) {
  const std::string pattern = supplier ? supplier() : std::string(reDnmString);
  auto e = std::make_unique<DenomExpressions>();
  e->reDnm = MustCompile(fmt::format("^{}$", pattern));
  // The parentheses confine the alternation inside reDecAmt and make the amount group 1 and the
  // denomination group 2, the order in which MatchDecCoinExpression reads them.
  e->reDecCoin = MustCompile(fmt::format("^({}){}({})$", reDecAmt, reSpc, pattern));
  // Compares the text, so a custom supplier that returns the default pattern also gets the
  // hand-written check.
  e->is_default = pattern == reDnmString;
  e->coinDenomRegex = std::move(supplier);
  return e.release();
}

const DenomExpressions& Expressions() {
  const DenomExpressions* e = g_expressions.load(std::memory_order_acquire);
  if (e != nullptr) return *e;
  std::lock_guard<std::mutex> lock(g_install_mu);
  // Read again under the lock: another thread may have installed a set meanwhile, and the default
  // must not replace it.
  e = g_expressions.load(std::memory_order_acquire);
  if (e == nullptr) {
    e = Build(DefaultCoinDenomRegex);
    Keep(e);
    g_expressions.store(e, std::memory_order_release);
  }
  return *e;
}

// Compiles the default pattern during start-up, as the first use would.
[[maybe_unused]] const bool g_default_installed = (Expressions(), true);

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool MatchesDefaultDenom(std::string_view s) {
  if (s.size() < 3 || s.size() > 128 || !IsAsciiLetter(s[0])) return false;
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '/' || c == ':' || c == '.' || c == '_' || c == '-')
      continue;
    return false;
  }
  return true;
}

// Sorted in the non-strict sense: no denomination below its predecessor.
bool IsSortedNonStrict(const Coins& c) {
  for (size_t i = 1; i < c.size(); ++i) {
    if (c[i].Denom < c[i - 1].Denom) return false;
  }
  return true;
}

[[noreturn]] void PanicDenoms(const std::string& a, const std::string& b) {
  throw errors::Panic(fmt::format("invalid coin denominations; {}, {}", a, b));
}

}  // namespace

// ---- denominations ------------------------------------------------------

std::string DefaultCoinDenomRegex() { return reDnmString; }

void SetCoinDenomRegex(std::function<std::string()> supplier) {
  // Building outside the lock also means the supplier never runs while g_install_mu is held.
  const DenomExpressions* e = Build(std::move(supplier));  // throws before anything changes
  std::lock_guard<std::mutex> lock(g_install_mu);
  Keep(e);
  g_expressions.store(e, std::memory_order_release);
}

errors::Error ValidateDenom(std::string_view denom) {
  const DenomExpressions& e = Expressions();
  // PartialMatch still has to cover the whole text, because Build put ^ and $ around the pattern.
  const bool ok = e.is_default ? MatchesDefaultDenom(denom) : RE2::PartialMatch(denom, *e.reDnm);
  if (!ok) return errors::Newf("invalid denom: {}", denom);
  return errors::Error();
}

namespace internal {

// Splits a text such as "10.5 atom" into "10.5" and "atom". Both results are views into text and
// last only as long as its storage; on a mismatch they are left untouched.
bool MatchDecCoinExpression(std::string_view text, std::string_view& amount, std::string_view& denom) {
  re2::StringPiece a, d;
  if (!RE2::PartialMatch(text, *Expressions().reDecCoin, &a, &d)) return false;
  amount = std::string_view(a.data(), a.size());
  denom = std::string_view(d.data(), d.size());
  return true;
}

}  // namespace internal

// ---- Coin ---------------------------------------------------------------

std::string Coin::String() const { return Amount.String() + Denom; }

errors::Error Coin::Validate() const {
  if (auto err = ValidateDenom(Denom)) return err;
  // Nil is ruled out before the sign is asked for. A zero amount passes here, unlike in
  // Coins::Validate.
  if (Amount.IsNil()) return errors::New("amount is nil");
  if (Amount.IsNegative()) return errors::Newf("negative coin amount: {}", Amount.String());
  return errors::Error();
}

// A nil amount is neither zero, positive nor negative: these three answer false for it, so filters
// built on them do not catch it.
bool Coin::IsZero() const { return !Amount.IsNil() && Amount.IsZero(); }
bool Coin::IsPositive() const { return !Amount.IsNil() && Amount.IsPositive(); }
bool Coin::IsNegative() const { return !Amount.IsNil() && Amount.IsNegative(); }

// The ordering comparisons panic on different denominations, since such amounts have no common
// scale; IsEqual simply answers false.
bool Coin::IsGT(const Coin& o) const {
  if (Denom != o.Denom) PanicDenoms(Denom, o.Denom);
  return Amount.GT(o.Amount);
}
bool Coin::IsGTE(const Coin& o) const {
  if (Denom != o.Denom) PanicDenoms(Denom, o.Denom);
  return !Amount.LT(o.Amount);
}
bool Coin::IsLT(const Coin& o) const {
  if (Denom != o.Denom) PanicDenoms(Denom, o.Denom);
  return Amount.LT(o.Amount);
}
bool Coin::IsLTE(const Coin& o) const {
  if (Denom != o.Denom) PanicDenoms(Denom, o.Denom);
  return !Amount.GT(o.Amount);
}

bool Coin::IsEqual(const Coin& o) const {
  if (Denom != o.Denom) return false;
  // Two nil amounts are equal, and a nil amount differs from any set one.
  if (Amount.IsNil() || o.Amount.IsNil()) return Amount.IsNil() && o.Amount.IsNil();
  return Amount.Equal(o.Amount);
}

Coin Coin::Add(const Coin& o) const {
  if (Denom != o.Denom) PanicDenoms(Denom, o.Denom);
  return Coin{Denom, Amount.Add(o.Amount)};
}

Coin Coin::AddAmount(const Int& amount) const { return Coin{Denom, Amount.Add(amount)}; }

// Reports both a denomination mismatch and a negative result as errors: 5atom less 7atom fails
// with "negative coin amount: -2atom". A result of exactly zero is accepted.
errors::Result<Coin> Coin::SafeSub(const Coin& o) const {
  if (Denom != o.Denom) return errors::Fail(errors::Newf("invalid coin denoms: {}, {}", Denom, o.Denom));
  Coin res{Denom, Amount.Sub(o.Amount)};
  if (res.IsNegative()) return errors::Fail(errors::Newf("negative coin amount: {}", res.String()));
  return res;
}

Coin Coin::Sub(const Coin& o) const {
  auto r = SafeSub(o);
  // The same failures as SafeSub, raised as a Panic.
  if (!r) throw errors::Panic(r.error());
  return std::move(*r);
}

Coin Coin::SubAmount(const Int& amount) const {
  Coin res{Denom, Amount.Sub(amount)};
  if (res.IsNegative()) throw errors::Panic(std::string("negative coin amount"));
  return res;
}

// Appends to the caller's buffer, so Coins::MarshalJSON can write a whole set into one string. An
// empty denomination is left out, while the amount is written in every case.
void Coin::AppendJSON(std::string& out) const {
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

core::Bytes Coin::MarshalJSON() const {
  std::string out;
  AppendJSON(out);
  return out;
}

Coin NewCoin(std::string denom, Int amount) {
  Coin c{std::move(denom), std::move(amount)};
  // A zero amount is allowed; a nil or negative one, or a bad denomination, panics.
  if (auto err = c.Validate()) throw errors::Panic(err);
  return c;
}

Coin NewInt64Coin(std::string denom, int64_t amount) { return NewCoin(std::move(denom), math::NewInt(amount)); }

// ---- Coins --------------------------------------------------------------

Coins NewCoins(Coins coins) {
  // Zero coins go first because Validate refuses them, and sorting comes before Validate because
  // it expects ascending order. Nil amounts survive the filter and then fail as not positive.
  // Duplicates are not merged: sorting makes them neighbours and Validate rejects them.
  std::erase_if(coins, [](const Coin& c) { return c.IsZero(); });
  coins.Sort();
  if (auto err = coins.Validate()) {
    throw errors::Panic(errors::WithCause(fmt::format("invalid coin set {}: {}", coins.String(), err.Message()), err));
  }
  return coins;
}

std::string Coins::String() const {
  std::string out;
  for (size_t i = 0; i < size(); ++i) {
    if (i > 0) out += ',';
    out += (*this)[i].String();
  }
  return out;
}

core::Bytes Coins::MarshalJSON() const {
  std::string out = "[";
  for (size_t i = 0; i < size(); ++i) {
    if (i > 0) out += ',';
    (*this)[i].AppendJSON(out);
  }
  out += ']';
  return out;
}

// A valid set has strictly ascending denominations and positive amounts; the empty set is valid.
// Comparing neighbours is enough, since strict ascent also excludes duplicates further apart.
errors::Error Coins::Validate() const {
  if (empty()) return errors::Error();
  const Coin& first = front();
  if (auto err = ValidateDenom(first.Denom)) return err;
  if (!first.IsPositive()) return errors::Newf("coin {} amount is not positive", first.String());
  for (size_t i = 1; i < size(); ++i) {
    const Coin& c = (*this)[i];
    const std::string& prev = (*this)[i - 1].Denom;
    if (auto err = ValidateDenom(c.Denom)) return err;
    if (c.Denom < prev) return errors::Newf("denomination {} is not sorted", c.Denom);
    if (c.Denom == prev) return errors::Newf("duplicate denomination {}", c.Denom);
    if (!c.IsPositive()) return errors::Newf("coin {} amount is not positive", c.Denom);
  }
  return errors::Error();
}

std::vector<std::string> Coins::Denoms() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (const Coin& c : *this) out.push_back(c.Denom);
  return out;
}

Coins Coins::Add(const Coins& b) const {
  // Repeated denominations are allowed in either operand, as the grouping below sums them.
  // Negative amounts are allowed too, which SafeSub relies on.
  if (!IsSortedNonStrict(*this)) throw errors::Panic(std::string("Coins (self) must be sorted"));
  if (!IsSortedNonStrict(b)) throw errors::Panic(std::string("Wrong argument: coins must be sorted"));
  const Coins& a = *this;
  const size_t na = a.size(), nb = b.size();
  Coins out;
  out.reserve(na + nb);
  size_t i = 0, j = 0;
  // One group per denomination, taken in ascending order: the receiver's
  // coins of it, then the argument's, summed from zero in that order.
  while (i < na || j < nb) {
    // A reference into one of the operands, which the loop never modifies. Testing j == nb first
    // keeps b[j] from being read past the end, and on a tie both inner loops consume their coins
    // of that denomination.
    const std::string& denom = (j == nb || (i < na && a[i].Denom <= b[j].Denom)) ? a[i].Denom : b[j].Denom;
    Int sum = math::ZeroInt();
    for (; i < na && a[i].Denom == denom; ++i) sum = sum.Add(a[i].Amount);
    for (; j < nb && b[j].Denom == denom; ++j) sum = sum.Add(b[j].Amount);
    // Sums of zero are dropped: {2a, 3b} plus {-2a, 1c} gives {3b, 1c}.
    if (!sum.IsZero()) out.push_back(Coin{denom, std::move(sum)});
  }
  return out;
}

Coins Coins::Add(const Coin& c) const { return Add(Coins{c}); }

std::pair<Coins, bool> Coins::SafeSub(const Coins& b) const {
  // NewCoins sorts the argument and drops zeros, so it may arrive unsorted, but duplicates or
  // negative amounts in it panic. The receiver must already be sorted, or Add panics. Negating the
  // amounts leaves the order intact.
  Coins neg = NewCoins(b);
  for (Coin& c : neg) c.Amount = c.Amount.Neg();
  Coins diff = Add(neg);
  // True means that some amount went negative, the opposite sense to the flag of SafeMulInt and
  // SafeQuoInt: {5atom} less {7atom} gives {-2atom} and true.
  const bool has_neg = diff.IsAnyNegative();
  return {std::move(diff), has_neg};
}

Coins Coins::Sub(const Coins& b) const {
  auto [diff, has_neg] = SafeSub(b);
  if (has_neg) throw errors::Panic(std::string("negative coin amount"));
  // diff is a structured binding, which a plain return would copy; the explicit move avoids that.
  return std::move(diff);
}

Coins Coins::Sub(const Coin& c) const { return Sub(Coins{c}); }

// The flag is false only for a zero multiplier. A negative one still panics on a positive coin,
// because NewCoin refuses the negative product.
std::pair<Coins, bool> Coins::SafeMulInt(const Int& x) const {
  if (x.IsZero()) return {Coins(), false};
  Coins res;
  res.reserve(size());
  for (const Coin& c : *this) res.push_back(NewCoin(c.Denom, c.Amount.Mul(x)));
  return {std::move(res), true};
}

Coins Coins::MulInt(const Int& x) const {
  auto [res, ok] = SafeMulInt(x);
  if (!ok) throw errors::Panic(std::string("multiplying by zero is an invalid operation on coins"));
  return std::move(res);
}

std::pair<Coins, bool> Coins::SafeQuoInt(const Int& x) const {
  if (x.IsZero()) return {Coins(), false};
  Coins res;
  res.reserve(size());
  // A quotient of zero stays in the result as a zero coin: NewCoin accepts it and nothing here
  // filters it out.
  for (const Coin& c : *this) res.push_back(NewCoin(c.Denom, c.Amount.Quo(x)));
  return {std::move(res), true};
}

Coins Coins::QuoInt(const Int& x) const {
  auto [res, ok] = SafeQuoInt(x);
  if (!ok) throw errors::Panic(std::string("dividing by zero is an invalid operation on coins"));
  return std::move(res);
}

// Walks both sets in step, so both must be sorted; this is not checked as it is in Add. A
// denomination found on one side only is kept: {1a, 5b} and {3a, 2c} give {3a, 5b, 2c}. The final
// NewCoins drops zeros and panics on anything invalid.
Coins Coins::Max(const Coins& b) const {
  const Coins& a = *this;
  Coins out;
  out.reserve(a.size() + b.size());
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const int cmp = a[i].Denom.compare(b[j].Denom);
    if (cmp < 0) {
      out.push_back(a[i++]);
    } else if (cmp == 0) {
      out.push_back(b[j].Amount.GT(a[i].Amount) ? b[j] : a[i]);
      ++i, ++j;
    } else {
      out.push_back(b[j++]);
    }
  }
  for (; i < a.size(); ++i) out.push_back(a[i]);
  for (; j < b.size(); ++j) out.push_back(b[j]);
  return NewCoins(std::move(out));
}

// The same walk as Max, but a denomination missing on one side counts as zero and drops out: {1a,
// 5b} and {3a, 2c} give {1a}. That is why the tails need no loop.
Coins Coins::Min(const Coins& b) const {
  const Coins& a = *this;
  Coins out;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const int cmp = a[i].Denom.compare(b[j].Denom);
    if (cmp < 0) {
      ++i;
    } else if (cmp == 0) {
      const Coin& m = b[j].Amount.LT(a[i].Amount) ? b[j] : a[i];
      if (!m.IsZero()) out.push_back(m);
      ++i, ++j;
    } else {
      ++j;
    }
  }
  return NewCoins(std::move(out));
}

bool Coins::IsAllGT(const Coins& b) const {
  // Tested before b, so an empty set is not greater than another empty one, whereas IsAllGTE tests
  // b first and answers true for two empty sets.
  if (empty()) return false;
  if (b.empty()) return true;
  // Every denomination of b must be present here; extra ones in this set are ignored.
  if (!b.DenomsSubsetOf(*this)) return false;
  for (const Coin& cb : b) {
    if (!AmountOf(cb.Denom).GT(cb.Amount)) return false;
  }
  return true;
}

bool Coins::IsAllGTE(const Coins& b) const {
  if (b.empty()) return true;
  if (empty()) return false;
  for (const Coin& cb : b) {
    // An absent denomination counts as zero, so a positive coin of b that is missing here fails.
    if (cb.Amount.GT(AmountOf(cb.Denom))) return false;
  }
  return true;
}

bool Coins::IsAnyGT(const Coins& b) const {
  if (b.empty()) return false;
  for (const Coin& c : *this) {
    const Int amt = b.AmountOf(c.Denom);
    // Denominations that b lacks, or holds at zero, do not count: {5a} against {3b} is false.
    if (c.Amount.GT(amt) && !amt.IsZero()) return true;
  }
  return false;
}

bool Coins::IsAnyGTE(const Coins& b) const {
  if (b.empty()) return false;
  for (const Coin& c : *this) {
    const Int amt = b.AmountOf(c.Denom);
    // Equality counts here: {3a} against {3a} is true, while IsAnyGT gives false.
    if (c.Amount.GTE(amt) && !amt.IsZero()) return true;
  }
  return false;
}

bool Coins::DenomsSubsetOf(const Coins& b) const {
  // A quick refusal that assumes no denomination is repeated. Below, a coin that b holds at zero
  // counts as missing.
  if (size() > b.size()) return false;
  for (const Coin& c : *this) {
    if (b.AmountOf(c.Denom).IsZero()) return false;
  }
  return true;
}

bool Coins::IsZero() const {
  // True for an empty set as well.
  return std::all_of(begin(), end(), [](const Coin& c) { return c.IsZero(); });
}

// Sorts both sets in place, so the caller's coins may be reordered; the length is compared first,
// and on a mismatch neither is touched.
bool Coins::Equal(Coins& b) {
  if (size() != b.size()) return false;
  Sort();
  b.Sort();
  for (size_t i = 0; i < size(); ++i) {
    if (!(*this)[i].IsEqual(b[i])) return false;
  }
  return true;
}

bool Coins::Equal(const Coins& b) const {
  if (size() != b.size()) return false;
  // The copies must be non-const: that selects the sorting overload above, whereas const ones
  // would call this function again without end.
  Coins x = *this, y = b;
  return x.Equal(y);
}

// Needs a set sorted by denomination; in an unsorted one it can miss a coin that is there. The
// pointer refers to the set's own storage and dies with it or when the vector reallocates. Among
// a, b, c, d, a search for b compares with c, keeps the first two, and then hits b.
const Coin* Coins::FindPtr(std::string_view denom) const {
  // Halving search: with two or more coins the middle one is len/2.
  const Coin* base = data();
  size_t n = size();
  while (n > 0) {
    if (n == 1) return base->Denom == denom ? base : nullptr;
    const size_t mid = n / 2;
    const Coin& c = base[mid];
    const int cmp = std::string_view(denom).compare(c.Denom);
    if (cmp < 0) {
      n = mid;
    } else if (cmp == 0) {
      return &c;
    } else {
      // The middle coin is already ruled out, so it is skipped along with the lower half.
      base += mid + 1;
      n -= mid + 1;
    }
  }
  return nullptr;
}

// Returns a copy of the coin, or false with a default-constructed one.
std::pair<bool, Coin> Coins::Find(std::string_view denom) const {
  if (const Coin* c = FindPtr(denom)) return {true, *c};
  return {false, Coin{}};
}

Int Coins::AmountOf(std::string_view denom) const {
  if (const Coin* c = FindPtr(denom)) return c->Amount;
  // The result does not tell an absent denomination from one held at zero.
  return math::ZeroInt();
}

// The reference points into the set, so it must not outlive it.
const std::string& Coins::GetDenomByIndex(size_t i) const {
  if (i >= size()) throw errors::Panic(fmt::format("index out of range [{}] with length {}", i, size()));
  return (*this)[i].Denom;
}

bool Coins::IsAllPositive() const {
  // all_of is true for an empty range, so the empty set needs its own answer here.
  if (empty()) return false;
  return std::all_of(begin(), end(), [](const Coin& c) { return c.IsPositive(); });
}

bool Coins::IsAnyNegative() const {
  return std::any_of(begin(), end(), [](const Coin& c) { return c.IsNegative(); });
}

bool Coins::IsAnyNil() const {
  return std::any_of(begin(), end(), [](const Coin& c) { return c.IsNil(); });
}

Coins& Coins::Sort() {
  // std::sort is not stable, so coins sharing a denomination may end up in either order.
  std::sort(begin(), end(), [](const Coin& a, const Coin& b) { return a.Denom < b.Denom; });
  return *this;
}

}  // namespace framework::types
