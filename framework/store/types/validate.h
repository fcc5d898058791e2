// Key and value limits and the key-range helpers of every store layer.
#ifndef FRAMEWORK_STORE_TYPES_VALIDATE_H_
#define FRAMEWORK_STORE_TYPES_VALIDATE_H_

#include <cstdint>
#include <memory>

#include "framework/store/types/store.h"

namespace framework::store::types {

inline constexpr uint64_t MaxKeyLength = 131071;       // 2^17 - 1
inline constexpr uint64_t MaxValueLength = 2147483647;  // 2^31 - 1

// Panics with "key is nil or empty" or "key is too large".
void AssertValidKey(BytesView key);
// Panics with an error value "value is too large" past MaxValueLength.
void AssertValidValueLength(uint64_t length);
// Panics with "value is nil" for the absent value, then checks its length.
template <typename V>
void AssertValidValueGeneric(const typename ValueTraits<V>::View& value);
// The byte-value form.
void AssertValidValue(OptView value);

// The exclusive end of the range of keys that begin with `prefix`: trailing
// 0xFF bytes dropped and the last remaining byte increased; absent (an open
// end) for an empty prefix or one of 0xFF bytes only.
OptBytes PrefixEndBytes(BytesView prefix);
// The key followed by 0x00: the smallest key after it.
Bytes InclusiveEndBytes(BytesView key);

// Every key that begins with `prefix`, ascending (descending for the reverse
// form). An absent prefix iterates the whole store.
template <typename V>
std::unique_ptr<GIterator<V>> KVStorePrefixIterator(GKVStore<V>& store, OptView prefix) {
  const OptBytes end = prefix ? PrefixEndBytes(*prefix) : std::nullopt;
  return store.Iterator(prefix, core::View(end));
}
template <typename V>
std::unique_ptr<GIterator<V>> KVStoreReversePrefixIterator(GKVStore<V>& store, OptView prefix) {
  const OptBytes end = prefix ? PrefixEndBytes(*prefix) : std::nullopt;
  return store.ReverseIterator(prefix, core::View(end));
}

// The error value of AssertValidValueLength, shared so tests can match it.
const errors::Error& ErrValueTooLarge();

void PanicValueNil();

template <typename V>
void AssertValidValueGeneric(const typename ValueTraits<V>::View& value) {
  if (ValueTraits<V>::IsZero(value)) PanicValueNil();
  AssertValidValueLength(ValueTraits<V>::Len(value));
}

}  // namespace framework::store::types

#endif  // FRAMEWORK_STORE_TYPES_VALIDATE_H_
