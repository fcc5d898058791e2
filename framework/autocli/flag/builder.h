// The flags and positional arguments of a generated command's request.
//
// The builder registers one flag per request field on the command's flag
// set (named by the field's kebab-case name, or as its flag options say),
// one flag per positional argument on a private flag set, and returns the
// MessageBinder from which the request is built once the command line has
// been parsed. Which kind of flag a field gets: a custom type registered by
// message name or by the field's "halvoro_proto.scalar" annotation, a JSON
// message, binary or enum flag, lists and maps of those, or a plain flag of
// the field's scalar kind. Fields for which no flag can be made (double,
// float, group, maps of kinds without a map flag) get no binding and stay
// unset.
#ifndef FRAMEWORK_AUTOCLI_FLAG_BUILDER_H_
#define FRAMEWORK_AUTOCLI_FLAG_BUILDER_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/autocli/flag/types.h"
#include "framework/autocli/internal/version.h"
#include "framework/x/tx/signing/context.h"

namespace google::protobuf {
class Descriptor;
class DescriptorPool;
}  // namespace google::protobuf

namespace halvoro::autocli::v1 {
class FlagOptions;
class RpcCommandOptions;
}  // namespace halvoro::autocli::v1

namespace framework::autocli::flag {

using AddressCodec = x::tx::signing::AddressCodec;

// Put before every flag name derived from a field name.
struct namingOptions {
  std::string Prefix;
};

// Where the transaction signer comes from; all zero: not chosen.
struct SignerInfo {
  int PositionalArgIndex = 0;
  bool IsFlag = false;
  std::string FieldName;
  std::string FlagName;
  bool operator==(const SignerInfo&) const = default;
};

struct fieldBinding {
  std::shared_ptr<const HasValue> hasValue;
  const google::protobuf::FieldDescriptor* field = nullptr;
  std::string path;  // the dotted path of a flattened positional argument
  // The holder itself when it sets the field directly, found once.
  const SetsField* sets = nullptr;

  fieldBinding(std::shared_ptr<const HasValue> holder, const google::protobuf::FieldDescriptor* f, std::string p)
      : field(f), path(std::move(p)) {
    setHolder(std::move(holder));
  }
  void setHolder(std::shared_ptr<const HasValue> holder) {
    hasValue = std::move(holder);
    sets = dynamic_cast<const SetsField*>(hasValue.get());
  }
};

class MessageBinder;

class Builder {
 public:
  std::shared_ptr<const internal::TypeResolver> TypeResolver;
  const google::protobuf::DescriptorPool* FileResolver = nullptr;
  std::shared_ptr<const x::tx::signing::AddressCodec> AddressCodec;
  std::shared_ptr<const x::tx::signing::AddressCodec> ValidatorAddressCodec;
  std::shared_ptr<const x::tx::signing::AddressCodec> ConsensusAddressCodec;

  Builder() = default;
  Builder(const Builder& o);
  Builder& operator=(const Builder&) = delete;

  // The first of the codecs and resolvers that is missing, as "address
  // codec is required in flag builder" (validator address codec, consensus
  // address codec, type resolver, file resolver).
  errors::Error ValidateAndComplete() const;

  // Sets (or replaces) the custom type of a message full name or a scalar
  // annotation, after the built-in ones.
  void DefineMessageFlagType(std::string message_name, std::shared_ptr<const Type> t);
  void DefineScalarFlagType(std::string scalar_name, std::shared_ptr<const Type> t);

  // Registers the flags of `message_type`'s fields on `flags` and returns
  // their binder; `options` gains the "from" flag option when the signer
  // field gets no flag or argument of its own. Holders read the context of
  // `ctx` when they parse. The builder must outlive the binder. Fails on a
  // positional argument the message lacks ("can't find field %s in %s"), a
  // varargs or optional one that is not the last, one both varargs and
  // optional, a flag option for a field the message lacks ("can't find
  // field %s on %s specified as a flag"), a dotted path through a field that
  // is not a message ("positional argument %s: %s is not a message field"),
  // or a default its plain flag refuses.
  errors::Result<std::shared_ptr<MessageBinder>> AddMessageFlags(const CtxRef& ctx, cli::FlagSet& flags,
                                                                 const google::protobuf::Message& message_type,
                                                                 halvoro::autocli::v1::RpcCommandOptions& options) const;
  errors::Result<std::shared_ptr<MessageBinder>> addMessageFlags(const CtxRef& ctx, cli::FlagSet& flags,
                                                                 const google::protobuf::Message& message_type,
                                                                 halvoro::autocli::v1::RpcCommandOptions& options,
                                                                 const namingOptions& naming) const;

  struct FieldFlag {
    std::string Name;  // empty for the page request
    std::shared_ptr<const HasValue> Holder;  // null: no flag could be made
    // A new, unset holder of the same kind; null for map and page flags.
    std::function<std::unique_ptr<Value>()> Renew;
  };
  errors::Result<FieldFlag> addFieldFlag(const CtxRef& ctx, cli::FlagSet& flags,
                                         const google::protobuf::FieldDescriptor& field,
                                         const halvoro::autocli::v1::FlagOptions* options,
                                         const namingOptions& naming) const;

