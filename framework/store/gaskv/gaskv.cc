/*
 * Adds gas charges to the operations of a wrapped key-value store and hands each operation on to
 * it. A charge can throw, so its place before or after the parent call decides whether the parent
 * is touched when gas runs out. Both iterator directions go through one helper, which wraps the
 * parent's iterator in gasIterator and charges for the starting position. The store and its
 * iterators share one meter, so their costs add up against the same limit.
 */
#include "framework/store/gaskv/gaskv.h"

#include <string>
#include <utility>

#include "framework/errors/panic.h"
#include "framework/store/types/validate.h"

namespace framework::store::gaskv {

namespace {

template <typename V>
uint64_t valueLen(const typename types::ValueTraits<V>::View& v) {
  return types::ValueTraits<V>::Len(v);
}

template <typename V>
uint64_t storedLen(const typename types::ValueTraits<V>::Stored& v) {
  return types::ValueTraits<V>::Len(v);
}

// Holds its own copy of the cost table and a share of the meter, so it does not refer back to the
// GStore that made it. It owns the parent iterator. GStore::iterator makes the first charge from
// outside, which is why consumeSeekGas is public.
template <typename V>
class gasIterator final : public types::GIterator<V> {
 public:
  using View = typename types::ValueTraits<V>::View;

  gasIterator(std::shared_ptr<types::GasMeter> gasMeter, const types::GasConfig& gasConfig,
              std::unique_ptr<types::GIterator<V>> parent)
      : gasMeter_(std::move(gasMeter)), gasConfig_(gasConfig), parent_(std::move(parent)) {}

  errors::Error Close() override { return parent_->Close(); }
  std::pair<OptView, OptView> Domain() const override { return parent_->Domain(); }
  errors::Error Error() override { return parent_->Error(); }
  BytesView Key() override { return parent_->Key(); }
  // Charges for the entry the iterator stands on before moving off it.
  void Next() override {
    // If this throws, the parent has not moved and the iterator still stands on the same entry.
    consumeSeekGas();
    parent_->Next();
  }
  bool Valid() override { return parent_->Valid(); }
  View Value() override { return parent_->Value(); }

  // At 3 per byte and 30 flat, an entry with a 10-byte key and a 100-byte value costs 30 + 300 +
  // 30 = 360.
  void consumeSeekGas() {
    // Key and Value need a current entry, so past the end they are skipped and just the flat cost
    // is due.
    if (parent_->Valid()) {
      const uint64_t keyLen = parent_->Key().size();
      gasMeter_->ConsumeGas(gasConfig_.ReadCostPerByte * keyLen, "ValuePerByte");
      const uint64_t len = valueLen<V>(parent_->Value());
      gasMeter_->ConsumeGas(gasConfig_.ReadCostPerByte * len, "ValuePerByte");
    }
    gasMeter_->ConsumeGas(gasConfig_.IterNextCostFlat, "IterNextFlat");
  }

 private:
  std::shared_ptr<types::GasMeter> gasMeter_;
  types::GasConfig gasConfig_;
  std::unique_ptr<types::GIterator<V>> parent_;
};

}  // namespace

template <typename V>
std::shared_ptr<types::CacheWrapStore> GStore<V>::CacheWrap() {
  throw errors::Panic(std::string("cannot CacheWrap a GasKVStore"));
}

template <typename V>
bool GStore<V>::Has(BytesView key) {
  ChargeHas();
  return parent_->Has(key);
}

template <typename V>
void GStore<V>::Delete(BytesView key) {
  gasMeter_->ConsumeGas(gasConfig_.DeleteCost, "Delete");
  parent_->Delete(key);
}

template <typename V>
typename GStore<V>::Stored GStore<V>::Get(BytesView key) {
  gasMeter_->ConsumeGas(gasConfig_.ReadCostFlat, "ReadFlat");
  Stored value = parent_->Get(key);
  // Per-byte charges come after the read: a missing key still pays for its
  // key bytes.
  gasMeter_->ConsumeGas(gasConfig_.ReadCostPerByte * static_cast<uint64_t>(key.size()), "ReadPerByte");
  gasMeter_->ConsumeGas(gasConfig_.ReadCostPerByte * storedLen<V>(value), "ReadPerByte");
  return value;
}

template <typename V>
void GStore<V>::Set(BytesView key, View value) {
  // Both checks run before the first charge, so a refused write costs no gas and leaves the parent
  // unchanged.
  types::AssertValidKey(key);
  types::AssertValidValueGeneric<V>(value);
  gasMeter_->ConsumeGas(gasConfig_.WriteCostFlat, "WriteFlat");
  gasMeter_->ConsumeGas(gasConfig_.WriteCostPerByte * static_cast<uint64_t>(key.size()), "WritePerByte");
  gasMeter_->ConsumeGas(gasConfig_.WriteCostPerByte * valueLen<V>(value), "WritePerByte");
  parent_->Set(key, value);
}

template <typename V>
std::unique_ptr<types::GIterator<V>> GStore<V>::iterator(OptView start, OptView end, bool ascending) {
  auto parent = ascending ? parent_->Iterator(start, end) : parent_->ReverseIterator(start, end);
  auto gi = std::make_unique<gasIterator<V>>(gasMeter_, gasConfig_, std::move(parent));
  try {
    // Pays for the entry the new iterator stands on. The first Next pays for that entry again, so
    // a walk over two entries makes three seek charges.
    gi->consumeSeekGas();
  } catch (...) {
    // Nobody receives the iterator: release what it holds in the parent.
    (void)gi->Close();
    throw;
  }
  return gi;
}

template <typename V>
std::unique_ptr<types::GIterator<V>> GStore<V>::Iterator(OptView start, OptView end) {
  return iterator(start, end, true);
}

template <typename V>
std::unique_ptr<types::GIterator<V>> GStore<V>::ReverseIterator(OptView start, OptView end) {
  return iterator(start, end, false);
}

std::shared_ptr<GStore<types::Bytes>> NewStore(std::shared_ptr<types::KVStore> parent,
                                               std::shared_ptr<types::GasMeter> gasMeter,
                                               const types::GasConfig& gasConfig) {
  return NewGStore<types::Bytes>(std::move(parent), std::move(gasMeter), gasConfig);
}

std::shared_ptr<GStore<types::Object>> NewObjStore(std::shared_ptr<types::ObjKVStore> parent,
                                                   std::shared_ptr<types::GasMeter> gasMeter,
                                                   const types::GasConfig& gasConfig) {
  return NewGStore<types::Object>(std::move(parent), std::move(gasMeter), gasConfig);
}

// The member templates are defined in this .cc, so these instantiations supply the code that the
// header's extern declarations promise. Another value kind needs a line here and in the header.
template class GStore<types::Bytes>;
template class GStore<types::Object>;

}  // namespace framework::store::gaskv
