// Typed command-line flags and flag sets.
//
// A flag has a long name, an optional one-letter shorthand, a usage text and
// a typed value (bool, string, int, uint, duration, string slice). Parsing
// accepts "--name value", "--name=value", "-n value", "-nvalue", "-n=value",
// chains of boolean shorthands ("-ab"), "--" to end the flags, and leaves
// everything else as positional arguments in order. Errors read as the
// command line's users know them: "unknown flag: --x", "unknown shorthand
// flag: 'x' in -x", "flag needs an argument: --x", and
// `invalid argument "v" for "-o, --output" flag: <reason>`.
#ifndef FRAMEWORK_CLI_FLAGS_H_
#define FRAMEWORK_CLI_FLAGS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/errors/result.h"

namespace framework::cli {

// The value of a flag: parses, shows and names its type.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  virtual errors::Error Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
  // "bool", "string", "int", "uint", "duration", "stringSlice".
  virtual std::string Type() const = 0;
};

struct Flag {
  std::string Name;
  std::string Shorthand;  // empty or one character
  std::string Usage;
  std::string DefValue;     // the value's text when defined
  std::string NoOptDefVal;  // the value taken when given without one ("true" for bools)
  std::unique_ptr<FlagValue> Value;
  bool Changed = false;  // set on the command line (or from the environment)
  bool Hidden = false;
  // Deprecation notes; a deprecated flag is left out of the usage lines.
  std::string Deprecated;
  std::string ShorthandDeprecated;
  // The command refuses to run unless the flag was given (see Command).
  bool Required = false;
};

// Go-style duration text ("1h2m3.5s", "300ms", "0s") and its parser.
std::string FormatDuration(std::chrono::nanoseconds d);
errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The integer notation of the integer flags: decimal, or 0x, 0o (or a bare
// leading 0) and 0b prefixes, underscores between digits, a sign for signed
// numbers; `bits` wide ("strconv.ParseInt: parsing \"x\": value out of
// range" and "... invalid syntax").
errors::Result<int64_t> ParseIntText(std::string_view text, int bits);
errors::Result<uint64_t> ParseUintText(std::string_view text, int bits);

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Defining a name or shorthand twice is a programming error (panics).
  Flag& Bool(std::string name, std::string shorthand, bool def, std::string usage);
  Flag& String(std::string name, std::string shorthand, std::string def, std::string usage);
  Flag& Int(std::string name, std::string shorthand, int64_t def, std::string usage);
  Flag& Uint(std::string name, std::string shorthand, uint64_t def, std::string usage);
  Flag& Duration(std::string name, std::string shorthand, std::chrono::nanoseconds def, std::string usage);
  Flag& StringSlice(std::string name, std::string shorthand, std::vector<std::string> def, std::string usage);
  Flag& Add(std::unique_ptr<Flag> flag);

  Flag* Lookup(std::string_view name) const;
  // Reads the flag name `alias` as `name` wherever a name is looked up (the
  // command line included); the alias shows in no usage text.
  void Normalize(std::string alias, std::string name);
  Flag* ShorthandLookup(std::string_view shorthand) const;
  bool Empty() const { return flags_.empty(); }
  // In name order.
  std::vector<Flag*> Sorted() const;
  // Whether a flag is required and was not given.
  bool AnyRequiredUnset() const;

  // Typed reads; a missing flag or another type is an error.
  errors::Result<bool> GetBool(std::string_view name) const;
  errors::Result<std::string> GetString(std::string_view name) const;
  errors::Result<int64_t> GetInt(std::string_view name) const;
  errors::Result<uint64_t> GetUint(std::string_view name) const;
  errors::Result<std::chrono::nanoseconds> GetDuration(std::string_view name) const;
  errors::Result<std::vector<std::string>> GetStringSlice(std::string_view name) const;

  // Sets a flag's value by name and marks it changed.
  errors::Error Set(std::string_view name, std::string_view value);
  // Marks a defined flag required; "no such flag -<name>" when there is none.
  errors::Error MarkRequired(std::string_view name);

  // The flag usage lines, aligned, sorted by name, hidden flags left out.
  std::string FlagUsages() const;

 private:
  std::map<std::string, std::unique_ptr<Flag>, std::less<>> flags_;
  // The same flags by the map's keys: a command line looks names up many
  // times, the order is needed only for listing.
  std::unordered_map<std::string_view, Flag*> byName_;
  std::map<std::string, Flag*, std::less<>> shorthands_;
  std::map<std::string, std::string, std::less<>> aliases_;
};

// The error of a help flag (-h, --help) seen while parsing.
extern const errors::Error ErrHelp;

// Parses `args` against the flags that `lookup` / `lookup_short` find and
// returns the positional arguments. Setting a value marks its flag changed.
errors::Result<std::vector<std::string>> ParseFlags(const std::vector<std::string>& args,
                                                    const std::function<Flag*(std::string_view)>& lookup,
                                                    const std::function<Flag*(std::string_view)>& lookup_short);

// The aligned usage lines of the flags in the given order, hidden ones left out.
std::string FormatFlagUsages(const std::vector<Flag*>& flags);

// "-o, --output" or "--output".
std::string FlagDisplayName(const Flag& f);
// Sets a value as a parse does, with the invalid-argument error text.
errors::Error SetFlagFromText(Flag& f, std::string_view value);

}  // namespace framework::cli

#endif  // FRAMEWORK_CLI_FLAGS_H_
