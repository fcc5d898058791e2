/*
 * Runs the node query commands through a small command tree against a fake node and checks errors,
 * printed text and the calls that reached the node. The fixture's Run builds a new tree for every
 * call, puts the fake into the client Context before the command runs and keeps the output in
 * out_. FakeNode answers from fixed data and records what it was asked, so a test can tell a
 * refusal made by the command from one made by the node.
 */
#include "framework/server/cmd/node_query.h"

#include <sstream>

#include <gtest/gtest.h>

#include "framework/client/zarv_rpc_test_util.h"
#include "engine/types/block.h"
#include "framework/client/cmd.h"
#include "framework/client/context.h"

namespace framework::server::cmd {
namespace {

namespace rc = engine::rpc::client;

// A node at height 7: blocks by height (height 0 has an empty header) and
// by 32-byte hash; every call is counted.
class FakeNode final : public framework::client::testutil::UnimplementedZarvRPC {
 public:
  // Counts requests of every kind, so 0 after a failed command shows that the refusal came before
  // the node was contacted.
  int calls = 0;
  // Set by Block alone; it stays empty after a hash lookup, a search or a block-results query.
  std::optional<int64_t> asked;

  static rc::ResultBlock blockAt(int64_t h) {
    rc::ResultBlock r;
    r.Block = std::make_shared<engine::types::Block>();
    r.Block->Header.ChainID = "q-chain";
    r.Block->Header.Height = h;
    // The length is passed explicitly so that the string is built from a byte count, not up to a
    // terminator. Height 0 gets no app hash, which makes that block look empty to both the height
    // and the hash check of the command.
    if (h > 0) r.Block->Header.AppHash = engine::libs::bytes::HexBytes(std::string("\xAB\x01", 2));
    return r;
  }
  rc::Result<rc::ResultStatus> Status(const rc::RequestContextRef&) override {
    ++calls;
    rc::ResultStatus s;
    s.SyncInfo.LatestBlockHeight = 7;
    return s;
  }
  rc::Result<rc::ResultBlock> Block(const rc::RequestContextRef&, std::optional<int64_t> h) override {
    ++calls;
    asked = h;
    return blockAt(h.value_or(7));
  }
  rc::Result<rc::ResultBlock> BlockByHash(const rc::RequestContextRef&, const rc::Bytes& hash) override {
    ++calls;
    // Stands for the node's own length rule: "42" is valid hex but one byte, and is refused here
    // after being counted.
    if (hash.size() != 32) return fail();
    return blockAt(3);
  }
  rc::Result<rc::ResultBlockResults> BlockResults(const rc::RequestContextRef&, std::optional<int64_t> h) override {
    ++calls;
    rc::ResultBlockResults r;
    // Echoes the height asked for, so the printed height shows what the command sent.
    r.Height = h.value_or(0);
    r.AppHash = std::string("\xAB\x01", 2);
    return r;
  }
  // Ignores page, limit and order and returns two blocks whatever the query; the query text is
  // kept for the test to compare.
  rc::Result<rc::ResultBlockSearch> BlockSearch(const rc::RequestContextRef&, const std::string& q, std::optional<int>,
                                                std::optional<int>, const std::string&) override {
    ++calls;
    query = q;
    rc::ResultBlockSearch r;
    r.Blocks.push_back(blockAt(3));
    r.Blocks.push_back(blockAt(4));
    r.TotalCount = 2;
    return r;
  }
  std::string query;

