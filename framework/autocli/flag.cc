#include "framework/autocli/flag.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <set>

#include "halvoro/autocli/v1/options.pb.h"

namespace framework::autocli {

namespace {

namespace pb = ::google::protobuf;
namespace ac = ::halvoro::autocli::v1;
using FD = pb::FieldDescriptor;

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kPageRequest = "halvoro.base.query.v1beta1.PageRequest";

// Decimal, or 0x / 0o (or a bare leading 0) / 0b, with an optional sign.
template <typename T>
errors::Result<T> parseInt(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16, s.remove_prefix(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2, s.remove_prefix(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    base = 8, s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8, s.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) {
    return errors::Fail(errors::Newf("invalid syntax: {:?}", std::string(text)));
  }
  if constexpr (std::numeric_limits<T>::is_signed) {
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) return errors::Fail(errors::Newf("value out of range: {:?}", std::string(text)));
    return negative ? static_cast<T>(-static_cast<int64_t>(magnitude - 1) - 1) : static_cast<T>(magnitude);
  } else {
    if (negative && magnitude != 0) return errors::Fail(errors::Newf("invalid syntax: {:?}", std::string(text)));
    if (magnitude > std::numeric_limits<T>::max()) {
      return errors::Fail(errors::Newf("value out of range: {:?}", std::string(text)));
    }
    return static_cast<T>(magnitude);
  }
}

errors::Result<bool> parseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" || text == "True") return true;
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" || text == "False") return false;
  return errors::Fail(errors::Newf("invalid syntax: {:?}", std::string(text)));
}

// An enumeration value by its name (as declared or in kebab case, any case)
// or by its number.
errors::Result<int> parseEnum(const pb::EnumDescriptor& e, std::string_view text) {
  const std::string wanted = ToDelimited(text, '-', false);
  for (int i = 0; i < e.value_count(); ++i) {
    if (ToDelimited(e.value(i)->name(), '-', false) == wanted) return e.value(i)->number();
  }
  auto n = parseInt<int32_t>(text);
  if (n && e.FindValueByNumber(*n) != nullptr) return *n;
  std::string names;
  for (int i = 0; i < e.value_count(); ++i) names += (i ? ", " : "") + ToDelimited(e.value(i)->name(), '-', false);
  return errors::Fail(errors::Newf("invalid value {:?}: expected one of {}", std::string(text), names));
}

// Sets a singular field, or appends to a list, from text.
errors::Error setScalar(pb::Message& msg, const FD& f, std::string_view text) {
  const pb::Reflection& r = *msg.GetReflection();
  const bool list = f.is_repeated();
  auto fail = [&](const errors::Error& err) { return errors::Wrapf(err, "invalid value for field {}", f.name()); };
  switch (f.cpp_type()) {
    case FD::CPPTYPE_INT32: {
      auto v = parseInt<int32_t>(text);
      if (!v) return fail(v.error());
      list ? r.AddInt32(&msg, &f, *v) : r.SetInt32(&msg, &f, *v);
      return {};
    }
    case FD::CPPTYPE_INT64: {
      auto v = parseInt<int64_t>(text);
      if (!v) return fail(v.error());
      list ? r.AddInt64(&msg, &f, *v) : r.SetInt64(&msg, &f, *v);
      return {};
    }
    case FD::CPPTYPE_UINT32: {
      auto v = parseInt<uint32_t>(text);
      if (!v) return fail(v.error());
      list ? r.AddUInt32(&msg, &f, *v) : r.SetUInt32(&msg, &f, *v);
      return {};
    }
    case FD::CPPTYPE_UINT64: {
      auto v = parseInt<uint64_t>(text);
      if (!v) return fail(v.error());
      list ? r.AddUInt64(&msg, &f, *v) : r.SetUInt64(&msg, &f, *v);
      return {};
    }
    case FD::CPPTYPE_BOOL: {
      auto v = parseBool(text);
      if (!v) return fail(v.error());
      list ? r.AddBool(&msg, &f, *v) : r.SetBool(&msg, &f, *v);
      return {};
    }
    case FD::CPPTYPE_ENUM: {
      auto v = parseEnum(*f.enum_type(), text);
      if (!v) return fail(v.error());
      list ? r.AddEnumValue(&msg, &f, *v) : r.SetEnumValue(&msg, &f, *v);
      return {};
    }
    case FD::CPPTYPE_STRING:
      if (f.type() == FD::TYPE_BYTES) break;
      list ? r.AddString(&msg, &f, std::string(text)) : r.SetString(&msg, &f, std::string(text));
      return {};
    default:
      break;
  }
  return errors::Newf("field {} of type {} cannot be given as text", f.name(), f.type_name());
}

bool hasTextForm(const FD& f) {
  if (f.is_map()) return false;
  switch (f.cpp_type()) {
    case FD::CPPTYPE_INT32:
    case FD::CPPTYPE_INT64:
    case FD::CPPTYPE_UINT32:
    case FD::CPPTYPE_UINT64:
    case FD::CPPTYPE_BOOL:
    case FD::CPPTYPE_ENUM:
      return true;
    case FD::CPPTYPE_STRING:
      return f.type() != FD::TYPE_BYTES;
    default:
      return false;
  }
}

// The plain flag of a field with a text form; its zero value is the field's
// default, so reading it back unchanged leaves the request as proto3 has it.
cli::Flag& addPlainFlag(cli::FlagSet& fs, const FD& f, const std::string& name, const std::string& shorthand,
                        const std::string& usage) {
  if (f.is_repeated()) return fs.StringSlice(name, shorthand, {}, usage);
  switch (f.cpp_type()) {
    case FD::CPPTYPE_INT32:
    case FD::CPPTYPE_INT64:
      return fs.Int(name, shorthand, 0, usage);
    case FD::CPPTYPE_UINT32:
    case FD::CPPTYPE_UINT64:
      return fs.Uint(name, shorthand, 0, usage);
    case FD::CPPTYPE_BOOL:
      return fs.Bool(name, shorthand, false, usage);
    default:
      return fs.String(name, shorthand, "", usage);
  }
}

}  // namespace

