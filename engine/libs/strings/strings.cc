#include "engine/libs/strings/strings.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace engine::libs::strings {

std::vector<std::string> SplitAndTrimEmpty(std::string_view s, std::string_view sep, std::string_view cutset) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  auto keep = [&](std::string_view piece) {
    size_t b = piece.find_first_not_of(cutset);
    if (b == std::string_view::npos) return;
    size_t e = piece.find_last_not_of(cutset);
    out.emplace_back(piece.substr(b, e - b + 1));
  };
  if (sep.empty()) {
    // An empty separator splits after each byte.
    for (char c : s) keep(std::string_view(&c, 1));
    return out;
  }
  size_t pos = 0;
  for (;;) {
    size_t next = s.find(sep, pos);
    keep(s.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (next == std::string_view::npos) break;
    pos = next + sep.size();
  }
  return out;
}

bool IsASCIIText(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c < 32 || c > 126) return false;
  }
  return true;
}

std::string ASCIITrim(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c == ' ') continue;
    if (c < 33 || c > 126) throw framework::errors::Panic(fmt::format("non-ASCII (non-tab) char 0x{:X}", c));
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace engine::libs::strings
