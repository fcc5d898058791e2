// The bank's send and multi-send commands through the command line, with a
// recording step in place of building and broadcasting.
#include "framework/x/bank/client/cli/tx.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/cli/command.h"
#include "framework/client/tx/testutil.h"
#include "framework/x/auth/codec/bech32_codec.h"

namespace framework::x::bank::client::cli {
namespace {

namespace bpb = ::halvoro::bank::v1beta1;
using ::framework::client::tx::testutil::RecordingBroadcaster;

// 20 bytes of 0x01, 0x02, 0x03, 0x04 under "halvoro" (computed outside the
// code under test).
constexpr char kA[] = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an";
constexpr char kB[] = "halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9";
constexpr char kC[] = "halvoro1qvpsxqcrqvpsxqcrqvpsxqcrqvpsxqcrc5xwuy";
constexpr char kD[] = "halvoro1qszqgpqyqszqgpqyqszqgpqyqszqgpqycyptmc";

// One command tree with its own codec and recorder. The codec is declared before root because the
// commands refer to it: members are destroyed in reverse order, so it outlives them.
struct Line {
  std::shared_ptr<const tx::signing::AddressCodec> ac = auth::codec_::NewBech32Codec("halvoro");
  ::framework::cli::Command root;
  std::ostringstream out;
  RecordingBroadcaster rec;
  Line() {
    root.Use = "Quorvaned";
    root.AddCommand(NewTxCmd(*ac));
    root.SetOut(&out);
    root.SetErr(&out);
    // Keeps the command layer from printing errors and usage, since the tests read the error from
    // what Exec returns.
    root.SilenceErrors = root.SilenceUsage = true;
  }
  // Puts the group name in front, so tests start at the sub-command, and returns the error text or
  // "" for success.
  std::string Exec(std::vector<std::string> args) {
    args.insert(args.begin(), "bank");
    errors::Error err = root.ExecuteArgs(args);
    return err ? err.Message() : "";
  }
};

// Joins the coins with commas in message order, so 5 stake and 2 zeta read "5stake,2zeta"; an
// empty list gives "".
std::string CoinsText(const google::protobuf::RepeatedPtrField<halvoro::base::v1beta1::Coin>& coins) {
  std::string s;
  for (const auto& c : coins) s += (s.empty() ? "" : ",") + c.amount() + c.denom();
  return s;
}

TEST(BankTxCmd, GroupAndItsCommands) {
  Line r;
  const auto& group = *r.root.Commands().at(0);
  EXPECT_EQ(group.Use, "bank");
  EXPECT_EQ(group.Short, "Bank transaction subcommands");
  EXPECT_TRUE(group.DisableFlagParsing);
  ASSERT_EQ(group.Commands().size(), 2u);
  EXPECT_EQ(group.Commands()[0]->Name(), "send");
  const auto& multi = *group.Commands()[1];
  EXPECT_EQ(multi.Name(), "multi-send");
  // The leading name comes from the build settings, not from root.Use, so changing the name given
  // to root would not change this text.
  EXPECT_EQ(multi.Example, "Quorvaned tx bank multi-send halvoro1... halvoro1... halvoro1... halvoro1... 10stake");
  const auto* split = multi.LookupFlag("split");
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(split->Usage, "Send the equally split token amount to each address");
  EXPECT_EQ(split->Value->String(), "false");
  // The bank's code declares no fees flag itself, so finding one shows that the shared transaction
  // flags were added.
  EXPECT_NE(group.Commands()[0]->LookupFlag("fees"), nullptr);
}

// Cases that get past the argument count also pass "--generate-only"; the others stop before a
// handler runs and don't need it.
TEST(BankTxCmd, RefusalsBeforeAnythingIsHandedOn) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"send", kA, kB}, "accepts 3 arg(s), received 2"},
      {{"send", kA, kB, "1stake", "x"}, "accepts 3 arg(s), received 4"},
      {{"send", kA, kB, "", "--generate-only"}, "invalid coins"},
      {{"multi-send", kA, kB, "1stake"}, "requires at least 4 arg(s), only received 3"},
      {{"multi-send", kA, kB, kC, "0stake", "--generate-only"}, "must send positive amount"},
      {{"sen"}, "unknown command \"sen\" for \"bank\"\n\nDid you mean this?\n\tsend\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    // A new command tree for each case, so flags set by one can't leak into the next.
    Line r;
    EXPECT_EQ(r.Exec(c.args), c.err);
    EXPECT_TRUE(r.rec.Calls().empty());
  }
  // A bad second recipient: the codec's own error, nothing handed on.
  Line r;
  // The bad address stands between two good ones, so the error comes after one output has already
  // been built.
  const std::string err = r.Exec({"multi-send", kA, kB, "halvoro1bad", kD, "1stake", "--generate-only"});
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(r.rec.Calls().empty());
}

TEST(BankTxCmd, MultiSendAmountsWithAndWithoutSplit) {
  struct Case {
    bool split;
    // The input is the share times three recipients: 1000 times 3 is 3000, while with split 1000 /
    // 3 is cut to 333 and 333 times 3 is 999, so 1stake is never taken from the sender.
    std::string each, input;
  } cases[] = {{false, "1000stake", "3000stake"}, {true, "333stake", "999stake"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.split);
    Line r;
    std::vector<std::string> args = {"multi-send", kA, kB, kC, kD, "1000stake", "--generate-only"};
    if (c.split) args.push_back("--split");
    ASSERT_EQ(r.Exec(args), "");
    ASSERT_EQ(r.rec.Calls().size(), 1u);
    ASSERT_EQ(r.rec.Calls()[0].Msgs.size(), 1u);
    // A cast to a reference throws on a mismatch, so a message of another type fails the test
    // here.
    const auto& msg = dynamic_cast<const bpb::MsgMultiSend&>(*r.rec.Calls()[0].Msgs[0]);
    ASSERT_EQ(msg.inputs_size(), 1);
    EXPECT_EQ(msg.inputs(0).address(), kA);
    EXPECT_EQ(CoinsText(msg.inputs(0).coins()), c.input);
    ASSERT_EQ(msg.outputs_size(), 3);
    const char* want[] = {kB, kC, kD};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(msg.outputs(i).address(), want[i]);
      EXPECT_EQ(CoinsText(msg.outputs(i).coins()), c.each);
    }
  }
}

TEST(BankTxCmd, SendTakesTheSenderFromItsFirstArgument) {
  Line r;
  // "--from" names a third address, neither sender nor recipient, so a command that listened to it
  // would show kC in the checks below.
  ASSERT_EQ(r.Exec({"send", kA, kB, "5stake,2zeta", "--from", kC, "--generate-only"}), "");
  ASSERT_EQ(r.rec.Calls().size(), 1u);
  const auto& call = r.rec.Calls()[0];
  EXPECT_EQ(call.Ctx.FromAddress.String(), kA);
  // The flag's own value was overwritten too, so later readers of the flag see the same sender as
  // the context.
  EXPECT_EQ(call.Flags.at("from"), kA);
  const auto& msg = dynamic_cast<const bpb::MsgSend&>(*call.Msgs[0]);
  EXPECT_EQ(msg.from_address(), kA);
  EXPECT_EQ(msg.to_address(), kB);
  EXPECT_EQ(CoinsText(msg.amount()), "5stake,2zeta");
}

}  // namespace
}  // namespace framework::x::bank::client::cli
