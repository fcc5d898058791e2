/*
 * Splits remote addresses into URL parts and derives from them what to dial, without touching the
 * network. ParseURL does the splitting and returns malformed text as an error. newParsedURL builds
 * on it, filling in "tcp" for a missing scheme and marking Unix sockets, and makeHTTPDialer turns
 * that result into a network and address pair. RedactRemote stands apart: it works on the raw
 * text, so it also handles remotes that ParseURL rejects.
 */
#include "engine/rpc/jsonrpc/client/remote.h"

#include <cctype>

#include <fmt/format.h>

namespace engine::rpc::jsonrpc::client {
namespace {

namespace fe = framework::errors;

bool IsSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX pairs: "%2F" gives 2 * 16 + 15 = 47, a slash. A plus sign stays a plus sign.
Result<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // The length test comes first, so a cut-off "%4" at the end fails without reading past the
    // text.
    if (i + 2 >= s.size() || HexVal(s[i + 1]) < 0 || HexVal(s[i + 2]) < 0) {
      // Only the bad escape itself is quoted: it may sit inside a password.
      return fe::Fail(fe::New("invalid URL escape"));
    }
    out += static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2]));
    i += 2;
  }
  return out;
}

// True for empty text, so CheckHost accepts both "host" and "host:".
bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Checks only the brackets and that the port is digits; the host name itself is not examined.
Error CheckHost(std::string_view host) {
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return fe::New("missing ']' in host");
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return fe::New("invalid port after host");
      port = rest.substr(1);
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
  }
  if (!AllDigits(port)) return fe::Newf("invalid port {} after host", fmt::format("\":{}\"", port));
  return {};
}

}  // namespace

Result<URL> ParseURL(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fe::Fail(fe::New("net/url: invalid control character in URL"));
    }
  }
  URL u;
  std::string_view rest = text;
  // The fragment is cut before the query, so a "?" after "#" belongs to the fragment.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.Fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // The scheme: letters first, then letters, digits, "+", "-", "."; the
  // first colon after a non-scheme character ends nothing.
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == ':') {
      if (i == 0) return fe::Fail(fe::New("missing protocol scheme"));
      for (size_t j = 0; j < i; ++j) u.Scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(rest[j])));
      rest = rest.substr(i + 1);
      break;
    }
    if (!IsSchemeChar(c, i == 0)) break;
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // With a scheme but no slash after it, the rest is kept undivided and Host stays empty.
  if (!u.Scheme.empty() && !rest.starts_with('/')) {
    u.Opaque = std::string(rest);
    return u;
  }
  if (u.Scheme.empty() && !rest.starts_with("//")) {
    const std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) {
      return fe::Fail(fe::New("first path segment in URL cannot contain colon"));
    }
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    const size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last "@" ends the user information and the first colon splits it: "u:p:q@h" gives user
    // "u", password "p:q" and host "h".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.HasUserInfo = true;
      const std::string_view info = authority.substr(0, at);
      const size_t colon = info.find(':');
      auto user = Unescape(info.substr(0, colon));
      if (!user) return fe::Fail(user.error());
      u.Username = std::move(*user);
      if (colon != std::string_view::npos) {
        auto pw = Unescape(info.substr(colon + 1));
        if (!pw) return fe::Fail(pw.error());
        u.Password = std::move(*pw);
      }
      authority = authority.substr(at + 1);
    }
    if (Error err = CheckHost(authority)) return fe::Fail(err);
    auto host = Unescape(authority);
    if (!host) return fe::Fail(host.error());
    u.Host = std::move(*host);
  }
  // Decoded only to reject bad escapes; the path is kept as written, so it can be sent on
  // unchanged.
  if (auto path = Unescape(rest); !path) return fe::Fail(path.error());
  u.RawPath = std::string(rest);
  return u;
}

std::string RedactRemote(std::string_view remote) {
  size_t start = remote.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  const size_t end = remote.find_first_of("/?#", start);
  // Cut at the first "/", "?" or "#", so that an "@" in the path or query is not taken for the end
  // of user information.
  const std::string_view authority = remote.substr(start, end == std::string_view::npos ? end : end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(remote);
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(remote);
  std::string out(remote.substr(0, start + colon + 1));
  out += "xxxxx";
  out += remote.substr(start + at);
  return out;
}

std::string parsedURL::GetTrimmedHostWithPath() const {
  std::string s = url.Host + url.RawPath;
  if (isUnixSocket) {
    for (char& c : s) {
      if (c == '/') c = '.';
    }
  }
  return s;
}

std::string parsedURL::GetDialAddress() const {
  if (isUnixSocket) return url.Host + url.RawPath;
  const std::string& h = url.Host;
  const size_t colon = h.rfind(':');
  // In "[::1]" the last colon is followed by "1]", which is not all digits, so it counts as having
  // no port and http makes it "[::1]:80".
  const bool hasPort = colon != std::string::npos && colon + 1 < h.size() && AllDigits(h.substr(colon + 1)) &&
                       h.find(']', colon) == std::string::npos;
  if (hasPort) return h;
  if (url.Scheme == "ws" || url.Scheme == "http") return h + ":80";
  if (url.Scheme == "wss" || url.Scheme == "https") return h + ":443";
  // Other schemes, "tcp" among them, have no default port here, so the host is returned as given.
  return h;
}

Result<parsedURL> newParsedURL(std::string_view remote) {
  auto u = ParseURL(remote);
  if (!u) return fe::Fail(u.error());
  parsedURL p;
  p.url = std::move(*u);
  if (p.url.Scheme.empty()) p.url.Scheme = "tcp";
  p.isUnixSocket = p.url.Scheme == "unix";
  return p;
}

Result<DialTarget> makeHTTPDialer(std::string_view remote) {
  auto p = newParsedURL(remote);
  if (!p) return fe::Fail(p.error());
  // Schemes outside the list below pass through as the network name, so an unknown one is not
  // refused here but by ConnectTo when it dials.
  std::string network = p->url.Scheme;
  // ws and wss remotes are dialled like http and https, so that every
  // scheme the clients accept reaches the node.
  if (network == "http" || network == "https" || network == "ws" || network == "wss") network = "tcp";
  return DialTarget{std::move(network), p->GetDialAddress()};
}

}  // namespace engine::rpc::jsonrpc::client
