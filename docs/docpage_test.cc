/*
 * Checks the documentation page from registration to the served bytes, by calling the router
 * directly without a running server. The first test covers both routes with the default template,
 * the second the two moments a template can fail, at registration and at rendering. The last one
 * skips the router and feeds hostile values to Template itself, to pin the exact escaped output.
 */
#include "docs/docpage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace docs {
namespace {

// Binary mode keeps the bytes as stored, as the comparison is exact. A file that cannot be opened
// gives an empty string, which then fails the comparison with the served body.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ApiDocPage, ServesTheDocumentAndThePage) {
  Router r;
  // An Error converts to true when it holds a failure, so false means registered.
  ASSERT_FALSE(RegisterDocPage(r, "Quorvane"));

  auto doc = r.Serve("/static/openapi.json");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Status, 200);
  // The exact size and the absence of line breaks pin the compact one-line form; editing the
  // document means updating this number too.
  EXPECT_EQ(doc->Body.size(), 1425u);
  EXPECT_EQ(doc->Body.find('\n'), std::string::npos);
  EXPECT_EQ(doc->Body, ReadFile(std::string(QV_DOCS_DIR) + "/static/openapi.json"));
  for (const char* member :
       {R"("id":"Quorvane")", R"("consumes":["application/json"])", R"("produces":["application/json"])",
        R"("swagger":"2.0")", R"("description":"Chain Quorvane REST API")", R"("title":"HTTP API Console")",
        R"("contact":{"name":"Quorvane"})", R"("version":"version not set")", R"("/Quorvane/quorvane/v1/params":{"get")",
        R"("summary":"Parameters queries the parameters of the module.")", R"("operationId":"QuorvaneQuery_Params")",
        R"("$ref":"#/definitions/quorvane.quorvane.v1.QueryParamsResponse")", R"("$ref":"#/definitions/google.rpc.Status")",
        R"("google.protobuf.Any":{"type":"object","properties":{"@type":{"type":"string"}},"additionalProperties":{}})",
        R"("code":{"type":"integer","format":"int32"})",
        R"("quorvane.quorvane.v1.Params":{"description":"Params defines the parameters for the module.","type":"object"})",
        R"("tags":[{"name":"Query"},{"name":"Msg"}])"}) {
    // The fragment is printed on failure, as the loop would not otherwise tell which one is
    // missing.
    EXPECT_NE(doc->Body.find(member), std::string::npos) << member;
  }

  auto page = r.Serve("/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->Status, 200);
  const std::string& html = page->Body;
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
  EXPECT_NE(html.find("<meta charset=\"UTF-8\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Quorvane</title>"), std::string::npos);
  // The quotes around the address come from the URL field's own rendering, so the template must
  // not add a second pair.
  EXPECT_NE(html.find(R"(url: "/static/openapi.json",)"), std::string::npos);
  EXPECT_NE(html.find(R"(<div id="swagger-ui"></div>)"), std::string::npos);
  EXPECT_NE(html.find(R"(dom_id: "#swagger-ui")"), std::string::npos);
  EXPECT_NE(html.find(R"(layout: "BaseLayout")"), std::string::npos);
  // Each external script and stylesheet carries the hash of the pinned
  // package's file (make_integrity.sh, from npm, with openssl).
  EXPECT_NE(html.find(R"(swagger-ui-dist@3.40.0/swagger-ui.css" integrity="sha384-RDGZhpHWmpCL+vFs6LAg0J59Rf2/6tbpNAzfFJWp6FGsKrlCLSkePRTABjhKi3Pt" crossorigin="anonymous")"),
            std::string::npos);
  EXPECT_NE(html.find(R"(swagger-ui-dist@3.40.0/swagger-ui-bundle.js" integrity="sha384-TeRyc49eHVu9kKPyCbujOFPSyOKZ3w8TGA0JO6qYrz7sqh9gtcfp/xYclO+eTs1c" crossorigin="anonymous")"),
            std::string::npos);
  EXPECT_TRUE(html.ends_with("</html>\n"));
  // The "/" route matches exactly and is no fallback for other paths.
  EXPECT_FALSE(r.Serve("/swagger/").has_value());
}

TEST(ApiDocPage, TemplateFailuresAreReported) {
  // A template that does not parse fails the registration and adds no route.
  for (const char* bad : {"<title>{{ .Title </title>", "<title>{{ .Name }}</title>"}) {
    // A fresh router for each template, so no route can carry over. The first has no closing
    // braces at all, the second closes properly but names an unknown field.
    Router r;
    EXPECT_TRUE(RegisterDocPage(r, "Quorvane", bad)) << bad;
    EXPECT_FALSE(r.Serve("/").has_value());
  }
  // A rendering that fails answers 500, never a blank page.
  Router r;
  // An empty name passes here because parsing looks at field names, not at values.
  ASSERT_FALSE(RegisterDocPage(r, ""));
  auto page = r.Serve("/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->Status, 500);
  EXPECT_EQ(page->Body, "template: Title is empty");
}

TEST(ApiDocPage, TitleAndAddressAreEscaped) {
  auto t = Template::Parse("<title>{{ .Title }}</title><script>u={{ .URL }}</script>");
  ASSERT_TRUE(t.has_value());
  auto out = t->Render("a<b>&\"", "x\"</script>");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, R"(<title>a&lt;b&gt;&amp;&#34;</title><script>u="x\u0022\u003c/script\u003e"</script>)");
}

}  // namespace
}  // namespace docs
