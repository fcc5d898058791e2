/*
 * Defines typed flags, parses command lines into them and renders their usage lines. Each flag
 * owns a value object that turns text into its type; the flag set owns the flags by name and keeps
 * extra indexes that point at the same objects. Parsing finds flags through caller-supplied lookup
 * functions, and both it and setting by name go through SetFlagFromText, which marks a flag
 * changed once its value has been accepted. Typed reads go back through the name lookup and check
 * the value's real class. Flags have to be defined before they are looked up, and the pointers
 * handed out live only as long as the set.
 */
#include "framework/cli/flags.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "engine/types/duration/duration.h"
#include "framework/errors/panic.h"

namespace framework::cli {

// ParseFlags returns this when it meets --help or -h and the lookup finds no such flag; a help
// flag that is defined gets set like any other.
const errors::Error ErrHelp = errors::New("pflag: help requested");

namespace {

// Syntax and Range quote the text as the caller received it, so `text` should be the whole input,
// with its sign and prefix, not the part left after stripping.
errors::Error Syntax(std::string_view fn, std::string_view text) {
  return errors::Newf("{}: parsing \"{}\": invalid syntax", fn, text);
}
errors::Error Range(std::string_view fn, std::string_view text) {
  return errors::Newf("{}: parsing \"{}\": value out of range", fn, text);
}

// Base prefix (0x, 0o, 0b, or a leading 0 for octal) and underscores between
// digits, as the integer flags accept.
errors::Result<uint64_t> ParseMagnitude(std::string_view s, std::string_view fn, std::string_view whole) {
  // The prefix fixes the base before any digit is read: "0x1F" leaves "1F" in base 16 and gives
  // 31, "017" leaves "17" in base 8 and gives 15. A lone "0" is too short for a prefix and stays
  // decimal.
  int base = 10;
  bool prefixed = false;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16, s.remove_prefix(2), prefixed = true;
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    base = 8, s.remove_prefix(2), prefixed = true;
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2, s.remove_prefix(2), prefixed = true;
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8, s.remove_prefix(1), prefixed = true;
  }
  // Catches empty input as well as a bare prefix such as "0x".
  if (s.empty()) return errors::Fail(Syntax(fn, whole));
  uint64_t v = 0;
  // Overflow is only noted here and reported after the loop, so a bad digit further on still wins:
  // a number that is too long and ends in "z" is a syntax error, not a range error.
  bool overflow = false, last_underscore = prefixed;
  for (char c : s) {
    if (c == '_') {
      // Two underscores in a row are refused here; one at the end is refused after the loop.
      if (last_underscore) return errors::Fail(Syntax(fn, whole));
      last_underscore = true;
      continue;
    }
    last_underscore = false;
    // A character that is no hex digit becomes 99, above any base, so the one comparison below
    // rejects it together with digits too large for the base, such as 8 in octal.
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
    if (d >= base) return errors::Fail(Syntax(fn, whole));
    // Tests before multiplying, because the unsigned product would wrap silently. In base 10 with
    // v = 1844674407370955161, a next digit of 5 just fits the 64-bit maximum, while 6 lowers the
    // quotient to 1844674407370955160 and counts as overflow.
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) overflow = true;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (last_underscore) return errors::Fail(Syntax(fn, whole));
  if (overflow) return errors::Fail(Range(fn, whole));
  return v;
}

class BoolValue final : public FlagValue {
 public:
  explicit BoolValue(bool v) : v_(v) {}
  errors::Error Set(std::string_view s) override {
    // Only these spellings count; "yes" or "tRue" is an error and leaves the old value in place.
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
      v_ = true;
    } else if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
      v_ = false;
    } else {
      return Syntax("strconv.ParseBool", s);
    }
    return errors::Error();
  }
  std::string String() const override { return v_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }
  bool v_;
};

class StringValue final : public FlagValue {
 public:
  explicit StringValue(std::string v) : v_(std::move(v)) {}
  errors::Error Set(std::string_view s) override {
    v_.assign(s);
    return errors::Error();
  }
  std::string String() const override { return v_; }
  std::string Type() const override { return "string"; }
  std::string v_;
};

