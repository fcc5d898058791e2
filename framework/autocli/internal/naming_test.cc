/*
 * Pins down the word splitting of ToDelimited with a table of inputs, then checks on compiled test
 * messages that the descriptor overloads apply it to the short name.
 */
#include "framework/autocli/internal/naming.h"

#include <gtest/gtest.h>

#include "testpb/autocli.pb.h"

namespace framework::autocli::internal {
namespace {

TEST(AutoCLINaming, ToDelimited) {
  // The rows cover capital runs, digits, doubled and trailing separators, surrounding blanks, the
  // upper-case form and non-ASCII bytes.
  struct Case {
    std::string in;
    char delimiter;
    bool upper;
    std::string out;
  } cases[] = {
      {"ValidatorAddress", '-', false, "validator-address"},
      {"validator_address", '-', false, "validator-address"},
      {"  validator_address ", '-', false, "validator-address"},
      {"GRPCClient", '-', false, "grpc-client"},
      {"IBCDenom", '-', false, "ibc-denom"},
      {"ID", '-', false, "id"},
      {"MsgSend", '-', false, "msg-send"},
      {"v1beta1", '-', false, "v1-beta1"},
      {"a1B", '-', false, "a1-b"},
      {"ab1", '-', false, "ab1"},
      {"1a", '-', false, "1-a"},
      {"foo__bar", '-', false, "foo--bar"},
      {"a_", '-', false, "a-"},
      {"a.b c", '-', false, "a-b-c"},
      {"BondStatus", '_', true, "BOND_STATUS"},
      {"already-kebab", '_', true, "ALREADY_KEBAB"},
      // Bytes outside ASCII letters, digits and separators pass unchanged.
      {"Größe", '-', false, "größe"},
      {"", '-', false, ""},
      {"   ", '-', false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ToDelimited(c.in, c.delimiter, c.upper), c.out) << c.in;
}

TEST(AutoCLINaming, DescriptorKebabName) {
  const auto* d = testpb::autocli::EchoRequest::descriptor();
  // The package is left out, since the overloads use name() and not full_name().
  EXPECT_EQ(DescriptorKebabName(*d), "echo-request");
  EXPECT_EQ(DescriptorKebabName(*d->FindFieldByName("a_validator_address")), "a-validator-address");
  // No delimiter falls between "k" and "0": a letter before a digit does not split, unlike a digit
  // before a letter.
  EXPECT_EQ(DescriptorKebabName(*testpb::autocli::AMessage::descriptor()->file()->FindServiceByName("Versioned")->FindMethodByName("Sdk047")), "sdk047");
}

}  // namespace
}  // namespace framework::autocli::internal
