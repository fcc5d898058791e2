// JSON to YAML, the way the text forms of records are shown to people.
//
// The JSON is read into a tree and written as block-style YAML: mapping keys
// sorted (other characters before letters, runs of digits by their numeric
// value), sequences inside mappings not indented, empty collections as [] and
// {}, lines folded at 80 columns. A string is written plain when it would read
// back as the same string; a string that would read back as a number, boolean,
// null or timestamp is double-quoted, one that plain style cannot carry is
// single-quoted, and one with line breaks uses the literal block style.
#ifndef FRAMEWORK_CODEC_YAML_H_
#define FRAMEWORK_CODEC_YAML_H_

#include <string>
#include <string_view>

#include "framework/codec/json_value.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace framework::codec {

class JSONCodec;

// The YAML text of a JSON value (ends with a line feed).
errors::Result<std::string> WriteYAML(const JSONValue& v);
// Parses the JSON text and converts it; the reader's error otherwise.
errors::Result<std::string> JSONToYAML(std::string_view json);
// The message written with the codec's MarshalJSON, converted to YAML; the
// first error of either step.
errors::Result<std::string> MarshalYAML(const JSONCodec& codec, const google::protobuf::Message& msg);

// True when a plain scalar with this text would not read back as a string.
bool YAMLResolvesToNonString(std::string_view s);
// The key order of the YAML writer.
bool YAMLKeyLess(std::string_view a, std::string_view b);

}  // namespace framework::codec

#endif  // FRAMEWORK_CODEC_YAML_H_
