#include "framework/codec/types/any.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>

namespace framework::codec::types {

errors::Result<Any> NewAnyWithValue(std::shared_ptr<const google::protobuf::Message> msg) {
  if (!msg) {
    return errors::Fail(
        errors::New("expecting non nil value to create a new Any, failed packing protobuf message to Any"));
  }
  Any any;
  any.TypeUrl = "/" + msg->GetDescriptor()->full_name();
  {
    google::protobuf::io::StringOutputStream raw(&any.Value);
    google::protobuf::io::CodedOutputStream out(&raw);
    out.SetSerializationDeterministic(true);
    if (!msg->SerializeToCodedStream(&out)) {
      return errors::Fail(errors::Newf("failed to marshal {}", msg->GetDescriptor()->full_name()));
    }
  }
  any.SetCachedValue(std::make_shared<MessageValue>(std::move(msg)));
  return any;
}

}  // namespace framework::codec::types
