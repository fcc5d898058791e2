#include "framework/codec/proto_json.h"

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

}  // namespace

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

errors::Result<std::string> ProtoCodec::MarshalJSON(const google::protobuf::Message* msg) const {
  if (msg == nullptr) return errors::Fail(errors::New("cannot protobuf JSON encode nil"));
  return ProtoMarshalJSON(*msg);
}

}  // namespace framework::codec
