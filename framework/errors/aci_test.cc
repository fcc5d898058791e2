/*
 * Checks both response builders, one with a registered error that was wrapped once and the other
 * with a plain error, covering the log, the events and an out-of-range gas figure.
 */
#include "framework/errors/aci.h"

#include <gtest/gtest.h>

namespace framework::errors {
namespace {

// Registration runs during static initialization, before the test body needs the error.
const Error kUnauthorized = Register("acitest", 4, "unauthorized");

TEST(ACIResponses, FailedTransactionResponses) {
  olvenar::aci::Event ev;
  ev.set_type("message");
  auto* attr = ev.add_attributes();
  attr->set_key("sender");
  attr->set_value("x");
  attr->set_index(true);

  const Error err = Wrap(kUnauthorized, "signature verification failed");
  const auto check = ResponseCheckTxWithEvents(err, 200000, 1234, {ev}, false);
  EXPECT_EQ(check.codespace(), "acitest");
  EXPECT_EQ(check.code(), 4u);
  // Debug is off, so the log is the message alone, without call-stack frames.
  EXPECT_EQ(check.log(), "signature verification failed: unauthorized");
  EXPECT_EQ(check.gas_wanted(), 200000);
  EXPECT_EQ(check.gas_used(), 1234);
  ASSERT_EQ(check.events_size(), 1);
  EXPECT_EQ(check.events(0).attributes(0).key(), "sender");
  EXPECT_TRUE(check.data().empty());
  EXPECT_TRUE(check.info().empty());

  // A gas figure above the signed range is carried bit for bit.
  const auto exec = ResponseExecTxResultWithEvents(New("plain"), UINT64_MAX, 0, {}, false);
  // A plain error carries no codespace or code, so the fallbacks appear.
  EXPECT_EQ(exec.codespace(), "undefined");
  EXPECT_EQ(exec.code(), 1u);
  EXPECT_EQ(exec.gas_wanted(), -1);
  EXPECT_EQ(exec.log(), "plain");
}

}  // namespace
}  // namespace framework::errors
