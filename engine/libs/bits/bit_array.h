// BitArray: a fixed-size set of small non-negative integers with its own
// lock, shared between the consensus state machine, gossip tasks and the RPC
// server.
//
// Bit i lives in word i / 64 at position i % 64 (0 the least significant).
// Arrays built here keep the positions of the last word at or above Size()
// clear. An array decoded from a peer (FromProto) must pass ValidateBasic
// before any other use.
//
// An absent array is a null pointer and a legal value: the free functions
// below accept one and answer with the neutral value each names. The
// members require a present array. Operations on two arrays hold both
// locks while they compute, taken so that crossed calls (a.Or(b) beside
// b.Sub(a)) cannot deadlock.
#ifndef ENGINE_LIBS_BITS_BIT_ARRAY_H_
#define ENGINE_LIBS_BITS_BIT_ARRAY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/errors/errors.h"

namespace olvenar::libs::bits {
class BitArray;
}  // namespace olvenar::libs::bits

namespace engine::libs::bits {

using framework::errors::Error;

class BitArray;
using BitArrayPtr = std::shared_ptr<BitArray>;

class BitArray {
 public:
  // Use NewBitArray; public for make_shared.
  BitArray(int64_t bits, std::vector<uint64_t> elems) : bits_(bits), elems_(std::move(elems)) {}
  // An array of 0 bits (present, unlike NewBitArray(0)); what JSON decoding
  // fills.
  BitArray() : bits_(0) {}
  BitArray(const BitArray&) = delete;
  BitArray& operator=(const BitArray&) = delete;

  int64_t Size() const;
  // False at or beyond Size().
  bool GetIndex(int64_t i) const;
  // False (and no change) at or beyond Size().
  bool SetIndex(int64_t i, bool v);
  BitArrayPtr Copy() const;
  // Every bit below Size() flipped; the positions at or above Size() stay
  // clear.
  BitArrayPtr Not() const;
  bool IsEmpty() const;
  bool IsFull() const;
  // A set bit chosen uniformly at random, or (0, false) when none is set.
  std::pair<int64_t, bool> PickRandom() const;
  // (Size() + 7) / 8 bytes, little-endian words: bit 8j is the lowest bit of
  // byte j.
  std::string Bytes() const;
  // "BA{<bits>:<x or _ per bit>}", with `indent` after every tenth bit, again
  // after every fiftieth, and between lines of 100 bits.
  std::string StringIndented(std::string_view indent) const;
  std::string String() const { return StringIndented(""); }
  // A JSON string of one "x" or "_" per bit.
  std::string MarshalJSON() const;
  // null or "" make the array empty (0 bits); otherwise a string of "x" and
  // "_" only. On error the array is unchanged.
  Error UnmarshalJSON(std::string_view data);
  // Bits and words of a protobuf record; an empty word list leaves the
  // words as they were. Run ValidateBasic afterwards.
  void FromProto(const olvenar::libs::bits::BitArray* pb);
  // The word count must be (Size() + 63) / 64.
  Error ValidateBasic() const;

  // Receiver and argument present. Each gives a new array.
  BitArrayPtr Or(const BitArray& o) const;
  BitArrayPtr And(const BitArray& o) const;
  BitArrayPtr Sub(const BitArray& o) const;
  // Copies o's first min(word counts) words over this array's.
  void Update(const BitArray& o);

  // The words, under the lock (for the protobuf form and tests).
  std::vector<uint64_t> Words() const;

 private:
  friend std::optional<olvenar::libs::bits::BitArray> ToProto(const BitArray* a);
  std::string StringLocked(std::string_view indent) const;

  mutable std::mutex mu_;
  int64_t bits_;
  std::vector<uint64_t> elems_;
};

// Absent for bits <= 0; otherwise `bits` clear bits.
BitArrayPtr NewBitArray(int64_t bits);
// NewBitArray with bit i set wherever fn(i) holds.
BitArrayPtr NewBitArrayFromFn(int64_t bits, const std::function<bool(int64_t)>& fn);

// The same operations on a possibly absent array.
int64_t Size(const BitArray* a);                                  // 0
bool GetIndex(const BitArray* a, int64_t i);                       // false
bool SetIndex(BitArray* a, int64_t i, bool v);                     // false
BitArrayPtr Copy(const BitArray* a);                               // absent
BitArrayPtr Not(const BitArray* a);                                // absent
bool IsEmpty(const BitArray* a);                                   // true
bool IsFull(const BitArray* a);                                    // true
std::pair<int64_t, bool> PickRandom(const BitArray* a);            // (0, false)
std::string StringIndented(const BitArray* a, std::string_view indent);  // "nil-BitArray"
std::string String(const BitArray* a);                             // "nil-BitArray"
std::string MarshalJSON(const BitArray* a);                        // null
Error ValidateBasic(const BitArray* a);                            // none
BitArrayPtr Or(const BitArray* a, const BitArray* o);   // a copy of the present one
BitArrayPtr And(const BitArray* a, const BitArray* o);  // absent
BitArrayPtr Sub(const BitArray* a, const BitArray* o);  // absent
void Update(BitArray* a, const BitArray* o);            // nothing
// Absent for an absent array or one without words.
std::optional<olvenar::libs::bits::BitArray> ToProto(const BitArray* a);

}  // namespace engine::libs::bits

#endif  // ENGINE_LIBS_BITS_BIT_ARRAY_H_
