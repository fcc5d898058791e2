// The fee-allowance transaction group as the command builder completes it:
// grant (alias grant-allowance), revoke and prune, each handing on its
// message.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/autocli/msg.h"
#include "framework/autocli/testutil_test.h"
#include "framework/cli/command.h"
#include "framework/client/tx/testutil.h"
#include "framework/x/auth/codec/bech32_codec.h"
#include "framework/x/feegrant/client/cli/tx.h"
#include "framework/x/feegrant/module/module.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/feegrant/v1beta1/tx.pb.h"

namespace framework::x::feegrant::module {
namespace {

using ::framework::autocli::testutil::kAddr;
using ::framework::autocli::testutil::kAddr2;

// The fee-allowance group under a root command, built as an application would build it. root keeps
// the address of out, and group points to a command held by root, so a Group must stay where it
// was constructed and not be copied.
struct Group {
  std::shared_ptr<const tx::signing::AddressCodec> ac = auth::codec_::NewBech32Codec("halvoro");
  ::framework::cli::Command root;
  std::ostringstream out;
  ::framework::client::tx::testutil::RecordingBroadcaster rec;
  ::framework::cli::Command* group = nullptr;
  errors::Error built;
  Group() {
    root.Use = "Quorvaned";
    // Errors are read from ExecuteArgs's return value, so the root need not print them or the
    // usage text.
    root.SilenceErrors = root.SilenceUsage = true;
    group = &root.AddCommand(client::cli::GetTxCmd(*ac));
    // Runs after the module's own group is attached, since it adds to the commands already there.
    // A constructor cannot return the error, so it is kept in built for the test to check first.
    built = ::framework::autocli::AddMsgServiceCommands(::framework::autocli::testutil::NewBuilder(), *group,
                                                        AutoCLIOptions()->tx());
    root.SetOut(&out);
    root.SetErr(&out);
  }
  // Runs one command line below the group: {"prune"} is executed as "feegrant prune". An empty
  // result means success, otherwise it is the error's text.
  std::string Exec(std::vector<std::string> args) {
    args.insert(args.begin(), "feegrant");
    auto err = root.ExecuteArgs(args);
    return err ? err.Message() : "";
  }
};

TEST(FeegrantModule, TxGroupHasGrantRevokeAndPrune) {
  Group g;
  ASSERT_FALSE(g.built) << g.built.Message();
  std::vector<std::string> names;
  for (const auto& c : g.group->Commands()) names.push_back(c->Name());
  // Sorted so that the check does not depend on the order in which the commands were added.
  std::sort(names.begin(), names.end());
  // The grant method's own command name is the grant command's alias: no
  // second grant command.
  EXPECT_EQ(names, (std::vector<std::string>{"grant", "prune", "revoke"}));

  ASSERT_EQ(g.Exec({"revoke", kAddr, kAddr2, "--from", kAddr, "--generate-only"}), "");
  ASSERT_EQ(g.rec.Calls().size(), 1u);
  const auto& revoke = *g.rec.Calls()[0].Msgs.at(0);
  EXPECT_EQ(revoke.GetDescriptor()->full_name(), "halvoro.feegrant.v1beta1.MsgRevokeAllowance");
  // The second address was given only as the grantee argument, so finding it shows that the
  // positional argument reached the message.
  EXPECT_NE(revoke.ShortDebugString().find(kAddr2), std::string::npos);

  // Prune takes no argument; its signer is the from key.
  EXPECT_NE(g.Exec({"prune", kAddr, "--from", kAddr, "--generate-only"}), "");
  ASSERT_EQ(g.Exec({"prune", "--from", kAddr2, "--generate-only"}), "");
  // Two calls, not three: the prune refused for its extra argument recorded nothing.
  ASSERT_EQ(g.rec.Calls().size(), 2u);
  const auto& prune = *g.rec.Calls()[1].Msgs.at(0);
  EXPECT_EQ(prune.GetDescriptor()->full_name(), "halvoro.feegrant.v1beta1.MsgPruneAllowances");
  // This address was given only through --from, so its presence shows that the flag filled the
  // signer.
  EXPECT_NE(prune.ShortDebugString().find(kAddr2), std::string::npos);
}

}  // namespace
}  // namespace framework::x::feegrant::module