class IntValue final : public FlagValue {
 public:
  explicit IntValue(int64_t v) : v_(v) {}
  errors::Error Set(std::string_view s) override {
    // Parses into a local result first, so a failed Set keeps the previous number. The unsigned
    // and duration values work the same way.
    auto r = ParseIntText(s, 64);
    if (!r) return r.error();
    v_ = *r;
    return errors::Error();
  }
  std::string String() const override { return std::to_string(v_); }
  std::string Type() const override { return "int"; }
  int64_t v_;
};

class UintValue final : public FlagValue {
 public:
  explicit UintValue(uint64_t v) : v_(v) {}
  errors::Error Set(std::string_view s) override {
    auto r = ParseUintText(s, 64);
    if (!r) return r.error();
    v_ = *r;
    return errors::Error();
  }
  std::string String() const override { return std::to_string(v_); }
  std::string Type() const override { return "uint"; }
  uint64_t v_;
};

class DurationValue final : public FlagValue {
 public:
  explicit DurationValue(std::chrono::nanoseconds v) : v_(v) {}
  errors::Error Set(std::string_view s) override {
    auto r = ParseDuration(s);
    if (!r) return r.error();
    v_ = *r;
    return errors::Error();
  }
  std::string String() const override { return FormatDuration(v_); }
  std::string Type() const override { return "duration"; }
  std::chrono::nanoseconds v_;
};

// Comma-separated values with double-quote quoting of single items; the
// first value given replaces the default, later ones append.
class StringSliceValue final : public FlagValue {
 public:
  explicit StringSliceValue(std::vector<std::string> v) : v_(std::move(v)) {}
  // Items are collected in a local list, so a quoting error leaves the current value untouched.
  // The input `a,"b,c"` gives two items, `a` and `b,c`; `a,` gives `a` and an empty item. Empty
  // text gives no items at all, which on the first call clears the default.
  errors::Error Set(std::string_view s) override {
    std::vector<std::string> items;
    if (!s.empty()) {
      std::string cur;
      bool quoted = false, was_quoted = false;
      for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // A quote is special at the start of an item or inside a quoted one; in the middle of a
        // plain item, as in `a"b`, it is kept as a character.
        if (c == '"' && (cur.empty() || quoted)) {
          // A doubled quote inside quotes stands for one quote character, so `""""` parses to the
          // single item `"`.
          if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
            cur += '"';
            ++i;
            continue;
          }
          quoted = !quoted;
          was_quoted = true;
          continue;
        }
        if (c == ',' && !quoted) {
          items.push_back(std::move(cur));
          cur.clear();
          was_quoted = false;
          continue;
        }
        cur += c;
      }
      if (quoted) return errors::Newf("parse error on line 1, column {}: extraneous or missing \" in quoted-field", s.size());
      (void)was_quoted;
      items.push_back(std::move(cur));
    }
    // This value keeps its own marker because it can't see the flag's Changed. With default [x],
    // setting "a,b" and then "c" gives [a,b,c], without x.
    if (!changed_) {
      v_ = std::move(items);
    } else {
      v_.insert(v_.end(), items.begin(), items.end());
    }
    changed_ = true;
    return errors::Error();
  }
  std::string String() const override {
    // Items are joined without quoting, so an item that contains a comma looks like two. An empty
    // list gives "[]", the text IsZeroDefault looks for.
    std::string out = "[";
    for (size_t i = 0; i < v_.size(); ++i) {
      if (i) out += ',';
      out += v_[i];
    }
    return out + "]";
  }
  std::string Type() const override { return "stringSlice"; }
  std::vector<std::string> v_;
  bool changed_ = false;
};

template <typename V>
errors::Result<const V*> Typed(const FlagSet& fs, std::string_view name, std::string_view type) {
  Flag* f = fs.Lookup(name);
  if (f == nullptr) return errors::Fail(errors::Newf("flag accessed but not defined: {}", name));
  // The check is on the concrete class, not on the Type() text, so a FlagValue class from
  // elsewhere is refused even if it names the same type. The returned pointer is borrowed from the
  // flag.
  auto* v = dynamic_cast<const V*>(f->Value.get());
  if (v == nullptr) {
    return errors::Fail(errors::Newf("trying to get {} value of flag of type {}", type, f->Value->Type()));
  }
  return v;
}

