/*
 * Implements a bit set packed into 64-bit words behind a mutex per array. The members lock,
 * compute on the words, and return plain values or a freshly built array that shares nothing with
 * its inputs. Results of whole-word arithmetic go through one masking helper, because the
 * emptiness test, the byte form and the protobuf form read entire words. The free functions at the
 * end add the absent-array case and forward to the members. Decoding from protobuf can leave the
 * bit count and word count in disagreement, so word access is bounded by the actual vector length.
 */
#include "engine/libs/bits/bit_array.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "engine/libs/rand/rand.h"
#include "olvenar/libs/bits/types.pb.h"

namespace engine::libs::bits {
namespace {

// Words an array of `bits` bits has, without overflow; 0 for bits <= 0.
size_t WordsFor(int64_t bits) {
  if (bits <= 0) return 0;
  // Dividing first avoids the sum bits + 63, which would overflow near INT64_MAX. For 65 bits this
  // gives 1 + 1 = 2.
  return static_cast<size_t>(bits / 64 + (bits % 64 != 0 ? 1 : 0));
}

// The word count ValidateBasic expects: (bits + 63) / 64 truncated toward
// zero, which is 0 for -63 to 0 and negative below.
int64_t ExpectedWords(int64_t bits) {
  if (bits >= 0) return static_cast<int64_t>(WordsFor(bits));
  return (bits + 63) / 64;
}

// Clears the positions of the last word at or above `bits`, so that no
// operation sees bits beyond the array's size.
void ClearPadding(std::vector<uint64_t>& elems, int64_t bits) {
  if (elems.empty() || bits <= 0) return;
  const size_t want = WordsFor(bits);
  if (elems.size() != want) return;  // not a well-formed array: left to ValidateBasic
  const int rem = static_cast<int>(bits % 64);
  // For 70 bits rem is 6 and the mask is 0x3F. With rem 0 the last word is fully in use, and the
  // mask would come out as 0 and wipe it, hence the test.
  if (rem != 0) elems.back() &= (uint64_t{1} << rem) - 1;
}

// Words past the end read as 0, which lets the pair operations walk arrays of different lengths
// with one index.
uint64_t WordAt(const std::vector<uint64_t>& w, size_t k) { return k < w.size() ? w[k] : 0; }

// Holds both locks (one when they are the same array). std::lock's
// avoidance algorithm rather than a fixed receiver-then-argument order: two
// tasks calling a.Or(b) and b.Sub(a) at once must not deadlock.
struct PairLock {
  // Both locks start deferred. For one and the same array only la is taken, since locking a
  // std::mutex twice from one thread is undefined; lb then owns nothing and its destructor does
  // nothing.
  PairLock(std::mutex& a, std::mutex& b) : la(a, std::defer_lock), lb(b, std::defer_lock) {
    if (&a == &b) {
      la.lock();
    } else {
      std::lock(la, lb);
    }
  }
  std::unique_lock<std::mutex> la;
  std::unique_lock<std::mutex> lb;
};

// Serves only as text in the error message; UnmarshalJSON does the matching by hand.
constexpr std::string_view kJSONPattern = R"re(\A"([_x]*)"\z)re";

}  // namespace

BitArrayPtr NewBitArray(int64_t bits) {
  if (bits <= 0) return nullptr;
  return std::make_shared<BitArray>(bits, std::vector<uint64_t>(WordsFor(bits), 0));
}

// fn runs once per index in ascending order, with no array lock held, and is not called when bits
// <= 0.
BitArrayPtr NewBitArrayFromFn(int64_t bits, const std::function<bool(int64_t)>& fn) {
  BitArrayPtr a = NewBitArray(bits);
  if (!a) return a;
  for (int64_t i = 0; i < bits; ++i) {
    if (fn(i)) a->SetIndex(i, true);
  }
  return a;
}

int64_t BitArray::Size() const { return bits_; }

bool BitArray::GetIndex(int64_t i) const {
  std::lock_guard l(mu_);
  if (i < 0 || i >= bits_) return false;
  const auto k = static_cast<size_t>(i / 64);
  // After FromProto there may be fewer words than the size implies, so the range check on i alone
  // does not protect the access.
  if (k >= elems_.size()) return false;
  return (elems_[k] >> (i % 64)) & 1;
}

// The result says whether the position exists, not whether the bit changed.
bool BitArray::SetIndex(int64_t i, bool v) {
  std::lock_guard l(mu_);
  if (i < 0 || i >= bits_) return false;
  const auto k = static_cast<size_t>(i / 64);
  if (k >= elems_.size()) return false;
  const uint64_t m = uint64_t{1} << (i % 64);
  if (v) {
    elems_[k] |= m;
  } else {
    elems_[k] &= ~m;
  }
  return true;
}

BitArrayPtr BitArray::Copy() const {
  std::lock_guard l(mu_);
  return std::make_shared<BitArray>(bits_, elems_);
}

BitArrayPtr BitArray::Not() const {
  std::lock_guard l(mu_);
  std::vector<uint64_t> w(elems_.size());
  for (size_t k = 0; k < w.size(); ++k) w[k] = ~elems_[k];
  // Whole words are inverted; the padding above the size must stay clear,
  // or IsEmpty, IsFull, Bytes, Or and the protobuf form would see bits the
  // array does not have.
  ClearPadding(w, bits_);
  return std::make_shared<BitArray>(bits_, std::move(w));
}

bool BitArray::IsEmpty() const {
  std::lock_guard l(mu_);
  return std::all_of(elems_.begin(), elems_.end(), [](uint64_t w) { return w == 0; });
}

bool BitArray::IsFull() const {
  std::lock_guard l(mu_);
  // Without words there is no back() to read; such an array counts as full only if it has no bits
  // either.
  if (elems_.empty()) return bits_ <= 0;
  for (size_t k = 0; k + 1 < elems_.size(); ++k) {
    if (elems_[k] != ~uint64_t{0}) return false;
  }
  // Number of used bits in the last word: 65 bits give 64 % 64 + 1 = 1, and 64 bits give 63 % 64 +
  // 1 = 64. The full word needs its own mask below because shifting a 64-bit value by 64 is
  // undefined.
  const int64_t last_bits = bits_ > 0 ? ((bits_ + 63 - 64) % 64) + 1 : 64;  // 1..64
  const uint64_t mask = last_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << last_bits) - 1;
  return (elems_.back() & mask) == mask;
}

