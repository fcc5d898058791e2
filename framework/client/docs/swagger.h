// The client documentation bundle: the API viewer's files under
// "swagger-ui/" (its index page pointing the viewer at "./swagger.yaml"
// with deep linking on and configuration by query string off, the
// favicons, the OAuth2 redirect page, the script bundles and the style
// sheet, and the viewer's license), embedded in the program.
#ifndef FRAMEWORK_CLIENT_DOCS_SWAGGER_H_
#define FRAMEWORK_CLIENT_DOCS_SWAGGER_H_

#include <map>
#include <string>
#include <string_view>

namespace framework::client::docs {

// "swagger-ui/index.html" and the rest, to their bytes.
const std::map<std::string, std::string_view, std::less<>>& SwaggerUI();

}  // namespace framework::client::docs

#endif  // FRAMEWORK_CLIENT_DOCS_SWAGGER_H_
