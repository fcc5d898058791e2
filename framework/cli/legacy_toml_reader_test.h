// The hand-written TOML reader that toml++ replaced, kept as the oracle of
// the flat keys the settings registry has always given: tables as dotted
// prefixes, arrays of tables as "<name>.<index>", arrays as their items
// separated by blanks, the escapes the writers use.
#ifndef FRAMEWORK_CLI_LEGACY_TOML_READER_TEST_H_
#define FRAMEWORK_CLI_LEGACY_TOML_READER_TEST_H_

#include <cctype>
#include <map>
#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace framework::cli::legacy {

inline std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for a negative char, so bytes above 0x7F go in as unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns a view into the caller's text, which must outlive it. A carriage return is cut only at
// the end, so lines ending in CRLF read like the others.
inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A TOML value: a basic or literal string, or a bare word (number, bool);
// inline comments after a bare word are dropped.
inline errors::Result<std::string> tomlValue(std::string_view v, int line) {
  if (v.empty()) return errors::Fail(errors::Newf("line {}: missing value", line));
  if (v.front() == '"' || v.front() == '\'') {
    const char q = v.front();
    std::string out;
    size_t i = 1;
    // A backslash starts an escape only between double quotes; in a single-quoted string it is
    // copied as it stands. The loop stops on the closing quote, or at v.size() when there is none.
    for (; i < v.size() && v[i] != q; ++i) {
      if (q == '"' && v[i] == '\\' && i + 1 < v.size()) {
        char e = v[++i];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case '\\': out += '\\'; break;
          case '"': out += '"'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'u': {
            // \uXXXX, as the configuration writers escape control characters.
            if (i + 4 >= v.size()) return errors::Fail(errors::Newf("line {}: short \\u escape", line));
            // Here i is on the u, so the digits are v[i + 1] to v[i + 4]; adding 4 afterwards
            // leaves i on the last digit, and the loop's own ++i moves past it.
            unsigned cp = 0;
            for (int k = 1; k <= 4; ++k) {
              const char h = v[i + k];
              if (!std::isxdigit(static_cast<unsigned char>(h))) {
                return errors::Fail(errors::Newf("line {}: bad \\u escape", line));
              }
              cp = cp * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
            }
            i += 4;
            // The code point is written as UTF-8: 0xE9 gives the bytes 0xC3 0xA9, and 0x20AC gives
            // 0xE2 0x82 0xAC. Four hex digits reach 0xFFFF at most, so three bytes are enough.
            if (cp < 0x80) {
              out += static_cast<char>(cp);
            } else if (cp < 0x800) {
              out += static_cast<char>(0xC0 | (cp >> 6));
              out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
              out += static_cast<char>(0xE0 | (cp >> 12));
              out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
              out += static_cast<char>(0x80 | (cp & 0x3F));
            }
            break;
          }
          default: return errors::Fail(errors::Newf("line {}: unsupported escape \\{}", line, e));
        }
      } else {
        out += v[i];
      }
    }
    if (i >= v.size()) return errors::Fail(errors::Newf("line {}: unterminated string", line));
    std::string_view rest = trim(v.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') return errors::Fail(errors::Newf("line {}: text after value", line));
    return out;
  }
  // With no # in the text, find gives npos and substr keeps all of it. 8080 # port gives 8080,
  // while # port alone leaves nothing and is an error.
  size_t hash = v.find('#');
  std::string_view bare = trim(v.substr(0, hash));
  if (bare.empty()) return errors::Fail(errors::Newf("line {}: missing value", line));
  // A blank is not in the accepted set, so two words such as 1 2 are refused and not joined.
  for (char c : bare) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == '_' || c == ':')) {
      return errors::Fail(errors::Newf("line {}: unsupported value {}", line, bare));
    }
  }
  return std::string(bare);
}

// Whether an array's brackets, outside its strings, are balanced.
inline bool arrayClosed(std::string_view v) {
  // Brackets inside strings and comments are not counted, so ["]"] closes at its last bracket. No
  // state is kept between calls; ParseLegacy passes all the text gathered so far each time.
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (quote) {
      if (c == '\\' && quote == '"') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      while (i < v.size() && v[i] != '\n') ++i;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && --depth == 0) {
      return true;
    }
  }
  return false;
}