std::pair<int64_t, bool> BitArray::PickRandom() const {
  std::lock_guard l(mu_);
  if (bits_ <= 0 || elems_.empty() || elems_.size() != WordsFor(bits_)) return {0, false};
  // Only bits below the size count, whatever the padding holds.
  std::vector<uint64_t> w = elems_;
  ClearPadding(w, bits_);
  int64_t count = 0;
  for (uint64_t x : w) count += std::popcount(x);
  if (count == 0) return {0, false};
  // n is the rank of the chosen bit among the set ones. With bits 0, 63, 64 and 199 set and n = 3,
  // word 0 takes off 2, word 1 takes off 1, word 2 has none and is passed over, and word 3 yields
  // 3 * 64 + 7 = 199.
  int64_t n = engine::libs::rand::Intn(count);
  for (size_t k = 0; k < w.size(); ++k) {
    const int p = std::popcount(w[k]);
    if (n >= p) {
      n -= p;
      continue;
    }
    uint64_t x = w[k];
    for (int i = 0; i < n; ++i) x &= x - 1;  // drop the n lowest set bits
    return {static_cast<int64_t>(k) * 64 + std::countr_zero(x), true};
  }
  return {0, false};
}

std::string BitArray::Bytes() const {
  std::lock_guard l(mu_);
  const size_t n = bits_ > 0 ? static_cast<size_t>(bits_ / 8 + (bits_ % 8 != 0 ? 1 : 0)) : 0;
  std::string out(n, '\0');
  for (size_t j = 0; j < n; ++j) {
    const size_t k = j / 8;
    // Bytes without a backing word keep the zero they were filled with.
    if (k >= elems_.size()) break;
    out[j] = static_cast<char>((elems_[k] >> (8 * (j % 8))) & 0xFF);
  }
  return out;
}

