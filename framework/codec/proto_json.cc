#include "framework/codec/proto_json.h"

#include <vector>

#include <memory>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

namespace framework::codec {

namespace {

// Type URLs of this system are "/" + full name (an empty prefix); the
// library's default resolver insists on a host prefix, so the writer goes
// through a resolver with the empty prefix.
google::protobuf::util::TypeResolver* ResolverFor(const google::protobuf::DescriptorPool* pool,
                                                  std::unique_ptr<google::protobuf::util::TypeResolver>* owned) {
  static google::protobuf::util::TypeResolver* const kGenerated =
      google::protobuf::util::NewTypeResolverForDescriptorPool("", google::protobuf::DescriptorPool::generated_pool());
  if (pool == google::protobuf::DescriptorPool::generated_pool()) return kGenerated;
  owned->reset(google::protobuf::util::NewTypeResolverForDescriptorPool("", pool));
  return owned->get();
}

namespace pb = google::protobuf;

// Bounds the walk through Any values packed in Any values.
constexpr int kMaxAnyNesting = 100;

errors::Error ResolveAnysAt(const pb::Message& msg, const types::AnyResolver& resolver, int depth) {
  const pb::Descriptor* d = msg.GetDescriptor();
  const pb::Reflection* r = msg.GetReflection();
  if (d->full_name() == "google.protobuf.Any") {
    std::string scratch_url, scratch_value;
    const std::string& url = r->GetStringReference(msg, d->FindFieldByNumber(1), &scratch_url);
    if (url.empty()) return errors::Error();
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
  std::vector<const pb::FieldDescriptor*> fields;
  r->ListFields(msg, &fields);
  for (const pb::FieldDescriptor* f : fields) {
    if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_repeated()) {
      const int n = r->FieldSize(msg, f);
      for (int i = 0; i < n; ++i) {
        if (auto err = ResolveAnysAt(r->GetRepeatedMessage(msg, f, i), resolver, depth)) return err;
      }
    } else if (auto err = ResolveAnysAt(r->GetMessage(msg, f), resolver, depth)) {
      return err;
    }
  }
  return errors::Error();
}

}  // namespace

errors::Error ResolveAnys(const pb::Message& msg, const types::AnyResolver& resolver) {
  return ResolveAnysAt(msg, resolver, 0);
}

errors::Result<std::string> ProtoMarshalJSON(const pb::Message& msg, const types::AnyResolver* resolver) {
  if (resolver != nullptr) {
    if (auto err = ResolveAnys(msg, *resolver)) return errors::Fail(err);
  }
  return ProtoMarshalJSON(msg);
}

errors::Result<std::string> ProtoMarshalJSON(const google::protobuf::Message& msg) {
  google::protobuf::util::JsonPrintOptions opts;
  opts.add_whitespace = false;
  opts.always_print_primitive_fields = true;
  opts.always_print_enums_as_ints = false;
  opts.preserve_proto_field_names = true;
  std::string bin;
  {
    google::protobuf::io::StringOutputStream raw(&bin);
    google::protobuf::io::CodedOutputStream out(&raw);
    out.SetSerializationDeterministic(true);
    if (!msg.SerializeToCodedStream(&out)) {
      return errors::Fail(errors::Newf("failed to marshal {}", msg.GetDescriptor()->full_name()));
    }
  }
  std::unique_ptr<google::protobuf::util::TypeResolver> owned;
  auto* resolver = ResolverFor(msg.GetDescriptor()->file()->pool(), &owned);
  std::string out;
  auto status = google::protobuf::util::BinaryToJsonString(resolver, "/" + msg.GetDescriptor()->full_name(), bin,
                                                           &out, opts);
  if (!status.ok()) return errors::Fail(errors::New(std::string(status.message())));
  return out;
}

}  // namespace framework::codec
