// Legacy proposal content: a title, a description and type-specific data,
// run by the handler its route selects. The text proposal, the shared check
// of title and description, the registry of proposal types and the
// module's own handler.
#ifndef FRAMEWORK_X_GOV_TYPES_V1BETA1_CONTENT_H_
#define FRAMEWORK_X_GOV_TYPES_V1BETA1_CONTENT_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "framework/codec/types/any.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/errors/errors.h"
#include "framework/types/context.h"
#include "halvoro/gov/v1beta1/gov.pb.h"

namespace framework::x::gov::types::v1beta1 {

inline constexpr size_t MaxTitleLength = 140;
inline constexpr size_t MaxDescriptionLength = 10000;
inline constexpr char ProposalTypeText[] = "Text";
inline constexpr char RouterKey[] = "gov";

// A content is what an Any of the content interface caches; its protobuf
// record is AsMessage().
class Content : public codec::types::CachedValue {
 public:
  virtual std::string GetDescription() const = 0;
  virtual std::string GetTitle() const = 0;
  virtual std::string ProposalRoute() const = 0;
  virtual std::string ProposalType() const = 0;
  virtual std::string String() const = 0;
  virtual errors::Error ValidateBasic() const = 0;
};
using ContentPtr = std::shared_ptr<const Content>;

// "halvoro.gov.v1beta1.Content": a cached value fits when it is a Content.
const codec::types::InterfaceType& ContentInterface();

class TextProposal final : public Content {
 public:
  using Proto = ::halvoro::gov::v1beta1::TextProposal;
  TextProposal() : p_(std::make_shared<Proto>()) {}
  explicit TextProposal(Proto p) : p_(std::make_shared<Proto>(std::move(p))) {}
  // Over a decoded record, shared rather than copied.
  explicit TextProposal(std::shared_ptr<const Proto> p) : p_(std::move(p)) {}
  TextProposal(std::string title, std::string description);

  const google::protobuf::Message* AsMessage() const override { return p_.get(); }
  const Proto& Record() const { return *p_; }

  std::string GetDescription() const override { return p_->description(); }
  std::string GetTitle() const override { return p_->title(); }
  std::string ProposalRoute() const override { return RouterKey; }
  std::string ProposalType() const override { return ProposalTypeText; }
  // The compact protobuf text form.
  std::string String() const override;
  errors::Error ValidateBasic() const override;

 private:
  std::shared_ptr<const Proto> p_;
};

std::shared_ptr<TextProposal> NewTextProposal(std::string title, std::string description);

// Title and description, in this order: the trimmed title is blank, the
// title is longer than 140 bytes, the description is empty (not trimmed),
// the description is longer than 10000 bytes. Every failure wraps
// ErrInvalidProposalContent.
errors::Error ValidateAbstract(const Content& c);

// The name error texts print for a value's dynamic type ("*" and the
// demangled name; "<nil>" for none).
std::string DemangledPointerName(const std::type_info& type);
template <class T>
std::string TypeNameOf(const T* value) {
  if (value == nullptr) return "<nil>";
  const T& ref = *value;
  return DemangledPointerName(typeid(ref));
}

// The compact protobuf text form of a record (what %v prints of one).
std::string CompactText(const google::protobuf::Message& m);

// ---- registry of proposal types ----
// A process-wide set holding "Text" from the start. It takes no lock: it is
// written only while the program starts, before any other thread runs, and
// only read afterwards.
// A name already present panics with "already registered proposal type: %s".
void RegisterProposalType(std::string_view type);
bool IsValidProposalType(std::string_view type);

// ---- handlers ----
using Handler = std::function<errors::Error(const framework::types::Context&, const Content&)>;

// A module's legacy route: collected from many modules by the container.
struct HandlerRoute {
  std::string RouteKey;
  v1beta1::Handler Handler;
  void IsManyPerContainerType() const {}
};
HandlerRoute NewHandlerRoute(std::string key, Handler h);

// The governance module's handler: a text proposal does nothing; any other
// type is ErrUnknownRequest wrapped "unrecognized gov proposal type: %s".
errors::Error ProposalHandler(const framework::types::Context& ctx, const Content& c);

}  // namespace framework::x::gov::types::v1beta1

#endif  // FRAMEWORK_X_GOV_TYPES_V1BETA1_CONTENT_H_
