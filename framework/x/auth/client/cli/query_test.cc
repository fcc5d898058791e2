/*
 * Runs the two query commands against a fake node that holds transactions by hash, returns a
 * preset list for searches and records each search it receives. The tests compare the recorded
 * query text, page, limit and order with the flags given, and the printed output or error with the
 * preset answer. A last test pins the help texts and flag defaults. Because the fake keeps its
 * state between runs, a test that reuses one environment must clear the record or index past
 * earlier searches.
 */
#include "framework/x/auth/client/cli/cli.h"

#include "framework/x/auth/client/testing.h"

#include <gtest/gtest.h>

#include "framework/types/errors.h"
#include "framework/version/version.h"
#include "framework/x/auth/client/cli/fake_node_test.h"

namespace framework::x::auth::client::cli {
namespace {

using testing::Env;
using testing::RunCmd;

// Joins the common test environment with a fake node. The node is held by shared_ptr and is also
// the context's client, so a test can change its answers after construction and the next command
// sees them.
struct QueryEnv : Env {
  std::shared_ptr<fakes::FakeNode> node = std::make_shared<fakes::FakeNode>();
  core::Bytes tx;
  QueryEnv() {
    ctx.Client = node;
    // One encoded transaction is enough for all tests here, since they check how results are found
    // and counted and not what is inside them.
    tx = cfg->GetTxEncoder()(*Unsigned("alice")).value();
  }
  testing::Run Tx(std::vector<std::string> args) {
    // The command's own name goes in front of the arguments; callers pass just what follows it.
    args.insert(args.begin(), "tx");
    return RunCmd(QueryTxCmd(), ctx, args);
  }
  testing::Run Txs(std::vector<std::string> args) {
    args.insert(args.begin(), "txs");
    return RunCmd(QueryTxsByEventsCmd(), ctx, args);
  }
};

TEST(QueryTxCmds, ByHash) {
  QueryEnv env;
  // The node's map is keyed by the two raw bytes, while the command line takes their hex form,
  // ABCD.
  env.node->txs[core::Bytes("\xab\xcd", 2)] = fakes::FakeNode::Committed(env.tx, core::Bytes("\xab\xcd", 2));
  auto r = env.Tx({"ABCD", "-o", "json"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_NE(r.out.find("\"txhash\":\"ABCD\""), std::string::npos) << r.out;
  EXPECT_EQ(env.Tx({""}).err.Message(), "argument should be a tx hash");
  auto unknown = env.Tx({"EEEE"});
  EXPECT_TRUE(unknown.err);
  EXPECT_EQ(unknown.out, "");
  // The type is checked after the known ones have been tried, so even a hash that exists does not
  // help here.
  EXPECT_EQ(env.Tx({"ABCD", "--type", "height"}).err.Message(), "unknown --type value height");
}

TEST(QueryTxCmds, AccountSequenceAndSignaturesBuildTheirQueriesUnescaped) {
  QueryEnv env;
  // One run of query tx: found is how many transactions the fake returns, and query is the exact
  // text it must have received.
  struct Case {
    std::vector<std::string> args;
    int found;
    std::string query;  // empty: no search
    std::string err;    // empty: printed
  };
  const std::string none_seq = "found no txs matching given address and sequence combination";
  const std::vector<Case> cases = {
      {{"--type=acc_seq", "A' OR 'x"}, 1, "tx.acc_seq='A' OR 'x'", ""},
      {{"--type=acc_seq", "halvoro1x/3"}, 0, "tx.acc_seq='halvoro1x/3'", none_seq},
      {{"--type=acc_seq", "halvoro1x/3"}, 2, "tx.acc_seq='halvoro1x/3'",
       "found 2 txs matching given address and sequence combination"},
      {{"--type=acc_seq", ""}, 1, "", "`acc_seq` type takes an argument '<addr>/<seq>'"},
      {{"--type=signature", "c2lnMQ==,c2lnMg=="}, 1, "tx.signature='c2lnMQ==' AND tx.signature='c2lnMg=='", ""},
      {{"--type=signature", "a,,b"}, 1, "tx.signature='a' AND tx.signature='' AND tx.signature='b'", ""},
      {{"--type=signature", "a"}, 0, "tx.signature='a'", "found no txs matching given signatures"},
      {{"--type=signature", "a"}, 3, "tx.signature='a'", "found 3 txs matching given signatures: internal logic error"},
      {{"--type=signature", ""}, 1, "", "argument should be comma-separated signatures"},
  };
  for (const Case& c : cases) {
    // The environment is shared by all cases; without this the check for exactly one search would
    // count those of earlier cases.
    env.node->searches.clear();
    env.node->found.assign(c.found, fakes::FakeNode::Committed(env.tx, core::Bytes("\x01", 1)));
    auto r = env.Tx(c.args);
    EXPECT_EQ(r.err ? r.err.Message() : "", c.err) << c.args[1];
    if (c.query.empty()) {
      // The fake would have returned a transaction, so an empty record shows that the argument was
      // refused before any search.
      EXPECT_TRUE(env.node->searches.empty());
    } else {
      ASSERT_EQ(env.node->searches.size(), 1u) << c.args[1];
      EXPECT_EQ(env.node->searches[0].query, c.query);
      EXPECT_EQ(env.node->searches[0].page, 1);
      EXPECT_EQ(env.node->searches[0].per_page, 100);
      EXPECT_EQ(env.node->searches[0].order, "");
    }
    // Output and error exclude each other: a failing case prints nothing, a passing one prints
    // something.
    EXPECT_EQ(r.out.empty(), !c.err.empty()) << c.args[1] << r.out;
  }
  env.node->found.assign(3, fakes::FakeNode::Committed(env.tx, core::Bytes("\x01", 1)));
  EXPECT_TRUE(errors::Is(env.Tx({"--type=signature", "a"}).err, types::ErrLogic));
  // Called directly, because through the command two arguments would already fail the check for
  // exactly one.
  EXPECT_EQ(ParseSigArgs({"a", "b"}).error().Message(), "argument should be comma-separated signatures");
}

TEST(QueryTxCmds, TxsPassesItsFlagsThrough) {
  QueryEnv env;
  env.node->found.assign(2, fakes::FakeNode::Committed(env.tx, core::Bytes("\x01", 1)));
  auto missing = env.Txs({});
  EXPECT_EQ(missing.err.Message(), "required flag(s) \"query\" not set");
  // The required-flag check comes before the handler, so nothing reaches the node.
  EXPECT_TRUE(env.node->searches.empty());

  auto r = env.Txs({"--query", "message.sender='x'", "--page", "0", "--limit", "0", "--order_by", "sideways",
                    "-o", "json"});
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_EQ(env.node->searches.size(), 1u);
  EXPECT_EQ(env.node->searches[0].query, "message.sender='x'");
  // Page 0 and limit 0 were given; the node sees 1 and 100.
  EXPECT_EQ(env.node->searches[0].page, 1);
  EXPECT_EQ(env.node->searches[0].per_page, 100);
  EXPECT_EQ(env.node->searches[0].order, "sideways");  // not checked here
  // The count is in quotes because protobuf's JSON form writes 64-bit integers as strings.
  EXPECT_NE(r.out.find("\"count\":\"2\""), std::string::npos) << r.out;
  auto defaults = env.Txs({"--query", "a.b='c'"});
  ASSERT_FALSE(defaults.err) << defaults.err.Message();
  // Index 1, since the record still holds the first search.
  EXPECT_EQ(env.node->searches[1].page, 1);
  EXPECT_EQ(env.node->searches[1].per_page, 100);
}

}  // namespace
}  // namespace framework::x::auth::client::cli

namespace framework::x::auth::client::cli {
namespace {

TEST(QueryTxCmds, UseLinesTextsAndFlags) {
  const std::string app = framework::version::NewInfo().AppName;
  auto tx = QueryTxCmd();
  EXPECT_EQ(tx->Use, "tx --type=[hash|acc_seq|signature] [hash|acc_seq|signature]");
  EXPECT_EQ(tx->Long, "Example:\n$ " + app + " query tx <hash>\n$ " + app +
                          " query tx --type=acc_seq <addr>/<sequence>\n$ " + app +
                          " query tx --type=signature <sig1_base64>,<sig2_base64...>");
  EXPECT_EQ(tx->Flags().Lookup("type")->DefValue, "hash");
  EXPECT_EQ(tx->Flags().Lookup("type")->Usage,
            "The type to be used when querying tx, can be one of \"hash\", \"acc_seq\", \"signature\"");
  // This flag is not defined by QueryTxCmd itself; it comes from AddQueryFlagsToCmd.
  EXPECT_EQ(tx->Flags().Lookup("output")->DefValue, "text");
  auto txs = QueryTxsByEventsCmd();
  EXPECT_EQ(txs->Use, "txs");
  EXPECT_TRUE(txs->Long.ends_with("under 'xx_events.md'.\n"));
  EXPECT_NE(txs->Example.find("$ " + app + " query txs --query \"message.sender='halvoro1...'"), std::string::npos);
  EXPECT_EQ(txs->Flags().Lookup("page")->DefValue, "1");
  EXPECT_EQ(txs->Flags().Lookup("limit")->DefValue, "100");
  EXPECT_TRUE(txs->Flags().Lookup("query")->Required);
  EXPECT_EQ(txs->Flags().Lookup("order_by")->DefValue, "");
}

}  // namespace
}  // namespace framework::x::auth::client::cli
