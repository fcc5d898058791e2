// The consensus parameters as one item of a store of their own, for an
// application that has no consensus module to keep them.
#ifndef FRAMEWORK_BASEAPP_PARAM_STORE_H_
#define FRAMEWORK_BASEAPP_PARAM_STORE_H_

#include <memory>

#include "framework/baseapp/baseapp.h"
#include "framework/store/types/store.h"

namespace framework::baseapp {

class StoreParamStore final : public ParamStore {
 public:
  explicit StoreParamStore(std::shared_ptr<store::types::KVStoreKey> key) : key_(std::move(key)) {}
  errors::Result<olvenar::types::ConsensusParams> Get(const types::Context& ctx) override;
  errors::Result<bool> Has(const types::Context& ctx) override;
  errors::Error Set(const types::Context& ctx, const olvenar::types::ConsensusParams& params) override;

 private:
  std::shared_ptr<store::types::KVStoreKey> key_;
};

}  // namespace framework::baseapp

#endif  // FRAMEWORK_BASEAPP_PARAM_STORE_H_
