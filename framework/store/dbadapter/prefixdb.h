// A view of the keys of a database that begin with a fixed prefix, as a
// database of its own with the prefix removed. Every mounted store of the
// root multistore sees the application database through such a view.
//
// The view validates exactly as every database does and returns the
// underlying errors unchanged. It adds no locking to reads and writes.
// Close closes the underlying database itself, for every view and user.
#ifndef FRAMEWORK_STORE_DBADAPTER_PREFIXDB_H_
#define FRAMEWORK_STORE_DBADAPTER_PREFIXDB_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/store/db/db.h"

namespace framework::store::dbadapter {

using core::Bytes;
using core::BytesView;
using core::OptBytes;
using core::OptView;

class PrefixDB final : public db::DB {
 public:
  // prefix should not be empty: an open-ended iteration over an empty prefix
  // panics in cpIncr.
  PrefixDB(std::shared_ptr<db::DB> db, Bytes prefix);

  errors::Error Close() override;
  errors::Error Delete(BytesView key) override;
  errors::Error DeleteSync(BytesView key) override;
  errors::Result<OptBytes> Get(BytesView key) override;
  errors::Result<bool> Has(BytesView key) override;
  errors::Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end) override;
  std::unique_ptr<db::Batch> NewBatch() override;
  std::unique_ptr<db::Batch> NewBatchWithSize(int size) override;
  // "prefix: <HEX>\n", then "[<KEY HEX>]:\t[<VALUE HEX>]\n" per entry.
  errors::Error Print() override;
  errors::Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView start, OptView end) override;
  errors::Error Set(BytesView key, OptView value) override;
  errors::Error SetSync(BytesView key, OptView value) override;
  // "prefixdb.prefix.string", "prefixdb.prefix.hex" and the underlying
  // statistics under "prefixdb.source.".
  std::map<std::string, std::string> Stats() override;

  const Bytes& prefix() const { return prefix_; }

 private:
  Bytes prefixed(BytesView key) const;
  errors::Result<std::unique_ptr<db::Iterator>> newIterator(OptView start, OptView end, bool reverse);

  std::mutex mtx_;  // taken only by Close
  Bytes prefix_;
  std::shared_ptr<db::DB> db_;
};

std::shared_ptr<PrefixDB> NewPrefixDB(std::shared_ptr<db::DB> db, Bytes prefix);

// The next byte string of the same length, counting with carry from the last
// byte: 0x01 0xFF gives 0x02 0x00; all 0xFF bytes give an open end. Panics
// with "cpIncr expects non-zero bz length" for an empty input.
OptBytes cpIncr(BytesView bz);

}  // namespace framework::store::dbadapter

#endif  // FRAMEWORK_STORE_DBADAPTER_PREFIXDB_H_
