#include "framework/autocli/flag/address.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "framework/autocli/flag/builder.h"
#include "framework/autocli/flag/pubkey.h"

namespace framework::autocli::flag {

namespace {

enum class Kind { kAccount, kValidator, kConsensus };

errors::Error wrapped(std::string_view text, const errors::Error& cause) {
  return errors::WithCause(std::string(text) + cause.Message(), cause);
}

class addressValue final : public Value, public SetsField {
 public:
  addressValue(CtxRef ctx, std::shared_ptr<const AddressCodec> codec, Kind kind)
      : ctx_(std::move(ctx)), addressCodec_(std::move(codec)), kind_(kind) {}

  errors::Error Set(std::string_view text) override {
    // Without a context there is no keyring: no name to look up.
    if (ctx_ && ctx_->Context != nullptr) {
      if (auto bytes = getKeyringFromCtx(ctx_)->LookupAddressByKeyName(text)) {
        auto encoded = addressCodec_->BytesToString(*bytes);
        if (!encoded) {
          return wrapped(kind_ == Kind::kConsensus ? "invalid consensus address got from keyring: "
                                                   : "invalid account address got from keyring: ",
                         encoded.error());
        }
        value_ = std::move(*encoded);
        return {};
      }
    }
    auto decoded = addressCodec_->StringToBytes(text);
    if (decoded) {
      value_.assign(text);
      return {};
    }
    if (kind_ != Kind::kConsensus) return wrapped("invalid account address or key name: ", decoded.error());
    auto key = readPubKeyJSON(text);
    if (!key) {
      return errors::WithCause("input isn't a pubkey (" + key.error().Message() + ") or is an invalid account address (" +
                                   decoded.error().Message() + ")",
                               key.error());
    }
    auto encoded = addressCodec_->BytesToString((*key)->Address());
    if (!encoded) return wrapped("invalid pubkey address: ", encoded.error());
    value_ = std::move(*encoded);
    return {};
  }
  errors::Result<FieldValue> Get(FieldValue) const override { return FieldValue(value_); }
  errors::Error SetOn(google::protobuf::Message& msg, const google::protobuf::Reflection& r,
                      const google::protobuf::FieldDescriptor& f) const override {
    if (f.is_repeated() || f.cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_STRING) {
      return SetField(msg, r, f, FieldValue(value_));
    }
    r.SetString(&msg, &f, value_);
    return {};
  }
  std::string String() const override { return value_; }
  std::string Type() const override { return "account address or key name"; }

 private:
  CtxRef ctx_;
  std::shared_ptr<const AddressCodec> addressCodec_;
  Kind kind_;
  std::string value_;
};

class addressType final : public flag::Type {
 public:
  explicit addressType(Kind kind) : kind_(kind) {}
  std::string DefaultValue() const override { return ""; }
  std::unique_ptr<Value> NewValue(const CtxRef& ctx, const Builder& b) const override {
    const auto& codec = kind_ == Kind::kAccount     ? b.AddressCodec
                        : kind_ == Kind::kValidator ? b.ValidatorAddressCodec
                                                    : b.ConsensusAddressCodec;
    return std::make_unique<addressValue>(ctx, codec, kind_);
  }

 private:
  Kind kind_;
};

}  // namespace

std::shared_ptr<const keyring::Keyring> getKeyringFromCtx(const CtxRef& ctx) {
  return keyring::FromContext(ctx ? ctx->Context : nullptr);
}

std::shared_ptr<const Type> addressStringType() { return std::make_shared<addressType>(Kind::kAccount); }
std::shared_ptr<const Type> validatorAddressStringType() { return std::make_shared<addressType>(Kind::kValidator); }
std::shared_ptr<const Type> consensusAddressStringType() { return std::make_shared<addressType>(Kind::kConsensus); }

}  // namespace framework::autocli::flag
