// The checks every message-server table applies to a refused message: its
// codespace, code and full text, and all three stores as they were.
#ifndef FRAMEWORK_X_STAKING_KEEPER_MSG_SERVER_EXPECT_TEST_H_
#define FRAMEWORK_X_STAKING_KEEPER_MSG_SERVER_EXPECT_TEST_H_

#include <gtest/gtest.h>

#include "framework/x/staking/keeper/msg_server_testutil_test.h"

namespace framework::x::staking::keeper::testutil {

inline void ExpectRefused(MsgFixture& f, const google::protobuf::Message& m, const Failure& want) {
  const MsgFixture::State before = f.Snapshot();
  const Outcome o = f.Deliver(m);
  ASSERT_FALSE(o.ok()) << "delivered";
  EXPECT_EQ(o.info.codespace, want.codespace);
  EXPECT_EQ(o.info.code, want.code);
  EXPECT_EQ(o.info.log, want.log);
  EXPECT_TRUE(f.Snapshot() == before) << "a refused message changed the stores";
}

inline void ExpectDelivered(MsgFixture& f, const google::protobuf::Message& m) {
  const Outcome o = f.Deliver(m);
  ASSERT_TRUE(o.ok()) << o.err.Message();
}

}  // namespace framework::x::staking::keeper::testutil

#endif  // FRAMEWORK_X_STAKING_KEEPER_MSG_SERVER_EXPECT_TEST_H_
