/*
 * Routes paths to handlers and turns a page template into HTML. RegisterDocPage parses the
 * template once, before adding a route, so a bad template leaves the router as it was; the parsed
 * pieces then live in the handler for "/", which renders them anew on each request. Missing values
 * therefore show up as a 500 answer, not at registration. The title and the URL are escaped
 * differently because one lands in HTML and the other in script.
 */
#include "docs/docpage.h"

namespace docs {

namespace errors = ::framework::errors;

std::optional<Page> Router::Serve(const std::string& path) const {
  if (auto it = routes_.find(path); it != routes_.end()) return it->second(path);
  // The longest prefix route ending in "/".
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    // The map sorts paths bytewise, so a longer prefix comes after its own shorter ones and the
    // backward walk meets it first: with "/a/" and "/a/b/" registered, "/a/b/c" goes to "/a/b/".
    if (it->first.ends_with('/') && it->first != "/" && path.starts_with(it->first)) return it->second(path);
  }
  return std::nullopt;
}

errors::Result<Template> Template::Parse(std::string_view text) {
  Template t;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      t.pieces_.push_back({std::string(text.substr(pos)), 0});
      break;
    }
    // Empty when the action opens the text or directly follows another; such a piece renders as
    // nothing.
    t.pieces_.push_back({std::string(text.substr(pos, open - pos)), 0});
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return errors::Fail(errors::New("template: unclosed action"));
    std::string_view action = text.substr(open + 2, close - open - 2);
    while (!action.empty() && action.front() == ' ') action.remove_prefix(1);
    while (!action.empty() && action.back() == ' ') action.remove_suffix(1);
    if (action == ".Title") {
      t.pieces_.push_back({"", 1});
    } else if (action == ".URL") {
      t.pieces_.push_back({"", 2});
    } else {
      return errors::Fail(errors::Newf("template: unknown action {{{{{}}}}}", action));
    }
    pos = close + 2;
  }
  return t;
}

namespace {

// A single pass, so the ampersands it writes are not escaped again.
std::string HTMLEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A double-quoted script string that cannot end the script element.
std::string JSString(const std::string& s) {
  std::string out = "\"";
  // Unsigned, since a signed char would make UTF-8 bytes from 0x80 up negative and so smaller than
  // 0x20.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == '\'' || c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

errors::Result<std::string> Template::Render(const std::string& title, const std::string& url) const {
  std::string out;
  for (const auto& p : pieces_) {
    if (p.Field == 0) {
      out += p.Text;
    } else if (p.Field == 1) {
      if (title.empty()) return errors::Fail(errors::New("template: Title is empty"));
      out += HTMLEscape(title);
    } else {
      if (url.empty()) return errors::Fail(errors::New("template: URL is empty"));
      out += JSString(url);
    }
  }
  return out;
}

errors::Error RegisterDocPage(Router& router, const std::string& appName, std::string_view templateText) {
  auto tpl = Template::Parse(templateText);
  if (!tpl.has_value()) return tpl.error();
  router.Handle("/static/openapi.json", [](const std::string&) {
    return Page{200, "application/json", std::string(EmbeddedOpenAPI())};
  });
  router.Handle("/", [t = std::move(*tpl), appName](const std::string&) {
    auto body = t.Render(appName, "/static/openapi.json");
    if (!body.has_value()) return Page{500, "text/plain; charset=utf-8", body.error().Message()};
    return Page{200, "text/html; charset=utf-8", std::move(*body)};
  });
  return {};
}

}  // namespace docs
