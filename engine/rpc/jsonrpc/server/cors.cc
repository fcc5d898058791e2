/*
 * Decides from the Origin header and the configured lists whether a browser may read an answer
 * across origins, and writes the matching response headers. CORSHandler turns the options once
 * into a constant CORS object that copies of the returned handler share, so calls need no lock.
 * Preflights end here with 204; other requests go through Actual and then to the next handler,
 * whether or not the origin was allowed. A refusal is just the absence of the allow headers.
 */
#include "engine/rpc/jsonrpc/server/cors.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace engine::rpc::jsonrpc::server {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Wildcard {
  std::string prefix, suffix;
  // The length test keeps prefix and suffix from sharing characters: for the entry "ab*ba", the
  // text "aba" starts and ends correctly but has 3 characters where 4 are needed, so it does not
  // match.
  bool Match(std::string_view s) const {
    return s.size() >= prefix.size() + suffix.size() && s.starts_with(prefix) && s.ends_with(suffix);
  }
};

struct CORS {
  bool all_origins = false;
  std::vector<std::string> origins;  // lower case
  std::vector<Wildcard> wildcards;
  std::vector<std::string> methods;  // upper case
  bool all_headers = false;
  std::vector<std::string> headers;  // lower case

  explicit CORS(const CORSOptions& o) {
    for (const auto& origin : o.AllowedOrigins) {
      const std::string l = Lower(origin);
      if (l == "*") {
        // OriginAllowed returns before it looks at either list once this is set, so the remaining
        // entries need not be read.
        all_origins = true;
        break;
      }
      if (const size_t star = l.find('*'); star != std::string::npos) {
        wildcards.push_back({l.substr(0, star), l.substr(star + 1)});
      } else {
        origins.push_back(l);
      }
    }
    if (o.AllowedMethods.empty()) {
      methods = {"GET", "POST", "HEAD"};
    } else {
      for (const auto& m : o.AllowedMethods) methods.push_back(Upper(m));
    }
    const std::vector<std::string> defaults = {"Accept", "Content-Type", "X-Requested-With"};
    for (const auto& h : o.AllowedHeaders.empty() ? defaults : o.AllowedHeaders) {
      if (h == "*") {
        all_headers = true;
        break;
      }
      headers.push_back(Lower(h));
    }
  }

  bool OriginAllowed(std::string_view origin) const {
    if (all_origins) return true;
    const std::string l = Lower(origin);
    if (std::find(origins.begin(), origins.end(), l) != origins.end()) return true;
    return std::any_of(wildcards.begin(), wildcards.end(), [&](const Wildcard& w) { return w.Match(l); });
  }

  bool MethodAllowed(std::string_view method) const {
    const std::string m = Upper(method);
    if (m == "OPTIONS") return true;  // preflights are always answered
    return std::find(methods.begin(), methods.end(), m) != methods.end();
  }

  // A comma-separated list of requested headers.
  bool HeadersAllowed(std::string_view requested) const {
    if (all_headers) return true;
    size_t start = 0;
    // The bound is <= so that an empty list, or the text after a last comma, takes one more pass
    // with an empty name, which is skipped. One unlisted name refuses the whole list.
    while (start <= requested.size()) {
      size_t comma = requested.find(',', start);
      if (comma == std::string_view::npos) comma = requested.size();
      const std::string_view h = Trim(requested.substr(start, comma - start));
      if (!h.empty() && std::find(headers.begin(), headers.end(), Lower(h)) == headers.end()) return false;
      start = comma + 1;
    }
    return true;
  }

  void AllowOrigin(ResponseWriter& w, std::string_view origin) const {
    // The origin goes back as it was sent, not in the lower-case form used for matching.
    w.SetHeader("Access-Control-Allow-Origin", all_origins ? "*" : std::string(origin));
  }

  void Preflight(ResponseWriter& w, const Request& r) const {
    // Set before the checks, because a refusal depends on these request headers as much as a grant
    // does, and caches must keep the answers apart.
    w.SetHeader("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    const std::string_view origin = r.Header("Origin");
    const std::string_view method = r.Header("Access-Control-Request-Method");
    const std::string_view reqHeaders = r.Header("Access-Control-Request-Headers");
    if (origin.empty() || !OriginAllowed(origin) || !MethodAllowed(method) || !HeadersAllowed(reqHeaders)) return;
    AllowOrigin(w, origin);
    w.SetHeader("Access-Control-Allow-Methods", Upper(method));
    if (!reqHeaders.empty()) w.SetHeader("Access-Control-Allow-Headers", std::string(reqHeaders));
  }

  void Actual(ResponseWriter& w, const Request& r) const {
    w.SetHeader("Vary", "Origin");
    const std::string_view origin = r.Header("Origin");
    if (origin.empty() || !OriginAllowed(origin) || !MethodAllowed(r.method)) return;
    AllowOrigin(w, origin);
  }
};

}  // namespace

Handler CORSHandler(const CORSOptions& options, Handler next) {
  auto cors = std::make_shared<const CORS>(options);
  return [cors, next = std::move(next)](ResponseWriter& w, Request& r) {
    if (r.method == "OPTIONS" && !r.Header("Access-Control-Request-Method").empty()) {
      cors->Preflight(w, r);
      w.WriteHeader(204);
      return;
    }
    cors->Actual(w, r);
    next(w, r);
  };
}

}  // namespace engine::rpc::jsonrpc::server