// The caller must hold mu_, which is not recursive.
std::string BitArray::StringLocked(std::string_view indent) const {
  std::vector<std::string> lines;
  std::string line;
  for (int64_t i = 0; i < bits_; ++i) {
    const auto k = static_cast<size_t>(i / 64);
    const bool set = k < elems_.size() && ((elems_[k] >> (i % 64)) & 1);
    line += set ? 'x' : '_';
    // The line is flushed before the indents are added, so the two indents due after bit 99 open
    // the next line.
    if (i % 100 == 99) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (i % 10 == 9) line += indent;
    if (i % 50 == 49) line += indent;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return fmt::format("BA{{{}:{}}}", bits_, fmt::join(lines, indent));
}

std::string BitArray::StringIndented(std::string_view indent) const {
  std::lock_guard l(mu_);
  return StringLocked(indent);
}

std::string BitArray::MarshalJSON() const {
  std::lock_guard l(mu_);
  std::string out = "\"";
  for (int64_t i = 0; i < bits_; ++i) {
    const auto k = static_cast<size_t>(i / 64);
    out += (k < elems_.size() && ((elems_[k] >> (i % 64)) & 1)) ? 'x' : '_';
  }
  out += '"';
  return out;
}

Error BitArray::UnmarshalJSON(std::string_view data) {
  std::lock_guard l(mu_);
  if (data == "null") {
    bits_ = 0;
    elems_.clear();
    return {};
  }
  // The length test rejects a lone quote, which would otherwise match as both front and back and
  // give all_of a reversed range.
  const bool ok = data.size() >= 2 && data.front() == '"' && data.back() == '"' &&
                  std::all_of(data.begin() + 1, data.end() - 1, [](char c) { return c == 'x' || c == '_'; });
  if (!ok) {
    // The pattern as a quoted text: backslashes and quotes escaped.
    std::string quoted = "\"";
    for (char c : kJSONPattern) {
      if (c == '\\' || c == '"') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
    return framework::errors::Newf("bitArray in JSON should be a string of format {} but got {}", quoted, data);
  }
  const std::string_view body = data.substr(1, data.size() - 2);
  const auto n = static_cast<int64_t>(body.size());
  // Built aside and moved in at the end. "x_x" sets bits 0 and 2, so the word is 5; an empty body
  // gives no words, the same state as null.
  std::vector<uint64_t> w(WordsFor(n), 0);
  for (int64_t i = 0; i < n; ++i) {
    if (body[static_cast<size_t>(i)] == 'x') w[static_cast<size_t>(i / 64)] |= uint64_t{1} << (i % 64);
  }
  bits_ = n;
  elems_ = std::move(w);
  return {};
}

// Words are stored as received, padding included. A null record changes nothing.
void BitArray::FromProto(const olvenar::libs::bits::BitArray* pb) {
  if (pb == nullptr) return;
  std::lock_guard l(mu_);
  bits_ = pb->bits();
  if (pb->elems_size() > 0) elems_.assign(pb->elems().begin(), pb->elems().end());
}

Error BitArray::ValidateBasic() const {
  std::lock_guard l(mu_);
  const int64_t want = ExpectedWords(bits_);
  if (static_cast<int64_t>(elems_.size()) != want) {
    return framework::errors::Newf(
        "mismatch between specified number of bits {}, and number of elements {}, expected {} elements", bits_,
        elems_.size(), want);
  }
  return {};
}

// The result takes the larger size: 10 bits with 70 bits gives 70, the shorter side supplying
// zeros for its missing word.
BitArrayPtr BitArray::Or(const BitArray& o) const {
  PairLock l(mu_, o.mu_);
  const int64_t bits = std::max(bits_, o.bits_);
  std::vector<uint64_t> w(WordsFor(bits));
  for (size_t k = 0; k < w.size(); ++k) w[k] = WordAt(elems_, k) | WordAt(o.elems_, k);
  ClearPadding(w, bits);
  return std::make_shared<BitArray>(bits, std::move(w));
}

// The result takes the smaller size, so 10 bits with 70 bits gives 10.
BitArrayPtr BitArray::And(const BitArray& o) const {
  PairLock l(mu_, o.mu_);
  const int64_t bits = std::min(bits_, o.bits_);
  std::vector<uint64_t> w(WordsFor(bits));
  for (size_t k = 0; k < w.size(); ++k) w[k] = WordAt(elems_, k) & WordAt(o.elems_, k);
  ClearPadding(w, bits);
  return std::make_shared<BitArray>(bits, std::move(w));
}

// Keeps the receiver's size; its bits in words the argument lacks survive unchanged.
BitArrayPtr BitArray::Sub(const BitArray& o) const {
  PairLock l(mu_, o.mu_);
  std::vector<uint64_t> w(WordsFor(bits_));
  for (size_t k = 0; k < w.size(); ++k) {
    w[k] = WordAt(elems_, k);
    if (k < elems_.size() && k < o.elems_.size()) w[k] &= ~o.elems_[k];
  }
  ClearPadding(w, bits_);
  return std::make_shared<BitArray>(bits_, std::move(w));
}

// Works by whole words, not by the argument's bit count: a 10-bit argument replaces bits 0 to 63
// of a 70-bit array, while bits 64 to 69 and the size stay.
void BitArray::Update(const BitArray& o) {
  if (&o == this) return;
  PairLock l(mu_, o.mu_);
  const size_t n = std::min(elems_.size(), o.elems_.size());
  std::copy_n(o.elems_.begin(), n, elems_.begin());
  // A longer argument's words may carry bits at or above this array's size.
  ClearPadding(elems_, bits_);
}

std::vector<uint64_t> BitArray::Words() const {
  std::lock_guard l(mu_);
  return elems_;
}

// These take raw pointers and no ownership, so the caller must keep the array alive for the whole
// call.
int64_t Size(const BitArray* a) { return a ? a->Size() : 0; }
bool GetIndex(const BitArray* a, int64_t i) { return a ? a->GetIndex(i) : false; }
bool SetIndex(BitArray* a, int64_t i, bool v) { return a ? a->SetIndex(i, v) : false; }
BitArrayPtr Copy(const BitArray* a) { return a ? a->Copy() : nullptr; }
BitArrayPtr Not(const BitArray* a) { return a ? a->Not() : nullptr; }
bool IsEmpty(const BitArray* a) { return a ? a->IsEmpty() : true; }
bool IsFull(const BitArray* a) { return a ? a->IsFull() : true; }
std::pair<int64_t, bool> PickRandom(const BitArray* a) { return a ? a->PickRandom() : std::pair<int64_t, bool>{0, false}; }
std::string StringIndented(const BitArray* a, std::string_view indent) {
  return a ? a->StringIndented(indent) : "nil-BitArray";
}
std::string String(const BitArray* a) { return StringIndented(a, ""); }
std::string MarshalJSON(const BitArray* a) { return a ? a->MarshalJSON() : "null"; }
Error ValidateBasic(const BitArray* a) { return a ? a->ValidateBasic() : Error(); }

BitArrayPtr Or(const BitArray* a, const BitArray* o) {
  // Also covers both sides being absent, as Copy of null is null.
  if (a == nullptr) return Copy(o);
  if (o == nullptr) return a->Copy();
  return a->Or(*o);
}
BitArrayPtr And(const BitArray* a, const BitArray* o) { return a && o ? a->And(*o) : nullptr; }
BitArrayPtr Sub(const BitArray* a, const BitArray* o) { return a && o ? a->Sub(*o) : nullptr; }
void Update(BitArray* a, const BitArray* o) {
  if (a && o) a->Update(*o);
}

std::optional<olvenar::libs::bits::BitArray> ToProto(const BitArray* a) {
  if (a == nullptr) return std::nullopt;
  // A friend of the class, so it reads size and words under a single lock and the record is one
  // consistent snapshot.
  std::lock_guard l(a->mu_);
  if (a->elems_.empty()) return std::nullopt;
  olvenar::libs::bits::BitArray pb;
  pb.set_bits(a->bits_);
  pb.mutable_elems()->Add(a->elems_.begin(), a->elems_.end());
  return pb;
}

}  // namespace engine::libs::bits
