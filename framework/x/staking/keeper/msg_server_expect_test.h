// The checks every message-server table applies to a refused message: its
// codespace, code and full text, and all three stores as they were.
#ifndef FRAMEWORK_X_STAKING_KEEPER_MSG_SERVER_EXPECT_TEST_H_
#define FRAMEWORK_X_STAKING_KEEPER_MSG_SERVER_EXPECT_TEST_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/x/staking/keeper/msg_server_testutil_test.h"

namespace framework::x::staking::keeper::testutil {

inline constexpr char kInvalidRequest[] = ": invalid request";

using AttrList = std::vector<std::pair<std::string, std::string>>;

// The attributes of the message's own event: the one event of its type
// among those of the keeper and the bank.
inline AttrList OwnAttrs(const Outcome& o, std::string_view type) {
  AttrList out;
  int n = 0;
  for (const auto& e : o.events) {
    if (e.Type != type) continue;
    ++n;
    for (const auto& a : e.Attributes) out.emplace_back(a.Key, a.Value);
  }
  EXPECT_EQ(n, 1) << type;
  return out;
}
inline std::string OwnAttr(const Outcome& o, std::string_view type, std::string_view key) {
  for (const auto& [k, v] : OwnAttrs(o, type)) {
    if (k == key) return v;
  }
  return "<absent>";
}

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

// A refused case of a table: what it changes in a fresh fixture and in the
// message before the delivery, and the failure it expects.
template <class F, class M>
struct RefusedCase {
  std::string name;
  std::function<void(F&, M&)> edit;
  Failure want;
};

template <class F, class M>
void RunRefused(const std::vector<RefusedCase<F, M>>& cases, const std::function<M(F&)>& make) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    F f;
    M m = make(f);
    c.edit(f, m);
    ExpectRefused(f, m, c.want);
  }
}

}  // namespace framework::x::staking::keeper::testutil

#endif  // FRAMEWORK_X_STAKING_KEEPER_MSG_SERVER_EXPECT_TEST_H_
