// The staking codespace: codes 2 to 48 with their descriptions, as clients
// see them through a failed transaction's codespace, code and log.
#include "framework/x/staking/types/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace framework::x::staking::types {
namespace {

TEST(StakingErrors, CodesTwoToFortyEightInOrder) {
  const auto& all = AllErrors();
  // Codes 2 to 48 inclusive make 48 - 2 + 1 = 47 entries.
  ASSERT_EQ(all.size(), 47u);
  for (size_t i = 0; i < all.size(); ++i) {
    const auto info = errors::ACIInfo(all[i], false);
    EXPECT_EQ(info.codespace, "staking");
    // Tying each code to its index catches a gap, a swap or a duplicate in the list, which the
    // count alone would miss.
    EXPECT_EQ(info.code, i + 2);
    EXPECT_EQ(errors::GRPCStatusOf(all[i]).code, errors::kGrpcUnknown);
  }
  // The rows name the constants directly, so a constant bound to the wrong code or text fails even
  // if the list as a whole is in order.
  struct Case {
    const errors::Error& err;
    uint32_t code;
    std::string desc;
  } cases[] = {
      {ErrEmptyValidatorAddr, 2, "empty validator address"},
      {ErrCommissionHuge, 10, "commission cannot be more than 100%"},
      {ErrSelfDelegationBelowMinimum, 16,
       "validator's self delegation must be greater than their minimum self delegation"},
      {ErrInsufficientShares, 22, "insufficient delegation shares"},
      {ErrTransitiveRedelegation, 32,
       "redelegation to this validator already in progress; first redelegation to this validator must complete "
       "before next redelegation"},
      {ErrInvalidSigner, 43, "expected authority account as only signer for proposal message"},
      {ErrExceedingMaxConsPubKeyRotations, 48,
       "validator has reached the max consensus pubkey rotations within the unbonding period"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc);
    EXPECT_EQ(errors::ACIInfo(c.err, false).code, c.code);
    EXPECT_EQ(c.err.Message(), c.desc);
  }
}

// Wrapping adds context but must keep the identity that clients and errors::Is go by.
TEST(StakingErrors, WrappedErrorKeepsCodeAndEndsWithDescription) {
  const errors::Error wrapped = errors::Wrap(ErrCommissionUpdateTime, "edit validator");
  const auto info = errors::ACIInfo(wrapped, false);
  EXPECT_EQ(info.codespace, "staking");
  EXPECT_EQ(info.code, 12u);
  const std::string tail = "commission cannot be changed more than once in 24h";
  // This must come before the subtraction below: the sizes are unsigned, so a log shorter than the
  // tail would wrap around to a huge offset.
  ASSERT_GE(info.log.size(), tail.size());
  // Only the end of the log is compared, which leaves the form of the added context open.
  EXPECT_EQ(info.log.substr(info.log.size() - tail.size()), tail);
  EXPECT_TRUE(errors::Is(wrapped, ErrCommissionUpdateTime));
  EXPECT_FALSE(errors::Is(wrapped, ErrCommissionHuge));
}

}  // namespace
}  // namespace framework::x::staking::types
