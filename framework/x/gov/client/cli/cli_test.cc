/*
 * Registers the flags on a Command, reads them back into a proposal and compares the whole record,
 * so a stray field fails as well. Failures are compared by the start of the message only, which
 * leaves the wording of the cause free.
 */
#include "framework/x/gov/client/cli/cli.h"

#include <gtest/gtest.h>


namespace framework::x::gov::client::cli {
namespace {

using framework::cli::Command;

TEST(GovPropFlags, TheFourFlags) {
  Command cmd;
  AddGovPropFlagsToCmd(cmd);
  struct Case {
    const char* name;
    const char* usage;
  } cases[] = {
      {"deposit", "The deposit to include with the governance proposal"},
      {"metadata", "The metadata to include with the governance proposal"},
      {"title", "The title to put on the governance proposal"},
      {"summary", "The summary to include with the governance proposal"},
  };
  for (const auto& c : cases) {
    const framework::cli::Flag* f = cmd.Flags().Lookup(c.name);
    // Stops the test here, because the checks below dereference f.
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->Usage, c.usage);
    EXPECT_EQ(f->Value->String(), "");
    EXPECT_EQ(f->Value->Type(), "string");
  }
}

TEST(GovPropFlags, ReadingTheFlags) {
  // Nothing set: only the proposer.
  {
    Command cmd;
    AddGovPropFlagsToCmd(cmd);
    auto msg = ReadGovPropCmdFlags("halvoro1proposer", cmd.Flags());
    ASSERT_TRUE(msg) << msg.error().Message();
    ::halvoro::gov::v1::MsgSubmitProposal want;
    want.set_proposer("halvoro1proposer");
    // Equal bytes show that storing the empty metadata, title and summary leaves the record the
    // same as never setting them.
    EXPECT_EQ(msg->Record.SerializeAsString(), want.SerializeAsString()) << msg->Record.ShortDebugString();
    EXPECT_TRUE(msg->Messages.empty());
  }
  {
    Command cmd;
    AddGovPropFlagsToCmd(cmd);
    for (auto [k, v] : {std::pair{"deposit", "10stake,2atom"}, {"metadata", "m"}, {"title", "t"}, {"summary", "s"}}) {
      // Set returns an error value, so false means the flag took the value.
      ASSERT_FALSE(cmd.Flags().Set(k, v));
    }
    auto msg = ReadGovPropCmdFlags("p", cmd.Flags());
    ASSERT_TRUE(msg) << msg.error().Message();
    // The coins come out ordered by denomination: "10stake,2atom" was typed with stake first, yet
    // atom 2 precedes stake 10.
    EXPECT_EQ(msg->Record.ShortDebugString(),
              "initial_deposit { denom: \"atom\" amount: \"2\" } initial_deposit { denom: \"stake\" amount: \"10\" } "
              "proposer: \"p\" metadata: \"m\" title: \"t\" summary: \"s\"");
  }
  // Each step's failure, in order: a flag the set lacks, a bad deposit.
  struct Case {
    // The flags to register by hand, as AddGovPropFlagsToCmd would add all four and no read could
    // find one absent.
    std::vector<const char*> flags;
    const char* deposit;
    const char* error;
  } cases[] = {
      {{"metadata", "title", "summary"}, nullptr, "could not read deposit: "},
      {{"deposit", "metadata", "title", "summary"}, "ten", "invalid deposit: "},
      {{"deposit", "title", "summary"}, nullptr, "could not read metadata: "},
      {{"deposit", "metadata", "summary"}, nullptr, "could not read title: "},
      {{"deposit", "metadata", "title"}, nullptr, "could not read summary: "},
  };
  for (const auto& c : cases) {
    framework::cli::FlagSet flags;
    for (const char* f : c.flags) flags.String(f, "", "", "");
    // A null deposit keeps the empty default, so the read gets past the deposit and reaches the
    // absent text flag.
    if (c.deposit != nullptr) {
      ASSERT_FALSE(flags.Set("deposit", c.deposit));
    }
    auto msg = ReadGovPropCmdFlags("p", flags);
    ASSERT_FALSE(msg) << c.error;
    EXPECT_TRUE(msg.error().Message().starts_with(c.error)) << msg.error().Message();
  }
}

}  // namespace
}  // namespace framework::x::gov::client::cli
