#include "framework/types/msg.h"

#include <google/protobuf/message.h>

#include <map>

namespace framework::types {
namespace {

std::map<std::string, ValidateBasicFunc, std::less<>>& Table() {
  static auto* t = new std::map<std::string, ValidateBasicFunc, std::less<>>();
  return *t;
}

}  // namespace

void RegisterValidateBasic(std::string full_name, ValidateBasicFunc fn) { Table()[std::move(full_name)] = std::move(fn); }

const ValidateBasicFunc* HasValidateBasic(const google::protobuf::Message& msg) {
  auto it = Table().find(msg.GetDescriptor()->full_name());
  return it == Table().end() || !it->second ? nullptr : &it->second;
}

}  // namespace framework::types
