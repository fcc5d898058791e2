// The gas-metering store: wraps one KV store and charges every access to a
// gas meter by a cost table. It buffers nothing.
//
// Charges, in order (descriptors in quotes; lengths are byte counts of the
// key and the value kind's length of the value, 16 for an object):
//   Has      HasCost "Has", then the parent
//   Delete   DeleteCost "Delete", then the parent
//   Get      ReadCostFlat "ReadFlat", the parent's read, then
//            ReadCostPerByte x key "ReadPerByte", ReadCostPerByte x value
//            "ReadPerByte"
//   Set      key/value checks, WriteCostFlat "WriteFlat", WriteCostPerByte x
//            key "WritePerByte", WriteCostPerByte x value "WritePerByte",
//            then the parent
//   Iterator / ReverseIterator: the parent's iterator, then one seek charge
//   Next     the seek charge for the current entry, then the parent's Next
// Seek charge: when the iterator stands on an entry, ReadCostPerByte x key
// and ReadCostPerByte x value, both "ValuePerByte"; always IterNextCostFlat
// "IterNextFlat". Other iterator calls charge nothing.
//
// A charge past the limit throws the meter's ErrorOutOfGas (or
// ErrorGasOverflow) and the access after it does not happen. CacheWrap
// panics "cannot CacheWrap a GasKVStore". Not synchronised: a wrapper belongs
// to the one call that made it.
#ifndef FRAMEWORK_STORE_GASKV_GASKV_H_
#define FRAMEWORK_STORE_GASKV_GASKV_H_

#include <memory>

#include "framework/store/types/gas.h"
#include "framework/store/types/store.h"

namespace framework::store::gaskv {

namespace types = framework::store::types;
using types::BytesView;
using types::OptView;

// Instantiated for types::Bytes and types::Object.
template <typename V>
class GStore final : public types::GKVStore<V> {
 public:
  using Stored = typename types::ValueTraits<V>::Stored;
  using View = typename types::ValueTraits<V>::View;

  GStore(std::shared_ptr<types::GKVStore<V>> parent, std::shared_ptr<types::GasMeter> gasMeter,
         const types::GasConfig& gasConfig)
      : gasMeter_(std::move(gasMeter)), gasConfig_(gasConfig), parent_(std::move(parent)) {}

  // Always panics: branches are made on the stores below.
  std::shared_ptr<types::CacheWrapStore> CacheWrap() override;
  void Delete(BytesView key) override;
  Stored Get(BytesView key) override;
  // The parent's store type.
  types::StoreType GetStoreType() const override { return parent_->GetStoreType(); }
  bool Has(BytesView key) override;
  // The charge of Has alone, without asking the parent.
  void ChargeHas() { gasMeter_->ConsumeGas(gasConfig_.HasCost, "Has"); }
  std::unique_ptr<types::GIterator<V>> Iterator(OptView start, OptView end) override;
  std::unique_ptr<types::GIterator<V>> ReverseIterator(OptView start, OptView end) override;
  void Set(BytesView key, View value) override;

 private:
  std::unique_ptr<types::GIterator<V>> iterator(OptView start, OptView end, bool ascending);

  std::shared_ptr<types::GasMeter> gasMeter_;
  types::GasConfig gasConfig_;
  std::shared_ptr<types::GKVStore<V>> parent_;
};

template <typename V>
std::shared_ptr<GStore<V>> NewGStore(std::shared_ptr<types::GKVStore<V>> parent,
                                     std::shared_ptr<types::GasMeter> gasMeter, const types::GasConfig& gasConfig) {
  return std::make_shared<GStore<V>>(std::move(parent), std::move(gasMeter), gasConfig);
}

// Byte values.
std::shared_ptr<GStore<types::Bytes>> NewStore(std::shared_ptr<types::KVStore> parent,
                                               std::shared_ptr<types::GasMeter> gasMeter,
                                               const types::GasConfig& gasConfig);
// Object values; every value counts 16 bytes.
std::shared_ptr<GStore<types::Object>> NewObjStore(std::shared_ptr<types::ObjKVStore> parent,
                                                   std::shared_ptr<types::GasMeter> gasMeter,
                                                   const types::GasConfig& gasConfig);

extern template class GStore<types::Bytes>;
extern template class GStore<types::Object>;

}  // namespace framework::store::gaskv

#endif  // FRAMEWORK_STORE_GASKV_GASKV_H_