std::string ToDelimited(std::string_view text, char delimiter, bool upper) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const size_t b = text.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return "";
  const std::string_view s = text.substr(b, text.find_last_not_of(kSpace) - b + 1);
  auto convert = [upper](char c) -> char {
    if (upper && isLower(c)) return static_cast<char>(c - 'a' + 'A');
    if (!upper && isUpper(c)) return static_cast<char>(c - 'A' + 'a');
    return c;
  };
  std::string out;
  out.reserve(s.size() + 4);
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i + 1 < s.size()) {
      const char n = s[i + 1];
      const bool boundary = (isUpper(c) && (isLower(n) || isDigit(n))) || (isLower(c) && (isUpper(n) || isDigit(n))) ||
                            (isDigit(c) && (isUpper(n) || isLower(n)));
      if (boundary) {
        if (isUpper(c) && isLower(n) && i > 0 && isUpper(s[i - 1])) out += delimiter;
        out += convert(c);
        if ((isLower(c) && isUpper(n)) || (isDigit(c) && (isUpper(n) || isLower(n)))) out += delimiter;
        continue;
      }
    }
    if (c == ' ' || c == '_' || c == '-' || c == '.') {
      out += delimiter;
    } else {
      out += convert(c);
    }
  }
  return out;
}

std::string DescriptorKebabName(std::string_view name) { return ToDelimited(name, '-', false); }

