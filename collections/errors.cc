/*
 * Builds errors that carry several causes behind one text, and turns C++ type information into
 * readable names.
 */
#include "collections/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace collections {

namespace {

class MultiCauseError final : public errors::ErrorValue {
 public:
  MultiCauseError(std::string text, std::vector<errors::Error> causes)
      : text_(std::move(text)), causes_(std::move(causes)) {}
  std::string Message() const override { return text_; }
  // Points into this object, so the list is valid only while the error value lives.
  const std::vector<errors::Error>* Unpack() const override { return &causes_; }

 private:
  std::string text_;
  std::vector<errors::Error> causes_;
};

}  // namespace

errors::Error WrapAll(std::string text, std::vector<errors::Error> causes) {
  return errors::Error(std::make_shared<MultiCauseError>(std::move(text), std::move(causes)));
}

std::string TypeName(const std::type_info& t) {
  int status = 0;
  // The demangler returns a malloc'd buffer, hence std::free as the deleter. If it fails, the name
  // from type_info is returned unchanged.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(t.name());
}

}  // namespace collections
