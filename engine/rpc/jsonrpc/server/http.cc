/*
 * Splits request targets, looks up headers, decodes form bodies, buffers responses and routes by
 * path. SetTarget has to run before the path and query accessors give anything, while form fields
 * are decoded on the first FormValue or FormError call and then kept in the request. Header names
 * compare without regard to letter case, but query and form names compare exactly.
 */
#include "engine/rpc/jsonrpc/server/http.h"

#include <strings.h>

#include "engine/rpc/jsonrpc/server/multipart.h"

namespace engine::rpc::jsonrpc::server {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FirstValue(const std::vector<std::pair<std::string, std::string>>& kv, std::string_view name) {
  for (const auto& [k, v] : kv) {
    if (k == name) return v;
  }
  return "";
}

}  // namespace

std::string QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
               HexValue(s[i + 2]) >= 0) {
      // Both digits are known to be valid here: "%2F" gives 2 * 16 + 15 = 47, which is "/". For a
      // cut-off or malformed escape the last branch copies the "%" alone and goes on with the next
      // character.
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view part = query.substr(start, amp - start);
    if (!part.empty()) {
      const size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(QueryUnescape(part), "");
      } else {
        // Split before decoding, so an escaped "&" or "=" stays inside its name or value. Only the
        // first "=" counts: "a=b=c" gives "a" and "b=c".
        out.emplace_back(QueryUnescape(part.substr(0, eq)), QueryUnescape(part.substr(eq + 1)));
      }
    }
    start = amp + 1;
  }
  return out;
}

void Request::SetTarget(std::string t) {
  target = std::move(t);
  const size_t q = target.find('?');
  // With no "?", q is npos and substr takes the whole target. Escapes in the path are not decoded.
  path_ = target.substr(0, q);
  raw_query_ = q == std::string::npos ? "" : target.substr(q + 1);
  query_ = ParseQuery(raw_query_);
}

// The view points into headers and is valid only while that entry is unchanged. An empty result
// can mean a missing header or an empty one; HasHeader tells them apart.
std::string_view Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

bool Request::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return true;
  }
  return false;
}

RequestContextRef Request::Ctx() const { return ctx ? ctx : framework::core::Background(); }

std::string Request::QueryValue(std::string_view name) const { return FirstValue(query_, name); }

void Request::ParseForm() const {
  if (post_form_) return;
  // Filled before the other checks, so that each early return below leaves a list FormValue can
  // read, and a failed parse is not tried again.
  post_form_.emplace();
  if (method != "POST" && method != "PUT" && method != "PATCH") return;
  const std::string_view type = Header("Content-Type");
  const std::string media = MediaType(type);
  const bool urlencoded = media == "application/x-www-form-urlencoded";
  if (!urlencoded && media != "multipart/form-data") return;
  if (body_error) {
    form_error_ = framework::errors::WithCause("error reading request body: " + body_error.Message(), body_error);
    return;
  }
  if (urlencoded) {
    *post_form_ = ParseQuery(body);
    return;
  }
  auto fields = ParseMultipartForm(type, body);
  if (!fields) {
    form_error_ = fields.error();
    return;
  }
  *post_form_ = std::move(*fields);
}

std::string Request::FormValue(std::string_view name) const {
  ParseForm();
  // A body field with an empty value must still win over a query parameter of the same name, which
  // an empty result from FirstValue could not show.
  for (const auto& [k, v] : *post_form_) {
    if (k == name) return v;
  }
  return FirstValue(query_, name);
}

Error Request::FormError() const {
  ParseForm();
  return form_error_;
}

void BufferedResponseWriter::SetHeader(std::string_view name, std::string value) {
  std::erase_if(headers_, [&](const auto& h) { return EqualFold(h.first, name); });
  headers_.emplace_back(std::string(name), std::move(value));
}

std::string_view BufferedResponseWriter::GetHeader(std::string_view name) const {
  for (const auto& [k, v] : headers_) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

void BufferedResponseWriter::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
}

Error BufferedResponseWriter::Write(std::string_view bytes) {
  if (status_ == 0) status_ = 200;
  body_.append(bytes);
  return {};
}

void WriteHTTPError(ResponseWriter& w, std::string_view text, int status) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(std::string(text) + "\n");
}

void NotFound(ResponseWriter& w, Request& /*r*/) { WriteHTTPError(w, "404 page not found", 404); }

// Registering a pattern again replaces its handler. The map has no lock, so routes must be in
// place before other threads serve requests.
void ServeMux::Handle(std::string pattern, Handler h) { routes_.insert_or_assign(std::move(pattern), std::move(h)); }

void ServeMux::ServeHTTP(ResponseWriter& w, Request& r) const {
  auto it = routes_.find(r.Path());
  if (it == routes_.end()) it = routes_.find("/");
  if (it == routes_.end()) {
    NotFound(w, r);
    return;
  }
  it->second(w, r);
}

Handler ServeMux::AsHandler() const {
  return [this](ResponseWriter& w, Request& r) { ServeHTTP(w, r); };
}

}  // namespace engine::rpc::jsonrpc::server
