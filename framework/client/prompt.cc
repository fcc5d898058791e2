/*
 * Checks prompt answers by handing them to the parsers of the types package, keeping their errors
 * and dropping the parsed values. Separately, it turns a field name into a label by decoding it to
 * code points and putting spaces before capitals.
 */
#include "framework/client/prompt.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <vector>

#include "framework/types/address.h"
#include "framework/types/dec_coin.h"

namespace framework::client {

errors::Error ValidatePromptNotEmpty(std::string_view input) {
  if (input.empty()) return errors::New("input cannot be empty");
  return {};
}

errors::Error ValidatePromptAddress(std::string_view input) {
  if (types::AccAddressFromBech32(input)) return {};
  if (types::ValAddressFromBech32(input)) return {};
  auto cons = types::ConsAddressFromBech32(input);
  if (cons) return {};
  return errors::Wrapf(cons.error(), "invalid address");
}

errors::Error ValidatePromptCoins(std::string_view input) {
  auto coins = types::ParseCoinsNormalized(input);
  if (!coins) return errors::Wrapf(coins.error(), "invalid coins");
  return {};
}

namespace {

// One decoded code point and the bytes it came from.
struct CodePoint {
  char32_t value;
  // A view into the decoded text, which must outlive the list.
  std::string_view bytes;
};

std::vector<CodePoint> Decode(std::string_view s) {
  std::vector<CodePoint> out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3 0x89 is two bytes, (0x03 << 6) | 0x09 = 0xC9. A stray
    // continuation byte gets 0.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Stepping one byte lets a valid character right after a broken one still be found. The
    // replacement value is no capital, and the original byte is kept for the output.
    if (!ok) len = 1, cp = 0xFFFD;
    out.push_back({cp, s.substr(i, len)});
    i += len;
  }
  return out;
}

bool IsUpper(char32_t cp) {
  // The C library's Unicode tables, whatever locale the process runs in.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (utf8 == locale_t(0)) return cp >= 'A' && cp <= 'Z';
  return iswupper_l(static_cast<wint_t>(cp), utf8) != 0;
}

}  // namespace

std::string CamelCaseToString(std::string_view text) {
  const std::vector<CodePoint> cps = Decode(text);
  std::string out;
  out.reserve(text.size() + cps.size());
  for (size_t i = 0; i < cps.size(); ++i) {
    // Runs of capitals are split too: "FooID" becomes "Foo I D".
    if (i >= 2 && IsUpper(cps[i].value)) out += ' ';
    out += cps[i].bytes;
  }
  return out;
}

}  // namespace framework::client
