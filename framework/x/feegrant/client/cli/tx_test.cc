// The grant command: the allowance its flags build, its refusals before
// anything is handed on, and the granter taken from the first argument.
#include "framework/x/feegrant/client/cli/tx.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/cli/command.h"
#include "framework/client/tx/testutil.h"
#include "framework/x/auth/codec/bech32_codec.h"
#include "halvoro/feegrant/v1beta1/tx.pb.h"

namespace framework::x::feegrant::client::cli {
namespace {

using ::framework::client::tx::testutil::RecordingBroadcaster;

// 20 bytes of 0x01, 0x02, 0x03 under "halvoro" (computed outside the code
// under test).
constexpr char kA[] = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an";
constexpr char kB[] = "halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9";
constexpr char kC[] = "halvoro1qvpsxqcrqvpsxqcrqvpsxqcrqvpsxqcrc5xwuy";

// The fixed clock reads 2023-11-14T22:13:20Z, so the resets and expirations below can be worked
// out by hand.
const Time kNow = Time::Unix(1'700'000'000, 0);

// One command tree per test, with its output kept in out instead of reaching the terminal. Members
// are destroyed in reverse order, so the codec behind the *ac given to GetTxCmd outlives root.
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
    root.SilenceErrors = root.SilenceUsage = true;
  }
  std::string Exec(std::vector<std::string> args) {
    // The group hangs under root, so its name has to come first; args is a copy, and the caller's
    // list stays as it was.
    args.insert(args.begin(), "feegrant");
    errors::Error err = root.ExecuteArgs(args);
    return err ? err.Message() : "";
  }
};

TEST(FeegrantTxCmd, AllowanceFromFlags) {
  struct Case {
    std::string name;
    // The braces below fill this in order: allowed messages, expiration, spend limit, period in
    // seconds, period limit.
    GrantFlags flags;
    std::string err;   // empty: built
    std::string kind;  // the outer kind's name
  } cases[] = {
      {"no flags: basic without limit or expiry", {}, "", "BasicAllowance"},
      {"period without limit", {{}, "", "", 3600, ""}, "period limit was not set", ""},
      {"limit without period", {{}, "", "", 0, "10stake"}, "period clock was not set", ""},
      {"negative period with limit", {{}, "", "", -5, "10stake"}, "period clock was not set", ""},
      {"first reset after the expiration", {{}, "2023-11-14T22:43:20Z", "", 3600, "10stake"},
       "period (3600) cannot reset after expiration (2023-11-14T22:43:20Z)", ""},
      {"bad spend limit", {{}, "", "ten", 0, ""}, "x", ""},
      {"bad expiration", {{}, "2023-11-14 22:43", "", 0, ""}, "x", ""},
      {"periodic", {{}, "2023-11-15T00:00:00+01:30", "100stake", 60, "1stake"}, "", "PeriodicAllowance"},
      {"allowed messages over periodic", {{"/a.B", "/c.D"}, "", "", 60, "1stake"}, "", "AllowedMsgAllowance"},
  };
  // The first reset is the clock plus the period. With 3600 seconds it falls at 23:13:20Z, past
  // the 22:43:20Z expiration, and is refused. The accepted periodic case expires at 00:00 with
  // offset +01:30, which is 22:30:00Z on the 14th, while its 60-second reset falls at 22:14:20Z. A
  // period of -5 beside a limit gets the same answer as a period of 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = BuildAllowance(c.flags, [] { return kNow; });
    if (!c.err.empty()) {
      ASSERT_FALSE(a.has_value());
      // The marker x asks only for a refusal, for texts this test does not pin down.
      if (c.err != "x") {
        EXPECT_EQ(a.error().Message(), c.err);
      }
      continue;
    }
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    // TypeName speaks for the outermost layer, so a periodic allowance inside a message filter
    // reports AllowedMsgAllowance.
    EXPECT_EQ((*a)->TypeName(), "halvoro.feegrant.v1beta1." + c.kind);
  }