// Decides whether the usage line leaves out "(default ...)". It compares the text saved at
// definition, so the strings here must match what each value's String() prints for zero.
bool IsZeroDefault(const Flag& f) {
  const std::string t = f.Value->Type();
  if (t == "bool") return f.DefValue == "false";
  if (t == "duration") return f.DefValue == "0" || f.DefValue == "0s";
  if (t == "int" || t == "uint") return f.DefValue == "0";
  if (t == "string") return f.DefValue.empty();
  if (t == "stringSlice") return f.DefValue == "[]";
  return f.DefValue.empty() || f.DefValue == "0" || f.DefValue == "false" || f.DefValue == "<nil>";
}

// A usage of "write to `file`" gives "file". Without a pair of back quotes the type name is used,
// except that a bool yields nothing, since it needs no value.
std::string VarName(const Flag& f) {
  // A `name` in back quotes in the usage names the value.
  size_t a = f.Usage.find('`');
  if (a != std::string::npos) {
    size_t b = f.Usage.find('`', a + 1);
    if (b != std::string::npos) return f.Usage.substr(a + 1, b - a - 1);
  }
  const std::string t = f.Value->Type();
  if (t == "bool") return "";
  if (t == "stringSlice") return "strings";
  return t;
}

// Removes the first pair of back quotes but keeps the word between them; a single unmatched quote
// stays in the text.
std::string UsageText(const Flag& f) {
  std::string u = f.Usage;
  size_t a = u.find('`');
  if (a != std::string::npos) {
    size_t b = u.find('`', a + 1);
    if (b != std::string::npos) u = u.substr(0, a) + u.substr(a + 1, b - a - 1) + u.substr(b + 1);
  }
  return u;
}

}  // namespace

// `bits` must be from 1 to 64, as it sets the shift below.
errors::Result<int64_t> ParseIntText(std::string_view s, int bits) {
  std::string_view m = s;
  bool neg = false;
  if (!m.empty() && (m[0] == '+' || m[0] == '-')) neg = m[0] == '-', m.remove_prefix(1);
  auto r = ParseMagnitude(m, "strconv.ParseInt", s);
  if (!r) return errors::Fail(r.error());
  // The negative side reaches one further: for 8 bits the limit is 128 with a minus sign and 127
  // without.
  const uint64_t lim = neg ? uint64_t{1} << (bits - 1) : (uint64_t{1} << (bits - 1)) - 1;
  if (*r > lim) return errors::Fail(Range("strconv.ParseInt", s));
  // Negates while still unsigned, because the magnitude of the lowest 64-bit number, 2^63, has no
  // positive int64_t form.
  return neg ? static_cast<int64_t>(0 - *r) : static_cast<int64_t>(*r);
}

errors::Result<uint64_t> ParseUintText(std::string_view s, int bits) {
  auto r = ParseMagnitude(s, "strconv.ParseUint", s);
  if (!r) return errors::Fail(r.error());
  // The test on `bits` comes first because shifting a 64-bit number by 64 is undefined; at full
  // width every parsed value fits. A sign is no digit, so "-1" and "+1" are syntax errors.
  if (bits < 64 && *r > (uint64_t{1} << bits) - 1) return errors::Fail(Range("strconv.ParseUint", s));
  return *r;
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // Takes the magnitude in unsigned arithmetic, since negating the lowest int64_t would overflow.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  // Prints v / unit with the remainder as a decimal fraction. Zero padding to `digits` keeps its
  // place value: 1050 in units of 1000 leaves 50, padded to "050" and trimmed to "05", giving
  // "1.05". The trimming loop ends because a nonzero remainder has a nonzero digit.
  auto frac = [](uint64_t v, uint64_t unit, int digits) {
    std::string s = std::to_string(v / unit);
    uint64_t r = v % unit;
    if (r != 0) {
      std::string f = fmt::format("{:0{}d}", r, digits);
      while (f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s;
  };
  std::string out;
  if (u < 1000) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000) {
    out = frac(u, 1000, 3) + "µs";
  } else if (u < 1000000000) {
    out = frac(u, 1000000, 6) + "ms";
  } else {
    // From one second up, whole minutes are split off first. 90500000000 ns is 1 minute and
    // 30500000000 ns, printed as "1m30.5s"; a full hour keeps its zero parts and prints as
    // "1h0m0s".
    uint64_t secs_ns = u % 60000000000ULL;
    uint64_t mins = u / 60000000000ULL;
    std::string s = frac(secs_ns, 1000000000ULL, 9) + "s";
    if (mins > 0) {
      uint64_t h = mins / 60;
      s = std::to_string(mins % 60) + "m" + s;
      if (h > 0) s = std::to_string(h) + "h" + s;
    }
    out = s;
  }
  return neg ? "-" + out : out;
}

errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  auto ns = engine::types::ParseDuration(text);
  if (!ns) return errors::Fail(ns.error());
  return std::chrono::nanoseconds(*ns);
}

