#include "framework/math/fixed_int.h"

#include <gmp.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

namespace framework::math::limbs {

void DivMod(uint64_t* q, uint64_t* r, const uint64_t* a, size_t na, const uint64_t* b, size_t nb) {
  const size_t nbu = Used(b, nb);
  const size_t nau = Used(a, na);
  std::fill(q, q + na, uint64_t{0});
  std::fill(r, r + nb, uint64_t{0});
  if (nau < nbu) {
    std::copy_n(a, nau, r);
    return;
  }
  if (nbu == 1) {
    r[0] = DivSmall(q, a, nau, b[0]);
    return;
  }
  // Knuth's algorithm D on 64-bit digits: normalise so that the divisor's
  // top bit is set, then estimate each quotient digit from the top two
  // dividend digits and correct it at most twice.
  uint64_t bn[kMaxDivLimbs];
  uint64_t an[kMaxDivLimbs + 1];
  const int s = __builtin_clzll(b[nbu - 1]);
  if (s == 0) {
    std::copy_n(b, nbu, bn);
    std::copy_n(a, nau, an);
    an[nau] = 0;
  } else {
    for (size_t i = nbu - 1; i > 0; --i) bn[i] = (b[i] << s) | (b[i - 1] >> (64 - s));
    bn[0] = b[0] << s;
    an[nau] = a[nau - 1] >> (64 - s);
    for (size_t i = nau - 1; i > 0; --i) an[i] = (a[i] << s) | (a[i - 1] >> (64 - s));
    an[0] = a[0] << s;
  }
  const uint64_t btop = bn[nbu - 1];
  const uint64_t bnext = bn[nbu - 2];
  for (size_t j = nau - nbu + 1; j-- > 0;) {
    // Estimate from the top two digits; the top digit never exceeds btop.
    uint64_t qhat, rhat;
    bool rhat_big = false;  // rhat >= 2^64: the estimate needs no test
    if (an[j + nbu] >= btop) {
      qhat = UINT64_MAX;
      u128 rr = static_cast<u128>(an[j + nbu - 1]) + btop;
      rhat_big = (rr >> 64) != 0;
      rhat = static_cast<uint64_t>(rr);
    } else {
      qhat = Div128(an[j + nbu], an[j + nbu - 1], btop, &rhat);
    }
    while (!rhat_big &&
           static_cast<u128>(qhat) * bnext > ((static_cast<u128>(rhat) << 64) | an[j + nbu - 2])) {
      --qhat;
      u128 t = static_cast<u128>(rhat) + btop;
      rhat_big = (t >> 64) != 0;
      rhat = static_cast<uint64_t>(t);
    }
    const uint64_t qd = qhat;
    // an[j..j+nbu] -= qd * bn
    uint64_t borrow = 0, carry = 0;
    for (size_t i = 0; i < nbu; ++i) {
      u128 p = static_cast<u128>(qd) * bn[i] + carry;
      carry = static_cast<uint64_t>(p >> 64);
      uint64_t pl = static_cast<uint64_t>(p);
      uint64_t x = an[i + j];
      uint64_t d = x - pl;
      uint64_t b1 = x < pl;
      uint64_t d2 = d - borrow;
      uint64_t b2 = d < borrow;
      an[i + j] = d2;
      borrow = b1 | b2;
    }
    uint64_t x = an[j + nbu];
    uint64_t d = x - carry;
    bool neg = x < carry;
    bool neg2 = d < borrow;
    an[j + nbu] = d - borrow;
    q[j] = qd;
    if (neg || neg2) {
      // The estimate was one too large: add the divisor back.
      q[j] = qd - 1;
      uint64_t c = 0;
      for (size_t i = 0; i < nbu; ++i) {
        u128 t = static_cast<u128>(an[i + j]) + bn[i] + c;
        an[i + j] = static_cast<uint64_t>(t);
        c = static_cast<uint64_t>(t >> 64);
      }
      an[j + nbu] += c;
    }
  }
  if (s == 0) {
    std::copy_n(an, nbu, r);
  } else {
    for (size_t i = 0; i < nbu; ++i) r[i] = (an[i] >> s) | (an[i + 1] << (64 - s));
  }
}

namespace {

constexpr uint64_t kTen19 = 10000000000000000000ull;

}  // namespace

size_t AppendDecimal(std::string* out, const uint64_t* a, size_t n) {
  n = Used(a, n);
  // One limb (every amount below 2^64) needs no long division.
  if (n <= 1) {
    char buf[20];
    const auto r = std::to_chars(buf, buf + sizeof buf, n == 0 ? uint64_t{0} : a[0]);
    out->append(buf, static_cast<size_t>(r.ptr - buf));
    return static_cast<size_t>(r.ptr - buf);
  }
  uint64_t tmp[kMaxDivLimbs];
  std::copy_n(a, n, tmp);
  // Chunks of 19 digits, least significant first; 20 digits per limb bound.
  constexpr size_t kMaxChunks = kMaxDivLimbs * 20 / 19 + 2;
  uint64_t chunks[kMaxChunks];
  size_t nc = 0;
  while (n > 0) {
    chunks[nc++] = DivSmall(tmp, tmp, n, kTen19);
    n = Used(tmp, n);
  }
  // The digits are laid out once and appended in one step.
  char text[kMaxChunks * 19];
  // The most significant chunk without leading zeros.
  const auto top = std::to_chars(text, text + 20, chunks[nc - 1]);
  char* p = top.ptr;
  for (size_t c = nc - 1; c-- > 0;) {
    uint64_t v = chunks[c];
    for (int k = 18; k >= 0; --k) {
      p[k] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    p += 19;
  }
  const size_t len = static_cast<size_t>(p - text);
  out->append(text, len);
  return len;
}

std::string ToDecimal(const uint64_t* a, size_t n) {
  std::string s;
  AppendDecimal(&s, a, n);
  return s;
}

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Digits per chunk such that base^k fits in 64 bits.
int ChunkDigits(int base) {
  switch (base) {
    case 2: return 63;
    case 8: return 21;
    case 16: return 15;
    default: return 19;
  }
}

// Accumulates the digits of body (underscores skipped, syntax already
// checked) into out[0..cap).
ParseStatus Accumulate(std::string_view body, int base, uint64_t* out, size_t cap) {
  std::fill(out, out + cap, uint64_t{0});
  size_t used = 0;
  const int per = ChunkDigits(base);
  uint64_t chunk = 0, mult = 1;
  int cnt = 0;
  auto flush = [&]() -> bool {
    uint64_t carry = MulSmall(out, out, used, mult, chunk);
    if (carry != 0) {
      if (used == cap) return false;
      out[used++] = carry;
    }
    chunk = 0;
    mult = 1;
    cnt = 0;
    return true;
  };
  for (char c : body) {
    if (c == '_') continue;
    chunk = chunk * static_cast<uint64_t>(base) + static_cast<uint64_t>(DigitValue(c));
    mult *= static_cast<uint64_t>(base);
    if (++cnt == per && !flush()) return ParseStatus::kTooWide;
  }
  if (cnt > 0 && !flush()) return ParseStatus::kTooWide;
  return ParseStatus::kOk;
}

// Splits the prefixed syntax into sign, base and digit body; false when
// malformed.
bool SplitPrefixed(std::string_view s, bool* neg, int* base, std::string_view* body) {
  size_t i = 0;
  *neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    *neg = s[i] == '-';
    ++i;
  }
  *base = 10;
  bool prefixed = false;
  if (i < s.size() && s[i] == '0') {
    if (i + 1 == s.size()) {
      *body = s.substr(i);
      return true;
    }
    char p = s[i + 1];
    if (p == 'x' || p == 'X') {
      *base = 16;
      i += 2;
    } else if (p == 'b' || p == 'B') {
      *base = 2;
      i += 2;
    } else if (p == 'o' || p == 'O') {
      *base = 8;
      i += 2;
    } else {
      *base = 8;
      i += 1;
    }
    prefixed = true;
  }
  std::string_view b = s.substr(i);
  if (b.empty()) return false;
  // A separator must follow a digit or the prefix and precede a digit.
  bool prev_digit = prefixed;
  bool any = false;
  for (char c : b) {
    if (c == '_') {
      if (!prev_digit) return false;
      prev_digit = false;
      continue;
    }
    if (DigitValue(c) >= *base) return false;
    prev_digit = true;
    any = true;
  }
  if (!any || !prev_digit) return false;
  *body = b;
  return true;
}

// Reads the common stored form in one pass: an optional sign and 1 to 38
// plain decimal digits (so the value fits 128 bits), no leading zero unless
// the digit is alone. False for anything else, which the general reader takes.
bool ParseShortDecimal(std::string_view s, uint64_t* out, size_t cap, bool* neg) {
  if (cap < 2) return false;
  size_t i = 0;
  bool minus = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    minus = s[0] == '-';
    i = 1;
  }
  const size_t n = s.size() - i;
  if (n == 0 || n > 38 || (s[i] == '0' && n > 1)) return false;
  // The digits before the last 19, then the last 19.
  const size_t split = n > 19 ? s.size() - 19 : i;
  uint64_t hi = 0, lo = 0;
  for (size_t k = i; k < split; ++k) {
    const unsigned d = static_cast<unsigned char>(s[k]) - unsigned{'0'};
    if (d > 9) return false;
    hi = hi * 10 + d;
  }
  for (size_t k = split; k < s.size(); ++k) {
    const unsigned d = static_cast<unsigned char>(s[k]) - unsigned{'0'};
    if (d > 9) return false;
    lo = lo * 10 + d;
  }
  const unsigned __int128 v = (split > i ? static_cast<unsigned __int128>(hi) * 10000000000000000000ull : 0) + lo;
  std::fill(out + 2, out + cap, uint64_t{0});
  out[0] = static_cast<uint64_t>(v);
  out[1] = static_cast<uint64_t>(v >> 64);
  *neg = minus && v != 0;
  return true;
}

}  // namespace

