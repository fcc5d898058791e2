/*
 * Keeps one process-wide table from full protobuf message name to check function; registration
 * fills it, and both lookups end in FindValidateBasic, which returns a pointer into the table.
 */
#include "framework/types/msg.h"

#include <google/protobuf/message.h>

#include <unordered_map>

namespace framework::types {
namespace {

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using TableT = std::unordered_map<std::string, ValidateBasicFunc, NameHash, std::equal_to<>>;

TableT& Table() {
  // Never deleted, so the table can be used from static initialisers in other files and during
  // program exit.
  static auto* t = new TableT();
  return *t;
}

}  // namespace

void RegisterValidateBasic(std::string full_name, ValidateBasicFunc fn) { Table()[std::move(full_name)] = std::move(fn); }

const ValidateBasicFunc* HasValidateBasic(const google::protobuf::Message& msg) {
  return FindValidateBasic(msg.GetDescriptor()->full_name());
}

const ValidateBasicFunc* FindValidateBasic(std::string_view full_name) {
  auto it = Table().find(full_name);
  // An entry holding an empty function counts as absent.
  return it == Table().end() || !it->second ? nullptr : &it->second;
}

}  // namespace framework::types
