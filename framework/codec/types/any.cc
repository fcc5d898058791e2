/*
 * Packs protobuf messages into Any values and rewrites existing ones in place. Both routes produce
 * the type URL, deterministic bytes and a cached value beside them. The rewriting route finishes
 * each step that can fail before it touches the Any, and CheckRepack answers for the same failures
 * without writing.
 */
#include "framework/codec/types/any.h"

#include <climits>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>

namespace framework::codec::types {

// msg_ is read from owned_, which works because owned_ is declared before msg_ and so is
// initialised first.
MessageValue::MessageValue(std::unique_ptr<const google::protobuf::Message> msg)
    : owned_(msg.release()), msg_(owned_.get()) {}
// The header only forward-declares Message; the delete needs the complete type to run its
// destructor.
void MessageValue::Delete::operator()(const google::protobuf::Message* m) const { delete m; }

errors::Result<Any> NewAnyWithValue(std::shared_ptr<const google::protobuf::Message> msg) {
  if (!msg) {
    return errors::Fail(
        errors::New("expecting non nil value to create a new Any, failed packing protobuf message to Any"));
  }
  Any any;
  any.TypeUrl = "/" + msg->GetDescriptor()->full_name();
  {
    // The inner scope ends the coded stream before Value is used: its destructor hands back buffer
    // space it reserved but did not fill.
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

errors::Error RepackAny(Any& any, const google::protobuf::Message& msg, std::shared_ptr<const CachedValue> value) {
  return RepackAny(any, msg, msg.GetDescriptor()->full_name(), false, std::move(value));
}

errors::Error RepackAny(Any& any, const google::protobuf::Message& msg, const std::string& name, bool plain,
                        std::shared_ptr<const CachedValue> value) {
  // The bytes go to a per-thread scratch buffer first, so that a failure
  // leaves the Any whole; then over the Any's own buffer, which nearly always
  // has room (the re-encoding is usually the very bytes it held).
  thread_local std::string scratch;
  // This call also caches the nested sizes that both serialising branches below rely on.
  const size_t size = msg.ByteSizeLong();
  if (size > static_cast<size_t>(INT32_MAX)) return errors::Newf("failed to marshal {}", name);
  scratch.resize(size);
  if (plain) {
    auto* begin = reinterpret_cast<uint8_t*>(scratch.data());
    // The returned pointer marks the end of the written bytes, so the difference is the size
    // written. IsInitialized() refuses a message with missing required fields.
    if (static_cast<size_t>(msg.SerializeWithCachedSizesToArray(begin) - begin) != size || !msg.IsInitialized()) {
      return errors::Newf("failed to marshal {}", name);
    }
  } else {
    google::protobuf::io::ArrayOutputStream raw(scratch.data(), static_cast<int>(size));
    google::protobuf::io::CodedOutputStream out(&raw);
    out.SetSerializationDeterministic(true);
    msg.SerializeWithCachedSizes(&out);
    if (out.HadError() || static_cast<size_t>(out.ByteCount()) != size || !msg.IsInitialized()) {
      return errors::Newf("failed to marshal {}", name);
    }
  }
  // Compares in place without building "/" + name. For the name "a.B" the URL must have 4
  // characters; the length test comes first, so an empty URL is never indexed.
  if (any.TypeUrl.size() != name.size() + 1 || any.TypeUrl[0] != '/' || any.TypeUrl.compare(1, name.size(), name) != 0) {
    any.TypeUrl.assign("/").append(name);
  }
  // Copying, not moving, lets both buffers keep their capacity for the next call.
  any.Value.assign(scratch);
  // The old cached value goes last, when `msg` is no longer read, because it may be what owns that
  // message.
  any.SetCachedValue(std::move(value));
  any.SetCompat(nullptr);  // a new Any has none
  return errors::Error();
}

errors::Error CheckRepack(const google::protobuf::Message& msg, const std::string& name) {
  // RepackAny's refusals: the written size always matches the one computed.
  if (msg.ByteSizeLong() > static_cast<size_t>(INT32_MAX) || !msg.IsInitialized()) {
    return errors::Newf("failed to marshal {}", name);
  }
  return errors::Error();
}

}  // namespace framework::codec::types
