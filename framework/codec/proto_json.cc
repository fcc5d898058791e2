/*
 * Turns protobuf messages into JSON text, trying the direct writer in fastjson first and falling
 * back to the protobuf library's converter when that declines. The fallback serializes the message
 * to binary and converts the bytes with a type resolver for the message's own descriptor pool.
 * When the caller passes a resolver, the direct writer consults it for packed values; on the
 * fallback path ResolveAnys must run first, because the converter looks types up in the pool
 * alone.
 */
#include "framework/codec/proto_json.h"

#include <climits>
#include <memory>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include "framework/codec/proto_json_fast.h"

namespace framework::codec {

namespace {

namespace pb = google::protobuf;

// Type URLs of this system are "/" + full name (an empty prefix). The
// library's JSON converter knows the well-known types (durations as "1.5s",
// timestamps as RFC 3339 text, wrappers) only under the host prefix
// "type.googleapis.com", so every URL is looked up by its full name under
// that prefix; packed values keep the URL they carry.
class AnyPrefixResolver final : public pb::util::TypeResolver {
 public:
  // The inner resolver answers only for URLs that start with kHost. It keeps a plain pointer to
  // the pool, which must outlive this object.
  explicit AnyPrefixResolver(const pb::DescriptorPool* pool)
      : inner_(pb::util::NewTypeResolverForDescriptorPool(kHost, pool)) {}
  pb::util::Status ResolveMessageType(const std::string& url, pb::Type* type) override {
    return inner_->ResolveMessageType(Canonical(url), type);
  }
  pb::util::Status ResolveEnumType(const std::string& url, pb::Enum* enum_type) override {
    return inner_->ResolveEnumType(Canonical(url), enum_type);
  }

 private:
  static constexpr const char* kHost = "type.googleapis.com";
  // Both "/testpb.MsgSend" and a bare "testpb.MsgSend" become
  // "type.googleapis.com/testpb.MsgSend"; whatever stood before the last slash is dropped.
  static std::string Canonical(const std::string& url) {
    const size_t slash = url.rfind('/');
    return std::string(kHost) + "/" + (slash == std::string::npos ? url : url.substr(slash + 1));
  }
  std::unique_ptr<pb::util::TypeResolver> inner_;
};

}  // namespace

pb::util::TypeResolver* JSONTypeResolver(const pb::DescriptorPool* pool,
                                         std::unique_ptr<pb::util::TypeResolver>* owned) {
  // Built once, on first use, and never deleted, so it stays usable while other statics are being
  // destroyed. For this pool the caller's `owned` is left untouched.
  static pb::util::TypeResolver* const kGenerated = new AnyPrefixResolver(pb::DescriptorPool::generated_pool());
  if (pool == pb::DescriptorPool::generated_pool()) return kGenerated;
  *owned = std::make_unique<AnyPrefixResolver>(pool);
  // The caller must keep `owned` alive for as long as it uses the returned pointer.
  return owned->get();
}

namespace {


// Bounds the walk through Any values packed in Any values.
constexpr int kMaxAnyNesting = 100;

// Extensions do not appear among d->field(i) but ListFields reports them when set, so a type with
// extension ranges has to take the list. Numbers declared as 1, 3, 2 also give false.
bool InNumberOrder(const pb::Descriptor* d) {
  if (d->extension_range_count() > 0) return false;
  for (int i = 1; i < d->field_count(); ++i) {
    if (d->field(i)->number() < d->field(i - 1)->number()) return false;
  }
  return true;
}

// `depth` counts packed values inside packed values, not ordinary message nesting, so it grows
// only when a packed value is opened.
errors::Error ResolveAnysAt(const pb::Message& msg, const types::AnyResolver& resolver, int depth) {
  const pb::Descriptor* d = msg.GetDescriptor();
  const pb::Reflection* r = msg.GetReflection();
  if (d->full_name() == "google.protobuf.Any") {
    // The references below may point into these strings, so they must live as long as the
    // references are used.
    std::string scratch_url, scratch_value;
    const std::string& url = r->GetStringReference(msg, d->FindFieldByNumber(1), &scratch_url);
    if (url.empty()) return errors::Error();
    // Counting starts at 0, so 100 nested packed values pass and the next one fails.
    if (depth >= kMaxAnyNesting) return errors::New("packed values nested too deeply");
    auto proto = resolver.ResolvePrototype(url);
    if (!proto) return proto.error();
    const pb::FieldDescriptor* vf = d->FindFieldByNumber(2);
    std::unique_ptr<pb::Message> inner((*proto)->New());
    if (!inner->ParseFromString(r->GetStringReference(msg, vf, &scratch_value))) {
      return types::DecodeError(*inner->GetDescriptor());
    }
    return ResolveAnysAt(*inner, resolver, depth + 1);
  }
  // Map fields are covered too: reflection presents them as repeated entry messages.
  auto visit = [&](const pb::FieldDescriptor* f) -> errors::Error {
    if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) return errors::Error();
    if (f->is_repeated()) {
      const int n = r->FieldSize(msg, f);
      for (int i = 0; i < n; ++i) {
        if (auto err = ResolveAnysAt(r->GetRepeatedMessage(msg, f, i), resolver, depth)) return err;
      }
    } else if (r->HasField(msg, f)) {
      // An unset field is skipped because reading it yields the default instance, and for a type
      // that contains itself that walk would never end.
      return ResolveAnysAt(r->GetMessage(msg, f), resolver, depth);
    }
    return errors::Error();
  };
  // The set fields in number order, as listing them gives, without the
  // list: declarations are nearly always in that order already.
  if (InNumberOrder(d)) {
    for (int i = 0; i < d->field_count(); ++i) {
      if (auto err = visit(d->field(i))) return err;
    }
    return errors::Error();
  }
  std::vector<const pb::FieldDescriptor*> fields;
  r->ListFields(msg, &fields);
  for (const pb::FieldDescriptor* f : fields) {
    if (auto err = visit(f)) return err;
  }
  return errors::Error();
}

}  // namespace

