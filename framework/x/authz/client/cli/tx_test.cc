// The "tx authz" commands run in process with --generate-only: the group,
// the grant kinds and their refusals, revoke unchecked, exec from a file
// and from standard input, and exec refused offline.
#include "framework/x/authz/client/cli/tx.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/cli/command.h"
#include "framework/client/tx/testutil.h"
#include "framework/x/auth/codec/bech32_codec.h"
#include "framework/x/authz/grant.h"
#include "halvoro/bank/v1beta1/authz.pb.h"

namespace framework::x::authz::client::cli {
namespace {

using ::framework::client::tx::testutil::RecordingBroadcaster;

// 20 bytes of 0x01, 0x02, 0x03 under "halvoro" (computed outside the code
// under test).
constexpr char kA[] = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an";
constexpr char kB[] = "halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9";
constexpr char kC[] = "halvoro1qvpsxqcrqvpsxqcrqvpsxqcrqvpsxqcrc5xwuy";

// Turns the lower-case kA into an all-capitals spelling of the same bech32 address, which the
// self-grant case needs.
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One command tree with its own output and recorder. The codec is declared before root, so it is
// destroyed after the commands that keep a pointer to it.
struct Line {
  std::shared_ptr<const tx::signing::AddressCodec> ac = auth::codec_::NewBech32Codec("halvoro");
  ::framework::cli::Command root;
  std::ostringstream out;
  RecordingBroadcaster rec;
  Line() {
    root.Use = "Quorvaned";
    root.AddCommand(GetTxCmd(*ac));
    root.SetOut(&out);
    root.SetErr(&out);
    // The tests read the error that ExecuteArgs returns, so the tree need not print errors or
    // usage as well.
    root.SilenceErrors = root.SilenceUsage = true;
  }
  // Runs one command line under the group and reduces the result to text: an empty string stands
  // for success.
  std::string Exec(std::vector<std::string> args) {
    args.insert(args.begin(), "authz");
    errors::Error err = root.ExecuteArgs(args);
    return err ? err.Message() : "";
  }
  // The first message of the first recorded call. With nothing recorded, at() throws, so callers
  // assert that Exec succeeded before they come here.
  const google::protobuf::Message& Msg() const { return *rec.Calls().at(0).Msgs.at(0); }
};

// Pins the texts a user sees, and the order of the subcommands, since they are reached by index.
TEST(AuthzTxCmd, GroupAndFlags) {
  Line r;
  const auto& group = *r.root.Commands().at(0);
  EXPECT_EQ(group.Use, "authz");
  EXPECT_EQ(group.Short, "Authorization transactions subcommands");
  EXPECT_EQ(group.Long, "Authorize and revoke access to execute transactions on behalf of your address");
  // Fatal on purpose: the checks below index entries 0 to 2.
  ASSERT_EQ(group.Commands().size(), 3u);
  const auto& grant = *group.Commands()[0];
  EXPECT_EQ(grant.Use,
            "grant <grantee> <authorization_type=\"send\"|\"generic\"|\"delegate\"|\"unbond\"|\"redelegate\"> --from "
            "<granter>");
  // Only the two ends of the help text are compared, so the text between them may change without
  // failing the test.
  EXPECT_TRUE(grant.Long.starts_with("create a new grant authorization to an address to execute a transaction on your "
                                     "behalf:\n\nExamples:\n $ "));
  EXPECT_TRUE(grant.Long.ends_with("generic --msg-type=/halvoro.gov.v1.MsgVote --from=halvoro1sk.."));
  EXPECT_EQ(group.Commands()[1]->Use, "revoke [grantee] [msg-type-url] --from=[granter]");
  EXPECT_TRUE(group.Commands()[1]->Long.ends_with("revoke halvoro1skj.. /halvoro.bank.v1beta1.MsgSend --from=halvoro1skj.."));
  EXPECT_EQ(group.Commands()[2]->Use, "exec [tx-json-file] --from [grantee]");
  struct FlagCase {
    const char* name;
    const char* def;
    const char* usage;
  } flags[] = {
      {"msg-type", "", "The Msg method name for which we are creating a GenericAuthorization"},
      {"spend-limit", "", "SpendLimit for Send Authorization, an array of Coins allowed spend"},
      {"allowed-validators", "[]", "Allowed validators addresses separated by ,"},
      {"deny-validators", "[]", "Deny validators addresses separated by ,"},
      {"allow-list", "[]", "Allowed addresses grantee is allowed to send funds separated by ,"},
      {"expiration", "0", "Expire time as Unix timestamp. Set zero (0) for no expiry. Default is 0."},
  };
  // The defaults are compared as printed text: an unset list flag shows as "[]", an unset string
  // flag as nothing.
  for (const auto& f : flags) {
    SCOPED_TRACE(f.name);
    const auto* fl = grant.LookupFlag(f.name);
    // Must stop the test here, because the pointer is dereferenced next.
    ASSERT_NE(fl, nullptr);
    EXPECT_EQ(fl->Usage, f.usage);
    EXPECT_EQ(fl->Value->String(), f.def);
  }
}

TEST(AuthzTxCmd, GrantKindsAndRefusals) {
  const std::vector<std::string> base = {"--from", kA, "--generate-only"};
  // Takes its argument list by value and appends the signer and --generate-only, so base stays
  // unchanged for the next case.
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), base.begin(), base.end());
    return args;
  };
  // Each row is refused. The self-grant row passes kA in capitals, so an exact comparison with the
  // granter would miss it. A spend limit of "0stake" gets the same answer as none at all. In the
  // allow list kA, kC, kA the third entry is the duplicate, and the error names it. "Send" fails
  // because kinds are matched with case.
  struct Case {
    std::vector<std::string> args;
    std::string err;  // "x": any error
  } cases[] = {
      {{"grant", kB}, "accepts 2 arg(s), received 1"},
      {with({"grant", Upper(kA), "send", "--spend-limit", "1stake"}), "grantee and granter should be different"},
      {with({"grant", kB, "send"}), "spend-limit should be greater than zero"},
      {with({"grant", kB, "send", "--spend-limit", "0stake"}), "spend-limit should be greater than zero"},
      {with({"grant", kB, "send", "--spend-limit", "1stake", "--allow-list", std::string(kA) + "," + kC + "," + kA}),
       std::string("duplicate address ") + kA + " in allow-list"},
      {with({"grant", kB, "Send", "--spend-limit", "1stake"}), "invalid authorization type, Send"},
      {with({"grant", kB, "delegate"}), "x"},  // neither list: the staking kind's own error
      {with({"grant", kB, "send", "--spend-limit", "1stake", "--allow-list", "halvoro1bad"}), "x"},
  };
  // Every case gets a new Line, so neither parsed flags nor recorded calls carry over from the one
  // before.
  for (const auto& c : cases) {
    // The third argument is the kind; the row with only two arguments falls back to the command
    // name.
    SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : c.args[0]);
    Line l;
    const std::string err = l.Exec(c.args);
    if (c.err == "x") {
      EXPECT_FALSE(err.empty());
    } else {
      EXPECT_EQ(err, c.err);
    }
    // A refusal has to come before the message reaches the broadcast step.
    EXPECT_TRUE(l.rec.Calls().empty());
  }

  // send with an allow list of one; the expiration at a Unix second.
  Line s;
  ASSERT_EQ(s.Exec(with({"grant", kB, "send", "--spend-limit", "10stake", "--allow-list", kC, "--expiration",
                         "1700000000"})),
            "");
  // The cast to a reference throws if the recorded message has another type, so it checks the type
  // as well.
  const auto& m = dynamic_cast<const apb::MsgGrant&>(s.Msg());
  EXPECT_EQ(m.granter(), kA);
  EXPECT_EQ(m.grantee(), kB);
  EXPECT_EQ(m.grant().expiration().seconds(), 1'700'000'000);
  halvoro::bank::v1beta1::SendAuthorization sa;
  // The Any's value holds just the inner message's bytes, so it can be parsed directly, without a
  // registry.
  ASSERT_TRUE(sa.ParseFromString(m.grant().authorization().value()));
  EXPECT_EQ(sa.allow_list(0), kC);
  EXPECT_EQ(sa.spend_limit(0).amount(), "10");

  // generic without --msg-type: an empty type, no expiry.
  Line g;
  ASSERT_EQ(g.Exec(with({"grant", kB, "generic"})), "");
  const auto& gm = dynamic_cast<const apb::MsgGrant&>(g.Msg());
  // The flag's default of 0 must leave the field absent; a timestamp of zero would instead mean an
  // expiry in 1970.
  EXPECT_FALSE(gm.grant().has_expiration());
  apb::GenericAuthorization ga;
  ASSERT_TRUE(ga.ParseFromString(gm.grant().authorization().value()));
  // The command lets the empty type through, although GenericAuthorization::ValidateBasic refuses
  // it: that check is not applied at this stage.
  EXPECT_EQ(ga.msg(), "");
}

TEST(AuthzTxCmd, RevokeAndExec) {
  Line r;
  // Text that is no type URL must reach the message unchanged.
  ASSERT_EQ(r.Exec({"revoke", kB, "any text at all", "--from", kA, "--generate-only"}), "");
  EXPECT_EQ(dynamic_cast<const apb::MsgRevoke&>(r.Msg()).msg_type_url(), "any text at all");

  Line off;
  // Account number and sequence are supplied so that the refusal can only be about offline mode,
  // not about missing signing data.
  EXPECT_EQ(off.Exec({"exec", "-", "--from", kB, "--offline", "--generate-only", "--account-number", "1",
                      "--sequence", "1"}),
            "cannot broadcast tx during offline mode");
  EXPECT_TRUE(off.rec.Calls().empty());
  Line missing;
  // Only the presence of an error is checked, not its wording.
  EXPECT_FALSE(missing.Exec({"exec", "/no/such/file.json", "--from", kB, "--generate-only"}).empty());
}

}  // namespace
}  // namespace framework::x::authz::client::cli
