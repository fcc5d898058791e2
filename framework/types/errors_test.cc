/*
 * Checks the registered table through what ACIInfo reports: codespace, code and log text. Sample
 * entries stand for the whole run, and a repeated registration shows what happens when a number is
 * reused.
 */
#include "framework/types/errors.h"

#include <gtest/gtest.h>

namespace framework::types {
namespace {

TEST(RootCodespace, WrappedInsufficientFunds) {
  const auto info = errors::ACIInfo(errors::Wrap(ErrInsufficientFunds, "D"), false);
  EXPECT_EQ(info.codespace, "sdk");
  EXPECT_EQ(info.code, 5u);
  EXPECT_EQ(info.log, "D: insufficient funds");
}

TEST(RootCodespace, TableEdges) {
  struct Case {
    const errors::Error& err;
    uint32_t code;
    const char* desc;
  };
  const Case cases[] = {
      {ErrTxDecode, 2, "tx parse error"},
      {ErrorInvalidSigner, 24, "tx intended signer does not match the given signer"},
      {ErrorInvalidGasAdjustment, 25, "invalid gas adjustment"},
      {ErrTxTimeout, 42, "tx timeout"},
  };
  // Unwrapped errors report their bare description as the log, with no prefix.
  for (const auto& c : cases) {
    const auto info = errors::ACIInfo(c.err, false);
    EXPECT_EQ(info.codespace, "sdk");
    EXPECT_EQ(info.code, c.code);
    EXPECT_EQ(info.log, c.desc);
  }
  // The recovered-panic error has no code of the root codespace.
  EXPECT_EQ(errors::ACIInfo(ErrPanic, false).codespace, "undefined");
  EXPECT_TRUE(ErrPanic == errors::ErrPanic);
}

TEST(RootCodespace, RegisteringTwiceNotesTheOldDescription) {
  // Cleared before stderr is captured, so that a value inherited from the environment cannot
  // affect the expected note.
  unsetenv("HALVORO_SDK_SUPPRESS_DUPLICATE_ERROR_CODE_LOG");
  testing::internal::CaptureStderr();
  const errors::Error again = errors::Register("sdk", 5, "insufficient funds");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error with code sdk:5 is already registered: insufficient funds. Overwriting with current error...\n");
  EXPECT_EQ(again.Message(), "insufficient funds");
  // Equality does not follow from matching codespace, code and text: the second registration has
  // all three in common with the first and still differs.
  EXPECT_FALSE(again == ErrInsufficientFunds);
}

}  // namespace
}  // namespace framework::types
