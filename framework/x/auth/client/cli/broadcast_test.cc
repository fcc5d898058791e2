/*
 * Runs the broadcast, encode and decode commands as a user would, with arguments and captured
 * output, and compares them with what the transaction encoder gives directly. A signed transaction
 * from PaddedTx feeds both tests, as JSON through a file or the context's input stream. Broadcasts
 * end in a FakeNode, whose record shows which bytes arrived and that refused runs sent none.
 */
#include "framework/x/auth/client/cli/cli.h"

#include "framework/x/auth/client/testing.h"

#include <gtest/gtest.h>

#include "framework/core/base64.h"
#include "framework/x/auth/client/cli/fake_node_test.h"

namespace framework::x::auth::client::cli {
namespace {

using testing::Env;
using testing::RunCmd;

// A signed send whose encoding needs base64 padding.
std::unique_ptr<x::auth::tx::Wrapper> PaddedTx(Env& env) {
  // Lengthens the memo one letter at a time until the encoded size is no multiple of 3. Base64
  // pads only then: 200 bytes leave 2 over and end in one "=", while 201 bytes end in none. Each
  // round signs anew, because the signature covers the memo.
  for (int memo = 0;; ++memo) {
    auto b = env.Unsigned("alice");
    b->SetMemo(std::string(memo, 'm'));
    const Factory f = Factory{}.WithKeybase(env.kr).WithTxConfig(env.cfg).WithChainID(testing::kChainID);
    EXPECT_FALSE(SignTx(f, env.ctx, "alice", *b, true, true));
    if (env.cfg->GetTxEncoder()(*b)->size() % 3 != 0) return b;
  }
}

TEST(TxBroadcastCmd, SendsTheFileOrStandardInput) {
  Env env;
  auto node = std::make_shared<fakes::FakeNode>();
  env.ctx.Client = node;
  auto tx = PaddedTx(env);
  const core::Bytes bytes = env.cfg->GetTxEncoder()(*tx).value();
  std::istringstream in(env.JSON(*tx));
  env.ctx.Input = &in;
  auto r = RunCmd(GetBroadcastCommand(), env.ctx, {"broadcast", "-"});
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_EQ(node->broadcasts.size(), 1u);
  // The command saw only JSON, so equal bytes show that reading the JSON and encoding it again
  // loses nothing the signature covers.
  EXPECT_EQ(node->broadcasts[0], bytes);
  // ABCD is the fixed hash FakeNode answers with, not the hash of this transaction.
  EXPECT_NE(r.out.find("\"txhash\":\"ABCD\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.back(), '\n');

  auto file = RunCmd(GetBroadcastCommand(), env.ctx, {"broadcast", env.Write("signed.json", env.JSON(*tx))});
  ASSERT_FALSE(file.err) << file.err.Message();
  EXPECT_EQ(node->broadcasts.size(), 2u);

  // The stream behind "-" was used up by the first run. The offline error still comes, as the
  // command refuses before it reads.
  auto offline = RunCmd(GetBroadcastCommand(), env.ctx, {"broadcast", "-", "--offline"});
  EXPECT_EQ(offline.err.Message(), "cannot broadcast tx during offline mode");
  EXPECT_EQ(offline.out, "");
  auto missing = RunCmd(GetBroadcastCommand(), env.ctx, {"broadcast", "/nonexistent/tx.json"});
  EXPECT_TRUE(missing.err);
  // Still 2: neither the offline run nor the one with the missing file reached the node.
  EXPECT_EQ(node->broadcasts.size(), 2u);
  EXPECT_EQ(RunCmd(GetBroadcastCommand(), env.ctx, {"broadcast"}).err.Message(), "accepts 1 arg(s), received 0");
}

TEST(TxEncodeDecodeCmd, RoundTripsAndRefusesBadText) {
  Env env;
  auto tx = PaddedTx(env);
  const core::Bytes bytes = env.cfg->GetTxEncoder()(*tx).value();
  const std::string json = env.JSON(*tx);
  auto enc = RunCmd(GetEncodeCommand(), env.ctx, {"encode", env.Write("tx.json", json)});
  ASSERT_FALSE(enc.err) << enc.err.Message();
  ASSERT_EQ(enc.out.back(), '\n');
  // Takes off the one line end the command adds; the next check shows that the base64 itself is
  // not wrapped.
  const std::string text = enc.out.substr(0, enc.out.size() - 1);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.back(), '=');
  EXPECT_EQ(core::Base64Decode(text).value(), bytes);

  auto dec = RunCmd(GetDecodeCommand(), env.ctx, {"decode", text});
  ASSERT_FALSE(dec.err) << dec.err.Message();
  EXPECT_EQ(dec.out, json);  // no line break after it

  std::string lower, upper;
  for (unsigned char c : bytes) {
    lower += fmt::format("{:02x}", c);
    upper += fmt::format("{:02X}", c);
  }
  for (const std::string& hex : {lower, upper}) {
    for (const char* flag : {"--hex", "-x"}) {
      auto h = RunCmd(GetDecodeCommand(), env.ctx, {"decode", hex, flag});
      ASSERT_FALSE(h.err) << h.err.Message();
      EXPECT_EQ(h.out, json);
    }
  }
  std::string unpadded = text;
  while (unpadded.back() == '=') unpadded.pop_back();
  // In order: base64 without its padding, hex read as base64, base64 read as hex (where "=" is no
  // digit), and valid base64 whose bytes are no transaction.
  const std::vector<std::vector<std::string>> refused = {
      {"decode", unpadded}, {"decode", lower}, {"decode", text, "--hex"}, {"decode", core::Base64Encode("junk")}};
  for (const auto& args : refused) {
    auto r = RunCmd(GetDecodeCommand(), env.ctx, args);
    EXPECT_TRUE(r.err) << args[1];
    EXPECT_EQ(r.out, "");
  }
  // The "output" flag is there but kept out of the help.
  auto help = RunCmd(GetDecodeCommand(), env.ctx, {"decode", "--help"});
  EXPECT_NE(help.out.find("-x, --hex"), std::string::npos) << help.out;
  // The space after the name keeps a longer flag that merely starts with "--output" from matching.
  EXPECT_EQ(help.out.find("--output "), std::string::npos) << help.out;
}

}  // namespace
}  // namespace framework::x::auth::client::cli
