// The program's API documentation page: "/" renders an HTML page that
// starts the OpenAPI explorer over "/static/openapi.json", which is served
// as embedded. The explorer's script and stylesheet come from a public CDN
// pinned to one version, each with its subresource-integrity hash
// (make_integrity.sh computes them from the npm package), so a changed file
// is refused by the browser.
#ifndef DOCS_DOCPAGE_H_
#define DOCS_DOCPAGE_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errors/errors.h"
#include "framework/errors/result.h"
#include "framework/server/api/page.h"

namespace docs {

// The embedded files.
std::string_view EmbeddedOpenAPI();
std::string_view EmbeddedIndexTemplate();

// What the API server serves beside its gateway routes.
using Page = framework::server::api::Page;

// Routes by exact path, or by prefix for entries ending in "/" (but "/"
// itself only exactly). Filled at registration; serving only reads it, so
// any number of threads may serve at once.
class Router {
 public:
  using Handler = std::function<Page(const std::string& path)>;
  void Handle(std::string path, Handler h) { routes_[std::move(path)] = std::move(h); }
  // Null when no route serves the path.
  std::optional<Page> Serve(const std::string& path) const;

 private:
  std::map<std::string, Handler> routes_;
};

// A page template with the fields {{ .Title }} (HTML-escaped) and
// {{ .URL }} (a JavaScript string literal).
class Template {
 public:
  // "template: <reason>" for an unclosed action or an unknown field.
  static framework::errors::Result<Template> Parse(std::string_view text);
  // "template: <field> is empty" when a field has no value.
  framework::errors::Result<std::string> Render(const std::string& title, const std::string& url) const;

 private:
  struct Piece {
    std::string Text;
    int Field = 0;  // 0 text, 1 Title, 2 URL
  };
  std::vector<Piece> pieces_;
};

// "/static/openapi.json" and "/" with the application's name; a template
// that does not parse fails the registration, a failed rendering answers
// 500 with the reason.
framework::errors::Error RegisterDocPage(Router& router, const std::string& appName,
                                         std::string_view templateText = EmbeddedIndexTemplate());

}  // namespace docs

#endif  // DOCS_DOCPAGE_H_
