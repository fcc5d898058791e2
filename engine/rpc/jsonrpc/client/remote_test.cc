#include "engine/rpc/jsonrpc/client/remote.h"

#include <gtest/gtest.h>

#include "engine/rpc/jsonrpc/client/http_json_client.h"

namespace engine::rpc::jsonrpc::client {
namespace {

TEST(JSONRPCClient, RemotesGivePostAddressAndDialTarget) {
  struct Case {
    const char* remote;
    const char* address;  // the POST address
    const char* network;
    const char* dial;
  };
  const Case cases[] = {
      {"tcp://127.0.0.1:26657", "http://127.0.0.1:26657", "tcp", "127.0.0.1:26657"},
      {"unix:///run/node.sock", "http://.run.node.sock", "unix", "/run/node.sock"},
      {"https://node.example/rpc", "https://node.example/rpc", "tcp", "node.example:443"},
      {"http://node.example", "http://node.example", "tcp", "node.example:80"},
      {"http://node.example:8080/a", "http://node.example:8080/a", "tcp", "node.example:8080"},
      {"https://node.example:8443", "https://node.example:8443", "tcp", "node.example:8443"},
      {"ws://node.example", "ws://node.example", "tcp", "node.example:80"},
      {"wss://node.example", "wss://node.example", "tcp", "node.example:443"},
      {"tcp://node.example", "http://node.example", "tcp", "node.example"},
      {"//node.example:1", "http://node.example:1", "tcp", "node.example:1"},
      {"http://user:pw@node.example:1/p%20q", "http://node.example:1/p%20q", "tcp", "node.example:1"},
      {"quic://node.example:9", "http://node.example:9", "quic", "node.example:9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    auto http = DefaultHTTPClient(c.remote);
    ASSERT_TRUE(http.has_value());
    auto client = Client::NewWithHTTPClient(c.remote, *http);
    ASSERT_TRUE(client.has_value()) << client.error().Message();
    EXPECT_EQ((*client)->address(), c.address);
    auto dial = makeHTTPDialer(c.remote);
    ASSERT_TRUE(dial.has_value());
    EXPECT_EQ(dial->network, c.network);
    EXPECT_EQ(dial->address, c.dial);
  }
}

TEST(JSONRPCClient, UserInformationIsParsedAndUnescaped) {
  auto u = ParseURL("http://us%40er:p%3Aw@h:1/x?q=1#f");
  ASSERT_TRUE(u.has_value());
  EXPECT_TRUE(u->HasUserInfo);
  EXPECT_EQ(u->Username, "us@er");
  EXPECT_EQ(u->Password, "p:w");
  EXPECT_EQ(u->Host, "h:1");
  EXPECT_EQ(u->RawPath, "/x");
  EXPECT_EQ(u->RawQuery, "q=1");
  EXPECT_EQ(u->Fragment, "f");
}

TEST(JSONRPCClient, BadRemotesFailWithoutThePassword) {
  struct Case {
    const char* remote;
    const char* want;
  };
  const Case cases[] = {
      {"http://user:s3cret@host:12ab", "invalid remote http://user:xxxxx@host:12ab: invalid port \":12ab\" after host"},
      {"http://user:s3cret%zz@host:1", "invalid remote http://user:xxxxx@host:1: invalid URL escape"},
      {"http://user:s3cret@ho\x01st", "invalid remote http://user:xxxxx@ho\x01st: net/url: invalid control character in URL"},
      {"127.0.0.1:26657", "invalid remote 127.0.0.1:26657: first path segment in URL cannot contain colon"},
      {"://x", "invalid remote ://x: missing protocol scheme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    // Both ways in: the default HTTP client, and one handed in.
    auto client = Client::New(c.remote);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().Message(), c.want);
    auto given = Client::NewWithHTTPClient(c.remote, std::make_shared<HTTPClient>(HTTPClientOptions{}));
    ASSERT_FALSE(given.has_value());
    EXPECT_EQ(given.error().Message(), c.want);
  }
}

TEST(JSONRPCClient, RedactRemoteHidesOnlyThePassword) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"http://user:pw@host:1/p", "http://user:xxxxx@host:1/p"},
      {"https://user@host", "https://user@host"},
      {"tcp://host:1", "tcp://host:1"},
      {"user:pw@host", "user:xxxxx@host"},
      {"http://u:p@ss@host/a@b", "http://u:xxxxx@host/a@b"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactRemote(c.in), c.out) << c.in;
}

TEST(JSONRPCClient, StringNeverShowsThePassword) {
  auto client = Client::New("http://alice:s3cret@127.0.0.1:1");
  ASSERT_TRUE(client.has_value());
  const std::string s = (*client)->String();
  EXPECT_EQ(s, "&Client{user=alice, addr=http://127.0.0.1:1, client=HTTPClient{tcp 127.0.0.1:1}, nextReqID=0}");
}

TEST(JSONRPCClient, AbsentHTTPClientIsRefused) {
  auto client = Client::NewWithHTTPClient("tcp://127.0.0.1:1", nullptr);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().Message(), "nil http.Client provided");
}

}  // namespace
}  // namespace engine::rpc::jsonrpc::client
