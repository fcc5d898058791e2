/*
 * Implements the text proposal, the checks shared by legacy contents, and the process-wide set of
 * proposal type names. A TextProposal wraps a record that is const once built, so copies and
 * decoded values can share it. ValidateBasic hands over to ValidateAbstract, which reads title and
 * description through the Content interface and so works for other contents too. The type set and
 * ProposalHandler are independent: registering a name does not make the handler accept it.
 */
#include "framework/x/gov/types/v1beta1/content.h"

#include <cxxabi.h>
#include <google/protobuf/text_format.h>

#include <cstdlib>

#include <set>
#include <string>

#include "framework/errors/panic.h"
#include "framework/types/errors.h"
#include "framework/x/gov/types/errors.h"

namespace framework::x::gov::types::v1beta1 {

namespace {

class ContentType final : public codec::types::InterfaceType {
 public:
  ContentType() : InterfaceType("halvoro.gov.v1beta1.Content") {}
  bool Holds(const codec::types::CachedValue& v) const override {
    // The pointer form of the cast yields null for a value of another class instead of throwing.
    return dynamic_cast<const Content*>(&v) != nullptr;
  }
};

// Returns a view into the argument, so the caller's string must outlive it. For "  ab " the first
// kept index is 2 and the last 3, giving substr(2, 2), "ab".
std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

std::set<std::string, std::less<>>& ProposalTypes() {
  // Allocated once and never freed, so the set stays usable while other static objects are
  // destroyed at exit. The transparent std::less<> lets contains take a string_view without
  // building a string.
  static auto* types = new std::set<std::string, std::less<>>{ProposalTypeText};
  return *types;
}

}  // namespace

const codec::types::InterfaceType& ContentInterface() {
  static const ContentType* t = new ContentType();
  return *t;
}

std::string DemangledPointerName(const std::type_info& type) {
  int status = 0;
  // The demangler allocates the buffer with malloc, hence std::free below, which accepts null as
  // well. If demangling fails, the raw type name is used.
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = std::string("*") + (status == 0 && name != nullptr ? name : type.name());
  std::free(name);
  return out;
}

std::string CompactText(const google::protobuf::Message& m) {
  std::string out;
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.PrintToString(m, &out);
  // The single-line printer leaves a space after the last field.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TextProposal::TextProposal(std::string title, std::string description) {
  // Filled through a mutable pointer first, because p_ points to a const record and offers no way
  // to set fields later.
  auto p = std::make_shared<Proto>();
  p->set_title(std::move(title));
  p->set_description(std::move(description));
  p_ = std::move(p);
}

std::string TextProposal::String() const { return CompactText(*p_); }

errors::Error TextProposal::ValidateBasic() const { return ValidateAbstract(*this); }

std::shared_ptr<TextProposal> NewTextProposal(std::string title, std::string description) {
  return std::make_shared<TextProposal>(std::move(title), std::move(description));
}

errors::Error ValidateAbstract(const Content& c) {
  const std::string title = c.GetTitle();
  if (TrimSpace(title).empty()) return ErrInvalidProposalContent.Wrap("proposal title cannot be blank");
  // Measures the untrimmed title in bytes: 140 ASCII letters followed by one space make 141 and
  // fail, and characters that take several bytes in UTF-8 use up the limit sooner.
  if (title.size() > MaxTitleLength) {
    return ErrInvalidProposalContent.Wrapf("proposal title is longer than max length of {}", MaxTitleLength);
  }
  const std::string description = c.GetDescription();
  if (description.empty()) return ErrInvalidProposalContent.Wrap("proposal description cannot be blank");
  if (description.size() > MaxDescriptionLength) {
    return ErrInvalidProposalContent.Wrapf("proposal description is longer than max length of {}",
                                           MaxDescriptionLength);
  }
  return errors::Error();
}

void RegisterProposalType(std::string_view type) {
  // emplace reports false in second when the name is already there and leaves the set as it was.
  if (!ProposalTypes().emplace(type).second) {
    throw errors::Panic(fmt::format("already registered proposal type: {}", type));
  }
}

bool IsValidProposalType(std::string_view type) { return ProposalTypes().contains(type); }

HandlerRoute NewHandlerRoute(std::string key, Handler h) { return HandlerRoute{std::move(key), std::move(h)}; }

errors::Error ProposalHandler(const framework::types::Context& /*ctx*/, const Content& c) {
  const std::string type = c.ProposalType();
  // Decides by the reported type name, not by the C++ class, so any Content that answers "Text" is
  // accepted.
  if (type == ProposalTypeText) return errors::Error();
  return framework::types::ErrUnknownRequest.Wrapf("unrecognized gov proposal type: {}", type);
}

}  // namespace framework::x::gov::types::v1beta1
