#include "framework/client/docs/swagger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace framework::client::docs {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The embedded bytes are the files' bytes, binary ones included.
TEST(SwaggerRoute, TheBundleHoldsTheViewersFilesUnchanged) {
  const auto& files = SwaggerUI();
  for (const char* f : {"swagger-ui-bundle.js", "favicon-32x32.png", "swagger-ui.css", "LICENSE"}) {
    SCOPED_TRACE(f);
    auto it = files.find(std::string("swagger-ui/") + f);
    ASSERT_NE(it, files.end());
    EXPECT_EQ(it->second, ReadFile(std::string(QV_SWAGGER_DIST) + "/" + f));
  }
  auto index = files.find("swagger-ui/swagger-initializer.js");
  ASSERT_NE(index, files.end());
  EXPECT_NE(index->second.find(R"(url: "./swagger.yaml")"), std::string_view::npos);
  EXPECT_NE(index->second.find("deepLinking: true"), std::string_view::npos);
  EXPECT_NE(index->second.find("queryConfigEnabled: false"), std::string_view::npos);
}

}  // namespace
}  // namespace framework::client::docs