// Takes ownership of the flag. The checks all come before the first change to the set, so a panic
// leaves the set as it was.
Flag& FlagSet::Add(std::unique_ptr<Flag> flag) {
  // One walk of the map: the place found is where the flag goes in.
  const auto at = flags_.lower_bound(flag->Name);
  if (at != flags_.end() && at->first == flag->Name) throw errors::Panic(fmt::format("flag redefined: {}", flag->Name));
  if (flag->Shorthand.size() > 1) {
    throw errors::Panic(fmt::format("\"{}\" shorthand is more than one ASCII character", flag->Shorthand));
  }
  if (!flag->Shorthand.empty() && shorthands_.contains(flag->Shorthand)) {
    throw errors::Panic(fmt::format("unable to redefine {} shorthand", flag->Shorthand));
  }
  // Records the default from the value's current text, replacing anything the caller put in
  // DefValue; the value must therefore hold its default when it is added.
  flag->DefValue = flag->Value->String();
  Flag* raw = flag.get();
  if (!raw->Shorthand.empty()) shorthands_[raw->Shorthand] = raw;
  const auto placed = flags_.emplace_hint(at, raw->Name, std::move(flag));
  // The key is a view of the string inside the map node, not of a temporary. Map nodes don't move
  // when others are inserted, so the view holds as long as the flag is in the map.
  byName_.emplace(placed->first, raw);
  return *raw;
}

namespace {
std::unique_ptr<Flag> MakeFlag(std::string name, std::string shorthand, std::string usage, std::unique_ptr<FlagValue> v) {
  auto f = std::make_unique<Flag>();
  f->Name = std::move(name);
  f->Shorthand = std::move(shorthand);
  f->Usage = std::move(usage);
  f->Value = std::move(v);
  return f;
}
}  // namespace

Flag& FlagSet::Bool(std::string name, std::string shorthand, bool def, std::string usage) {
  Flag& f = Add(MakeFlag(std::move(name), std::move(shorthand), std::move(usage), std::make_unique<BoolValue>(def)));
  // Lets "--all" stand alone and keeps the parser from taking the next argument: "--all false"
  // sets true and leaves "false" as a positional, so switching a bool off needs "--all=false".
  f.NoOptDefVal = "true";
  return f;
}
Flag& FlagSet::String(std::string name, std::string shorthand, std::string def, std::string usage) {
  return Add(MakeFlag(std::move(name), std::move(shorthand), std::move(usage), std::make_unique<StringValue>(std::move(def))));
}
Flag& FlagSet::Int(std::string name, std::string shorthand, int64_t def, std::string usage) {
  return Add(MakeFlag(std::move(name), std::move(shorthand), std::move(usage), std::make_unique<IntValue>(def)));
}
Flag& FlagSet::Uint(std::string name, std::string shorthand, uint64_t def, std::string usage) {
  return Add(MakeFlag(std::move(name), std::move(shorthand), std::move(usage), std::make_unique<UintValue>(def)));
}
Flag& FlagSet::Duration(std::string name, std::string shorthand, std::chrono::nanoseconds def, std::string usage) {
  return Add(MakeFlag(std::move(name), std::move(shorthand), std::move(usage), std::make_unique<DurationValue>(def)));
}
Flag& FlagSet::StringSlice(std::string name, std::string shorthand, std::vector<std::string> def, std::string usage) {
  return Add(MakeFlag(std::move(name), std::move(shorthand), std::move(usage),
                      std::make_unique<StringSliceValue>(std::move(def))));
}