 private:
  static rc::Result<rc::ResultBlock> fail() {
    return framework::errors::Fail(framework::errors::New("expected 32-byte hash"));
  }
};

class NodeQueryCommands : public ::testing::Test {
 protected:
  // Runs one command line from a fresh root, so flags set by an earlier call do not carry over.
  // out_ is replaced each time, and the error stream is captured but not kept.
  errors::Error Run(const std::vector<std::string>& args) {
    cli::Command root;
    root.Use = "root";
    root.SilenceErrors = true;
    client::SetCmdClientContext(root, client::Context{});
    // The hook holds its own reference to the fake, the same object as fake_, which lets a test
    // read the counters once Run has returned.
    auto fake = fake_;
    root.PersistentPreRunE = [fake](cli::Command& cmd, const std::vector<std::string>&) -> errors::Error {
      // As client.toml leaves it: a node named, whose client is the fake.
      client::Context ctx;
      ctx.NodeURI = "tcp://127.0.0.1:1";
      ctx.Client = fake;
      return client::SetCmdClientContextHandler(cmd, std::move(ctx));
    };
    root.AddCommand(StatusCommand());
    auto query = std::make_unique<cli::Command>();
    query->Use = "query";
    query->AddCommand(QueryBlocksCmd());
    query->AddCommand(QueryBlockCmd());
    query->AddCommand(QueryBlockResultsCmd());
    root.AddCommand(std::move(query));
    std::ostringstream out, err;
    root.SetOut(&out);
    root.SetErr(&err);
    errors::Error e = root.ExecuteArgs(args);
    out_ = out.str();
    return e;
  }
  std::shared_ptr<FakeNode> fake_ = std::make_shared<FakeNode>();
  std::string out_;
};

TEST_F(NodeQueryCommands, BlockArgumentRules) {
  const std::string hash64(64, 'a');
  struct Case {
    std::vector<std::string> args;
    std::string error;        // empty: success
    std::optional<int64_t> height;  // the height asked for, when one is
    // With no argument the latest height costs one call and the block a second, hence 2; a refusal
    // by the command itself costs 0.
    int calls;
  };
  const std::vector<Case> cases = {
      // One argument without a type is a hash: 42 is no 32-byte hash.
      {{"query", "block", "42"}, "expected 32-byte hash", std::nullopt, 1},
      {{"query", "block", "--type=height", "42"}, "", 42, 1},
      {{"query", "block", "--type=hash", hash64}, "", std::nullopt, 1},
      // No argument: the latest block, whatever the type says.
      {{"query", "block", "--type=hash"}, "", 7, 2},
      {{"query", "block", "--type=hash", ""}, "argument should be a tx hash", std::nullopt, 0},
      {{"query", "block", "--type=hash", "zz"}, "encoding/hex: invalid byte in \"zz\"", std::nullopt, 0},
      {{"query", "block", "--type=foo", "1"}, "unknown --type value foo", std::nullopt, 0},
      {{"query", "block", "--type=height", "x1"}, "failed to parse block height: ", std::nullopt, 0},
      {{"query", "block", "--type=height", "0"}, "no block found with height 0", 0, 1},
      {{"query", "block", "1", "2"}, "accepts at most 1 arg(s), received 2", std::nullopt, 0},
      {{"query", "block-results", "1", "2"}, "accepts between 0 and 1 arg(s), received 2", std::nullopt, 0},
      {{"query", "blocks"}, "required flag(s) \"query\" not set", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    // A new fake per case starts `calls` at 0 and `asked` empty, so no case sees the counts of the
    // one before.
    fake_ = std::make_shared<FakeNode>();
    errors::Error err = Run(c.args);
    // Labels a failure with the arguments after the command name, or with the command name when
    // there are none.
    const std::string name = c.args.size() > 2 ? c.args[2] + " " + (c.args.size() > 3 ? c.args[3] : "") : c.args[1];
    if (c.error.empty()) {
      EXPECT_FALSE(err) << name << ": " << err.Message();
      // The line end after "header:" is YAML, so this also pins that a block query without -o
      // prints text, unlike status.
      EXPECT_NE(out_.find("header:\n"), std::string::npos) << name << ": " << out_;
    } else {
      ASSERT_TRUE(err) << name;
      // Compares the start alone, because some messages go on with the cause, as "failed to parse
      // block height: " does with the parser's text.
      EXPECT_TRUE(err.Message().starts_with(c.error)) << name << ": " << err.Message();
    }
    // Catches a wrong height as well as a height request that should not have been made.
    EXPECT_EQ(fake_->asked, c.height) << name;
    EXPECT_EQ(fake_->calls, c.calls) << name;
  }
}

TEST_F(NodeQueryCommands, LatestHeightFallbackIsAnnounced) {
  ASSERT_FALSE(Run({"query", "block"}));
  EXPECT_TRUE(out_.starts_with("Falling back to latest block height:\n")) << out_;
  ASSERT_FALSE(Run({"query", "block-results"}));
  EXPECT_TRUE(out_.starts_with("Falling back to latest block height:\n")) << out_;
}

TEST_F(NodeQueryCommands, StatusJSONByDefaultYAMLWithText) {
  ASSERT_FALSE(Run({"status"}));
  EXPECT_TRUE(out_.starts_with("{\"node_info\":")) << out_;
  // Engine JSON quotes 64-bit integers, so height 7 appears as "7"; the YAML below is made from
  // that JSON and keeps the quotes.
  EXPECT_NE(out_.find("\"latest_block_height\":\"7\""), std::string::npos) << out_;
  // The line break comes from printOutput, not from the marshalled JSON.
  EXPECT_TRUE(out_.ends_with("}\n")) << out_;
  ASSERT_FALSE(Run({"status", "-o", "text"}));
  EXPECT_NE(out_.find("sync_info:\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("latest_block_height: \"7\""), std::string::npos) << out_;
}

TEST_F(NodeQueryCommands, BlockResultsInPlainJSON) {
  ASSERT_FALSE(Run({"query", "block-results", "5", "-o", "json"}));
  // The height a JSON number, the app hash base64 (0xAB 0x01).
  EXPECT_TRUE(out_.starts_with("{\"height\":5,")) << out_;
  // The bytes 0xAB 0x01 make the six-bit groups 42, 48 and 4, which are q, w and E, and one "="
  // pads the third byte.
  EXPECT_NE(out_.find("\"app_hash\":\"qwE=\""), std::string::npos) << out_;
  // The message must match in full: block-results returns the parser's error without a prefix.
  EXPECT_EQ(Run({"query", "block-results", "x"}).Message(), "strconv.ParseInt: parsing \"x\": invalid syntax");
}

TEST_F(NodeQueryCommands, BlocksSearchPassesTheQueryThrough) {
  ASSERT_FALSE(Run({"query", "blocks", "--query", "block.height > 2", "-o", "json"}));
  // The spaces and the ">" must arrive unchanged, as the command does not parse the query.
  EXPECT_EQ(fake_->query, "block.height > 2");
  // Quoted because this answer goes through the protobuf codec, unlike the bare height of
  // block-results.
  EXPECT_NE(out_.find("\"total_count\":\"2\""), std::string::npos) << out_;
  EXPECT_NE(out_.find("\"blocks\":["), std::string::npos) << out_;
}

}  // namespace
}  // namespace framework::server::cmd
