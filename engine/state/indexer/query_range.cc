/*
 * Merges a query's range conditions into one range per tag and does the exact integer arithmetic
 * their bounds need. LookForRangesWithHeight turns each range condition's argument into a Bound
 * through conditionArg and stores it; LowerBoundValue and UpperBoundValue later move exclusive
 * bounds one step inward. BigInt uses GMP only for values outside int64, and Add returns to the
 * plain int64 form as soon as a result fits again.
 */
#include "engine/state/indexer/query_range.h"

#include <gmp.h>

#include <charconv>
#include <cstring>

#include "framework/errors/panic.h"

namespace engine::state::indexer {

// Owns one GMP integer. Copying is deleted because two copies of v would share the same limbs and
// free them twice.
struct BigInt::Big {
  mpz_t v;
  Big() { mpz_init(v); }
  ~Big() { mpz_clear(v); }
  Big(const Big&) = delete;
  Big& operator=(const Big&) = delete;
};

namespace {

// GMP comparisons promise only the sign of their result, so it is reduced here to -1, 0 or 1.
int Sign(int c) { return (c > 0) - (c < 0); }

void SetInt64(mpz_ptr z, int64_t v) {
  // mpz_set_si takes a long, which is 64 bits where we build.
  static_assert(sizeof(long) == sizeof(int64_t));
  mpz_set_si(z, static_cast<long>(v));
}

std::string ZToString(mpz_srcptr z) {
  // The 2 extra bytes are for a minus sign and the terminating NUL. mpz_sizeinbase can also be one
  // digit too high, so the string is cut at the NUL afterwards.
  std::string out(mpz_sizeinbase(z, 10) + 2, '\0');
  mpz_get_str(out.data(), 10, z);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

std::optional<BigInt> BigInt::FromText(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Accumulate toward the negative side, which holds INT64_MIN too.
  int64_t acc = 0;
  bool fits = true;
  for (char c : digits) {
    int d = c - '0';
    // Checked before the multiplication, which must not overflow. With acc = -922337203685477580,
    // d = 8 passes and gives INT64_MIN, while d = 9 makes the limit -922337203685477579 and ends
    // the loop.
    if (acc < (INT64_MIN + d) / 10) {
      fits = false;
      break;
    }
    acc = acc * 10 - d;
  }
  // INT64_MIN reached without a minus sign means 2^63, which cannot be negated within int64, so
  // that value goes on to GMP.
  if (fits && (negative || acc != INT64_MIN)) return BigInt(negative ? acc : -acc);
  auto big = std::make_shared<Big>();
  // mpz_set_str needs a terminating NUL, which a string_view does not promise, and rejects a
  // leading plus; so it gets a copy of the bare digits and the sign is applied after.
  std::string copy(digits);
  mpz_set_str(big->v, copy.c_str(), 10);
  if (negative) mpz_neg(big->v, big->v);
  BigInt out;
  out.big_ = std::move(big);
  return out;
}

BigInt BigInt::Add(int64_t d) const {
  int64_t sum = 0;
  if (!big_ && !__builtin_add_overflow(small_, d, &sum)) return BigInt(sum);
  // The sum goes into a new Big because the one behind big_ may be shared with other BigInt
  // copies.
  auto big = std::make_shared<Big>();
  if (big_) {
    mpz_set(big->v, big_->v);
  } else {
    SetInt64(big->v, small_);
  }
  mpz_t dz;
  mpz_init(dz);
  SetInt64(dz, d);
  mpz_add(big->v, big->v, dz);
  mpz_clear(dz);
  // Keeps big_ for values outside int64 only: INT64_MIN - 1 is held by GMP, and adding 1 to it
  // brings back a plain int64.
  if (mpz_fits_slong_p(big->v)) return BigInt(mpz_get_si(big->v));
  BigInt out;
  out.big_ = std::move(big);
  return out;
}

Float BigInt::ToFloat() const {
  if (!big_) return Float::FromInt64(small_);
  return *Float::FromIntegerText(ZToString(big_->v));
}

std::string BigInt::String() const { return big_ ? ZToString(big_->v) : std::to_string(small_); }

int Compare(const BigInt& a, const BigInt& b) {
  if (!a.big_ && !b.big_) return (a.small_ > b.small_) - (a.small_ < b.small_);
  if (!b.big_) return Sign(mpz_cmp_si(a.big_->v, static_cast<long>(b.small_)));
  // The operands are swapped here, with b on the left, so the sign is turned round.
  if (!a.big_) return -Sign(mpz_cmp_si(b.big_->v, static_cast<long>(a.small_)));
  return Sign(mpz_cmp(a.big_->v, b.big_->v));
}

std::string_view KindName(const Bound& b) {
  static constexpr std::string_view kNames[] = {"nil", "int64", "BigInt", "Float", "Time", "string"};
  // The names follow the order of the alternatives in Bound; a change to the variant needs the
  // same change here.
  return kNames[b.index()];
}

const Bound& QueryRange::AnyBound() const { return IsNone(LowerBound) ? UpperBound : LowerBound; }

namespace {

// The bound moved by one step toward the inside of the range (+1 for a
// lower bound, -1 for an upper one); decimals stay as they are.
Bound Stepped(const Bound& bound, int64_t step) {
  struct Visitor {
    int64_t step;
    Bound operator()(std::monostate) const { return std::monostate{}; }
    Bound operator()(int64_t v) const {
      int64_t out = 0;
      // At the edge of int64 the step continues as a BigInt instead of wrapping: INT64_MAX + 1
      // gives 9223372036854775808.
      if (__builtin_add_overflow(v, step, &out)) return BigInt(v).Add(step);
      return out;
    }
    Bound operator()(const BigInt& v) const { return v.Add(step); }
    Bound operator()(const Float& v) const { return v; }
    // The fraction of a second is dropped before the step, and the result changes kind from Time
    // to int64.
    Bound operator()(const framework::core::Time& t) const { return t.UnixSeconds() + step; }
    Bound operator()(const std::string&) const { throw framework::errors::Panic("not implemented"); }
  };
  return std::visit(Visitor{step}, bound);
}

}  // namespace

Bound QueryRange::LowerBoundValue() const {
  if (IsNone(LowerBound)) return std::monostate{};
  if (IncludeLowerBound) return LowerBound;
  return Stepped(LowerBound, 1);
}

Bound QueryRange::UpperBoundValue() const {
  if (IsNone(UpperBound)) return std::monostate{};
  if (IncludeUpperBound) return UpperBound;
  return Stepped(UpperBound, -1);
}

bool IsRangeOperation(Token op) {
  return op == Token::TLt || op == Token::TLeq || op == Token::TGt || op == Token::TGeq;
}

Bound conditionArg(const Condition& c) {
  if (!c.Arg) return std::monostate{};
  switch (c.Arg->Type) {
    case Token::TNumber: {
      auto n = c.Arg->Number();
      if (!n) return std::monostate{};
      return *n;
    }
    case Token::TTime:
    case Token::TDate:
      return c.Arg->Time();
    default:
      return c.Arg->Value();
  }
}

RangesWithHeight LookForRangesWithHeight(std::span<const Condition> conditions) {
  RangesWithHeight out;
  for (size_t i = 0; i < conditions.size(); ++i) {
    const Condition& c = conditions[i];
    if (!IsRangeOperation(c.Op)) continue;
    const bool height = c.Tag == BlockHeightKey || c.Tag == TxHeightKey;
    auto [it, fresh] = out.ranges.try_emplace(c.Tag);
    QueryRange& r = it->second;
    if (fresh) {
      r.Key = c.Tag;
      // Drops what the other height key gathered so far: in block.height > 2 AND tx.height < 9 the
      // second condition clears the lower bound 2.
      if (height) out.heightRange = QueryRange{.Key = c.Tag};
    }
    Bound arg = conditionArg(c);
    switch (c.Op) {
      case Token::TGt:
        // The height range takes its copy first, because the next line moves arg away.
        if (height) out.heightRange.LowerBound = arg;
        r.LowerBound = std::move(arg);
        break;
      case Token::TGeq:
        r.IncludeLowerBound = true;
        if (height) {
          out.heightRange.IncludeLowerBound = true;
          out.heightRange.LowerBound = arg;
        }
        r.LowerBound = std::move(arg);
        break;
      case Token::TLt:
        if (height) out.heightRange.UpperBound = arg;
        r.UpperBound = std::move(arg);
        break;
      default:  // TLeq
        r.IncludeUpperBound = true;
        if (height) {
          out.heightRange.IncludeUpperBound = true;
          out.heightRange.UpperBound = arg;
        }
        r.UpperBound = std::move(arg);
        break;
    }
    out.indexes.push_back(i);
  }
  return out;
}

}  // namespace engine::state::indexer