Flag* FlagSet::Lookup(std::string_view name) const {
  if (!aliases_.empty()) {
    // Follows one alias step only; an alias of an alias isn't resolved further. An alias also
    // takes precedence over a defined flag of the same name.
    if (auto a = aliases_.find(name); a != aliases_.end()) name = a->second;
  }
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

errors::Error FlagSet::MarkRequired(std::string_view name) {
  Flag* f = Lookup(name);
  if (f == nullptr) return errors::Newf("no such flag -{}", name);
  f->Required = true;
  return errors::Error();
}

// The target is looked up at each use, so it may be defined after this call. Repeating an alias
// replaces its target.
void FlagSet::Normalize(std::string alias, std::string name) { aliases_[std::move(alias)] = std::move(name); }

Flag* FlagSet::ShorthandLookup(std::string_view s) const {
  auto it = shorthands_.find(s);
  return it == shorthands_.end() ? nullptr : it->second;
}

std::vector<Flag*> FlagSet::Sorted() const {
  std::vector<Flag*> out;
  for (const auto& [_, f] : flags_) out.push_back(f.get());
  return out;
}

bool FlagSet::AnyRequiredUnset() const {
  return std::any_of(flags_.begin(), flags_.end(),
                     [](const auto& kv) { return kv.second->Required && !kv.second->Changed; });
}

errors::Result<bool> FlagSet::GetBool(std::string_view name) const {
  auto v = Typed<BoolValue>(*this, name, "bool");
  if (!v) return errors::Fail(v.error());
  return (*v)->v_;
}
// Returns a copy of the value, so the result doesn't change when the flag is set again.
errors::Result<std::string> FlagSet::GetString(std::string_view name) const {
  auto v = Typed<StringValue>(*this, name, "string");
  if (!v) return errors::Fail(v.error());
  return (*v)->v_;
}
errors::Result<int64_t> FlagSet::GetInt(std::string_view name) const {
  auto v = Typed<IntValue>(*this, name, "int");
  if (!v) return errors::Fail(v.error());
  return (*v)->v_;
}
errors::Result<uint64_t> FlagSet::GetUint(std::string_view name) const {
  auto v = Typed<UintValue>(*this, name, "uint");
  if (!v) return errors::Fail(v.error());
  return (*v)->v_;
}
errors::Result<std::chrono::nanoseconds> FlagSet::GetDuration(std::string_view name) const {
  auto v = Typed<DurationValue>(*this, name, "duration");
  if (!v) return errors::Fail(v.error());
  return (*v)->v_;
}
errors::Result<std::vector<std::string>> FlagSet::GetStringSlice(std::string_view name) const {
  auto v = Typed<StringSliceValue>(*this, name, "stringSlice");
  if (!v) return errors::Fail(v.error());
  return (*v)->v_;
}

errors::Error FlagSet::Set(std::string_view name, std::string_view value) {
  Flag* f = Lookup(name);
  if (f == nullptr) return errors::Newf("no such flag -{}", name);
  return SetFlagFromText(*f, value);
}

std::string FlagDisplayName(const Flag& f) {
  return f.Shorthand.empty() ? "--" + f.Name : "-" + f.Shorthand + ", --" + f.Name;
}

errors::Error SetFlagFromText(Flag& f, std::string_view value) {
  // Changed is set only after the value accepted the text; on failure it keeps its earlier state,
  // and the reason is put after the flag's display name.
  if (auto err = f.Value->Set(value)) {
    return errors::Newf("invalid argument \"{}\" for \"{}\" flag: {}", value, FlagDisplayName(f), err.Message());
  }
  f.Changed = true;
  return errors::Error();
}

std::string FlagSet::FlagUsages() const { return FormatFlagUsages(Sorted()); }

std::string FormatFlagUsages(const std::vector<Flag*>& flags) {
  // Each line is "<names> <varname>" padded to one column, then the usage.
  struct Line {
    std::string head, usage;
  };
  std::vector<Line> lines;
  size_t maxlen = 0;
  for (Flag* f : flags) {
    if (f->Hidden || !f->Deprecated.empty()) continue;
    // Without a usable shorthand the head starts with six spaces, so that "--" falls in the same
    // column as after "  -a, ".
    std::string head = f->Shorthand.empty() || !f->ShorthandDeprecated.empty() ? "      --" + f->Name : "  -" + f->Shorthand + ", --" + f->Name;
    std::string var = VarName(*f);
    if (!var.empty()) head += " " + var;
    const std::string t = f->Value->Type();
    // Shows the value implied when none is given: a string flag `color` with "auto" reads `--color
    // string[="auto"]`. For a bool, "true" is taken for granted and not shown.
    if (!f->NoOptDefVal.empty()) {
      if (t == "string") {
        head += fmt::format("[=\"{}\"]", f->NoOptDefVal);
      } else if (t == "bool") {
        if (f->NoOptDefVal != "true") head += "[=" + f->NoOptDefVal + "]";
      } else {
        head += "[=" + f->NoOptDefVal + "]";
      }
    }
    maxlen = std::max(maxlen, head.size());
    std::string usage = UsageText(*f);
    if (!IsZeroDefault(*f)) {
      usage += t == "string" ? fmt::format(" (default \"{}\")", f->DefValue) : fmt::format(" (default {})", f->DefValue);
    }
    lines.push_back({std::move(head), std::move(usage)});
  }
  std::string out;
  for (const auto& l : lines) {
    // Pads to the longest head plus three spaces. With heads "  -a, --all" (11) and "  -h, --help"
    // (12), the first gets four spaces and the second three. Sizes are in bytes, so a non-ASCII
    // value name shifts its column.
    out += l.head + std::string(maxlen - l.head.size() + 3, ' ') + l.usage + "\n";
  }
  return out;
}

errors::Result<std::vector<std::string>> ParseFlags(const std::vector<std::string>& args,
                                                    const std::function<Flag*(std::string_view)>& lookup,
                                                    const std::function<Flag*(std::string_view)>& lookup_short) {
  // Values are set while the arguments are walked, so when a later argument fails, the flags
  // before it stay set and changed.
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty string are positional arguments. Flags may follow positionals, since
    // the loop doesn't stop at the first one.
    if (a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a[1] == '-') {
      std::string_view body = std::string_view(a).substr(2);
      // Splits at the first '=', so "--home=a=b" gives the value "a=b" and "--home=" gives an
      // empty one.
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      if (name.empty() || name[0] == '-' || name[0] == '=') return errors::Fail(errors::Newf("bad flag syntax: {}", a));
      Flag* f = lookup(name);
      if (f == nullptr) {
        if (name == "help") return errors::Fail(ErrHelp);
        return errors::Fail(errors::Newf("unknown flag: --{}", name));
      }
      std::string value;
      if (eq != std::string_view::npos) {
        value = body.substr(eq + 1);
      } else if (!f->NoOptDefVal.empty()) {
        value = f->NoOptDefVal;
      } else if (i + 1 < args.size()) {
        // Takes the next argument whatever it looks like: in "--home --all", the value of home is
        // "--all".
        value = args[++i];
      } else {
        return errors::Fail(errors::Newf("flag needs an argument: --{}", name));
      }
      if (auto err = SetFlagFromText(*f, value)) return errors::Fail(err);
      continue;
    }
    // A chain of shorthands.
    std::string_view rest = std::string_view(a).substr(1);
    while (!rest.empty()) {
      // Shorthands are matched one byte at a time. For "-ab5" with a bool `a` and an int `b`, the
      // first pass sets a and leaves "b5", and the second sets b to 5.
      std::string_view c = rest.substr(0, 1);
      Flag* f = lookup_short(c);
      if (f == nullptr) {
        if (c == "h") return errors::Fail(ErrHelp);
        return errors::Fail(errors::Newf("unknown shorthand flag: '{}' in -{}", c, rest));
      }
      std::string value;
      std::string_view after = rest.substr(1);
      // An '=' is checked before the implied value, so "-a=false" can turn a bool off. Anything
      // after the '=' belongs to the value, which ends the chain.
      if (!after.empty() && after[0] == '=') {
        value = after.substr(1);
        rest = {};
      } else if (!f->NoOptDefVal.empty()) {
        value = f->NoOptDefVal;
        rest = after;
      } else if (!after.empty()) {
        value = after;
        rest = {};
      } else if (i + 1 < args.size()) {
        value = args[++i];
        rest = {};
      } else {
        return errors::Fail(errors::Newf("flag needs an argument: '{}' in -{}", c, c));
      }
      if (auto err = SetFlagFromText(*f, value)) return errors::Fail(err);
    }
  }
  return positional;
}

}  // namespace framework::cli
