/*
 * Runs RequestBatch against a local HTTP server whose answer each test fixes, then checks the
 * posted body, the returned list and the caller's own result objects. The helper makes a new
 * Client for each batch, so identifiers start at 0 and the hand-written answers can name them.
 * Several tests also check that the queue is empty after a Send, whether it worked or failed.
 */
#include <gtest/gtest.h>

#include "engine/rpc/jsonrpc/client/canned_server_test.h"
#include "engine/rpc/jsonrpc/client/http_json_client.h"

namespace engine::rpc::jsonrpc::client {
namespace {

using framework::core::Background;
using testing::Always;
using testing::CannedServer;

// `result` is pasted in as raw JSON, so a string needs its own quotes: "\"one\"" with id 1 gives
// {"jsonrpc":"2.0","id":1,"result":"one"}.
std::string BatchAnswer(int64_t id, const std::string& result) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + result + "}";
}

// results[i] belongs to the i-th queued call. The pointers keep their concrete type because
// ResultObject has no `value` to read.
struct Queued {
  std::shared_ptr<RequestBatch> batch;
  std::vector<std::shared_ptr<TypedResult<std::string>>> results;
};

Queued QueueN(const std::string& remote, int n) {
  auto c = Client::New(remote);
  EXPECT_TRUE(c.has_value());
  // `c` ends with this function, but the batch shares ownership of the client, so it stays usable
  // after the return.
  Queued q{(*c)->NewRequestBatch(), {}};
  for (int i = 0; i < n; ++i) {
    q.results.push_back(std::make_shared<TypedResult<std::string>>());
    EXPECT_TRUE(q.batch->Call(Background(), "m" + std::to_string(i), {}, q.results.back()).has_value());
  }
  return q;
}

TEST(RequestBatch, ResultsArePlacedByPositionWhateverTheIdentifierOrder) {
  CannedServer node(Always(200, "[" + BatchAnswer(1, "\"one\"") + "," + BatchAnswer(0, "\"zero\"") + "]"));
  Queued q = QueueN(node.remote(), 2);
  EXPECT_EQ(q.batch->Count(), 2U);
  auto out = q.batch->Send(Background());
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  ASSERT_EQ(out->size(), 2U);
  // By position: the first result object gets the first answer.
  EXPECT_EQ(*q.results[0]->value, "one");
  EXPECT_EQ(*q.results[1]->value, "zero");
  EXPECT_EQ((*out)[0].object, q.results[0]);
  EXPECT_EQ(q.batch->Count(), 0U);
  EXPECT_EQ(node.seen()[0].body, R"([{"jsonrpc":"2.0","id":0,"method":"m0","params":{}},)"
                                 R"({"jsonrpc":"2.0","id":1,"method":"m1","params":{}}])");
}

TEST(RequestBatch, BadAnswersFailAndEmptyTheBatch) {
  struct Case {
    std::string body;
    std::string want;
  };
  // Requests 0 and 1 are queued for each case. In the first one, id 0 is used up by element 0, so
  // the second 0, at index 1, counts as unsolicited.
  const Case cases[] = {
      {"[" + BatchAnswer(0, "\"a\"") + "," + BatchAnswer(0, "\"b\"") + "]", "wrong IDs: unsolicited ID #1: 0"},
      {"[" + BatchAnswer(0, "\"a\"") + "," + BatchAnswer(9, "\"b\"") + "]", "wrong IDs: unsolicited ID #1: 9"},
      {"[" + BatchAnswer(0, "\"a\"") + "]", "expected 1 result objects into which to inject responses, but got 2"},
      {R"([{"jsonrpc":"2.0","id":"0","result":"a"},{"jsonrpc":"2.0","id":1,"result":"b"}])",
       "expected JSONRPCIntID, got types.JSONRPCStringID"},
      {R"([{"jsonrpc":"2.0","result":"a"},{"jsonrpc":"2.0","id":1,"result":"b"}])",
       "expected JSONRPCIntID, got <nil>"},
      // Error objects inside a batch answer are not examined.
      {"[" + BatchAnswer(0, "\"a\"") + R"(,{"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"x"}}])",
       "error unmarshalling #1 result: cannot decode empty bytes"},
      {"[" + BatchAnswer(0, "\"a\"") + "," + BatchAnswer(1, "7") + "]", "error unmarshalling #1 result: "},
      {"not json", "error unmarshalling: "},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.body);
    CannedServer node(Always(200, cs.body));
    Queued q = QueueN(node.remote(), 2);
    auto out = q.batch->Send(Background());
    ASSERT_FALSE(out.has_value());
    // Only the start is compared, because some cases go on with the decoder's own text.
    EXPECT_TRUE(out.error().Message().starts_with(cs.want)) << out.error().Message();
    EXPECT_EQ(q.batch->Count(), 0U);
  }
}

TEST(RequestBatch, OneAnswerForTheWholeBatchIsAOneElementList) {
  CannedServer node(Always(200, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"));
  Queued q = QueueN(node.remote(), 3);
  auto out = q.batch->Send(Background());
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  ASSERT_EQ(out->size(), 1U);
  ASSERT_TRUE((*out)[0].error.has_value());
  EXPECT_EQ((*out)[0].error->Code, -32700);
  // The single error answer is not decoded into any result object, so the string still has the
  // empty value it was constructed with.
  EXPECT_TRUE(q.results[0]->value->empty());

  node.SetAnswer(Always(200, R"({"jsonrpc":"2.0","id":5,"result":{"x":1}})"));
  q = QueueN(node.remote(), 1);
  out = q.batch->Send(Background());
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 1U);
  // Id 5 does not match the request's id 0, yet the answer is accepted: a lone response is
  // returned raw, with no identifier check.
  EXPECT_EQ((*out)[0].raw, R"({"x":1})");
}

TEST(RequestBatch, FailedPostEmptiesTheBatchAndClearCounts) {
  // Relies on nothing listening on port 1, so the dial fails.
  Queued q = QueueN("tcp://127.0.0.1:1", 2);
  auto out = q.batch->Send(Background());
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().Message().starts_with("post: Post ")) << out.error().Message();
  EXPECT_EQ(q.batch->Count(), 0U);
  ASSERT_TRUE(q.batch->Call(Background(), "a", {}, std::make_shared<TypedResult<std::string>>()));
  ASSERT_TRUE(q.batch->Call(Background(), "b", {}, std::make_shared<TypedResult<std::string>>()));
  EXPECT_EQ(q.batch->Clear(), 2U);
  EXPECT_EQ(q.batch->Count(), 0U);
}

TEST(RequestBatch, EmptyBatchSendsAnEmptyArray) {
  CannedServer node(Always(200, "[]"));
  // With nothing queued, Send still makes its POST, and zero responses match zero result objects.
  Queued q = QueueN(node.remote(), 0);
  auto out = q.batch->Send(Background());
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_TRUE(out->empty());
  EXPECT_EQ(node.seen()[0].body, "[]");
}

}  // namespace
}  // namespace engine::rpc::jsonrpc::client
