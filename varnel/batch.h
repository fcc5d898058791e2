// A write batch that writes itself out once it grows past a threshold, so
// that long deletions keep bounded memory.
//
// Thread-safe: operations are serialized by an internal mutex. While flushing
// is suspended (SuspendFlush/ResumeFlush, counted) the batch only grows; the
// tree suspends it while a version is saved so that each version reaches the
// database in one write and a crash never leaves half a version on disk.
#ifndef VARNEL_BATCH_H_
#define VARNEL_BATCH_H_

#include <atomic>
#include <memory>
#include <mutex>

#include "framework/store/db/db.h"
#include "varnel/encoding.h"

namespace varnel {

namespace db = framework::store::db;



class BatchWithFlusher {
 public:
  BatchWithFlusher(std::shared_ptr<db::DB> database, int flushThreshold);

  Error Close();
  // Flushes first when the estimated size would pass the threshold; after a
  // failed flush nothing is deleted.
  Error Delete(BytesView key);
  Result<int64_t> GetByteSize();
  // Flushes first when the estimated size would pass the threshold; after a
  // failed flush nothing is set.
  Error Set(BytesView key, BytesView value);
  // Writes the current batch and starts a fresh one; on error the current
  // batch stays in place.
  Error Write();
  Error WriteSync();

  void SuspendFlush() { suspended_.fetch_add(1); }
  void ResumeFlush() { suspended_.fetch_sub(1); }

 private:
  Result<int64_t> estimateSizeAfterSetting(BytesView key, BytesView value);
  Error write(bool sync);
  Error maybeFlush(BytesView key, BytesView value);

  std::mutex mtx_;
  std::shared_ptr<db::DB> db_;
  std::unique_ptr<db::Batch> batch_;
  int flushThreshold_;
  std::atomic<int> suspended_{0};
};

}  // namespace varnel

#endif  // VARNEL_BATCH_H_
