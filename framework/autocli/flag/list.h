// Flags of repeated and map fields.
//
// Plain list flags read scalars: integers split at "," (signed ones in the
// integer flags' base-prefix notation, unsigned ones in decimal and as
// 64-bit numbers also for 32-bit fields), booleans and texts as
// comma-separated values with quoting. The first occurrence replaces the
// default (empty), later ones append. Composite lists and maps parse each
// element with the element's custom type: one element per occurrence for
// lists (a coin list takes one flag per coin), "key=value" pairs for maps.
#ifndef FRAMEWORK_AUTOCLI_FLAG_LIST_H_
#define FRAMEWORK_AUTOCLI_FLAG_LIST_H_

#include <memory>
#include <string>

#include <google/protobuf/descriptor.h>

#include "framework/autocli/flag/types.h"
#include "framework/cli/flags.h"

namespace framework::autocli::flag {

// The list flag of an element kind; null for kinds without one (double,
// float, group, bytes, enum, message).
std::shared_ptr<const HasValue> bindSimpleListFlag(cli::FlagSet& flags, google::protobuf::FieldDescriptor::Type kind,
                                                   const std::string& name, const std::string& shorthand,
                                                   const std::string& usage);

// The unset holder of such a list flag, or null.
std::unique_ptr<Value> newSimpleListValue(google::protobuf::FieldDescriptor::Type kind);

// Type "<element type> (repeated)".
std::shared_ptr<const Type> compositeListType(std::shared_ptr<const Type> element);

// Pairs split at "," and cut at the first "=" ("invalid format, expected
// key=value"); keys by the key kind ("string", "int32", "int64", "uint32",
// "uint64", "bool"), values through the value type. Pairs accumulate over
// occurrences, a repeated key keeping the last value; those stored before a
// failing piece stay. Type "map[<key type>]<value type>".
std::shared_ptr<const Type> compositeMapType(std::string key_type, std::shared_ptr<const Type> value);

}  // namespace framework::autocli::flag

#endif  // FRAMEWORK_AUTOCLI_FLAG_LIST_H_
