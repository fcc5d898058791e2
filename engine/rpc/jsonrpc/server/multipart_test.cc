// URI calls whose arguments come in a multipart/form-data body: bound as
// query values are, and a body that cannot be read answered with its
// reason. Bodies are written out byte by byte here; curl builds one more.
#include "engine/rpc/jsonrpc/server/multipart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/rpc/jsonrpc/server/http.h"
#include "engine/rpc/jsonrpc/server/http_json_handler.h"
#include "engine/rpc/jsonrpc/server/rpc_func.h"
#include "engine/rpc/jsonrpc/server/test_server_test.h"

namespace engine::rpc::jsonrpc::server {
namespace {

// height: optional int64, hash: bytes, query: text; the result shows each
// as bound ("-" for an absent height).
RPCFuncRef Search() {
  return NewRPCFunc(
      [](Context&, std::optional<int64_t> height, std::vector<uint8_t> hash, std::string query) -> Result<std::string> {
        std::string hex;
        for (uint8_t b : hash) hex += fmt::format("{:02X}", b);
        return (height ? std::to_string(*height) : std::string("-")) + "|" + hex + "|" + query;
      },
      "height,hash,query");
}

Request Post(std::string target, std::string contentType, std::string body, std::string method = "POST") {
  Request r;
  r.method = std::move(method);
  r.SetTarget(std::move(target));
  r.headers = {{"Content-Type", std::move(contentType)}};
  r.body = std::move(body);
  return r;
}

// The bound result, or the binding's error text.
std::string Bind(const Request& r) {
  auto rf = Search();
  auto args = httpParamsToArgs(*rf, r);
  if (!args) return "error: " + args.error().Message();
  Context ctx;
  RouteOutcome out = rf->f(ctx, *args);
  if (out.err) return "route error: " + out.err.Message();
  return out.result.value_or("");
}

std::string Field(std::string_view nl, std::string_view name, std::string_view value) {
  return std::string("Content-Disposition: form-data; name=\"") + std::string(name) + "\"" + std::string(nl) +
         std::string(nl) + std::string(value) + std::string(nl);
}

constexpr char kType[] = "multipart/form-data; boundary=XyZ";

// The three fields over CRLF: what most clients send.
std::string GoodBody() {
  return "--XyZ\r\n" + Field("\r\n", "height", "5") + "--XyZ\r\n" + Field("\r\n", "hash", "0xABCD") + "--XyZ\r\n" +
         Field("\r\n", "query", "\"abc\"") + "--XyZ--\r\n";
}

TEST(RPCMultipartForm, FieldsBindAsQueryValuesDo) {
  struct Case {
    std::string name, target, type, body, want;
    std::string method = "POST";
  };
  const std::vector<Case> cases = {
      {"three fields", "/search", kType, GoodBody(), R"("5|ABCD|abc")"},
      {"a query value comes first", "/search?height=7&query=", kType, GoodBody(), R"("7|ABCD|abc")"},
      {"PUT and PATCH carry forms too", "/search", kType, GoodBody(), R"("5|ABCD|abc")", "PATCH"},
      {"a GET body is no form", "/search", kType, GoodBody(), R"("-||")", "GET"},
      {"LF line ends, a preamble and an epilogue", "/search", kType,
       "This is the preamble.\n--XyZ\n" + Field("\n", "height", "9") + "--XyZ--\nepilogue\n--XyZ\n", R"("9||")"},
      {"letter case of type, parameter and headers; a quoted boundary with blanks", "/search",
       "Multipart/Form-Data; BOUNDARY=\"a b:c\"",
       "--a b:c\r\ncontent-disposition: FORM-DATA; NAME=\"query\"\r\n\r\n\"x\"\r\n--a b:c--", R"("-||x")"},
      {"an empty field leaves its zero", "/search", kType, "--XyZ\r\n" + Field("\r\n", "height", "") + "--XyZ--\r\n",
       R"("-||")"},
      {"a part without content or blank line", "/search", kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"height\"\r\n\r\n--XyZ\r\n" + Field("\r\n", "query", "\"q\"") +
           "--XyZ--\r\n",
       R"("-||q")"},
      // Files are no form values; nameless parts and other dispositions
      // neither.
      {"file, nameless and attachment parts are skipped", "/search", kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"height\"; filename=\"h.txt\"\r\n"
       "Content-Type: text/plain\r\n\r\n3\r\n--XyZ\r\nContent-Disposition: form-data\r\n\r\n4\r\n"
       "--XyZ\r\nContent-Disposition: attachment; name=\"query\"\r\n\r\n\"no\"\r\n"
       "--XyZ\r\n" + Field("\r\n", "hash", "0x01") + "--XyZ--\r\n",
       R"("-|01|")"},
      {"an empty filename is a value", "/search", kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"height\"; filename=\"\"\r\n\r\n8\r\n--XyZ--\r\n", R"("8||")"},
      {"the first of two fields of one name", "/search", kType,
       "--XyZ\r\n" + Field("\r\n", "height", "1") + "--XyZ\r\n" + Field("\r\n", "height", "2") + "--XyZ--\r\n",
       R"("1||")"},
      {"quoted-printable, an RFC 2231 name and a folded header", "/search", kType,
       "--XyZ\r\nContent-Disposition: form-data; name*=UTF-8''qu%65ry\r\nContent-Transfer-Encoding:\r\n"
       " quoted-printable\r\n\r\n=22a=3Db=\r\nc=22\r\n--XyZ--\r\n",
       R"("-||a=bc")"},
      {"no parts at all", "/search", kType, "--XyZ--\r\n", R"("-||")"},
      // A field value is converted as a query value is: an unquoted text
      // fails with the JSON codec's error.
      {"conversion errors are the query's", "/search", kType,
       "--XyZ\r\n" + Field("\r\n", "height", "0x10") + "--XyZ--\r\n",
       "error: got a hex string arg, but expected 'int64'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bind(Post(c.target, c.type, c.body, c.method)), c.want) << c.name;
  }
}

TEST(RPCMultipartForm, MalformedBodiesFailWithTheirReason) {
  const std::string tooManyParts = [] {
    std::string b;
    for (int i = 0; i < 1001; ++i) b += "--XyZ\r\n" + Field("\r\n", "p" + std::to_string(i), "1");
    return b + "--XyZ--\r\n";
  }();
  struct Case {
    std::string name, type, body, want;
  };
  const std::vector<Case> cases = {
      {"no boundary", "multipart/form-data", GoodBody(), "no multipart boundary param in Content-Type"},
      {"an empty boundary", "multipart/form-data; boundary=\"\"", GoodBody(),
       "no multipart boundary param in Content-Type"},
      {"a blank where the parameters start", "multipart/form-data boundary=XyZ", GoodBody(),
       "no multipart boundary param in Content-Type"},
      {"a parameter without a value", "multipart/form-data; boundary", GoodBody(), "mime: invalid media parameter"},
      {"an unclosed quoted boundary", "multipart/form-data; boundary=\"XyZ", GoodBody(),
       "mime: invalid media parameter"},
      {"two boundaries", "multipart/form-data; boundary=a; Boundary=b", GoodBody(), "mime: duplicate parameter name"},
      {"a boundary of 71 characters", "multipart/form-data; boundary=" + std::string(71, 'b'), GoodBody(),
       "multipart: invalid boundary"},
      {"a body without the boundary", kType, "height=5", "multipart: no boundary line in the body"},
      {"a body of another boundary", kType, "--Other\r\n" + Field("\r\n", "height", "5") + "--Other--\r\n",
       "multipart: no boundary line in the body"},
      {"cut inside the header block", kType, "--XyZ\r\nContent-Disposition: form-data; na",
       "multipart: the body ends inside a part"},
      {"cut inside the content", kType, "--XyZ\r\n" + Field("\r\n", "height", "5"),
       "multipart: the body ends inside a part"},
      {"cut inside the close delimiter", kType, "--XyZ\r\n" + Field("\r\n", "height", "5") + "--Xy",
       "multipart: the body ends inside a part"},
      {"a header line without a colon", kType, "--XyZ\r\nContent-Disposition form-data\r\n\r\n5\r\n--XyZ--\r\n",
       "multipart: malformed part header line: \"Content-Disposition form-data\""},
      {"bad quoted-printable", kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"query\"\r\nContent-Transfer-Encoding: quoted-printable\r\n"
       "\r\n=ZZ\r\n--XyZ--\r\n",
       "multipart: invalid quoted-printable data"},
      {"1001 parts", kType, tooManyParts, "multipart: message too large"},
      {"a header block over 16 KiB", kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"height\"\r\nX-Pad: " + std::string(16 << 10, 'p') +
           "\r\n\r\n5\r\n--XyZ--\r\n",
       "multipart: part header too large"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bind(Post("/search", c.type, c.body)), "error: " + c.want) << c.name;
  }
  // The query alone binds nothing from the broken body: a call whose
  // arguments are all in the query is not refused for it.
  EXPECT_EQ(Bind(Post("/search?height=1&hash=0x02&query=%22q%22", "multipart/form-data", "junk")), R"("1|02|q")");

  // Values over their limit, and a body the server cut at its limit.
  MultipartLimits small;
  small.max_value_bytes = 5;
  auto over = ParseMultipartForm(kType, GoodBody(), small);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Message(), "multipart: message too large");
  Request cut = Post("/search", kType, "");
  cut.body_error = framework::errors::New("http: request body too large");
  EXPECT_EQ(Bind(cut), "error: error reading request body: http: request body too large");
}

// Every cut of a good body, at every byte, parses or fails; none reads
// outside the body (the sanitizer builds check that).
TEST(RPCMultipartForm, EveryPrefixOfABodyIsSafe) {
  const std::string body = "pre\r\n--XyZ \r\n" + Field("\r\n", "height", "5") + "--XyZ\r\n" +
                           "Content-Disposition: form-data; name*=utf-8''q%75ery\r\n"
                           "Content-Transfer-Encoding: quoted-printable\r\n\r\n=22a=\r\nb=22\r\n--XyZ--\r\n";
  auto whole = ParseMultipartForm(kType, body);
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  EXPECT_EQ(*whole, (FormFields{{"height", "5"}, {"query", "\"ab\""}}));
  // Text that only begins like a delimiter, or has it inside a line, is
  // content.
  auto inside = ParseMultipartForm(kType, "--XyZ\r\n" + Field("\r\n", "v", "a\r\n--XyZa --XyZ\r\nb") + "--XyZ--");
  ASSERT_TRUE(inside.has_value()) << inside.error().Message();
  EXPECT_EQ(*inside, (FormFields{{"v", "a\r\n--XyZa --XyZ\r\nb"}}));
  size_t parsed = 0;
  for (size_t n = 0; n < body.size(); ++n) {
    // A copy of exactly n bytes, so that a read past them is a read past
    // the allocation.
    const std::string prefix = body.substr(0, n);
    auto got = ParseMultipartForm(kType, prefix);
    if (got) ++parsed;
  }
  EXPECT_LE(parsed, 2u);  // only cuts inside the final "--\r\n" may still parse
}

std::string Shell(const std::string& cmd) {
  std::string out;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Over the wire: a body curl builds (its own boundary and layout), and
// broken ones answered as a failed binding, the server going on.
TEST(RPCMultipartForm, TheServerBindsCurlsFormAndAnswersBrokenOnes) {
  FuncMap routes{{"search", Search()}};
  ServeMux mux;
  RegisterRPCFuncs(mux, routes, engine::libs::log::NewNopLogger());
  Config cfg = DefaultConfig();
  cfg.MaxBodyBytes = 4096;
  // Without the batch pre-check, which would refuse an unread body before
  // any route sees it.
  cfg.MaxRequestBatchSize = 0;
  testing::TestServer server(mux.AsHandler(), cfg);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/search";

  const std::string curl = Shell("curl -s --max-time 60 -F height=5 -F hash=0xABCD --form-string 'query=\"a b\"' '" +
                               url + "'");
  EXPECT_EQ(curl, R"({"jsonrpc":"2.0","id":-1,"result":"5|ABCD|a b"})") << curl;

  testing::HTTPClient c(server.port());
  auto noBoundary = c.Do(testing::http::verb::post, "/search", GoodBody(), {{"Content-Type", "multipart/form-data"}});
  EXPECT_EQ(noBoundary.status, 500);
  EXPECT_NE(noBoundary.body.find(
                R"("code":-32602,"message":"Invalid params","data":"error converting http params to arguments: )"
                R"(no multipart boundary param in Content-Type")"),
            std::string::npos)
      << noBoundary.body;
  auto truncated = c.Do(testing::http::verb::post, "/search", GoodBody().substr(0, 40), {{"Content-Type", kType}});
  EXPECT_EQ(truncated.status, 500);
  EXPECT_NE(truncated.body.find("multipart: the body ends inside a part"), std::string::npos) << truncated.body;
  auto ok = c.Do(testing::http::verb::post, "/search", GoodBody(), {{"Content-Type", kType}});
  EXPECT_EQ(ok.body, R"({"jsonrpc":"2.0","id":-1,"result":"5|ABCD|abc"})");

  // Over the body limit: the body is not read, and the call says so.
  testing::HTTPClient big(server.port());
  const std::string pad = "--XyZ\r\n" + Field("\r\n", "pad", std::string(5000, 'x')) + "--XyZ--\r\n";
  auto over = big.Do(testing::http::verb::post, "/search", pad, {{"Content-Type", kType}});
  EXPECT_EQ(over.status, 500);
  EXPECT_NE(over.body.find("error reading request body: http: request body too large"), std::string::npos)
      << over.body;
}

}  // namespace
}  // namespace engine::rpc::jsonrpc::server