// An array's elements, nested arrays flattened, as one text of the values
// separated by blanks (the form a list setting is read back from).
inline errors::Result<std::string> tomlArray(std::string_view v, int line) {
  if (!arrayClosed(v)) return errors::Fail(errors::Newf("line {}: unterminated array", line));
  std::string out;
  size_t i = 0;
  while (i < v.size()) {
    const char c = v[i];
    // Brackets and commas are skipped alike, which is what flattens nesting: [[1, 2], ["a"]] gives
    // 1 2 a.
    if (c == '[' || c == ']' || c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < v.size() && v[i] != '\n') ++i;
      continue;
    }
    size_t end = i;
    if (c == '"' || c == '\'') {
      for (end = i + 1; end < v.size() && v[end] != c; ++end) {
        if (c == '"' && v[end] == '\\') ++end;
      }
      // Steps over the closing quote, so that tomlValue receives the item with both its quotes. If
      // the quote is missing, end passes v.size(); substr clamps the length, and tomlValue reports
      // the string as unterminated.
      ++end;
    } else {
      while (end < v.size() && v[end] != ',' && v[end] != ']' && !std::isspace(static_cast<unsigned char>(v[end]))) ++end;
    }
    auto item = tomlValue(v.substr(i, end - i), line);
    if (!item) return errors::Fail(item.error());
    if (!out.empty()) out += ' ';
    out += *item;
    i = end;
  }
  return out;
}

// Reads line by line, with table holding the prefix for the keys that follow. The first error ends
// the reading and carries a line number; table names and keys are lower-cased, and a key given
// twice keeps its later value.
inline errors::Result<std::map<std::string, std::string>> ParseLegacy(std::string_view text) {
  std::map<std::string, std::string> out;
  std::string table;
  std::map<std::string, int> table_counts;
  int line_no = 0;
  size_t pos = 0;
  // pos == text.size() is still a valid start and reads as an empty line; text.size() + 1 is the
  // end mark, set once no newline is left.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = trim(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++line_no;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.starts_with("[[")) {
        // An array of tables: each element's keys under "<name>.<index>".
        size_t close = line.find("]]");
        if (close == std::string_view::npos) {
          return errors::Fail(errors::Newf("line {}: unsupported table header", line_no));
        }
        const std::string name = lower(trim(line.substr(2, close - 2)));
        // The count starts at 0 and grows at each header of the same name, so two [[peers]]
        // headers give the prefixes peers.0 and peers.1.
        table = name + "." + std::to_string(table_counts[name]++);
        continue;
      }
      size_t close = line.find(']');
      if (close == std::string_view::npos) {
        return errors::Fail(errors::Newf("line {}: unsupported table header", line_no));
      }
      table = lower(trim(line.substr(1, close - 1)));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return errors::Fail(errors::Newf("line {}: expected key = value", line_no));
    std::string key = lower(trim(line.substr(0, eq)));
    if (key.empty()) return errors::Fail(errors::Newf("line {}: empty key", line_no));
    std::string_view raw = trim(line.substr(eq + 1));
    errors::Result<std::string> value;
    if (!raw.empty() && raw.front() == '[') {
      // An array, possibly over several lines: read on until its brackets close.
      std::string whole(raw);
      while (!arrayClosed(whole) && pos <= text.size()) {
        size_t next = text.find('\n', pos);
        // The newline is put back because it ends a # comment; without it the comment would
        // swallow the lines joined after it.
        whole += '\n';
        whole += text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        pos = next == std::string_view::npos ? text.size() + 1 : next + 1;
        ++line_no;
      }
      value = tomlArray(whole, line_no);
    } else {
      value = tomlValue(raw, line_no);
    }
    if (!value) return errors::Fail(value.error());
    // Under [P2P], LAddr = "x" is stored as p2p.laddr; before the first header the key stands
    // alone.
    out[table.empty() ? key : table + "." + key] = std::move(*value);
  }
  return out;
}


}  // namespace framework::cli::legacy

#endif  // FRAMEWORK_CLI_LEGACY_TOML_READER_TEST_H_
