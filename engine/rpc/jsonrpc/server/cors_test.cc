/*
 * Drives CORSHandler directly with hand-built requests and an in-memory writer, without sockets.
 * Serve runs one request through a fresh handler whose next step records that it was reached, and
 * the tests then compare status, pass-through and response headers. They cover preflights against
 * fixed lists, ordinary requests, and the default and "*" forms of the header list.
 */
#include "engine/rpc/jsonrpc/server/cors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine::rpc::jsonrpc::server {
namespace {

struct Outcome {
  int status;
  bool reached_next;
  BufferedResponseWriter w;
};

Outcome Serve(const CORSOptions& o, const std::string& method, std::vector<std::pair<std::string, std::string>> headers) {
  bool reached = false;
  // The lambda refers to the local variable, which works because the handler is created, called
  // and dropped within this function.
  Handler h = CORSHandler(o, [&](ResponseWriter& w, Request&) {
    reached = true;
    (void)w.Write("ok");
  });
  Request r;
  r.method = method;
  r.SetTarget("/");
  r.headers = std::move(headers);
  Outcome out{0, false, {}};
  h(out.w, r);
  out.status = out.w.status();
  out.reached_next = reached;
  return out;
}

TEST(CORSMiddleware, Preflight) {
  const CORSOptions opts{{"https://app.example", "https://*.wild.example"}, {"GET", "POST"}, {"Content-Type"}};
  struct Case {
    std::string origin, method, headers;
    std::string allow_origin;  // empty: no allow headers
  };
  // Two grants, by exact and by wildcard origin, then one refusal for each check in turn: origin,
  // method, requested header. The first row also shows that header names match in a different
  // letter case.
  const std::vector<Case> cases = {
      {"https://app.example", "POST", "content-type", "https://app.example"},
      {"https://a.wild.example", "GET", "", "https://a.wild.example"},
      {"https://other.example", "POST", "", ""},
      {"https://app.example", "DELETE", "", ""},
      {"https://app.example", "POST", "X-Secret", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> h = {{"Origin", c.origin},
                                                          {"Access-Control-Request-Method", c.method}};
    if (!c.headers.empty()) h.emplace_back("Access-Control-Request-Headers", c.headers);
    auto out = Serve(opts, "OPTIONS", h);
    // A refused preflight has status 204 too; only the headers tell it from a granted one.
    EXPECT_EQ(out.status, 204) << c.origin;
    EXPECT_FALSE(out.reached_next);  // preflights are not passed on
    EXPECT_EQ(out.w.GetHeader("Access-Control-Allow-Origin"), c.allow_origin) << c.origin << " " << c.method;
    if (!c.allow_origin.empty()) {
      EXPECT_EQ(out.w.GetHeader("Access-Control-Allow-Methods"), c.method);
      // With no requested headers, as in the second row, this header is left out and reads as
      // empty, which equals c.headers.
      EXPECT_EQ(out.w.GetHeader("Access-Control-Allow-Headers"), c.headers);
    }
    EXPECT_EQ(out.w.GetHeader("Access-Control-Allow-Credentials"), "");
    EXPECT_EQ(out.w.GetHeader("Access-Control-Max-Age"), "");
  }
}

TEST(CORSMiddleware, ActualRequests) {
  const CORSOptions star{{"*"}, {}, {}};
  auto any = Serve(star, "POST", {{"Origin", "https://x.example"}});
  EXPECT_TRUE(any.reached_next);
  EXPECT_EQ(any.w.GetHeader("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(any.w.GetHeader("Vary"), "Origin");
  // The default methods are GET, POST and HEAD.
  auto put = Serve(star, "PUT", {{"Origin", "https://x.example"}});
  // PUT is outside the defaults, so the allow header is missing although the request is still
  // served.
  EXPECT_TRUE(put.reached_next);
  EXPECT_EQ(put.w.GetHeader("Access-Control-Allow-Origin"), "");
  // No Origin: nothing added, request served.
  auto none = Serve(star, "GET", {});
  EXPECT_TRUE(none.reached_next);
  EXPECT_EQ(none.w.GetHeader("Access-Control-Allow-Origin"), "");
  // OPTIONS without a requested method is an ordinary request.
  auto opt = Serve(CORSOptions{{"*"}, {"OPTIONS"}, {}}, "OPTIONS", {{"Origin", "https://x.example"}});
  EXPECT_TRUE(opt.reached_next);
  EXPECT_EQ(opt.status, 200);
}

TEST(CORSMiddleware, DefaultAndWildcardHeaders) {
  const std::vector<std::pair<CORSOptions, std::pair<std::string, bool>>> cases = {
      {CORSOptions{{"*"}, {}, {}}, {"Accept, X-Requested-With", true}},
      {CORSOptions{{"*"}, {}, {}}, {"X-Other", false}},
      {CORSOptions{{"*"}, {}, {"*"}}, {"X-Other, X-Any", true}},
  };
  for (const auto& [opts, c] : cases) {
    auto out = Serve(opts, "OPTIONS",
                   {{"Origin", "https://x"}, {"Access-Control-Request-Method", "GET"},
                    {"Access-Control-Request-Headers", c.first}});
    // The origin header stands for the whole verdict, since Preflight sets it only after origin,
    // method and headers have all passed.
    EXPECT_EQ(!out.w.GetHeader("Access-Control-Allow-Origin").empty(), c.second) << c.first;
  }
}

}  // namespace
}  // namespace engine::rpc::jsonrpc::server
