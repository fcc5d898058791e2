// Map flags of scalar keys and values: "key=value" pairs, comma-separated,
// over one or more occurrences.
//
// Each occurrence is split at every ","; each piece is cut at its first "="
// (so a value may itself hold "=") and both sides parsed by the kinds:
// texts unchanged, integers in decimal of their width, booleans as 1, t, T,
// TRUE, true, True, 0, f, F, FALSE, false, False. A piece without "=" fails
// with "%s must be formatted as key=value". The first successful
// occurrence replaces the default map, later ones add to it (a repeated key
// keeps the last value); a failing occurrence changes nothing.
#ifndef FRAMEWORK_AUTOCLI_FLAG_MAPS_MAPS_H_
#define FRAMEWORK_AUTOCLI_FLAG_MAPS_MAPS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "framework/autocli/flag/types.h"
#include "framework/cli/flags.h"

namespace framework::autocli::flag::maps {

// Decimal only, `bits` wide ("strconv.ParseInt: parsing \"x\": invalid
// syntax", "... value out of range").
errors::Result<int64_t> ParseDecimalInt(std::string_view text, int bits);
errors::Result<uint64_t> ParseDecimalUint(std::string_view text, int bits);
errors::Result<bool> ParseBool(std::string_view text);
// One line of comma-separated values: a value beginning with a double quote
// runs to its closing quote (commas inside kept, "" a quote); an empty
// text has no values. "parse error on line 1, column %d: ..." for a quote
// out of place.
errors::Result<std::vector<std::string>> ReadCSV(std::string_view text);

// The constructors of the family, one per pair of key and value kinds: each
// registers the flag and returns its map, which holds `def` until the flag
// is given. The flag's type is the name without the final P, first letter
// lower-cased ("boolToString").
#define QV_AUTOCLI_MAP_FLAG(Name, K, V) \
  std::map<K, V>* Name(cli::FlagSet& flags, std::string name, std::string shorthand, std::map<K, V> def, std::string usage);
#define QV_AUTOCLI_MAP_FLAGS_OF(KName, K)             \
  QV_AUTOCLI_MAP_FLAG(KName##ToStringP, K, std::string) \
  QV_AUTOCLI_MAP_FLAG(KName##ToInt32P, K, int32_t)      \
  QV_AUTOCLI_MAP_FLAG(KName##ToInt64P, K, int64_t)      \
  QV_AUTOCLI_MAP_FLAG(KName##ToUint32P, K, uint32_t)    \
  QV_AUTOCLI_MAP_FLAG(KName##ToUint64P, K, uint64_t)    \
  QV_AUTOCLI_MAP_FLAG(KName##ToBoolP, K, bool)
QV_AUTOCLI_MAP_FLAGS_OF(Bool, bool)
QV_AUTOCLI_MAP_FLAGS_OF(Int32, int32_t)
QV_AUTOCLI_MAP_FLAGS_OF(Int64, int64_t)
QV_AUTOCLI_MAP_FLAGS_OF(Uint32, uint32_t)
QV_AUTOCLI_MAP_FLAGS_OF(Uint64, uint64_t)
// Text keys: the family's own for these four value kinds; text and signed
// 64-bit values below.
QV_AUTOCLI_MAP_FLAG(StringToInt32P, std::string, int32_t)
QV_AUTOCLI_MAP_FLAG(StringToUint32P, std::string, uint32_t)
QV_AUTOCLI_MAP_FLAG(StringToUint64P, std::string, uint64_t)
QV_AUTOCLI_MAP_FLAG(StringToBoolP, std::string, bool)
// Text to signed 64-bit: the same syntax, type "stringToInt64".
QV_AUTOCLI_MAP_FLAG(StringToInt64P, std::string, int64_t)
// Text to text, type "stringToString": a text with exactly one "=" is one
// pair (surrounding double quotes removed, so the value may hold commas);
// otherwise comma-separated values with the usual quoting, each cut at its
// first "=".
QV_AUTOCLI_MAP_FLAG(StringToStringP, std::string, std::string)
#undef QV_AUTOCLI_MAP_FLAGS_OF
#undef QV_AUTOCLI_MAP_FLAG

// The map flag of a map field's key and value kinds, delivering its pairs
// into the field's new map; null for kinds without one (double, float,
// bytes, enum, message values). fixed32 and fixed64 are read as uint32 and
// uint64.
std::shared_ptr<const HasValue> bindSimpleMapFlag(cli::FlagSet& flags, google::protobuf::FieldDescriptor::Type key,
                                                  google::protobuf::FieldDescriptor::Type value,
                                                  const std::string& name, const std::string& shorthand,
                                                  const std::string& usage);

}  // namespace framework::autocli::flag::maps

#endif  // FRAMEWORK_AUTOCLI_FLAG_MAPS_MAPS_H_
