/*
 * Runs whole commands against an application inside the test process and checks what each stream
 * and the node received. FlowEnv holds the node, the flags, the context and string streams for
 * output and input. A test changes flags or context fields and calls Run, which makes a factory
 * and hands one bank send to GenerateOrBroadcastTxWithFactory; it then reads the output, the
 * captured standard error and the node's counters. Changes must come before Run, because the
 * factory takes its settings when it is made.
 */
#include "framework/client/tx/broadcast_flow.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "framework/client/flags/flags.h"
#include "framework/client/tx/gas.h"
#include "framework/client/tx/inprocess_app_test.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/types/msg.h"
#include "halvoro/tx/v1beta1/tx.pb.h"

namespace framework::client::tx {
namespace {

// Standard error, captured for the life of the value.
class CapturedStderr {
 public:
  // rdbuf installs the new buffer and returns the former one, so saving and replacing are one
  // step. buf_ must stay declared above old_: members are built in that order, and buf_ has to
  // exist when its buffer is handed over.
  CapturedStderr() : old_(std::cerr.rdbuf(buf_.rdbuf())) {}
  // The body runs before the members are destroyed, so std::cerr is back on its own buffer before
  // buf_ goes. This also holds when an ASSERT leaves the test early.
  ~CapturedStderr() { std::cerr.rdbuf(old_); }
  std::string Text() const { return buf_.str(); }

