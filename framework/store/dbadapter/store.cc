/*
 * Presents a database through the store interface: each operation goes to the database, and
 * OrPanic either unwraps the result or throws the error as a panic. Iterators get a thin wrapper
 * that forwards every call.
 */
#include "framework/store/dbadapter/store.h"

#include <utility>

#include "framework/errors/panic.h"
#include "framework/store/cachekv/cachekv.h"
#include "framework/store/types/validate.h"

namespace framework::store::dbadapter {

namespace {

// Moves the value out, which lets results holding a unique_ptr pass through.
template <typename T>
T OrPanic(errors::Result<T> r) {
  if (!r) throw errors::Panic(r.error());
  return std::move(*r);
}

void OrPanic(const errors::Error& err) {
  if (err) throw errors::Panic(err);
}

// Owns the database iterator. Keys and values are its own views, so their bytes last only as long
// as that iterator keeps them.
class dbIterator final : public types::Iterator {
 public:
  explicit dbIterator(std::unique_ptr<db::Iterator> it) : it_(std::move(it)) {}
  errors::Error Close() override { return it_->Close(); }
  std::pair<types::OptView, types::OptView> Domain() const override { return it_->Domain(); }
  errors::Error Error() override { return it_->Error(); }
  types::BytesView Key() override { return it_->KeyView(); }
  void Next() override { it_->Next(); }
  bool Valid() override { return it_->Valid(); }
  types::OptView Value() override { return types::OptView(it_->ValueView()); }

 private:
  std::unique_ptr<db::Iterator> it_;
};

}  // namespace

std::unique_ptr<types::Iterator> NewStoreIterator(std::unique_ptr<db::Iterator> it) {
  return std::make_unique<dbIterator>(std::move(it));
}

std::shared_ptr<Store> NewStore(std::shared_ptr<db::DB> database) {
  return std::make_shared<Store>(std::move(database));
}

// shared_from_this throws std::bad_weak_ptr when no shared_ptr owns the store.
std::shared_ptr<types::CacheWrapStore> Store::CacheWrap() { return cachekv::NewStore(shared_from_this()); }

void Store::Delete(types::BytesView key) { OrPanic(DB->Delete(key)); }

types::OptBytes Store::Get(types::BytesView key) { return OrPanic(DB->Get(key)); }

bool Store::Has(types::BytesView key) { return OrPanic(DB->Has(key)); }

void Store::Set(types::BytesView key, types::OptView value) {
  // The key is checked first, so its panic wins when both are bad.
  types::AssertValidKey(key);
  types::AssertValidValue(value);
  OrPanic(DB->Set(key, value));
}

std::unique_ptr<types::Iterator> Store::Iterator(types::OptView start, types::OptView end) {
  // A rejected bound panics here, before any iterator is handed out.
  return NewStoreIterator(OrPanic(DB->Iterator(start, end)));
}

std::unique_ptr<types::Iterator> Store::ReverseIterator(types::OptView start, types::OptView end) {
  return NewStoreIterator(OrPanic(DB->ReverseIterator(start, end)));
}

}  // namespace framework::store::dbadapter
