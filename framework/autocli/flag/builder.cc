/*
 * Creates the flags for a protobuf message's fields and a binder that later reads them back into a
 * message. For each field, addFieldFlag asks resolveFlagType for a registered or derived type and
 * otherwise makes a plain, list or map flag. The flag set owns the values, while the bindings made
 * here merely point to them, so the set has to outlive the binder's use. addMessageFlags puts
 * positional arguments into a flag set of the binder's own, then works out the signer, then adds
 * flags for the remaining fields to the caller's set. The type tables are filled on first use
 * under mu_.
 */
#include "framework/autocli/flag/builder.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>

#include <set>

#include "framework/autocli/flag/address.h"
#include "framework/autocli/flag/binary.h"
#include "framework/autocli/flag/coin.h"
#include "framework/autocli/flag/dec.h"
#include "framework/autocli/flag/duration.h"
#include "framework/autocli/flag/enum.h"
#include "framework/autocli/flag/json_message.h"
#include "framework/autocli/flag/list.h"
#include "framework/autocli/flag/maps/maps.h"
#include "framework/autocli/flag/pubkey.h"
#include "framework/autocli/flag/timestamp.h"
#include "framework/autocli/internal/naming.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/msg/v1/msg.pb.h"
#include "halvoro_proto/halvoro.pb.h"

namespace framework::autocli::flag {

namespace pb = ::google::protobuf;
namespace ac = ::halvoro::autocli::v1;
using FD = pb::FieldDescriptor;

namespace {

constexpr std::string_view kPageRequest = "halvoro.base.query.v1beta1.PageRequest";

// A holder the flag set owns; bindings refer to it without owning it.
std::shared_ptr<const HasValue> unowned(const HasValue* h) {
  // The aliasing constructor with an empty owner gives a pointer that tests true but frees
  // nothing; it dangles once the flag is removed or its value is replaced.
  return std::shared_ptr<const HasValue>(std::shared_ptr<const HasValue>(), h);
}

cli::Flag& addFlag(cli::FlagSet& fs, const std::string& name, const std::string& shorthand, const std::string& usage,
                   std::unique_ptr<cli::FlagValue> value) {
  auto f = std::make_unique<cli::Flag>();
  f->Name = name;
  f->Shorthand = shorthand;
  f->Usage = usage;
  f->Value = std::move(value);
  return fs.Add(std::move(f));
}

// Name and text parser for each C++ type a plain flag can hold; a type without a specialization
// does not compile in simpleValue.
template <typename T>
struct scalarTraits;
template <>
struct scalarTraits<int64_t> {
  static constexpr const char* kType = "int64";
  static errors::Result<int64_t> parse(std::string_view s) { return cli::ParseIntText(s, 64); }
};
template <>
struct scalarTraits<uint64_t> {
  static constexpr const char* kType = "uint64";
  static errors::Result<uint64_t> parse(std::string_view s) { return cli::ParseUintText(s, 64); }
};
template <>
struct scalarTraits<int32_t> {
  static constexpr const char* kType = "int32";
  static errors::Result<int32_t> parse(std::string_view s) {
    auto v = cli::ParseIntText(s, 32);
    if (!v) return errors::Fail(v.error());
    return static_cast<int32_t>(*v);
  }
};
template <>
struct scalarTraits<uint32_t> {
  static constexpr const char* kType = "uint32";
  static errors::Result<uint32_t> parse(std::string_view s) {
    auto v = cli::ParseUintText(s, 32);
    if (!v) return errors::Fail(v.error());
    return static_cast<uint32_t>(*v);
  }
};
template <>
struct scalarTraits<bool> {
  static constexpr const char* kType = "bool";
  static errors::Result<bool> parse(std::string_view s) { return maps::ParseBool(s); }
};
template <>
struct scalarTraits<std::string> {
  static constexpr const char* kType = "string";
  static errors::Result<std::string> parse(std::string_view s) { return std::string(s); }
};

// The parser's plain flag and its delivery (simpleValue) in one.
template <typename T>
class simpleValue final : public Value {
 public:
  errors::Error Set(std::string_view text) override {
    auto v = scalarTraits<T>::parse(text);
    if (!v) return v.error();
    value_ = std::move(*v);
    return {};
  }
  std::string String() const override {
    if constexpr (std::is_same_v<T, std::string>) {
      return value_;
    } else if constexpr (std::is_same_v<T, bool>) {
      return value_ ? "true" : "false";
    } else {
      return std::to_string(value_);
    }
  }
  std::string Type() const override { return scalarTraits<T>::kType; }
  errors::Result<FieldValue> Get(FieldValue) const override { return FieldValue(value_); }

