// A record parameter for the JSON-RPC fuzz targets' typed routes.
#ifndef FUZZ_JSONRPC_FUZZ_RECORD_H_
#define FUZZ_JSONRPC_FUZZ_RECORD_H_

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "engine/libs/json/json.h"

namespace fuzz {

struct RPCRecord {
  int64_t a = 0;
  std::vector<std::string> b;
  static auto JSONFields() {
    return std::tuple{engine::libs::json::Field("a", &RPCRecord::a), engine::libs::json::Field("b", &RPCRecord::b)};
  }
};

}  // namespace fuzz

#endif  // FUZZ_JSONRPC_FUZZ_RECORD_H_
