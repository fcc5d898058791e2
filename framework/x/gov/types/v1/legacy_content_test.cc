// Legacy content: the title and description checks, the proposal-type
// registry, the module's handler and the wrapping into MsgExecLegacyContent.
#include <gtest/gtest.h>

#include <string>

#include "framework/errors/panic.h"
#include "framework/types/errors.h"
#include "framework/x/gov/types/errors.h"
#include "framework/x/gov/types/v1/msgs.h"
#include "framework/x/gov/types/v1beta1/content.h"
#include "framework/x/gov/types/vectors_test.h"

namespace framework::x::gov::types::v1beta1 {
namespace {

// A content of another module's type, with no protobuf record.
class OtherContent final : public Content {
 public:
  // AsMessage is not overridden, and the wrapping test below depends on that to have this content
  // refused.
  std::string GetDescription() const override { return "d"; }
  std::string GetTitle() const override { return "t"; }
  std::string ProposalRoute() const override { return "distribution"; }
  std::string ProposalType() const override { return "CommunityPoolSpend"; }
  std::string String() const override { return "other"; }
  errors::Error ValidateBasic() const override { return ValidateAbstract(*this); }
};

// Walks both length limits from each side. The table holds only the reason, since the shared error
// text is appended when comparing.
TEST(LegacyContent, TitleAndDescriptionChecks) {
  // Exactly at the limit, so this length passes and one more character fails; the description text
  // below does the same for 10000.
  const std::string t140(140, 't');
  const std::string d10000(10000, 'd');
  struct Case {
    std::string title, description, want;
  } cases[] = {
      {"Title", "Desc", ""},
      {"   ", "Desc", "proposal title cannot be blank"},
      {"", "Desc", "proposal title cannot be blank"},
      {t140, "Desc", ""},
      {t140 + "t", "Desc", "proposal title is longer than max length of 140"},
      // Trimmed only for the blank test: surrounding spaces count here.
      {" " + t140 + " ", "Desc", "proposal title is longer than max length of 140"},
      {"Title", "", "proposal description cannot be blank"},
      {"Title", " ", ""},
      {"Title", d10000, ""},
      {"Title", d10000 + "d", "proposal description is longer than max length of 10000"},
  };
  for (const auto& c : cases) {
    // Cut to ten characters, as some descriptions run to 10000 and would flood the trace.
    SCOPED_TRACE(c.title.substr(0, 10) + "/" + c.description.substr(0, 10));
    const errors::Error err = TextProposal(c.title, c.description).ValidateBasic();
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      // Checked apart from the text, because callers recognise the error by identity through the
      // wrapping.
      EXPECT_TRUE(errors::Is(err, ErrInvalidProposalContent));
      EXPECT_EQ(err.Message(), c.want + ": invalid proposal content");
    }
  }
  const TextProposal text("Title", "Desc");
  EXPECT_EQ(text.ProposalRoute(), "gov");
  EXPECT_EQ(text.ProposalType(), "Text");
  EXPECT_EQ(text.String(), "title: \"Title\" description: \"Desc\"");
}

// The order matters, as the registry keeps what is added: SoftwareUpgrade must first be unknown,
// then registered, then refused as a duplicate.
TEST(LegacyContent, RegistryAndHandler) {
  EXPECT_TRUE(IsValidProposalType("Text"));
  EXPECT_FALSE(IsValidProposalType("SoftwareUpgrade"));
  // Text is valid without any registration in this test, so adding it counts as a duplicate.
  EXPECT_THROW(RegisterProposalType("Text"), errors::Panic);
  RegisterProposalType("SoftwareUpgrade");
  EXPECT_TRUE(IsValidProposalType("SoftwareUpgrade"));
  // Caught by hand because the panic's text is checked too; ADD_FAILURE covers the case where
  // nothing is thrown.
  try {
    RegisterProposalType("SoftwareUpgrade");
    ADD_FAILURE() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_STREQ(p.what(), "already registered proposal type: SoftwareUpgrade");
  }

  const framework::types::Context ctx;
  EXPECT_FALSE(ProposalHandler(ctx, TextProposal("Title", "Desc")));
  // The handler refuses a content that is not its own and names its ProposalType, here
  // CommunityPoolSpend, ahead of the wrapped error's text.
  const errors::Error err = ProposalHandler(ctx, OtherContent());
  EXPECT_TRUE(errors::Is(err, framework::types::ErrUnknownRequest));
  EXPECT_EQ(err.Message(), "unrecognized gov proposal type: CommunityPoolSpend: unknown request");
}

// Follows a content into the message and back, then the ways this can fail: no protobuf record, a
// foreign message in the Any, and a bad authority.
TEST(LegacyContent, WrappedAndUnwrapped) {
  const std::string authority = testing::Vector("addr");
  auto text = NewTextProposal("Title", "Desc");
  auto msg = v1::NewLegacyContent(text, authority);
  ASSERT_TRUE(msg) << msg.error().Message();
  // Compares with stored bytes, so a change in the encoding of the authority or the packed content
  // shows up here.
  EXPECT_EQ(msg->get()->Record().SerializeAsString(), testing::Unhex(testing::Vector("exec_legacy_content")));
  // Works without an interface registry, because NewLegacyContent leaves the content itself in the
  // Any's cache.
  auto back = v1::LegacyContentFromMessage(**msg);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)->String(), text->String());
  EXPECT_EQ((*back)->GetTitle(), "Title");
  EXPECT_FALSE((*msg)->ValidateBasic());

  auto none = v1::NewLegacyContent(std::make_shared<OtherContent>(), authority);
  ASSERT_FALSE(none);
  // Only the end of the text is matched, so any qualification printed before the class name does
  // not matter.
  EXPECT_NE(none.error().Message().find("OtherContent does not implement proto.Message"), std::string::npos)
      << none.error().Message();

  // An Any that holds a message that is no content.
  v1::MsgExecLegacyContent wrong;
  // A vote is a proper protobuf message, so packing succeeds and the failure comes from the cast
  // to Content.
  auto vote = std::make_shared<v1::MsgVote>();
  wrong.SetContent(codec::types::NewAnyWithValue(vote).value());
  const auto err = v1::LegacyContentFromMessage(wrong);
  ASSERT_FALSE(err);
  EXPECT_TRUE(errors::Is(err.error(), framework::types::ErrInvalidType));
  EXPECT_EQ(err.error().Message(), "expected v1beta1.Content, got *halvoro.gov.v1.MsgVote: invalid type");

  // Two different failures: an authority never set, with its own text, and one that is set but
  // does not decode.
  v1::MsgExecLegacyContent empty_authority;
  EXPECT_EQ(empty_authority.ValidateBasic().Message(), "empty address string is not allowed");
  empty_authority.SetAuthority("halvoro1bad");
  EXPECT_TRUE(empty_authority.ValidateBasic());
}

}  // namespace
}  // namespace framework::x::gov::types::v1beta1