 private:
  T value_{};
};


// Map keys of the same C++ type share one name whatever their wire encoding, so sint64 and
// sfixed64 both give int64. Protobuf allows just integer, bool and string keys, which leaves
// string for the default.
std::string keyTypeOf(FD::Type t) {
  switch (t) {
    case FD::TYPE_INT64:
    case FD::TYPE_SINT64:
    case FD::TYPE_SFIXED64:
      return "int64";
    case FD::TYPE_UINT64:
    case FD::TYPE_FIXED64:
      return "uint64";
    case FD::TYPE_INT32:
    case FD::TYPE_SINT32:
    case FD::TYPE_SFIXED32:
      return "int32";
    case FD::TYPE_UINT32:
    case FD::TYPE_FIXED32:
      return "uint32";
    case FD::TYPE_BOOL:
      return "bool";
    default:
      return "string";
  }
}

// Allocated once and not freed, so the reference stays valid until the process ends.
const ac::FlagOptions& noOptions() {
  static const auto* none = new ac::FlagOptions();
  return *none;
}

}  // namespace

// The mutex is not copied: the copy has its own, and the source's is held while its tables are
// read. The tables are separate afterwards but share the type objects, so a later Define call on
// one builder doesn't reach the other.
Builder::Builder(const Builder& o)
    : TypeResolver(o.TypeResolver),
      FileResolver(o.FileResolver),
      AddressCodec(o.AddressCodec),
      ValidatorAddressCodec(o.ValidatorAddressCodec),
      ConsensusAddressCodec(o.ConsensusAddressCodec) {
  std::lock_guard lock(o.mu_);
  messageFlagTypes_ = o.messageFlagTypes_;
  scalarFlagTypes_ = o.scalarFlagTypes_;
}

errors::Error Builder::ValidateAndComplete() const {
  if (!AddressCodec) return errors::New("address codec is required in flag builder");
  if (!ValidatorAddressCodec) return errors::New("validator address codec is required in flag builder");
  if (!ConsensusAddressCodec) return errors::New("consensus address codec is required in flag builder");
  if (!TypeResolver) return errors::New("type resolver is required in flag builder");
  if (FileResolver == nullptr) return errors::New("file resolver is required in flag builder");
  return {};
}

// The caller must hold mu_, since this writes the tables from const methods. Each table is filled
// once, when it is still absent.
void Builder::fillTypes() const {
  if (!messageFlagTypes_) {
    messageFlagTypes_.emplace();
    (*messageFlagTypes_)["google.protobuf.Timestamp"] = timestampType();
    (*messageFlagTypes_)["google.protobuf.Duration"] = durationType();
    (*messageFlagTypes_)["halvoro.base.v1beta1.Coin"] = coinType();
    (*messageFlagTypes_)["halvoro.base.v1beta1.DecCoin"] = decCoinType();
  }
  if (!scalarFlagTypes_) {
    scalarFlagTypes_.emplace();
    (*scalarFlagTypes_)["halvoro.AddressString"] = addressStringType();
    (*scalarFlagTypes_)["halvoro.ValidatorAddressString"] = validatorAddressStringType();
    (*scalarFlagTypes_)["halvoro.ConsensusAddressString"] = consensusAddressStringType();
    (*scalarFlagTypes_)["halvoro.Pubkey"] = pubkeyType();
    (*scalarFlagTypes_)["halvoro.Dec"] = decType();
  }
}

void Builder::DefineMessageFlagType(std::string message_name, std::shared_ptr<const Type> t) {
  std::lock_guard lock(mu_);
  // The built-in entries must be in place first: fillTypes skips a table that exists, so a lone
  // custom entry would leave the others out, and this order lets the custom type replace a
  // built-in one.
  fillTypes();
  (*messageFlagTypes_)[std::move(message_name)] = std::move(t);
}

void Builder::DefineScalarFlagType(std::string scalar_name, std::shared_ptr<const Type> t) {
  std::lock_guard lock(mu_);
  fillTypes();
  (*scalarFlagTypes_)[std::move(scalar_name)] = std::move(t);
}

// The second value is true even for a field without the option; such a field gives an empty name,
// so callers test for that.
std::pair<std::string, bool> GetScalarType(const FD& field) {
  return {field.options().GetExtension(halvoro_proto::scalar), true};
}

// Just the first signer counts when the message lists several; without the option the name is
// empty.
std::string GetSignerFieldName(const pb::Descriptor& d) {
  const pb::MessageOptions& o = d.options();
  if (o.ExtensionSize(halvoro::msg::v1::signer) == 0) return "";
  return o.GetExtension(halvoro::msg::v1::signer, 0);
}

// Looks at one element: for a repeated field the result describes an item, and for a map it is
// called with the value field. A null result means a plain flag.
std::shared_ptr<const Type> Builder::resolveFlagTypeBasic(const FD& field) const {
  std::lock_guard lock(mu_);
  fillTypes();
  // The scalar name comes before the field type, so a string field marked halvoro.Dec gets
  // decType; an unregistered name falls through to the field type.
  if (auto [scalar, found] = GetScalarType(field); found && !scalar.empty()) {
    if (auto it = scalarFlagTypes_->find(scalar); it != scalarFlagTypes_->end()) return it->second;
  }
  switch (field.type()) {
    case FD::TYPE_MESSAGE: {
      if (auto it = messageFlagTypes_->find(field.message_type()->full_name()); it != messageFlagTypes_->end()) {
        return it->second;
      }
      return jsonMessageFlagType(*field.message_type());
    }
    case FD::TYPE_BYTES:
      return binaryType();
    case FD::TYPE_ENUM:
      return enumType(*field.enum_type());
    default:
      return nullptr;
  }
}

std::shared_ptr<const Type> Builder::resolveFlagType(const FD& field) const {
  // Protobuf also reports a map as repeated, so maps must be tested first.
  if (field.is_map()) {
    const FD& key = *field.message_type()->map_key();
    auto value = resolveFlagTypeBasic(*field.message_type()->map_value());
    if (!value) return nullptr;
    return compositeMapType(keyTypeOf(key.type()), std::move(value));
  }
  if (field.is_repeated()) {
    auto element = resolveFlagTypeBasic(field);
    return element ? compositeListType(std::move(element)) : nullptr;
  }
  return resolveFlagTypeBasic(field);
}

// Null for types without a plain form, such as float and double; the caller then makes no flag and
// the field stays unset.
std::unique_ptr<Value> newSimpleValue(const FD& field) {
  switch (field.type()) {
    case FD::TYPE_INT64:
    case FD::TYPE_SINT64:
    case FD::TYPE_SFIXED64:
      return std::make_unique<simpleValue<int64_t>>();
    case FD::TYPE_UINT64:
    case FD::TYPE_FIXED64:
      return std::make_unique<simpleValue<uint64_t>>();
    case FD::TYPE_INT32:
    case FD::TYPE_SINT32:
    case FD::TYPE_SFIXED32:
      return std::make_unique<simpleValue<int32_t>>();
    case FD::TYPE_UINT32:
    case FD::TYPE_FIXED32:
      return std::make_unique<simpleValue<uint32_t>>();
    case FD::TYPE_BOOL:
      return std::make_unique<simpleValue<bool>>();
    case FD::TYPE_STRING:
      return std::make_unique<simpleValue<std::string>>();
    default:
      return nullptr;
  }
}

std::shared_ptr<const HasValue> bindSimpleFlag(cli::FlagSet& fs, const FD& field, const std::string& name,
                                               const std::string& shorthand, const std::string& usage) {
  auto value = newSimpleValue(field);
  if (!value) return nullptr;
  const HasValue* h = value.get();
  cli::Flag& f = addFlag(fs, name, shorthand, usage, std::move(value));
  // Lets the flag stand alone: --flag means the same as --flag=true.
  if (field.type() == FD::TYPE_BOOL) f.NoOptDefVal = "true";
  return unowned(h);
}

// Tries three ways: a page request becomes a nested binder, a field with a resolved type gets that
// type's value, and the rest get plain flags. Holder is null when no flag could be made. Renew
// makes a fresh value for a later run, and is null where that can't be done in place.
errors::Result<Builder::FieldFlag> Builder::addFieldFlag(const CtxRef& ctx, cli::FlagSet& fs, const FD& field,
                                                         const ac::FlagOptions* options,
                                                         const namingOptions& naming) const {
  const ac::FlagOptions& o = options != nullptr ? *options : noOptions();
  if (field.type() == FD::TYPE_MESSAGE && !field.is_repeated() && field.message_type()->full_name() == kPageRequest) {
    auto resolver = TypeResolver ? TypeResolver : internal::GlobalTypeResolver();
    ac::RpcCommandOptions none;
    auto page = addMessageFlags(ctx, fs, *internal::ResolveMessageType(*resolver, *field.message_type()), none,
                                namingOptions{"page-"});
    if (!page) return errors::Fail(page.error());
    // The name is empty because the field has several flags, and without Renew a positional page
    // request makes the binder rebuild its whole flag set.
    return FieldFlag{"", std::move(*page), nullptr};
  }
  // An explicit name is used as it is, without the prefix; otherwise count_total under page-
  // becomes page-count-total.
  const std::string name = o.name().empty() ? naming.Prefix + internal::DescriptorKebabName(field) : o.name();
  if (auto t = resolveFlagType(field)) {
    auto value = t->NewValue(ctx, *this);
    const HasValue* holder = value.get();
    cli::Flag& f = addFlag(fs, name, o.shorthand(), o.usage(), std::move(value));
    // Shown in help only: the holder stays unset until the flag is given.
    f.DefValue = o.default_value().empty() ? t->DefaultValue() : o.default_value();
    // The closure keeps the type alive but only points to the builder, which must therefore
    // outlive the binder.
    return FieldFlag{name, unowned(holder), [t, ctx, this] { return t->NewValue(ctx, *this); }};
  }
  std::shared_ptr<const HasValue> holder;
  std::function<std::unique_ptr<Value>()> renew;
  if (field.is_map()) {
    holder = maps::bindSimpleMapFlag(fs, field.message_type()->map_key()->type(),
                                     field.message_type()->map_value()->type(), name, o.shorthand(), o.usage());
  } else if (field.is_repeated()) {
    holder = bindSimpleListFlag(fs, field.type(), name, o.shorthand(), o.usage());
    renew = [kind = field.type()] { return newSimpleListValue(kind); };
  } else {
    holder = bindSimpleFlag(fs, field, name, o.shorthand(), o.usage());
    renew = [&field] { return newSimpleValue(field); };
  }
  if (!o.default_value().empty()) {
    cli::Flag* f = fs.Lookup(name);
    if (f == nullptr || holder == nullptr) return errors::Fail(errors::Newf("no such flag -{}", name));
    // Here the default is parsed into the holder and so reaches the request even if the flag is
    // left out; one that doesn't parse fails the building.
    if (auto err = cli::SetFlagFromText(*f, o.default_value())) return errors::Fail(err);
    // A default is not a value the user gave.
    f->Changed = false;
    f->DefValue = f->Value->String();
  }
  if (!holder) renew = nullptr;
  return FieldFlag{name, std::move(holder), std::move(renew)};
}

errors::Result<std::shared_ptr<MessageBinder>> Builder::AddMessageFlags(const CtxRef& ctx, cli::FlagSet& flags,
                                                                        const pb::Message& message_type,
                                                                        ac::RpcCommandOptions& options) const {
  return addMessageFlags(ctx, flags, message_type, options, namingOptions{});
}

// Works in a fixed order: positional arguments, argument count rule, signer, flags, flag marks.
// The options may gain a from entry for the signer. On an error the flags already added stay in
// the caller's set.
errors::Result<std::shared_ptr<MessageBinder>> Builder::addMessageFlags(const CtxRef& ctx, cli::FlagSet& flags,
                                                                        const pb::Message& message_type,
                                                                        ac::RpcCommandOptions& options,
                                                                        const namingOptions& naming) const {
  const pb::Descriptor& d = *message_type.GetDescriptor();
  auto binder = std::make_shared<MessageBinder>();
  binder->messageType_ = &message_type;
  binder->reflection_ = message_type.GetReflection();
  binder->ctx_ = ctx;
  binder->builder_ = this;
  const std::string signerField = GetSignerFieldName(d);
  std::set<std::string, std::less<>> positional;

  const int n = options.positional_args_size();
  for (int i = 0; i < n; ++i) {
    const ac::PositionalArgDescriptor& a = options.positional_args(i);
    const std::string& pf = a.proto_field();
    // The whole path is kept, so inner.bar doesn't stop inner from getting a flag of its own.
    positional.insert(pf);
    if (pf == signerField) binder->SignerInfo = flag::SignerInfo{i, false, pf, ""};
    if (a.optional() && a.varargs()) {
      return errors::Fail(errors::Newf("positional argument {} can't be both optional and varargs", pf));
    }
    if (a.varargs()) {
      if (i != n - 1) return errors::Fail(errors::Newf("varargs positional argument {} must be the last argument", pf));
      binder->hasVarargs_ = true;
    }
    if (a.optional()) {
      if (i != n - 1) return errors::Fail(errors::Newf("optional positional argument {} must be the last argument", pf));
      binder->hasOptional_ = true;
    }
    // Walk a dotted path down to the message that holds its last field.
    const pb::Descriptor* holder = &d;
    std::string_view rest = pf;
    for (size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
      const std::string segment(rest.substr(0, dot));
      const FD* f = holder->FindFieldByName(segment);
      if (f == nullptr) return errors::Fail(errors::Newf("can't find field {} in {}", segment, d.full_name()));
      // Repeated messages pass, and the binder then fills their first element; a map has no single
      // message to walk into.
      if (f->type() != FD::TYPE_MESSAGE || f->is_map()) {
        return errors::Fail(errors::Newf("positional argument {}: {} is not a message field", pf, segment));
      }
      holder = f->message_type();
      rest.remove_prefix(dot + 1);
    }
    const FD* f = holder->FindFieldByName(std::string(rest));
    if (f == nullptr) return errors::Fail(errors::Newf("can't find field {} in {}", rest, d.full_name()));
    ac::FlagOptions named;
    // Positions serve as names, 0, 1 and so on, in a set apart from the command's flags, so they
    // can't clash with them.
    named.set_name(std::to_string(binder->positionalArgs_.size()));
    auto ff = addFieldFlag(ctx, *binder->positionalFlagSet_, *f, &named, namingOptions{});
    if (!ff) return errors::Fail(ff.error());
    // An empty path means the field lies in the message itself and is bound without a walk.
    binder->positionalArgs_.push_back({ff->Holder, f, rest.size() == pf.size() ? "" : pf});
    // A page request has no flag under this name, so the pointer may be null.
    cli::Flag* pflag = binder->positionalFlagSet_->Lookup(named.name());
    binder->positionalFlags_.push_back(pflag);
    binder->positionalReset_.push_back(pflag == nullptr ? nullptr : dynamic_cast<Resettable*>(pflag->Value.get()));
    binder->positionalRenew_.push_back(std::move(ff->Renew));
  }

  const size_t count = binder->positionalArgs_.size();
  for (size_t i = 0; i < count; ++i) {
    // One argument that can neither be reset nor renewed makes later runs rebuild the whole set.
    binder->renewInPlace_ = binder->renewInPlace_ && (binder->positionalRenew_[i] || binder->positionalReset_[i]);
  }
  if (binder->hasVarargs_) {
    // With a_string and varargs strings, count is 2: at least one argument is needed, and index 1
    // starts the list.
    binder->ArgsRule = cli::MinimumNArgs(count - 1);
    binder->mandatoryArgUntil_ = static_cast<int>(count) - 1;
  } else if (binder->hasOptional_) {
    binder->ArgsRule = cli::RangeArgs(count - 1, count);
    binder->mandatoryArgUntil_ = static_cast<int>(count) - 1;
  } else {
    binder->ArgsRule = cli::ExactArgs(count);
    binder->mandatoryArgUntil_ = static_cast<int>(count);
  }

  for (const auto& [field, o] : options.flag_options()) {
    if (d.FindFieldByName(field) == nullptr) {
      return errors::Fail(errors::Newf("can't find field {} on {} specified as a flag", field, d.full_name()));
    }
    if (field == signerField) binder->SignerInfo = flag::SignerInfo{0, true, field, o.name()};
  }
  // Still at its default means neither an argument nor an option named the signer. The entry is
  // added before named collects pointers into this map.
  if (!signerField.empty() && binder->SignerInfo == flag::SignerInfo{}) {
    ac::FlagOptions& from = (*options.mutable_flag_options())[signerField];
    from.set_name("from");
    from.set_usage("Name or address with which to sign the message");
    from.set_shorthand("f");
    binder->SignerInfo = flag::SignerInfo{0, true, signerField, "from"};
  }

  std::map<std::string, const ac::FlagOptions*, std::less<>> named;
  for (int i = 0; i < d.field_count(); ++i) {
    const FD& f = *d.field(i);
    if (positional.contains(f.name())) continue;
    // A signer under from gets neither flag nor binding here, so the built message leaves it
    // unset.
    if (f.name() == signerField && binder->SignerInfo.FlagName == "from") continue;
    auto it = options.flag_options().find(f.name());
    const ac::FlagOptions* o = it == options.flag_options().end() ? nullptr : &it->second;
    auto ff = addFieldFlag(ctx, flags, f, o, naming);
    if (!ff) return errors::Fail(ff.error());
    if (!ff->Name.empty() && o != nullptr) named[ff->Name] = o;
    // A field no flag can be made for gets no binding and stays unset.
    if (ff->Holder) binder->flagBindings_.push_back({ff->Holder, &f, ""});
  }

  // The set may hold flags from elsewhere; only names noted above are touched.
  for (cli::Flag* f : flags.Sorted()) {
    auto it = named.find(f->Name);
    if (it == named.end()) continue;
    f->Deprecated = it->second->deprecated();
    f->ShorthandDeprecated = it->second->shorthand_deprecated();
    f->Hidden = it->second->hidden();
  }
  return binder;
}

}  // namespace framework::autocli::flag
