/*
 * Checks three pieces of the API server without opening a listener: the CORS wrapper around a stub
 * handler, the mapping of header names to metadata keys, and the JSON error body. Requests are
 * built by hand and answers are read back from a buffered writer.
 */
#include "framework/server/api/server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace framework::server::api {
namespace {

struct CorsCase {
  std::string name;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
  // Whether the wrapped handler ran; a preflight must be answered by the policy alone.
  bool routerCalled;
  // An empty string stands for a header that was not set.
  std::string allowOrigin, allowHeaders;
};

TEST(APICors, TheUnsafePolicyTable) {
  // The headers requested in lower case and with stray spaces check that names are trimmed and
  // canonicalised before they are compared. "x" serves as an origin because only the header's
  // presence matters.
  const std::vector<CorsCase> cases = {
      {"no origin, OPTIONS", "OPTIONS", {}, 200, false, "", ""},
      {"no origin, GET", "GET", {}, 204, true, "", ""},
      {"preflight without a method", "OPTIONS", {{"Origin", "https://a.example"}}, 400, false, "", ""},
      {"preflight for PUT", "OPTIONS", {{"Origin", "x"}, {"Access-Control-Request-Method", "PUT"}}, 405, false, "",
       ""},
      {"preflight for a header outside the five",
       "OPTIONS",
       {{"Origin", "x"}, {"Access-Control-Request-Method", "GET"}, {"Access-Control-Request-Headers", "X-Custom"}},
       403,
       false,
       "",
       ""},
      {"preflight for Content-Type",
       "OPTIONS",
       {{"Origin", "x"}, {"Access-Control-Request-Method", "POST"}, {"Access-Control-Request-Headers", "content-type"}},
       200,
       false,
       "*",
       "Content-Type"},
      {"preflight for the always-allowed ones only",
       "OPTIONS",
       {{"Origin", "x"}, {"Access-Control-Request-Method", "HEAD"}, {"Access-Control-Request-Headers", " accept , origin"}},
       200,
       false,
       "*",
       ""},
      {"a request with an origin", "POST", {{"Origin", "https://b.example"}}, 204, true, "*", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool called = false;
    auto h = UnsafeCORS([&](http::ResponseWriter& w, http::Request&) {
      called = true;
      // The policy itself never answers 204, so this status shows that the answer came from the
      // handler.
      w.WriteHeader(204);
    });
    http::Request r;
    r.method = c.method;
    r.SetTarget("/x");
    r.headers = c.headers;
    http::BufferedResponseWriter w;
    h(w, r);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(called, c.routerCalled);
    EXPECT_EQ(w.GetHeader("Access-Control-Allow-Origin"), c.allowOrigin);
    EXPECT_EQ(w.GetHeader("Access-Control-Allow-Headers"), c.allowHeaders);
    // Absent in every case, the refused ones included: the policy sends no method list, cache time
    // or credentials permission.
    for (const char* never : {"Access-Control-Allow-Methods", "Access-Control-Max-Age", "Access-Control-Expose-Headers",
                              "Access-Control-Allow-Credentials", "Vary"}) {
      EXPECT_EQ(w.GetHeader(never), "") << never;
    }
  }
}

TEST(APIServer, HeaderMatcher) {
  struct Case {
    std::string header;
    std::optional<std::string> key;
  };
  // Covers each branch of the matcher: the height header in two spellings, permanent headers, and
  // the metadata prefix with and without a name behind it. "Content-Length" gives none because it
  // is not in the permanent list.
  for (const Case& c : {
           Case{"X-Halvoro-Block-Height", "x-halvoro-block-height"},
           Case{"x-HALVORO-block-height", "x-halvoro-block-height"},
           Case{"user-agent", "grpcgateway-user-agent"},
           Case{"Content-Type", "grpcgateway-content-type"},
           Case{"If-Schedule-Tag-Match", "grpcgateway-if-schedule-tag-match"},
           Case{"Grpc-Metadata-Trace-Id", "trace-id"},
           Case{"grpc-metadata-x-halvoro-block-height", "x-halvoro-block-height"},
           Case{"Grpc-Metadata-", std::nullopt},
           Case{"X-Forwarded-For", std::nullopt},
           Case{"Content-Length", std::nullopt},
       }) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(CustomGRPCHeaderMatcher(c.header), c.key);
  }
}

TEST(APIServer, ErrorResponseIsTheLegacyJSON) {
  http::BufferedResponseWriter w;
  WriteErrorResponse(w, 400, "bad <x> & \"y\"");
  EXPECT_EQ(w.status(), 400);
  EXPECT_EQ(w.GetHeader("Content-Type"), "application/json");
  // Compares the whole body, so the braces and the lack of a trailing newline are fixed as well.
  EXPECT_EQ(w.body(), R"({"error":"bad \u003cx\u003e \u0026 \"y\""})");
}

}  // namespace
}  // namespace framework::server::api
