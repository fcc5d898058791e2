#include "engine/rpc/jsonrpc/server/multipart.h"

#include <fmt/format.h>

#include <map>
#include <optional>

namespace engine::rpc::jsonrpc::server {

namespace errors = framework::errors;

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// RFC 2045 token characters: printable ASCII but blanks and tspecials.
bool IsTokenChar(char c) {
  if (c <= ' ' || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

errors::Error InvalidParam() { return errors::New("mime: invalid media parameter"); }

// RFC 2231 extended value: charset'language'percent-encoded. Only the
// charsets that are bytes as they stand are read.
std::optional<std::string> DecodeExtended(std::string_view v) {
  const size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  const size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  const std::string charset = ToLower(v.substr(0, q1));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  std::string out;
  for (size_t i = q2 + 1; i < v.size(); ++i) {
    if (v[i] != '%') {
      out += v[i];
      continue;
    }
    if (i + 2 >= v.size() || HexDigit(v[i + 1]) < 0 || HexDigit(v[i + 2]) < 0) return std::nullopt;
    out += static_cast<char>(HexDigit(v[i + 1]) * 16 + HexDigit(v[i + 2]));
    i += 2;
  }
  return out;
}

// The parameters after a media type or disposition, names lower-cased:
// *(";" attribute "=" (token / quoted-string)), blanks around each part.
errors::Result<std::map<std::string, std::string>> ParseParams(std::string_view s) {
  std::map<std::string, std::string> params;
  std::map<std::string, std::string> extended;
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < s.size() && IsBlank(s[i])) ++i;
  };
  while (true) {
    skipBlanks();
    if (i == s.size()) break;
    if (s[i] != ';') return errors::Fail(InvalidParam());
    ++i;
    skipBlanks();
    if (i == s.size()) break;  // a trailing ";"
    const size_t nameStart = i;
    while (i < s.size() && IsTokenChar(s[i])) ++i;
    if (i == nameStart) return errors::Fail(InvalidParam());
    std::string name = ToLower(s.substr(nameStart, i - nameStart));
    skipBlanks();
    if (i == s.size() || s[i] != '=') return errors::Fail(InvalidParam());
    ++i;
    skipBlanks();
    std::string value;
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        const char c = s[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          if (i == s.size()) break;
          value += s[i++];
        } else {
          value += c;
        }
      }
      if (!closed) return errors::Fail(InvalidParam());
    } else {
      const size_t valueStart = i;
      while (i < s.size() && IsTokenChar(s[i])) ++i;
      if (i == valueStart) return errors::Fail(InvalidParam());
      value = std::string(s.substr(valueStart, i - valueStart));
    }
    auto& into = !name.empty() && name.back() == '*' ? extended : params;
    if (!into.emplace(std::move(name), std::move(value)).second) {
      return errors::Fail(errors::New("mime: duplicate parameter name"));
    }
  }
  for (auto& [name, raw] : extended) {
    auto v = DecodeExtended(raw);
    if (v) params[name.substr(0, name.size() - 1)] = std::move(*v);
  }
  return params;
}

// RFC 2046: 1 to 70 characters of a fixed set, not ending in a blank.
bool ValidBoundary(std::string_view b) {
  if (b.empty() || b.size() > 70 || b.back() == ' ') return false;
  for (char c : b) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

errors::Result<std::string> DecodeQuotedPrintable(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '=') {
      out += in[i];
      continue;
    }
    // "=" and a line break: a soft break, nothing written; blanks before
    // the break are tolerated.
    size_t j = i + 1;
    while (j < in.size() && IsBlank(in[j])) ++j;
    if (j < in.size() && (in[j] == '\n' || (in[j] == '\r' && j + 1 < in.size() && in[j + 1] == '\n'))) {
      i = in[j] == '\r' ? j + 1 : j;
      continue;
    }
    if (j == in.size()) {
      i = j;
      continue;
    }
    if (i + 2 >= in.size() || HexDigit(in[i + 1]) < 0 || HexDigit(in[i + 2]) < 0) {
      return errors::Fail(errors::New("multipart: invalid quoted-printable data"));
    }
    out += static_cast<char>(HexDigit(in[i + 1]) * 16 + HexDigit(in[i + 2]));
    i += 2;
  }
  return out;
}

// The body as lines with one kind of line end, read from a position.
struct Cursor {
  std::string_view body;
  size_t pos = 0;
  // The next line without its end; nullopt at the end of the body (a last
  // line without an end is not a line).
  std::optional<std::string_view> Line(std::string_view nl) {
    const size_t end = body.find(nl, pos);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = body.substr(pos, end - pos);
    pos = end + nl.size();
    return line;
  }
};

}  // namespace

std::string MediaType(std::string_view content_type) {
  std::string_view t = TrimBlanks(content_type.substr(0, content_type.find(';')));
  return ToLower(t.substr(0, t.find_first_of(" \t")));
}

