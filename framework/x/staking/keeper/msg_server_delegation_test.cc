// The delegation messages through the message router.
#include <gtest/gtest.h>

#include "framework/x/staking/keeper/msg_server_expect_test.h"

namespace framework::x::staking::keeper {
namespace {}  // namespace
}  // namespace framework::x::staking::keeper
