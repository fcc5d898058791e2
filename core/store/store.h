// The store as modules see it: a byte-keyed store whose operations report
// errors as values, and the service that opens a module's store for one call.
// Collections hold a service's opener and call it anew for every operation,
// so each call works on the state branch its context carries.
#ifndef CORE_STORE_STORE_H_
#define CORE_STORE_STORE_H_

#include <memory>

#include "framework/core/bytes.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "framework/store/types/store.h"

namespace core::store {

using framework::core::Bytes;
using framework::core::BytesView;
using framework::core::OptBytes;
using framework::core::OptView;
namespace errors = framework::errors;

// The store iterators are the framework's: Valid, Next, Key, Value, Error,
// Close, Domain; views stay good until the next Next or Close.
using Iterator = framework::store::types::Iterator;

class KVStore {
 public:
  virtual ~KVStore();
  // The value, or nullopt when the key is absent (a present value may be
  // empty).
  virtual errors::Result<OptBytes> Get(BytesView key) = 0;
  virtual errors::Result<bool> Has(BytesView key) = 0;
  // Costs what Has of the key costs, for a caller that needs no answer; a
  // store whose Has has no other effect may skip the lookup. By default it
  // is Has.
  virtual errors::Error ChargeHas(BytesView key);
  virtual errors::Error Set(BytesView key, BytesView value) = 0;
  // Deleting an absent key is no error.
  virtual errors::Error Delete(BytesView key) = 0;
  // Keys in [start, end), ascending or descending; an absent bound is open.
  virtual errors::Result<std::unique_ptr<store::Iterator>> Iterator(OptView start, OptView end) = 0;
  virtual errors::Result<std::unique_ptr<store::Iterator>> ReverseIterator(OptView start, OptView end) = 0;
};

// Opens one module's store for the call's context.
class KVStoreService {
 public:
  virtual ~KVStoreService();
  virtual std::shared_ptr<KVStore> OpenKVStore(const framework::core::RequestContext& ctx) const = 0;
};

// The same opener for a module's memory store and its transient store.
class MemoryStoreService {
 public:
  virtual ~MemoryStoreService();
  virtual std::shared_ptr<KVStore> OpenMemoryStore(const framework::core::RequestContext& ctx) const = 0;
};

class TransientStoreService {
 public:
  virtual ~TransientStoreService();
  virtual std::shared_ptr<KVStore> OpenTransientStore(const framework::core::RequestContext& ctx) const = 0;
};

}  // namespace core::store

#endif  // CORE_STORE_STORE_H_