ParseStatus ParsePrefixed(std::string_view text, uint64_t* out, size_t cap, bool* neg) {
  if (ParseShortDecimal(text, out, cap, neg)) return ParseStatus::kOk;
  int base;
  std::string_view body;
  if (!SplitPrefixed(text, neg, &base, &body)) return ParseStatus::kSyntax;
  ParseStatus st = Accumulate(body, base, out, cap);
  if (st == ParseStatus::kOk && IsZero(out, cap)) *neg = false;
  return st;
}

ParseStatus ParseDecimal(std::string_view s, uint64_t* out, size_t cap, bool* neg) {
  *neg = false;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    *neg = s[i] == '-';
    ++i;
  }
  std::string_view body = s.substr(i);
  if (body.empty()) return ParseStatus::kSyntax;
  for (char c : body) {
    if (c < '0' || c > '9') return ParseStatus::kSyntax;
  }
  ParseStatus st = Accumulate(body, 10, out, cap);
  if (st == ParseStatus::kOk && IsZero(out, cap)) *neg = false;
  return st;
}

size_t PrefixedBitLen(std::string_view text) {
  // Only reached for texts too wide for any fixed type, which may be very long
  // outside input: GMP's sub-quadratic conversion keeps this linear-ish where
  // limb-by-limb accumulation would be quadratic in the text length.
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  int base = 10;
  if (text.size() - i >= 2 && text[i] == '0') {
    const char p = text[i + 1];
    if (p == 'x' || p == 'X') base = 16, i += 2;
    else if (p == 'b' || p == 'B') base = 2, i += 2;
    else if (p == 'o' || p == 'O') base = 8, i += 2;
    else base = 8, i += 1;
  }
  std::string digits;
  digits.reserve(text.size() - i);
  for (; i < text.size(); ++i) {
    if (text[i] != '_') digits.push_back(text[i]);
  }
  if (digits.empty()) return 0;
  mpz_t z;
  mpz_init(z);
  size_t bits = 0;
  if (mpz_set_str(z, digits.c_str(), base) == 0 && mpz_sgn(z) != 0) bits = mpz_sizeinbase(z, 2);
  mpz_clear(z);
  return bits;
}

}  // namespace framework::math::limbs
