/*
 * Reads a public key given as JSON and delivers it to a message field packed as a protobuf Any.
 * The text is decoded through a codec that knows the registered crypto interfaces, then packed
 * with its type URL, and the holder keeps the packed form until the field asks for it.
 */
#include "framework/autocli/flag/pubkey.h"

#include <google/protobuf/any.pb.h>

#include "framework/autocli/flag/builder.h"
#include "framework/codec/proto_codec.h"
#include "framework/codec/types/any.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/crypto/codec/codec.h"
#include "framework/crypto/keys/keys.h"

namespace framework::autocli::flag {

namespace {

// Built on first use and kept for the life of the process; initialization of a function-local
// static is thread-safe.
const codec::ProtoCodec& keyCodec() {
  static const auto* cdc = [] {
    auto registry = codec::types::NewInterfaceRegistry();
    crypto::codec::RegisterInterfaces(*registry);
    return new codec::ProtoCodec(registry);
  }();
  return *cdc;
}

class pubkeyValue final : public Value {
 public:
  errors::Error Set(std::string_view text) override {
    auto key = readPubKeyJSON(text);
    if (!key) return errors::WithCause("input isn't a pubkey: " + key.error().Message(), key.error());
    const google::protobuf::Message* m = (*key)->AsMessage();
    if (m == nullptr) return errors::New("error converting to any type");
    // This shared_ptr points at the message but shares ownership with the key, so the key object
    // stays alive while the message is in use.
    auto any = codec::types::NewAnyWithValue(std::shared_ptr<const google::protobuf::Message>(*key, m));
    if (!any) return errors::New("error converting to any type");
    auto packed = std::make_shared<google::protobuf::Any>();
    packed->set_type_url(any->TypeUrl);
    packed->set_value(std::string(any->Value.begin(), any->Value.end()));
    // Assigned last, so a failing Set leaves an earlier key in place.
    value_ = std::move(packed);
    return {};
  }
  errors::Result<FieldValue> Get(FieldValue) const override {
    // An unset flag gives an empty value rather than an error.
    if (!value_) return FieldValue();
    return FieldValue(FieldValue::Message(value_));
  }
  std::string String() const override { return value_ ? value_->ShortDebugString() : ""; }
  std::string Type() const override { return "pubkey"; }

 private:
  std::shared_ptr<const google::protobuf::Any> value_;
};

class pubkeyTypeImpl final : public flag::Type {
 public:
  std::string DefaultValue() const override { return ""; }
  std::unique_ptr<Value> NewValue(const CtxRef&, const Builder&) const override {
    return std::make_unique<pubkeyValue>();
  }
};

}  // namespace

errors::Result<std::shared_ptr<const types::PubKey>> readPubKeyJSON(std::string_view json) {
  std::shared_ptr<const codec::types::CachedValue> slot;
  if (auto err = keyCodec().UnmarshalInterfaceJSON(json, crypto::keys::PubKeyInterface(), &slot)) {
    return errors::Fail(err);
  }
  // The codec returns a general cached value; the cast gives null when it is not a public key.
  auto key = std::dynamic_pointer_cast<const types::PubKey>(slot);
  if (!key) return errors::Fail(errors::New("the value is not a public key"));
  return key;
}

std::shared_ptr<const Type> pubkeyType() { return std::make_shared<pubkeyTypeImpl>(); }

}  // namespace framework::autocli::flag
