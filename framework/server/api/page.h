// Pages the API server serves beside the REST gateway: the program's
// documentation page and its static files. Header-only, so the page's
// owners need not link the HTTP listener.
#ifndef FRAMEWORK_SERVER_API_PAGE_H_
#define FRAMEWORK_SERVER_API_PAGE_H_

#include <functional>
#include <optional>
#include <string>

namespace framework::server::api {

struct Page {
  int Status = 200;
  std::string ContentType;
  std::string Body;
};

// The page of a GET path, or none: the gateway answers. Called from the
// listener's connection threads, so it must be safe to call concurrently.
using PageHandler = std::function<std::optional<Page>(const std::string& path)>;

}  // namespace framework::server::api

#endif  // FRAMEWORK_SERVER_API_PAGE_H_
