/*
 * Checks the field errors from three sides: the exact text each kind builds, whether a kind can
 * still be found by type after wrapping or joining, and that the two conversion errors refuse an
 * absent inner error. Each error is made by its kind's New and held as a plain Error, and only
 * fe::As narrows it back.
 */
#include "engine/types/errors/errors.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"

namespace engine::types::errors {
namespace {

namespace fe = framework::errors;

// An empty reason still leaves the separating space, so "invalid field Step " ends in a blank. An
// absent inner error prints as <nil>.
TEST(FieldError, Texts) {
  const Error inner = fe::New("boom");
  struct Case {
    Error err;
    const char* text;
  } cases[] = {
      {ErrRequiredField::New("duplicate_vote_evidence"), "duplicate_vote_evidence is required"},
      {ErrInvalidCommitHeight::New(10, 9), "Invalid commit -- wrong height: 10 vs 9"},
      {ErrInvalidCommitSignatures::New(4, -1), "Invalid commit -- wrong set size: 4 vs -1"},
      {ErrInvalidField::New("Step", ""), "invalid field Step "},
      {ErrInvalidField::New("Round", "must be >= 0"), "invalid field Round must be >= 0"},
      {ErrNegativeField::New("Height"), "Height can't be negative"},
      {ErrWrongField::New("ChainID", inner), "wrong ChainID: boom"},
      {ErrWrongField::New("ChainID", Error()), "wrong ChainID: <nil>"},
      {ErrMsgToProto::New("Foo", inner), "Foo to proto error: boom"},
      {ErrMsgFromProto::New("Foo", inner), "Foo msg from proto error: boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.Message(), c.text);
}

TEST(FieldError, RecognisedByKindThroughWrapping) {
  const Error inner = fe::New("inner");
  // Two layers lie over the typed error, so As must pass both to reach it, and Is must go one step
  // further, to inner.
  const Error err = fe::Wrap(fe::WithCause("offset 3: x", ErrMsgFromProto::New("Foo", inner)), "outer");
  const auto* from = fe::As<ErrMsgFromProto>(err);
  ASSERT_NE(from, nullptr);
  EXPECT_EQ(from->MessageName, "Foo");
  // The conversion errors unwrap to their inner error; the wrong-field error
  // only prints it.
  EXPECT_TRUE(fe::Is(err, inner));
  EXPECT_FALSE(fe::Is(ErrWrongField::New("x", inner), inner));
  EXPECT_EQ(fe::As<ErrRequiredField>(err), nullptr);

  // The match sits in the second branch, below a wrapper, so the search must get past the plain
  // error "a".
  const Error joined = fe::Join({fe::New("a"), fe::Wrap(ErrRequiredField::New("LogLevel"), "ctx")});
  const auto* req = fe::As<ErrRequiredField>(joined);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->Field, "LogLevel");
}

TEST(FieldError, ConversionErrorsNeedAnInnerError) {
  EXPECT_THROW(ErrMsgToProto::New("Foo", Error()), fe::Panic);
  EXPECT_THROW(ErrMsgFromProto::New("Foo", Error()), fe::Panic);
}

}  // namespace
}  // namespace engine::types::errors
