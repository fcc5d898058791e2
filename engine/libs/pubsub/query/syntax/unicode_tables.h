// The character classes of the query scanner: letters (categories L*),
// decimal digits (Nd) and white space, by the Unicode tables of
// unicode_tables.cc (made by gen_unicode_tables.py).
#ifndef ENGINE_LIBS_PUBSUB_QUERY_SYNTAX_UNICODE_TABLES_H_
#define ENGINE_LIBS_PUBSUB_QUERY_SYNTAX_UNICODE_TABLES_H_

#include <cstddef>

namespace engine::libs::pubsub::query::syntax::unicode {

struct RuneRange {
  char32_t lo, hi;  // inclusive
};

bool IsLetter(char32_t r);
bool IsDigit(char32_t r);

// The White_Space property: the ASCII separators, NEL, NBSP and the Z*
// spaces outside Latin-1.
inline bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace engine::libs::pubsub::query::syntax::unicode

#endif  // ENGINE_LIBS_PUBSUB_QUERY_SYNTAX_UNICODE_TABLES_H_
