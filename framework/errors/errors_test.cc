/*
 * Checks how coded errors behave from registration to reporting: wrapping, identity tests, the
 * code and log of a failed response, the gRPC text, panics and results. Most tests build a small
 * chain from two shared registered errors, then compare the exact text or code that comes out.
 * Stack checks read function names and paths out of the formatted log, so they depend on which
 * functions keep a frame of their own. The duplicate-registration test changes the process
 * environment and captures standard error, so it sets up and clears that state itself.
 */
#include "framework/errors/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/errors/result.h"

namespace framework::errors {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Registered under a codespace of the test's own, so the real tables are untouched.
const Error kFunds = Register("errtest", 5, "insufficient funds");
// Shares its codespace with kFunds, so a failed match against it shows that the codespace alone
// does not make two errors equal.
const Error kCoins = Register("errtest", 10, "invalid coins");

// Must stay out of line: the free Wrap trims its own frame, which leaves this function as the
// innermost name that the debug log is expected to start with.
[[gnu::noinline]] Error WrapInHelper(const Error& e) { return Wrap(e, "D"); }

TEST(Errors, AbsentErrors) {
  EXPECT_FALSE(Error());
  EXPECT_FALSE(Wrap(Error(), "context"));
  EXPECT_FALSE(Wrapf(Error(), "context {}", 1));
  const ACIInfoResult info = ACIInfo(Error(), false);
  EXPECT_EQ(info.codespace, "");
  EXPECT_EQ(info.code, 0u);
  EXPECT_EQ(info.log, "");
  EXPECT_FALSE(IsOf(Error(), {kFunds}));
  // An empty target list matches nothing, even when the received error is present.
  EXPECT_FALSE(IsOf(kFunds, {}));
}

TEST(Errors, RegisteredWrappedYieldsCodeAndLog) {
  const Error wrapped = WrapInHelper(kFunds);
  const ACIInfoResult info = ACIInfo(wrapped, false);
  EXPECT_EQ(info.codespace, "errtest");
  EXPECT_EQ(info.code, 5u);
  EXPECT_EQ(info.log, "D: insufficient funds");

  const ACIInfoResult debug = ACIInfo(wrapped, true);
  EXPECT_EQ(debug.code, 5u);
  // The stack comes first, one frame per two lines, innermost the helper that wrapped.
  EXPECT_THAT(debug.log, StartsWith("\nframework::errors::(anonymous namespace)::WrapInHelper"));
  EXPECT_THAT(debug.log, HasSubstr("errors_test.cc:"));
  EXPECT_THAT(debug.log, ::testing::EndsWith("\nD: insufficient funds"));

  // The short form names the innermost kept frame relative to the source tree.
  EXPECT_THAT(Format(wrapped, false), StartsWith("D: insufficient funds [framework/errors/errors_test.cc:"));
}

TEST(Errors, WrapMethodsOfARegisteredError) {
  EXPECT_FALSE(Error().Wrap("context"));
  EXPECT_FALSE(Error().Wrapf("context {}", 1));

  const Error byWrap = kFunds.Wrap("D");
  const Error byWrapf = kFunds.Wrapf("D {} {}", 7, "x");
  EXPECT_EQ(byWrap.Message(), "D: insufficient funds");
  EXPECT_EQ(byWrapf.Message(), "D 7 x: insufficient funds");
  for (const Error& e : {byWrap, byWrapf}) {
    EXPECT_TRUE(Is(e, kFunds));
    EXPECT_FALSE(Is(e, kCoins));
    const ACIInfoResult info = ACIInfo(e, true);
    EXPECT_EQ(info.codespace, "errtest");
    EXPECT_EQ(info.code, 5u);
    // The method's own frame is kept innermost (the free function's is
    // trimmed); after the methods' frames (Wrapf's too, where it is not
    // inlined) comes the caller.
    EXPECT_THAT(info.log, StartsWith("\nframework::errors::Error::Wrap("));
    // Collects the function names. Each frame is a newline and a name, then a newline, a tab and a
    // place. For "\nF\n\tx.cc:1\nD: text" the loop keeps "F", skips the tabbed line, and stops at
    // the last newline because no other follows it.
    std::vector<std::string> functions;
    for (size_t pos = 0; (pos = info.log.find('\n', pos)) != std::string::npos; ++pos) {
      const size_t end = info.log.find('\n', pos + 1);
      if (end == std::string::npos) break;  // the text itself
      if (info.log[pos + 1] != '\t') functions.push_back(info.log.substr(pos + 1, end - pos - 1));
    }
    size_t caller = 0;
    // Two prefixes are needed because a demangled template function starts with its return type.
    // The index ends at 1 after Wrap alone, or at 2 when Wrapf kept its own frame.
    while (caller < functions.size() && (functions[caller].starts_with("framework::errors::Error::Wrap") ||
                                         functions[caller].starts_with("framework::errors::Error framework::errors::Error::Wrapf<"))) {
      ++caller;
    }
    // Stops the test before the index below could run past the list.
    ASSERT_LT(caller, functions.size()) << info.log;
    EXPECT_THAT(functions[caller], StartsWith("framework::errors::(anonymous namespace)::Errors_WrapMethods")) << info.log;
    EXPECT_THAT(Format(e, false), HasSubstr(": insufficient funds [framework/errors/errors.cc:"));
  }
  // A second wrap keeps the one stack of the first and the texts inside.
  const Error twice = byWrap.Wrapf("B{}", 2);
  EXPECT_EQ(twice.Message(), "B2: D: insufficient funds");
  // Cutting at the last newline drops the differing texts and leaves the stacks. A stack captured
  // by the second wrap would hold another return address and break the equality.
  EXPECT_EQ(Format(twice, true).substr(0, Format(twice, true).rfind('\n')),
            Format(byWrap, true).substr(0, Format(byWrap, true).rfind('\n')));
  EXPECT_EQ(GRPCStatusOf(twice).message, "codespace errtest code 5: insufficient funds: D: B2");
}

TEST(Errors, PlainErrorWrappedTwice) {
  const Error plain = New("boom");
  const Error twice = Wrap(Wrap(plain, "inner"), "outer");
  const ACIInfoResult info = ACIInfo(twice, false);
  // A chain with no code of its own reports undefined:1, the same pair as errInternal.
  EXPECT_EQ(info.codespace, "undefined");
  EXPECT_EQ(info.code, 1u);
  EXPECT_EQ(info.log, "outer: inner: boom");
}

TEST(Errors, IdentityThroughWraps) {
  const Error once = Wrap(kFunds, "A");
  EXPECT_TRUE(Is(once, kFunds));
  EXPECT_FALSE(Is(once, kCoins));
  EXPECT_TRUE(IsOf(once, {kCoins, kFunds}));
  // The registered error's own test looks through the argument's chain.
  EXPECT_TRUE(Is(kFunds, once));
  // A registered error is identified by identity, not by its fields.
  const Error lookalike = Register("errtest-other", 5, "insufficient funds");
  // Code and description equal those of kFunds. The other codespace keeps this registration from
  // overwriting the key errtest:5.
  EXPECT_FALSE(Is(once, lookalike));
  // Bundled errors are searched one by one.
  EXPECT_TRUE(Is(Join({New("x"), once}), kFunds));
}

TEST(Errors, GrpcStatusListsContextsInnermostFirst) {
  EXPECT_EQ(GRPCStatusOf(kFunds).code, kGrpcUnknown);
  EXPECT_EQ(GRPCStatusOf(kFunds).message, "codespace errtest code 5: insufficient funds");
  const Error twice = Wrap(Wrap(kFunds, "A"), "B");
  EXPECT_EQ(twice.Message(), "B: A: insufficient funds");
  const GrpcStatus st = GRPCStatusOf(twice);
  EXPECT_EQ(st.code, kGrpcUnknown);
  EXPECT_EQ(st.message, "codespace errtest code 5: insufficient funds: A: B");
  // Without a registered error in the chain, the message holds just the context, and the inner
  // text "plain" is left out.
  EXPECT_EQ(GRPCStatusOf(Wrap(New("plain"), "ctx")).message, "ctx");
}

TEST(Errors, DuplicateRegistrationNotesAndOverwrites) {
  // An inherited value of "true" would silence the note expected below.
  unsetenv("HALVORO_SDK_SUPPRESS_DUPLICATE_ERROR_CODE_LOG");
  const Error first = Register("errdup", 5, "insufficient funds");
  testing::internal::CaptureStderr();
  const Error second = Register("errdup", 5, "replacement");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error with code errdup:5 is already registered: insufficient funds. Overwriting with current error...\n");
  // Overwriting the key leaves the earlier handle with its own node, so the two stay distinct.
  EXPECT_FALSE(first == second);
  EXPECT_EQ(second.Message(), "replacement");

  setenv("HALVORO_SDK_SUPPRESS_DUPLICATE_ERROR_CODE_LOG", "true", 1);
  testing::internal::CaptureStderr();
  Register("errdup", 5, "third");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  unsetenv("HALVORO_SDK_SUPPRESS_DUPLICATE_ERROR_CODE_LOG");
}

TEST(Errors, BuiltInsAndAssertNil) {
  EXPECT_EQ(ACIInfo(ErrPanic, false).codespace, "undefined");
  EXPECT_EQ(ACIInfo(ErrPanic, false).code, 111222u);
  EXPECT_EQ(ErrStopIterating.Message(), "stop iterating");
  EXPECT_NO_THROW(AssertNil(Error()));
  try {
    AssertNil(kFunds);
    // Reached only if AssertNil returns instead of throwing.
    FAIL() << "AssertNil did not panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.text(), "logic error - this should never happen. insufficient funds");
    EXPECT_TRUE(Is(p.error(), kFunds));
  }
}

TEST(Errors, ResultCarriesValueOrError) {
  auto ok = []() -> Result<int> { return 7; }();
  // The Fail call makes the std::unexpected that selects the error side of the result.
  auto bad = []() -> Result<int> { return Fail(New("nope")); }();
  EXPECT_EQ(*ok, 7);
  EXPECT_FALSE(ErrorOf(ok));
  EXPECT_EQ(ErrorOf(bad).Message(), "nope");
}

}  // namespace
}  // namespace framework::errors