  // The periodic allowance's fields; the reset from the client's clock.
  auto p = BuildAllowance({{}, "", "100stake", 60, "1stake"}, [] { return kNow; });
  ASSERT_TRUE(p.has_value());
  auto& pa = dynamic_cast<PeriodicAllowance&>(**p);
  // The flag counts seconds and the allowance nanoseconds: 60 becomes 60 * 1,000,000,000.
  EXPECT_EQ(pa.PeriodNanos(), 60'000'000'000LL);
  EXPECT_EQ(pa.PeriodSpendLimit().String(), "1stake");
  // A new period starts with its whole limit still to spend, and its first reset lies 60 seconds
  // after kNow.
  EXPECT_EQ(pa.PeriodCanSpend().String(), "1stake");
  EXPECT_EQ(pa.PeriodReset(), Time::Unix(1'700'000'060, 0));
  // The overall limit of 100stake stays in the basic part, apart from the 1stake allowed per
  // period.
  EXPECT_EQ(pa.Basic().SpendLimit()->String(), "100stake");
  // Two type URLs around the periodic one.
  auto w = BuildAllowance({{"/a.B", "/c.D"}, "", "", 60, "1stake"}, [] { return kNow; });
  ASSERT_TRUE(w.has_value());
  auto& wa = dynamic_cast<AllowedMsgAllowance&>(**w);
  EXPECT_EQ(wa.AllowedMessages(), (std::vector<std::string>{"/a.B", "/c.D"}));
  EXPECT_EQ((*wa.GetAllowance())->TypeName(), "halvoro.feegrant.v1beta1.PeriodicAllowance");
  auto b = BuildAllowance({}, [] { return kNow; });
  ASSERT_TRUE(b.has_value());
  // Flags left out give absent optionals, which differ from a limit that is present but empty.
  EXPECT_FALSE(dynamic_cast<BasicAllowance&>(**b).SpendLimit().has_value());
  EXPECT_FALSE(dynamic_cast<BasicAllowance&>(**b).Expiration().has_value());
}

TEST(FeegrantTxCmd, GroupFlagsAndRefusals) {
  Line r;
  const auto& group = *r.root.Commands().at(0);
  EXPECT_EQ(group.Use, "feegrant");
  EXPECT_EQ(group.Short, "Feegrant transactions sub-commands");
  EXPECT_EQ(group.Long, "Grant and revoke fee allowance for a grantee by a granter");
  EXPECT_TRUE(group.DisableFlagParsing);
  ASSERT_EQ(group.Commands().size(), 1u);
  const auto& grant = *group.Commands()[0];
  EXPECT_EQ(grant.Use, "grant [granter_key_or_address] [grantee]");
  EXPECT_EQ(grant.Aliases, std::vector<std::string>{"grant-allowance"});
  EXPECT_TRUE(grant.Long.starts_with("Grant authorization to pay fees from your address. Note, the '--from' flag is\n"
                                     "\t\t\t\tignored as it is implied from [granter].\n\nExamples:\n"));
  EXPECT_TRUE(grant.Long.ends_with(
      "--expiration 2022-01-30T15:04:05Z \n\t--allowed-messages "
      "\"/halvoro.gov.v1beta1.MsgSubmitProposal,/halvoro.gov.v1beta1.MsgVote\""));
  struct FlagCase {
    const char* name;
    const char* def;
    const char* usage;
  } flags[] = {
      {"allowed-messages", "[]", "Set of allowed messages for fee allowance"},
      {"expiration", "", "The RFC 3339 timestamp after which the grant expires for the user"},
      {"spend-limit", "", "Spend limit specifies the max limit can be used, if not mentioned there is no limit"},
      {"period", "0",
       "period specifies the time duration (in seconds) in which period_limit coins can be spent before that "
       "allowance is reset (ex: 3600)"},
      {"period-limit", "", "period limit specifies the maximum number of coins that can be spent in the period"},
  };
  for (const auto& f : flags) {
    SCOPED_TRACE(f.name);
    const auto* fl = grant.LookupFlag(f.name);
    ASSERT_NE(fl, nullptr);
    EXPECT_EQ(fl->Usage, f.usage);
    EXPECT_EQ(fl->Value->String(), f.def);
  }

  struct Case {
    std::vector<std::string> args;
    // Here an empty text means that some error is expected but its wording is left open, the
    // reverse of the table in AllowanceFromFlags, where empty means success.
    std::string err;
  } cases[] = {
      {{"grant", kA, kB, kC}, "accepts 2 arg(s), received 3"},
      {{"grant", kA}, "accepts 2 arg(s), received 1"},
      {{"grant", kA, kB, "--period", "3600", "--generate-only"}, "period limit was not set"},
      {{"grant", kA, "halvoro1bad", "--generate-only"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    // A new tree for each case keeps parsed flag values and recorded calls from leaking into the
    // next.
    Line l;
    const std::string err = l.Exec(c.args);
    if (c.err.empty()) {
      EXPECT_FALSE(err.empty());
    } else {
      EXPECT_EQ(err, c.err);
    }
    // Whichever check refuses the command, nothing may have reached the broadcaster.
    EXPECT_TRUE(l.rec.Calls().empty());
  }
}

TEST(FeegrantTxCmd, FirstArgumentIsTheGranter) {
  Line r;
  // The --from value names kC on purpose: the sender must still be kA, because the first argument
  // wins over the flag.
  ASSERT_EQ(r.Exec({"grant", kA, kB, "--from", kC, "--spend-limit", "10stake", "--generate-only"}), "");
  ASSERT_EQ(r.rec.Calls().size(), 1u);
  const auto& call = r.rec.Calls()[0];
  EXPECT_EQ(call.Ctx.FromAddress.String(), kA);
  const auto& msg = dynamic_cast<const fpb::MsgGrantAllowance&>(*call.Msgs.at(0));
  EXPECT_EQ(msg.granter(), kA);
  EXPECT_EQ(msg.grantee(), kB);
  EXPECT_EQ(msg.allowance().type_url(), "/halvoro.feegrant.v1beta1.BasicAllowance");
  // The message carries the allowance packed, so it is unpacked to show that the 10stake limit
  // came through.
  auto a = UnpackAllowance(msg.allowance());
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(dynamic_cast<BasicAllowance&>(**a).SpendLimit()->String(), "10stake");
}

}  // namespace
}  // namespace framework::x::feegrant::client::cli
