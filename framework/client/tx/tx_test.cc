/*
 * Follows a message through GenerateOrBroadcastTxCLI with no handler, with a recording one and
 * with a failing one. The handler is process-wide, so the recorders sit in inner scopes whose ends
 * restore the previous state.
 */
#include "framework/client/tx/tx.h"

#include <gtest/gtest.h>

#include "framework/client/flags/flags.h"
#include "framework/client/tx/testutil.h"
#include "framework/types/msg.h"
#include "testpb/testpb.pb.h"

namespace framework::client::tx {
namespace {

TEST(ClientTx, GenerateOrBroadcastChecksThenHandsOver) {
  cli::Command cmd;
  flags::AddTxFlagsToCmd(cmd);
  ASSERT_FALSE(cmd.Flags().Set("chain-id", "demo"));
  auto msg = std::make_shared<testpb::MsgSend>();
  Context ctx;
  ctx.ChainID = "demo";

  // Relies on no handler having been installed earlier in this process.
  EXPECT_EQ(GenerateOrBroadcastTxCLI(ctx, cmd.Flags(), {msg}).Message(),
            "generating or broadcasting transactions is not available in this build");
  {
    testutil::RecordingBroadcaster rec;
    EXPECT_FALSE(GenerateOrBroadcastTxCLI(ctx, cmd.Flags(), {msg}));
    ASSERT_EQ(rec.Calls().size(), 1u);
    EXPECT_EQ(rec.Calls()[0].Ctx.ChainID, "demo");
    EXPECT_EQ(rec.Calls()[0].Flags.at("chain-id"), "demo");
    // Compares shared pointers: the handler receives the same message object, not a copy.
    EXPECT_EQ(rec.Calls()[0].Msgs.at(0), msg);

    // A message's stateless check runs before the hand-over.
    types::RegisterValidateBasic("testpb.MsgSend",
                                 [](const google::protobuf::Message&) { return errors::New("bad send"); });
    EXPECT_EQ(GenerateOrBroadcastTxCLI(ctx, cmd.Flags(), {msg}).Message(), "bad send");
    // The registry outlives this scope, so the check is removed again; otherwise the later calls
    // would give "bad send".
    types::RegisterValidateBasic("testpb.MsgSend", nullptr);
    // Still one call: the failed check returned before reaching the recorder.
    EXPECT_EQ(rec.Calls().size(), 1u);
  }
  {
    testutil::RecordingBroadcaster failing(errors::New("node down"));
    EXPECT_EQ(GenerateOrBroadcastTxCLI(ctx, cmd.Flags(), {msg}).Message(), "node down");
  }
  // The recorder put back what was installed before it.
  EXPECT_EQ(GenerateOrBroadcastTxCLI(ctx, cmd.Flags(), {msg}).Message(),
            "generating or broadcasting transactions is not available in this build");
}

}  // namespace
}  // namespace framework::client::tx
