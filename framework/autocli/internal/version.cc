/*
 * Finds a message prototype for a descriptor and decides from a version annotation whether a
 * method gets a command. Types compiled into the program come from the generated pool, others from
 * a dynamic factory. The version check splits the annotation with parseVersion and looks for its
 * module in the BuildInfo the caller passes. The process-wide build information is held as a bare
 * pointer, so the object behind it must outlive its use.
 */
#include "framework/autocli/internal/version.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <re2/re2.h>

#include <atomic>

#include "halvoro_proto/halvoro.pb.h"

namespace framework::autocli::internal {

namespace pb = ::google::protobuf;

namespace {

class GlobalResolver final : public TypeResolver {
 public:
  errors::Result<const pb::Message*> FindMessageByName(std::string_view full_name) const override {
    const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(full_name));
    const pb::Message* p = d == nullptr ? nullptr : pb::MessageFactory::generated_factory()->GetPrototype(d);
    if (p == nullptr) return errors::Fail(errors::Newf("{}: not found", full_name));
    return p;
  }
  const pb::DescriptorPool& Pool() const override { return *pb::DescriptorPool::generated_pool(); }
};

std::atomic<const BuildInfo*>& current() {
  static std::atomic<const BuildInfo*> info{nullptr};
  return info;
}

}  // namespace

std::shared_ptr<const TypeResolver> GlobalTypeResolver() {
  // Never freed, so it stays usable while other statics are destroyed at exit.
  static const auto* r = new std::shared_ptr<const TypeResolver>(std::make_shared<GlobalResolver>());
  return *r;
}

const pb::Message* ResolveMessageType(const TypeResolver& resolver, const pb::Descriptor& d) {
  // Comparing the descriptor's address, not just its name, rejects a type of the same name from
  // another pool; reflection with this descriptor's fields would not work on it.
  if (auto p = resolver.FindMessageByName(d.full_name()); p && (*p)->GetDescriptor() == &d) return *p;
  // Thread-safe; its prototypes live as long as the program.
  static auto* dynamic = new pb::DynamicMessageFactory();
  return dynamic->GetPrototype(&d);
}

const BuildInfo* CurrentBuildInfo() { return current().load(); }
void SetBuildInfo(const BuildInfo* info) { current().store(info); }

std::pair<std::string, std::string> parseVersion(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::string_view kSpaced = "halvoro sdk";
  // Index 7 is the blank in "halvoro sdk". The replacement keeps the length, so the search can go
  // on from at + 1.
  for (size_t at = s.find(kSpaced); at != std::string::npos; at = s.find(kSpaced, at + 1)) s[at + 7] = '-';
  static const RE2 kSince(R"((\S+) (\S+))");
  std::string module, version;
  // Not anchored, so text after the second word is ignored. The pattern wants a single blank
  // between the words, so "a  b" with two does not match.
  if (!RE2::PartialMatch(s, kSince, &module, &version)) return {};
  if (module.starts_with("x/")) module.erase(0, 2);
  if (!version.starts_with("v")) version.insert(0, "v");
  return {module, version};
}

bool isSupportedVersion(const pb::MethodDescriptor& method, const BuildInfo* info) {
  const pb::MethodOptions& o = method.options();
  if (!o.HasExtension(halvoro_proto::method_added_in) || info == nullptr || info->Deps.empty()) return true;
  auto [module, version] = parseVersion(o.GetExtension(halvoro_proto::method_added_in));
  // An annotation that cannot be split does not hide the method.
  if (module.empty() || version.empty()) return true;
  for (const BuildModule& m : info->Deps) {
    // Characters are compared from the left, so "v0.9.0" <= "v0.10.0" fails at '9' against '1'.
    if (m.Path.find(module) != std::string::npos) return version <= m.Version;
  }
  return false;
}

}  // namespace framework::autocli::internal
