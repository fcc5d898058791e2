/*
 * Turns a list of binary keys into a slash-separated path and parses such a path back into keys.
 * String writes each key as a percent-escaped segment or as hex after "x:", according to its
 * encoding. KeyPathToKeys splits at the slashes first and then decodes each segment through the
 * matching helper, keeping the order of the path.
 */
#include "engine/crypto/merkle/key_path.h"

#include "framework/errors/errors.h"
#include "framework/errors/panic.h"

namespace engine::crypto::merkle {

namespace errors = framework::errors;

namespace {

// Bytes a URL path segment keeps as they are.
bool keepInSegment(unsigned char c) {
  // Bytes not accepted here get escaped by String. "/" has to be among them, or it would split the
  // key, and so does "%", which starts an escape.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '$': case '&': case '+': case ':': case '=': case '@':
      return true;
    default:
      return false;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

errors::Result<Bytes> decodeHex(std::string_view s) {
  // The loop reads digits in pairs, so an even length is what keeps s[i + 1] in range.
  if (s.size() % 2 != 0) return errors::Fail(errors::New("odd length hex string"));
  Bytes out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = hexValue(s[i]), lo = hexValue(s[i + 1]);
    if (hi < 0 || lo < 0) {
      char bad = hi < 0 ? s[i] : s[i + 1];
      return errors::Fail(errors::Newf("invalid hex byte 0x{:02X}", static_cast<unsigned char>(bad)));
    }
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

errors::Result<Bytes> unescapeSegment(std::string_view s) {
  Bytes out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);  // "+" stays "+" in a path segment
      continue;
    }
    // The length test comes first so that a cut-off escape such as "%4" is refused before its
    // missing digit is read.
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
      std::string_view bad = s.substr(i, 3);
      return errors::Fail(errors::Newf("invalid URL escape \"{}\"", bad));
    }
    // "%2F" gives 2 << 4 | 15 = 0x2F; the extra step of 2 and the loop's own pass the three
    // characters.
    out.push_back(static_cast<char>(hexValue(s[i + 1]) << 4 | hexValue(s[i + 2])));
    i += 2;
  }
  return out;
}

}  // namespace

// Works on a copy, so the receiver is unchanged and one prefix can be extended in several ways.
KeyPath KeyPath::AppendKey(BytesView name, int enc) const {
  KeyPath p = *this;
  p.keys.push_back(Key{Bytes(name), enc});
  return p;
}

std::string KeyPath::String() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const Key& k : keys) {
    if (k.enc == KeyEncodingURL) {
      out += '/';
      // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F: 0xE9 becomes "%E9".
      for (unsigned char c : k.name) {
        if (keepInSegment(c)) {
          out += static_cast<char>(c);
        } else {
          out += '%';
          out += kHex[c >> 4];
          out += kHex[c & 15];
        }
      }
    } else if (k.enc == KeyEncodingHex) {
      out += "/x:";
      out += framework::core::HexUpper(k.name);
    } else {
      throw errors::Panic("unexpected key encoding type");
    }
  }
  return out;
}

errors::Result<std::vector<Bytes>> KeyPathToKeys(std::string_view path) {
  if (path.empty() || path[0] != '/') {
    return errors::Fail(errors::New("key path string must start with a forward slash '/'"));
  }
  std::vector<Bytes> keys;
  std::string_view rest = path.substr(1);
  for (int i = 0;; ++i) {
    size_t slash = rest.find('/');
    // Without a further slash find returns npos, and substr then takes all that is left.
    std::string_view part = rest.substr(0, slash);
    if (part.starts_with("x:")) {
      auto k = decodeHex(part.substr(2));
      if (!k) {
        return errors::Fail(errors::WithCause(
            fmt::format("decoding hex-encoded part #{}: /{}: {}", i, part, k.error().Message()), k.error()));
      }
      keys.push_back(std::move(*k));
    } else {
      auto k = unescapeSegment(part);
      if (!k) {
        return errors::Fail(errors::WithCause(
            fmt::format("decoding url-encoded part #{}: /{}: {}", i, part, k.error().Message()), k.error()));
      }
      keys.push_back(std::move(*k));
    }
    // Ending here, after the segment is stored, means empty segments count: "/" yields one empty
    // key and "/a/" yields "a" and an empty one.
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return keys;
}

}  // namespace engine::crypto::merkle