  // The custom type of a field, or null.
  std::shared_ptr<const Type> resolveFlagType(const google::protobuf::FieldDescriptor& field) const;
  std::shared_ptr<const Type> resolveFlagTypeBasic(const google::protobuf::FieldDescriptor& field) const;

 private:
  void fillTypes() const;
  mutable std::mutex mu_;
  mutable std::optional<std::map<std::string, std::shared_ptr<const Type>, std::less<>>> messageFlagTypes_;
  mutable std::optional<std::map<std::string, std::shared_ptr<const Type>, std::less<>>> scalarFlagTypes_;
};

// The "halvoro_proto.scalar" annotation's text (empty when absent); found
// whenever it can be read as text.
std::pair<std::string, bool> GetScalarType(const google::protobuf::FieldDescriptor& field);

// The first name of the message's "halvoro.msg.v1.signer" option, or empty.
std::string GetSignerFieldName(const google::protobuf::Descriptor& d);

// A plain flag for a singular field without a custom type; null for kinds
// without one (double, float, group).
std::shared_ptr<const HasValue> bindSimpleFlag(cli::FlagSet& flags, const google::protobuf::FieldDescriptor& field,
                                               const std::string& name, const std::string& shorthand,
                                               const std::string& usage);
// The unset holder of such a flag, or null.
std::unique_ptr<Value> newSimpleValue(const google::protobuf::FieldDescriptor& field);

// Builds the request of one generated command (or, as a holder, the page
// request of a query). Reused for every run of its command; each build
// starts from a new message.
class MessageBinder final : public HasValue {
 public:
  // The argument-count rule of the command.
  cli::ArgsFunc ArgsRule;
  flag::SignerInfo SignerInfo;

  // A new message of the bound type filled by Bind; the message comes back
  // also when binding failed (with `err` set).
  std::unique_ptr<google::protobuf::Message> BuildMessage(const std::vector<std::string>& args,
                                                          errors::Error& err) const;
  // Sets the positional arguments on their flags (varargs one occurrence
  // each), then fills `msg` from the positional bindings and then from the
  // flag bindings. A rejected argument fails with the parser's
  // invalid-value error; a dotted path segment the message lacks with
  // "field %q not found"; a holder's error comes back unchanged.
  errors::Error Bind(google::protobuf::Message& msg, const std::vector<std::string>& args) const;
  // BuildMessage without arguments, as a message value.
  errors::Result<FieldValue> Get(FieldValue ignored) const override;

  const google::protobuf::Message* messageType() const { return messageType_; }
  const cli::FlagSet& positionalFlagSet() const { return *positionalFlagSet_; }
  const std::vector<fieldBinding>& positionalArgs() const { return positionalArgs_; }
  const std::vector<fieldBinding>& flagBindings() const { return flagBindings_; }
  bool hasVarargs() const { return hasVarargs_; }
  bool hasOptional() const { return hasOptional_; }
  int mandatoryArgUntil() const { return mandatoryArgUntil_; }

 private:
  friend class Builder;
  errors::Error bindAll(google::protobuf::Message& msg, const google::protobuf::Reflection& reflection,
                        const std::vector<std::string>& args) const;
  errors::Error bind(const fieldBinding& b, google::protobuf::Message& msg) const;
  errors::Error bind(const fieldBinding& b, google::protobuf::Message& msg,
                     const google::protobuf::Reflection& reflection) const;
  errors::Error bindNestedField(google::protobuf::Message& msg, const fieldBinding& b,
                                std::span<const std::string_view> segments) const;
  // Before a run with `given` arguments.
  errors::Error renewPositionalFlags(size_t given) const;

  mutable std::unique_ptr<cli::FlagSet> positionalFlagSet_ = std::make_unique<cli::FlagSet>();
  mutable std::vector<fieldBinding> positionalArgs_;
  // The positional flags by index, and how each gets a new holder.
  mutable std::vector<cli::Flag*> positionalFlags_;
  std::vector<std::function<std::unique_ptr<Value>()>> positionalRenew_;
  mutable std::vector<Resettable*> positionalReset_;  // null: renewed instead
  // Every positional holder can be renewed or reset in place (else the
  // positional flag set is rebuilt, which leaves this unchanged).
  bool renewInPlace_ = true;
  std::vector<fieldBinding> flagBindings_;
  const google::protobuf::Message* messageType_ = nullptr;
  const google::protobuf::Reflection* reflection_ = nullptr;  // messageType_'s
  bool hasVarargs_ = false;
  bool hasOptional_ = false;
  int mandatoryArgUntil_ = 0;
  // To give every run after the first fresh positional holders.
  CtxRef ctx_;
  const Builder* builder_ = nullptr;
  mutable bool used_ = false;
};

}  // namespace framework::autocli::flag

#endif  // FRAMEWORK_AUTOCLI_FLAG_BUILDER_H_