errors::Result<FormFields> ParseMultipartForm(std::string_view content_type, std::string_view body,
                                              const MultipartLimits& limits) {
  const size_t semi = content_type.find(';');
  auto params = ParseParams(semi == std::string_view::npos ? std::string_view() : content_type.substr(semi));
  if (!params) return errors::Fail(params.error());
  auto b = params->find("boundary");
  if (b == params->end() || b->second.empty()) {
    return errors::Fail(errors::New("no multipart boundary param in Content-Type"));
  }
  if (!ValidBoundary(b->second)) return errors::Fail(errors::New("multipart: invalid boundary"));
  const std::string dash = "--" + b->second;

  // The preamble runs up to the first boundary line; its line end sets the
  // kind of every line after it.
  size_t at = 0;
  std::string nl;
  while (at <= body.size()) {
    const size_t lf = body.find('\n', at);
    if (lf == std::string_view::npos) break;
    std::string_view line = body.substr(at, lf - at);
    const bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.remove_suffix(1);
    at = lf + 1;
    const std::string_view rest = line.substr(0, std::min(line.size(), dash.size()));
    if (rest == dash && TrimBlanks(line.substr(dash.size())).empty()) {
      nl = cr ? "\r\n" : "\n";
      break;
    }
    if (line.size() >= dash.size() + 2 && line.substr(0, dash.size() + 2) == dash + "--" &&
        TrimBlanks(line.substr(dash.size() + 2)).empty()) {
      return FormFields{};  // no parts at all
    }
  }
  if (nl.empty()) return errors::Fail(errors::New("multipart: no boundary line in the body"));

  const std::string delim = nl + dash;
  FormFields out;
  size_t parts = 0;
  size_t valueBytes = 0;
  Cursor cur{body, at};
  while (true) {
    if (++parts > limits.max_parts) return errors::Fail(errors::New("multipart: message too large"));
    // The part's header block, up to its empty line.
    std::map<std::string, std::string> headers;
    std::string lastName;
    const size_t headerStart = cur.pos;
    while (true) {
      auto line = cur.Line(nl);
      if (!line) return errors::Fail(errors::New("multipart: the body ends inside a part"));
      if (cur.pos - headerStart > limits.max_header_bytes) {
        return errors::Fail(errors::New("multipart: part header too large"));
      }
      if (line->empty()) break;
      if (IsBlank(line->front()) && !lastName.empty()) {  // a folded line continues the last header
        headers[lastName] += " " + std::string(TrimBlanks(*line));
        continue;
      }
      const size_t colon = line->find(':');
      if (colon == std::string_view::npos || colon == 0 || IsBlank((*line)[colon - 1])) {
        return errors::Fail(errors::Newf("multipart: malformed part header line: {:?}", *line));
      }
      lastName = ToLower(line->substr(0, colon));
      headers.emplace(lastName, std::string(TrimBlanks(line->substr(colon + 1))));
    }
    // The content, up to a delimiter: the boundary on a line of its own, or
    // closed by "--". Text that only begins like one is content.
    // A part without content may end its header block with the
    // delimiter's own line end: the search starts on that line end.
    std::optional<size_t> end;
    bool last = false;
    size_t next = 0;
    size_t search = cur.pos - nl.size();
    while (true) {
      const size_t found = body.find(delim, search);
      if (found == std::string_view::npos) break;
      size_t after = found + delim.size();
      if (body.substr(after, 2) == "--") {
        end = found;
        last = true;
        break;
      }
      while (after < body.size() && IsBlank(body[after])) ++after;
      if (body.substr(after, nl.size()) == nl) {
        end = found;
        next = after + nl.size();
        break;
      }
      search = found + 1;
    }
    if (!end) return errors::Fail(errors::New("multipart: the body ends inside a part"));
    const size_t contentStart = std::min(cur.pos, *end);
    std::string_view content = body.substr(contentStart, *end - contentStart);

    std::string name;
    bool file = false;
    if (auto d = headers.find("content-disposition"); d != headers.end()) {
      const std::string_view disp = d->second;
      const size_t s = disp.find(';');
      if (ToLower(TrimBlanks(disp.substr(0, s))) == "form-data") {
        // A disposition whose parameters do not parse names nothing.
        auto dp = ParseParams(s == std::string_view::npos ? std::string_view() : disp.substr(s));
        if (dp) {
          if (auto n = dp->find("name"); n != dp->end()) name = n->second;
          if (auto f = dp->find("filename"); f != dp->end()) file = !f->second.empty();
        }
      }
    }
    if (!name.empty() && !file) {
      std::string value(content);
      if (auto e = headers.find("content-transfer-encoding");
          e != headers.end() && ToLower(TrimBlanks(e->second)) == "quoted-printable") {
        auto decoded = DecodeQuotedPrintable(content);
        if (!decoded) return errors::Fail(decoded.error());
        value = std::move(*decoded);
      }
      valueBytes += value.size();
      if (valueBytes > limits.max_value_bytes) return errors::Fail(errors::New("multipart: message too large"));
      out.emplace_back(std::move(name), std::move(value));
    }
    if (last) return out;  // what follows the close delimiter is the epilogue
    cur.pos = next;
  }
}

}  // namespace engine::rpc::jsonrpc::server
