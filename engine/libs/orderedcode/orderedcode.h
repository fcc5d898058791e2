// Ordered code: an encoding of tuples of texts and signed 64-bit integers
// whose byte-wise order is the order of the tuples (texts byte-wise,
// integers numerically, field by field). A tuple's encoding is the items'
// encodings concatenated, with no count or length in front, so the
// encoding of a leading part of a tuple is a byte prefix of the whole:
// prefix scans over keys built this way select exactly the tuples that
// begin with given items.
//
//   text     its bytes, 00 written as 00 FF and FF as FF 00, then 00 01
//   integer  x >= 0: y = x; x < 0: y = -x - 1. L = the smallest of 1..10
//            with y < 2^(7L-1); L bytes holding, from the top bit, L one
//            bits, a zero bit and y big-endian in the other 7L-1 bits;
//            every bit complemented for x < 0. 0 is 80, -1 is 7F, 63 is
//            BF, 64 is C0 40.
//
// The key-value block event indexer builds its keys this way. Pure
// functions: safe from any thread.
#ifndef ENGINE_LIBS_ORDEREDCODE_ORDEREDCODE_H_
#define ENGINE_LIBS_ORDEREDCODE_ORDEREDCODE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/errors/errors.h"

namespace engine::libs::orderedcode {

using framework::errors::Error;

void AppendString(std::string& out, std::string_view s);
void AppendInt64(std::string& out, int64_t v);

// Each reads one item from the front of `in` and moves `in` past it; on a
// malformed item it fails and leaves `in` and `out` as they were. A text
// fails without its terminator or on a 00 or FF followed by anything but
// its escape partner; an integer fails when fewer bytes remain than its
// first bytes announce, or when its value does not fit an int64.
Error ParseString(std::string_view& in, std::string& out);
Error ParseInt64(std::string_view& in, int64_t& out);

// One tuple item of either kind, for Append and Parse below.
inline void AppendItem(std::string& out, std::string_view s) { AppendString(out, s); }
inline void AppendItem(std::string& out, const std::string& s) { AppendString(out, s); }
inline void AppendItem(std::string& out, const char* s) { AppendString(out, s); }
inline void AppendItem(std::string& out, int64_t v) { AppendInt64(out, v); }

inline Error ParseItem(std::string_view& in, std::string* s) { return ParseString(in, *s); }
inline Error ParseItem(std::string_view& in, int64_t* v) { return ParseInt64(in, *v); }

// `out` followed by the items' encodings.
template <typename... Items>
std::string Append(std::string out, const Items&... items) {
  (AppendItem(out, items), ...);
  return out;
}

// Reads the items in order from `in` and leaves the unread rest in `in`.
// The first failure is returned; `in` then stands after the items read.
template <typename... Items>
Error Parse(std::string_view& in, Items*... items) {
  Error err;
  ((err = err ? err : ParseItem(in, items)), ...);
  return err;
}

}  // namespace engine::libs::orderedcode

#endif  // ENGINE_LIBS_ORDEREDCODE_ORDEREDCODE_H_