 private:
  std::ostringstream buf_;
  std::streambuf* old_;
};

// ctx points at this object's own streams, so a copied FlowEnv would still write to the first
// one's out. node stays above ctx, whose initializer calls it.
struct FlowEnv {
  testutil::InProcessApp node;
  cli::Command cmd;
  Context ctx = node.ClientContext();
  std::ostringstream out;
  std::istringstream in;
  FlowEnv() {
    flags::AddTxFlagsToCmd(cmd);
    ctx.Output = &out;
    ctx.Input = &in;
  }
  // An error counts as true, so ASSERT_FALSE means the flag took the value. In a helper the ASSERT
  // only leaves the helper; the test goes on.
  void Set(std::string_view name, std::string_view value) { ASSERT_FALSE(cmd.Flags().Set(name, value)); }
  std::vector<MsgPtr> Send(const std::string& amount = "5") const {
    return {testutil::BankSend(node.AliceText, node.BobText, amount)};
  }
  // The factory is made anew on each run, and its errors come back in the same way as those of the
  // flow.
  errors::Error Run(const Context& c) {
    auto f = NewFactoryCLI(c, cmd.Flags());
    if (!f) return f.error();
    return GenerateOrBroadcastTxWithFactory(c, *f, Send());
  }
  errors::Error Run() { return Run(ctx); }
  // The gas the node's simulation reports for the send, unadjusted.
  uint64_t SimulatedGasUsed() {
    // This is a real simulation and raises the node's counter, so a test that counts simulations
    // must read the counter afterwards. The adjustment of 1 overrides whatever the flag says.
    auto f = NewFactoryCLI(ctx, cmd.Flags()).value().WithGasAdjustment(1);
    return CalculateGas(ctx, f, Send()).value().Response.gas_info().gas_used();
  }
  std::shared_ptr<x::auth::tx::Wrapper> Decode(const core::Bytes& bz) const {
    auto tx = node.App->TxConfig()->GetTxDecoder()(bz);
    EXPECT_TRUE(tx.has_value()) << tx.error().Message();
    return tx ? std::move(*tx) : nullptr;
  }
};

TEST(GenerateOrBroadcast, YesSignsBroadcastsAndPrintsTheAnswerOnly) {
  FlowEnv env;
  env.ctx.SkipConfirm = true;
  env.Set("gas", "auto");
  env.Set("gas-adjustment", "1.5");
  const uint64_t used = env.SimulatedGasUsed();
  CapturedStderr err;
  ASSERT_FALSE(env.Run());
  // The cast cuts the fraction off: with 80001 gas used, 1.5 times that is 120001.5 and the wanted
  // limit is 120001.
  const uint64_t want = static_cast<uint64_t>(1.5 * static_cast<double>(used));
  // Equality over the whole text also shows that no prompt was written.
  EXPECT_EQ(err.Text(), "gas estimate: " + std::to_string(want) + "\n");
  ASSERT_EQ(env.node.Node->broadcasts.size(), 1u);
  auto tx = env.Decode(env.node.Node->broadcasts[0]);
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->GetGas(), want);
  // Signed in direct mode by alice: the chain's own check accepts it.
  EXPECT_EQ(tx->GetProtoTx().auth_info().signer_infos(0).mode_info().single().mode(),
            halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT);
  olvenar::aci::RequestCheckTx check;
  check.set_tx(env.node.Node->broadcasts[0]);
  auto checked = env.node.App->Base().CheckTx(check);
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(checked->code(), 0u) << checked->log();
  // Only the node's answer is printed: no transaction before it.
  const std::string text = env.out.str();
  EXPECT_EQ(text.find("\"body\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"txhash\":\"0707070707070707070707070707070707070707070707070707070707070707\""),
            std::string::npos)
      << text;
}

TEST(GenerateOrBroadcast, DryRunPrintsOnlyTheEstimate) {
  FlowEnv env;
  const uint64_t used = env.SimulatedGasUsed();
  // No key: a dry run signs nothing.
  env.ctx.Keyring = crypto::keyring::NewInMemory();
  env.ctx.FromName.clear();
  // The gas flag keeps its default, so SimulateAndExecute stays false and getSimPK does not look
  // up a name in the empty keyring.
  env.ctx.Simulate = true;
  env.Set("gas-adjustment", "1.5");
  CapturedStderr err;
  ASSERT_FALSE(env.Run());
  EXPECT_EQ(err.Text(), "gas estimate: " + std::to_string(static_cast<uint64_t>(1.5 * static_cast<double>(used))) +
                            "\n");
  EXPECT_EQ(env.out.str(), "");
  EXPECT_TRUE(env.node.Node->broadcasts.empty());
}

TEST(GenerateOrBroadcast, GenerateOnly) {
  // A fixed gas limit: no node contact at all.
  {
    FlowEnv env;
    env.ctx.GenerateOnly = true;
    ASSERT_FALSE(env.Run());
    EXPECT_EQ(env.node.Node->queries, 0);
    const std::string text = env.out.str();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The final newline is cut off before decoding. The check for an empty text above is needed
    // first, since size() - 1 would wrap on one.
    auto decoded = env.node.App->TxConfig()->GetTxJSONDecoder()(core::BytesView(text.data(), text.size() - 1));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
    EXPECT_EQ((*decoded)->GetGas(), 200000u);
    EXPECT_TRUE((*decoded)->GetProtoTx().signatures().empty());
  }
  // Automatic gas: the account is queried, the send simulated, and the
  // printed transaction carries the adjusted figure.
  {
    FlowEnv env;
    env.Set("gas", "auto");
    const uint64_t used = env.SimulatedGasUsed();
    // Read after SimulatedGasUsed, whose own simulation would otherwise be counted; before + 1 is
    // then the single simulation of the run.
    const int before = env.node.Node->simulations;
    env.ctx.GenerateOnly = true;
    env.Set("gas-adjustment", "1.5");
    CapturedStderr err;
    ASSERT_FALSE(env.Run());
    const uint64_t want = static_cast<uint64_t>(1.5 * static_cast<double>(used));
    EXPECT_EQ(err.Text(), "gas estimate: " + std::to_string(want) + "\n");
    EXPECT_EQ(env.node.Node->simulations, before + 1);
    const std::string text = env.out.str();
    auto decoded = env.node.App->TxConfig()->GetTxJSONDecoder()(core::BytesView(text.data(), text.size() - 1));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
    EXPECT_EQ((*decoded)->GetGas(), want);
    EXPECT_TRUE(env.node.Node->broadcasts.empty());
  }
}

TEST(GenerateOrBroadcast, OfflineCannotEstimateAnywhere) {
  struct Case {
    bool generate, dry_run, automatic;
  };
  // The three ways to need an estimate: automatic gas when broadcasting, a dry run, and automatic
  // gas with generate-only.
  for (const Case& c : {Case{false, false, true}, Case{false, true, false}, Case{true, false, true}}) {
    FlowEnv env;
    env.ctx.Offline = true;
    env.ctx.Client = nullptr;
    // BuildUnsignedTx refuses a chain ID when offline and generate-only are both set and demands
    // one otherwise. Choosing it per case keeps that error from taking the place of the wanted
    // one.
    env.ctx.ChainID = c.generate ? "" : testutil::kAppChain;
    env.ctx.GenerateOnly = c.generate;
    env.ctx.Simulate = c.dry_run;
    // Offline, NewFactoryCLI wants both flags given; a zero will do, since it looks at Changed and
    // not at the value.
    env.Set("account-number", "0");
    env.Set("sequence", "0");
    if (c.automatic) env.Set("gas", "auto");
    EXPECT_EQ(env.Run().Message(), "cannot estimate gas in offline mode") << c.generate << c.dry_run;
    EXPECT_EQ(env.out.str(), "");
  }
}

TEST(GenerateOrBroadcast, ValidationFirstAndAuxNeverBroadcasts) {
  FlowEnv env;
  env.ctx.SkipConfirm = true;
  // The check is registered by message name and outlives env, so it is taken out right after the
  // run; left in place, it would refuse the sends of later runs.
  types::RegisterValidateBasic("halvoro.bank.v1beta1.MsgSend",
                               [](const google::protobuf::Message&) { return errors::New("bad send"); });
  const errors::Error refused = env.Run();
  types::RegisterValidateBasic("halvoro.bank.v1beta1.MsgSend", nullptr);
  EXPECT_EQ(refused.Message(), "bad send");
  EXPECT_EQ(env.node.Node->queries, 0);

  // Aux mode prints the signer data even without generate-only.
  env.ctx.IsAux = true;
  env.ctx.SignModeStr = "direct-aux";
  ASSERT_FALSE(env.Run()) << env.out.str();
  // SkipConfirm is still set, so a run that went on to BroadcastTx would have sent without asking.
  EXPECT_TRUE(env.node.Node->broadcasts.empty());
  EXPECT_NE(env.out.str().find("\"mode\":\"SIGN_MODE_DIRECT_AUX\""), std::string::npos) << env.out.str();
  EXPECT_NE(env.out.str().find("\"address\":\"" + env.node.AliceText + "\""), std::string::npos) << env.out.str();
}

TEST(TxConfirmation, TheAnswerDecides) {
  struct Case {
    std::string input;
    bool sent;
    std::string err;     // the returned error; empty: success
    std::string stderr_tail;
  };
  // A line starting with y in either case, after blanks, sends. An empty line is a plain refusal,
  // while input that ends without a line is an error.
  const std::vector<Case> cases = {
      {"y\n", true, "", ""},
      {"Yup\n", true, "", ""},
      {"  YES  \n", true, "", ""},
      {"n\n", false, "", "canceled transaction\n"},
      {"no\n", false, "", "canceled transaction\n"},
      {"\n", false, "", "canceled transaction\n"},
      {"maybe\n", false, "", "canceled transaction\n"},
      {"", false, "EOF", "error: EOF\ncanceled transaction\n"},
  };
  for (const Case& c : cases) {
    FlowEnv env;
    env.in.str(c.input);
    CapturedStderr err;
    const errors::Error got = env.Run();
    EXPECT_EQ(got.Message(), c.err) << c.input;
    EXPECT_EQ(env.node.Node->broadcasts.size(), c.sent ? 1u : 0u) << c.input;
    const std::string e = err.Text();
    // Only the end is compared, because a prompt may stand before it. For the sent cases the tail
    // is empty and matches anything, so the broadcast count decides there.
    EXPECT_TRUE(e.size() >= c.stderr_tail.size() && e.ends_with(c.stderr_tail)) << c.input << ": " << e;
    // The prompt only on a terminal.
    EXPECT_EQ(e.find("confirm transaction before signing and broadcasting [y/N]: ") != std::string::npos,
              ::isatty(0) != 0)
        << e;
    // The unsigned transaction is shown first, as JSON by default.
    const std::string text = env.out.str();
    // rfind with position 0 matches at the very start or not at all.
    EXPECT_EQ(text.rfind("{\"body\":", 0), 0u) << text;
  }
}

TEST(TxConfirmation, ShowingFollowsTheOutputFormatAndMayFail) {
  {
    FlowEnv env;
    env.ctx.OutputFormat = "text";
    env.in.str("n\n");
    CapturedStderr err;
    ASSERT_FALSE(env.Run());
    // The text form opens with auth_info and the JSON form with body, so the first characters tell
    // the two apart.
    EXPECT_EQ(env.out.str().rfind("auth_info:\n", 0), 0u) << env.out.str();
  }
  // An output that cannot be written: the transaction goes to standard
  // error with the failure, and the question is still asked.
  {
    FlowEnv env;
    env.out.setstate(std::ios::badbit);
    env.in.str("n\n");
    CapturedStderr err;
    // Still a success: the failed write is reported on standard error but not returned, and "n" is
    // an ordinary refusal.
    ASSERT_FALSE(env.Run());
    const std::string e = err.Text();
    EXPECT_EQ(e.rfind("error: failed to write the output\n{\"body\":", 0), 0u) << e;
    EXPECT_TRUE(e.ends_with("}\ncanceled transaction\n")) << e;
    EXPECT_TRUE(env.node.Node->broadcasts.empty());
  }
}

}  // namespace
}  // namespace framework::client::tx
