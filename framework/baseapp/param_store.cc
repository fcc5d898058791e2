/*
 * Keeps the consensus parameters as one serialized protobuf message under a fixed key of the store
 * that key_ opens, so what is read or written depends on the Context passed in.
 */
#include "framework/baseapp/param_store.h"

#include <string_view>

namespace framework::baseapp {

namespace {
constexpr std::string_view kParamsItem = "consensus_params";
}  // namespace

errors::Result<olvenar::types::ConsensusParams> StoreParamStore::Get(const types::Context& ctx) {
  auto bz = ctx.KVStore(key_)->Get(kParamsItem);
  // An item that was not written is an error here, not default parameters.
  if (!bz) return errors::Fail(errors::New("collections: not found"));
  olvenar::types::ConsensusParams p;
  if (!p.ParseFromString(*bz)) return errors::Fail(errors::New("consensus params: cannot decode"));
  return p;
}

errors::Result<bool> StoreParamStore::Has(const types::Context& ctx) { return ctx.KVStore(key_)->Has(kParamsItem); }

errors::Error StoreParamStore::Set(const types::Context& ctx, const olvenar::types::ConsensusParams& params) {
  ctx.KVStore(key_)->Set(kParamsItem, params.SerializeAsString());
  return {};
}

}  // namespace framework::baseapp
