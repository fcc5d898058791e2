// Transaction method commands: the signer put into the request, the
// request wrapped into a governance proposal, and what reaches the
// generate-or-broadcast step (a recording one here).
#include "framework/autocli/msg.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <sstream>

#include "framework/autocli/common.h"
#include "framework/autocli/testutil_test.h"
#include "framework/client/tx/testutil.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/gov/v1/tx.pb.h"
#include "testpb/autocli.pb.h"

namespace framework::autocli {
namespace {

namespace ac = ::halvoro::autocli::v1;
namespace pb = ::google::protobuf;
using cli::Command;
using client::tx::testutil::RecordingBroadcaster;
using testutil::kAddr;
using testutil::kAddr2;

// framework/autocli/flag/testdata/vectors.txt
constexpr char kValoper[] = "halvorovaloper1qyqszqgpqyqszqgpqyqszqgpqyqszqgptv3zyw";
constexpr char kGov[] = "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu";

// Options for three methods, each covering another way of filling the signer. "Validate" has no
// entry here, yet the tests run it as "validate", so a method without options still gets a
// command.
ac::ServiceCommandDescriptor testMsg() {
  ac::ServiceCommandDescriptor d;
  d.set_service("testpb.autocli.Msg");
  // "note" is a transaction flag already.
  auto* send = d.add_rpc_command_options();
  send->set_rpc_method("Send");
  (*send->mutable_flag_options())["note"].set_name("text");
  // The signer field is a positional argument here, so the request already has a signer when the
  // command runs and --from must not replace it.
  auto* from = d.add_rpc_command_options();
  from->set_rpc_method("SendFrom");
  from->set_use("send-from [sender] [note]");
  from->add_positional_args()->set_proto_field("sender");
  from->add_positional_args()->set_proto_field("note");
  // With `gov_proposal` set, a run wraps the message into a proposal unless --no-proposal is
  // given.
  auto* up = d.add_rpc_command_options();
  up->set_rpc_method("UpdateParams");
  up->set_use("update-params [value]");
  up->add_positional_args()->set_proto_field("value");
  up->set_gov_proposal(true);
  return d;
}

// A whole command line with its own recorder. The tests make a new one for each case: parsed flags
// stay set in a tree, and sent() expects exactly one recorded call.
struct Line {
  Command root;
  std::ostringstream out;
  RecordingBroadcaster rec;
  explicit Line(const ac::ServiceCommandDescriptor& d = testMsg()) {
    root.Use = "app";
    root.SilenceErrors = root.SilenceUsage = true;
    Command& group = root.AddCommand(topLevelCmd("test", "Test transactions"));
    // Kept in `err` because a constructor cannot return it; tests check it before they run a
    // command.
    err = AddMsgServiceCommands(testutil::NewBuilder(), group, d);
    root.SetOut(&out);
    root.SetErr(&out);
  }
  // Takes the arguments from the method command on: {"send", "--from", A} runs as "test send
  // --from A --generate-only" under the root.
  errors::Error run(std::vector<std::string> args) {
    args.insert(args.begin(), "test");
    args.push_back("--generate-only");
    return root.ExecuteArgs(args);
  }
  // The one message handed on, as its text form.
  std::string sent() const {
    // Any other count gives a text that matches no expected message, so a comparison fails cleanly
    // instead of indexing past the end.
    if (rec.Calls().size() != 1 || rec.Calls()[0].Msgs.size() != 1) return "<not one message>";
    const pb::Message& m = *rec.Calls()[0].Msgs[0];
    return m.GetDescriptor()->full_name() + " " + m.ShortDebugString();
  }
  errors::Error err;
};

// Each case checks two things: the signer inside the message and the "from" address of the context
// handed on. They can differ in form: for "validate" the message holds the validator encoding of
// the key while the context shows the account address.
TEST(AutoCLIMsgCmd, TheSignerComesFromTheFromKeyInItsFieldsCodec) {
  struct Case {
    std::vector<std::string> args;
    std::string sent, from;
  } cases[] = {
      {{"send", "--from", kAddr, "--text", "hi"},
       "testpb.autocli.MsgWithSigner sender: \"" + kAddr + "\" note: \"hi\"", kAddr},
      // A validator-address signer gets the operator address of the key.
      {{"validate", "--from", kAddr}, std::string("testpb.autocli.MsgValidatorSigner validator: \"") + kValoper + "\"",
       kAddr},
      // A signer given as an argument stays and becomes "from" before the
      // client context is read.
      {{"send-from", kAddr2, "x"}, "testpb.autocli.MsgWithSigner sender: \"" + kAddr2 + "\" note: \"x\"", kAddr2},
      {{"send-from", kAddr2, "x", "--from", kAddr}, "testpb.autocli.MsgWithSigner sender: \"" + kAddr2 + "\" note: \"x\"",
       kAddr2},
      // Without a proposal the message goes as it is, signed by "from".
      {{"update-params", "v", "--from", kAddr, "--no-proposal"},
       "testpb.autocli.MsgAuthority authority: \"" + kAddr + "\" value: \"v\"", kAddr},
  };
  for (const auto& c : cases) {
    Line l;
    ASSERT_FALSE(l.err) << l.err.Message();
    auto err = l.run(c.args);
    ASSERT_FALSE(err) << c.args[0] << ": " << err.Message();
    EXPECT_EQ(l.sent(), c.sent);
    // In the "send-from" cases this is kAddr2 even when --from names kAddr, so the signer argument
    // decides who signs and not just what the message says.
    EXPECT_EQ(l.rec.Calls()[0].Ctx.GetFromAddress().String(), c.from);
    // The request passes as a message built from its descriptor.
    EXPECT_EQ(dynamic_cast<const testpb::autocli::MsgWithSigner*>(l.rec.Calls()[0].Msgs[0].get()), nullptr);
  }
}

TEST(AutoCLIMsgCmd, FlagsAndRefusals) {
  Line l;
  Command* group = findSubCommand(l.root, "test");
  Command* send = findSubCommand(*group, "send");
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(send->SilenceUsage);
  // The transaction flags; the signer has no flag of its own.
  EXPECT_NE(send->LookupFlag("from"), nullptr);
  EXPECT_NE(send->LookupFlag("fees"), nullptr);
  // A flag for the signer would compete with --from, which fills that field.
  EXPECT_EQ(send->LookupFlag("sender"), nullptr);
  EXPECT_EQ(send->LookupFlag("no-proposal"), nullptr);
  Command* up = findSubCommand(*group, "update-params");
  const cli::Flag* np = up->LookupFlag("no-proposal");
  ASSERT_NE(np, nullptr);
  // The default is "false", so leaving the flag out yields a proposal; a plain transaction has to
  // be asked for.
  EXPECT_EQ(np->Value->String(), "false");
  EXPECT_EQ(np->Usage, "Skip gov proposal and submit a normal transaction");

  // The generate-or-broadcast step's failure comes back unchanged.
  RecordingBroadcaster failing(errors::New("node refused"));
  // `l` has a recorder of its own, but the expected error is that of `failing`: the recorder made
  // last takes the step, so it must be constructed after `l` and before this run.
  auto err = l.run({"send", "--from", kAddr});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "node refused");
}

// The two addresses must not be mixed up: the "from" key is the proposer on the outside, and the
// governance address is the authority of the message inside.
TEST(AutoCLIGovProposal, TheMessageGoesInAProposalSignedByGovernance) {
  struct Case {
    std::vector<std::string> flags;
    std::string deposit, title;
  } cases[] = {
      {{}, "", ""},
      {{"--deposit", "10stake,5atom", "--title", "T", "--summary", "S", "--metadata", "M"}, "5atom,10stake", "T"},
  };
  for (const auto& c : cases) {
    Line l;
    std::vector<std::string> args = {"update-params", "v", "--from", kAddr};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto err = l.run(args);
    ASSERT_FALSE(err) << err.Message();
    ASSERT_EQ(l.rec.Calls().size(), 1u);
    // The proposal arrives as the generated class, unlike a plain request, so this cast has to
    // succeed.
    const auto* p = dynamic_cast<const halvoro::gov::v1::MsgSubmitProposal*>(l.rec.Calls()[0].Msgs.at(0).get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->proposer(), kAddr);
    EXPECT_EQ(p->title(), c.title);
    std::string deposit;
    // Joins the coins as "5atom,10stake": the flag gave "10stake,5atom", so the coins come out
    // ordered by denomination and not as typed.
    for (const auto& coin : p->initial_deposit()) deposit += (deposit.empty() ? "" : ",") + coin.amount() + coin.denom();
    EXPECT_EQ(deposit, c.deposit);
    ASSERT_EQ(p->messages_size(), 1);
    EXPECT_EQ(p->messages(0).type_url(), "/testpb.autocli.MsgAuthority");
    testpb::autocli::MsgAuthority inner;
    // The inner message travels as bytes beside its type URL, so it is parsed back before its
    // fields can be compared.
    ASSERT_TRUE(inner.ParseFromString(p->messages(0).value()));
    // The governance module address replaces whatever signer was there.
    EXPECT_EQ(inner.authority(), kGov);
    EXPECT_EQ(inner.value(), "v");
  }

  // A deposit that does not parse must stop the command before anything reaches the recorder.
  Line bad;
  auto err = bad.run({"update-params", "v", "--from", kAddr, "--deposit", "ten"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("invalid deposit: ")) << err.Message();
  EXPECT_TRUE(bad.rec.Calls().empty());
}

}  // namespace
}  // namespace framework::autocli