errors::Error ResolveAnys(const pb::Message& msg, const types::AnyResolver& resolver) {
  return ResolveAnysAt(msg, resolver, 0);
}

errors::Result<std::string> ProtoMarshalJSON(const pb::Message& msg, const types::AnyResolver* resolver) {
  // The direct writer with the resolver checks what ResolveAnys would.
  if (resolver != nullptr && msg.ByteSizeLong() <= INT_MAX) {
    std::string fast;
    // On false the partly written text is thrown away and the slower path starts afresh.
    if (fastjson::Marshal(msg, &fast, resolver)) return fast;
  }
  if (resolver != nullptr) {
    // Without this check, a type linked into the program but unknown to the resolver would still
    // be encoded.
    if (auto err = ResolveAnys(msg, *resolver)) return errors::Fail(err);
  }
  return ProtoMarshalJSON(msg);
}

errors::Result<std::string> ProtoMarshalJSON(const google::protobuf::Message& msg) {
  // Past the encoder's size limit the converter's path reports the failure.
  if (msg.ByteSizeLong() <= INT_MAX) {
    std::string fast;
    if (fastjson::Marshal(msg, &fast)) return fast;
  }
  google::protobuf::util::JsonPrintOptions opts;
  opts.add_whitespace = false;
  opts.always_print_primitive_fields = true;
  opts.always_print_enums_as_ints = false;
  opts.preserve_proto_field_names = true;
  std::string bin;
  {
    // Both streams must be gone before `bin` is read: the coded stream gives back its unused
    // buffer space in its destructor, and until then `bin` can have surplus bytes at its end.
    google::protobuf::io::StringOutputStream raw(&bin);
    google::protobuf::io::CodedOutputStream out(&raw);
    // Sorts map entries by key, so equal messages give equal text.
    out.SetSerializationDeterministic(true);
    if (!msg.SerializeToCodedStream(&out)) {
      return errors::Fail(errors::Newf("failed to marshal {}", msg.GetDescriptor()->full_name()));
    }
  }
  std::unique_ptr<google::protobuf::util::TypeResolver> owned;
  auto* resolver = JSONTypeResolver(msg.GetDescriptor()->file()->pool(), &owned);
  std::string out;
  auto status = google::protobuf::util::BinaryToJsonString(resolver, "/" + msg.GetDescriptor()->full_name(), bin,
                                                           &out, opts);
  if (!status.ok()) return errors::Fail(errors::New(std::string(status.message())));
  return out;
}

}  // namespace framework::codec
