#include "framework/autocli/flag/address.h"

#include <gtest/gtest.h>

#include "framework/autocli/flag/testutil_test.h"
#include "framework/client/cmd.h"
#include "testpb/autocli.pb.h"

namespace framework::autocli::flag {
namespace {

namespace tp = ::testpb::autocli;
using testutil::Cmd;

// A command context carrying a client context with the test keyring.
struct WithKeyring {
  testutil::TestKeyring kr;
  cli::Command cmd;
  WithKeyring() {
    kr.AddEdKey("alice");
    client::SetCmdClientContext(cmd, client::Context{}.WithKeyring(kr.Keyring()));
  }
};

TEST(AddressFlags, KeyNamesAndAddresses) {
  WithKeyring k;
  struct Case {
    std::string flag, in, field;  // field: the delivered text, or empty with the error
    std::string error;
  } cases[] = {
      // A key name: the key's address in the flag's codec.
      {"an-address", "alice", testutil::kEdAcc, ""},
      {"a-validator-address", "alice", testutil::kEdVal, ""},
      {"a-consensus-address", "alice", testutil::kEdCons, ""},
      // An address the codec accepts: exactly as typed.
      {"an-address", testutil::kAddr2, testutil::kAddr2, ""},
      {"a-validator-address", testutil::kVal1, testutil::kVal1, ""},
      // A consensus address from the JSON of a public key.
      {"a-consensus-address", testutil::kEdKeyJSON, testutil::kEdCons, ""},
      {"an-address", "bob", "", "invalid account address or key name: "},
      {"an-address", testutil::kVal1, "", "invalid account address or key name: "},
      {"a-consensus-address", "bob", "",
       ") or is an invalid account address (decoding bech32 failed: invalid bech32 string length 3)"},
      {"a-consensus-address", "{}", "", "input isn't a pubkey ("},
  };
  for (const auto& c : cases) {
    Cmd cmd;
    cmd.options.add_positional_args()->set_proto_field(
        c.flag == "an-address" ? "an_address" : c.flag == "a-validator-address" ? "a_validator_address" : "a_consensus_address");
    ASSERT_FALSE(cmd.Build(tp::EchoRequest::default_instance()));
    auto req = cmd.Run<tp::EchoRequest>({c.in}, &k.cmd.Context());
    if (!c.error.empty()) {
      ASSERT_FALSE(req) << c.in;
      EXPECT_NE(req.error().Message().find(c.error), std::string::npos) << req.error().Message();
      continue;
    }
    ASSERT_TRUE(req) << c.in << ": " << req.error().Message();
    EXPECT_EQ(c.flag == "an-address" ? req->an_address()
              : c.flag == "a-validator-address" ? req->a_validator_address()
                                                : req->a_consensus_address(),
              c.field)
        << c.flag << " " << c.in;
  }
}

TEST(AddressFlags, KeyringOfTheSlotWhenSetRuns) {
  WithKeyring k;
  // A flag is parsed before the command fills its slot: only addresses.
  Cmd cmd;
  cmd.options.add_positional_args()->set_proto_field("a_validator_address");
  ASSERT_FALSE(cmd.Build(tp::EchoRequest::default_instance()));
  auto flagged = cmd.Run<tp::EchoRequest>({testutil::kVal1, "--an-address", "alice"}, &k.cmd.Context());
  ASSERT_FALSE(flagged);
  EXPECT_TRUE(flagged.error().Message().starts_with(
      "invalid argument \"alice\" for \"--an-address\" flag: invalid account address or key name: "))
      << flagged.error().Message();
  // The same name as a positional argument, set once the slot is filled.
  Cmd positional;
  positional.options.add_positional_args()->set_proto_field("a_validator_address");
  ASSERT_FALSE(positional.Build(tp::EchoRequest::default_instance()));
  auto req = positional.Run<tp::EchoRequest>({"alice"}, &k.cmd.Context());
  ASSERT_TRUE(req) << req.error().Message();
  EXPECT_EQ(req->a_validator_address(), testutil::kEdVal);

  // No context, or a client context without a key store: no keyring.
  cli::Command bare;
  client::SetCmdClientContext(bare, client::Context{});
  for (const cli::CommandContext* ctx : std::vector<const cli::CommandContext*>{nullptr, &bare.Context()}) {
    Cmd none;
    none.options.add_positional_args()->set_proto_field("an_address");
    ASSERT_FALSE(none.Build(tp::EchoRequest::default_instance()));
    auto failed = none.Run<tp::EchoRequest>({"alice"}, ctx);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().Message().find("invalid account address or key name: "), std::string::npos);
  }
}

TEST(AddressFlags, KeyringFromTheContext) {
  testutil::TestKeyring kr;
  kr.AddEdKey("alice");
  auto adapter = std::shared_ptr<const keyring::Keyring>(crypto::keyring::NewAutoCLIKeyring(kr.Keyring()));

  EXPECT_EQ(getKeyringFromCtx(nullptr)->List().error().Message(), "no keyring configured");
  auto empty = std::make_shared<CtxSlot>();
  EXPECT_EQ(getKeyringFromCtx(empty)->LookupAddressByKeyName("alice").error().Message(), "no keyring configured");

  // A keyring under its own key, without a client context.
  cli::Command own;
  keyring::SetKeyring(own.Context(), std::make_shared<keyring::KeyringImpl>(adapter));
  auto slot = std::make_shared<CtxSlot>(CtxSlot{&own.Context()});
  EXPECT_EQ(getKeyringFromCtx(slot)->List().value(), std::vector<std::string>{"alice"});

  // A client context wins, also when it has no key store.
  client::SetCmdClientContext(own, client::Context{});
  EXPECT_EQ(getKeyringFromCtx(slot)->List().error().Message(), "no keyring configured");
  client::SetCmdClientContext(own, client::Context{}.WithKeyring(kr.Keyring()));
  EXPECT_EQ(getKeyringFromCtx(slot)->List().value(), std::vector<std::string>{"alice"});

  keyring::NoKeyring none;
  EXPECT_EQ(none.GetPubKey("a").error().Message(), "no keyring configured");
  EXPECT_EQ(none.Sign("a", "m", x::tx::signing::SignMode::kDirect).error().Message(), "no keyring configured");
  keyring::KeyringImpl forward(adapter);
  EXPECT_TRUE(forward.GetPubKey("alice").value()->Equals(*adapter->GetPubKey("alice").value()));
}

}  // namespace
}  // namespace framework::autocli::flag
