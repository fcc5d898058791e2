/*
 * Builds message flags from JSON text or a JSON file. The type chooses a resolver when it creates
 * a value and asks it for the prototype of the message. Set turns the JSON into wire bytes using
 * the resolver's pool and parses these into a new message; Render writes the held message back as
 * JSON.
 */
#include "framework/autocli/flag/json_message.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>
#include <re2/re2.h>

#include <fstream>
#include <sstream>

#include "framework/autocli/flag/builder.h"
#include "framework/autocli/internal/version.h"

namespace framework::autocli::flag {

namespace pb = ::google::protobuf;

namespace {

constexpr std::string_view kURLPrefix = "type.googleapis.com";

// Built on first use and never destroyed, so it stays usable while static objects are torn down at
// exit.
const RE2& isJSONFileRegex() {
  static const RE2* re = new RE2(R"(\.json$)");
  return *re;
}

errors::Result<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errors::Fail(errors::Newf("open {}: no such file or directory", path));
  std::ostringstream out;
  // Inserting nothing sets the fail bit of out, not of in, so an empty file gives an empty string.
  out << in.rdbuf();
  if (in.bad()) return errors::Fail(errors::Newf("read {}: input/output error", path));
  return out.str();
}

class jsonMessageFlagValue final : public MessageHolder<pb::Message> {
 public:
  jsonMessageFlagValue(const pb::Message& type, std::shared_ptr<const internal::TypeResolver> resolver)
      : messageType_(type), resolver_(std::move(resolver)) {}

  errors::Error Set(std::string_view text) override {
    std::unique_ptr<pb::Message> m(messageType_.New());
    std::string json(text);
    // Only the end is anchored, so "dir/msg.json" names a file, while an inline object ends in "}"
    // and cannot match.
    if (RE2::PartialMatch(text, isJSONFileRegex())) {
      auto content = readWhole(json);
      if (!content) return content.error();
      json = std::move(*content);
    }
    // The protobuf JSON reader over the builder's types: type URLs of Any
    // values resolve in its pool; unknown fields are refused.
    std::unique_ptr<pb::util::TypeResolver> types(
        pb::util::NewTypeResolverForDescriptorPool(std::string(kURLPrefix), &resolver_->Pool()));
    std::string binary;
    pb::util::JsonParseOptions opts;
    // The URL must begin with the prefix given to the type resolver, which otherwise does not find
    // the type.
    const std::string url = std::string(kURLPrefix) + "/" + m->GetDescriptor()->full_name();
    if (auto st = pb::util::JsonToBinaryString(types.get(), url, json, &binary, opts); !st.ok()) {
      // Refused JSON clears the earlier value, whereas a file that cannot be read returned above
      // and left it alone.
      value_.reset();
      return errors::New(std::string(st.message()));
    }
    // The partial parse accepts a message whose required fields are absent.
    if (!m->ParsePartialFromString(binary)) return errors::New("cannot decode the message read from JSON");
    value_ = std::shared_ptr<const pb::Message>(std::move(m));
    return {};
  }
  std::string Type() const override { return messageType_.GetDescriptor()->full_name() + " (json)"; }

 private:
  std::string Render(const pb::Message& m) const override {
    std::string out;
    auto st = pb::util::MessageToJsonString(m, &out);
    return st.ok() ? out : std::string(st.message());
  }
  const pb::Message& messageType_;
  // Shared ownership keeps the resolver, whose pool every Set uses, alive as long as this value.
  std::shared_ptr<const internal::TypeResolver> resolver_;
};

class jsonMessageFlagTypeImpl final : public flag::Type {
 public:
  explicit jsonMessageFlagTypeImpl(const pb::Descriptor& d) : d_(d) {}
  std::string DefaultValue() const override { return ""; }
  std::unique_ptr<Value> NewValue(const CtxRef&, const Builder& b) const override {
    // A builder without its own resolver falls back to the global one; the same resolver then
    // serves the prototype and the JSON reader.
    auto resolver = b.TypeResolver ? b.TypeResolver : internal::GlobalTypeResolver();
    return std::make_unique<jsonMessageFlagValue>(*internal::ResolveMessageType(*resolver, d_), resolver);
  }

 private:
  const pb::Descriptor& d_;
};

}  // namespace

std::shared_ptr<const Type> jsonMessageFlagType(const pb::Descriptor& d) {
  return std::make_shared<jsonMessageFlagTypeImpl>(d);
}

}  // namespace framework::autocli::flag