errors::Result<std::shared_ptr<MessageBinder>> AddMessageFlags(cli::FlagSet& fs, const pb::Descriptor& type,
                                                               const ac::RpcCommandOptions& options,
                                                               const std::string& prefix) {
  auto binder = std::make_shared<MessageBinder>();
  binder->flag_set_ = &fs;
  std::set<std::string> positional;
  bool optional = false;
  const int n = options.positional_args_size();
  for (int i = 0; i < n; ++i) {
    const ac::PositionalArgDescriptor& a = options.positional_args(i);
    const std::string& name = a.proto_field();
    if (a.optional() && a.varargs()) {
      return errors::Fail(errors::Newf("positional argument {} can't be both optional and varargs", name));
    }
    if (a.varargs()) {
      if (i != n - 1) return errors::Fail(errors::Newf("varargs positional argument {} must be the last argument", name));
      binder->varargs_ = true;
    }
    if (a.optional()) {
      if (i != n - 1) return errors::Fail(errors::Newf("optional positional argument {} must be the last argument", name));
      optional = true;
    }
    const FD* f = type.FindFieldByName(name);
    if (f == nullptr) return errors::Fail(errors::Newf("can't find field {} in {}", name, type.full_name()));
    positional.insert(name);
    binder->positional_.push_back(f);
  }
  const size_t count = binder->positional_.size();
  if (binder->varargs_) {
    binder->ArgsRule = cli::MinimumNArgs(count - 1);
  } else if (optional) {
    binder->ArgsRule = cli::RangeArgs(count - 1, count);
  } else {
    binder->ArgsRule = cli::ExactArgs(count);
  }
  for (const auto& [field, _] : options.flag_options()) {
    if (type.FindFieldByName(field) == nullptr) {
      return errors::Fail(errors::Newf("can't find field {} on {} specified as a flag", field, type.full_name()));
    }
  }

  for (int i = 0; i < type.field_count(); ++i) {
    const FD& f = *type.field(i);
    if (positional.contains(f.name())) continue;
    static const ac::FlagOptions kNone;
    auto it = options.flag_options().find(f.name());
    const ac::FlagOptions& o = it == options.flag_options().end() ? kNone : it->second;
    if (f.message_type() != nullptr && f.message_type()->full_name() == kPageRequest && !f.is_repeated()) {
      auto page = AddMessageFlags(fs, *f.message_type(), ac::RpcCommandOptions(), "page-");
      if (!page) return errors::Fail(page.error());
      binder->flags_.push_back({&f, nullptr, std::move(*page)});
      continue;
    }
    if (!hasTextForm(f)) continue;
    const std::string name = o.name().empty() ? prefix + DescriptorKebabName(f.name()) : o.name();
    cli::Flag& flag = addPlainFlag(fs, f, name, o.shorthand(), o.usage());
    if (!o.default_value().empty()) {
      if (auto err = flag.Value->Set(o.default_value())) return errors::Fail(err);
      flag.DefValue = flag.Value->String();
    }
    flag.Hidden = o.hidden();
    binder->flags_.push_back({&f, &flag, nullptr});
  }
  return binder;
}

errors::Error MessageBinder::BuildMessage(const std::vector<std::string>& args, pb::Message& msg) const {
  for (size_t i = 0; i < positional_.size() && i < args.size(); ++i) {
    const FD& f = *positional_[i];
    const bool rest = varargs_ && i + 1 == positional_.size();
    const size_t end = rest ? args.size() : i + 1;
    for (size_t j = i; j < end; ++j) {
      if (auto err = setScalar(msg, f, args[j])) return err;
      if (!f.is_repeated()) break;
    }
  }
  const pb::Reflection& r = *msg.GetReflection();
  for (const FieldFlag& b : flags_) {
    if (b.page) {
      if (auto err = b.page->BuildMessage({}, *r.MutableMessage(&msg, b.field))) return err;
      continue;
    }
    if (b.field->is_repeated()) {
      auto items = flag_set_->GetStringSlice(b.flag->Name);
      if (!items) return items.error();
      for (const auto& v : *items) {
        if (auto err = setScalar(msg, *b.field, v)) return err;
      }
      continue;
    }
    const std::string text = b.flag->Value->String();
    // An enum or string left at its empty default leaves the field unset.
    if (text.empty()) continue;
    if (auto err = setScalar(msg, *b.field, text)) return err;
  }
  return {};
}

}  // namespace framework::autocli
