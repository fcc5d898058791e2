/*
 * Buffers sets and deletes in one database batch and replaces that batch after each successful
 * write. Set and Delete take the mutex, let maybeFlush write out a batch that would grow too
 * large, then add their own operation, so the operation that triggers a flush lands in the new
 * batch.
 */
#include "varnel/batch.h"

namespace varnel {

namespace errors = framework::errors;

BatchWithFlusher::BatchWithFlusher(std::shared_ptr<db::DB> database, int flushThreshold)
    : db_(std::move(database)), batch_(db_->NewBatchWithSize(flushThreshold)), flushThreshold_(flushThreshold) {}

Result<int64_t> BatchWithFlusher::estimateSizeAfterSetting(BytesView key, BytesView value) {
  auto sz = batch_->GetByteSize();
  if (!sz) return errors::Fail(sz.error());
  // The flat 100 is added on top of the key and value bytes. With a threshold of 1000, a batch of
  // 850 bytes, a 12-byte key and a 50-byte value give 1012, which flushes; exactly 1000 does not.
  return *sz + static_cast<int64_t>(key.size() + value.size()) + 100;
}

// Called with mtx_ held; releases it around the flush as Write takes it.
Error BatchWithFlusher::maybeFlush(BytesView key, BytesView value) {
  if (suspended_.load() > 0) return Error();
  auto est = estimateSizeAfterSetting(key, value);
  if (!est) return est.error();
  if (*est > flushThreshold_) {
    // std::mutex is not recursive, so calling Write with it held would deadlock. It is locked
    // again before the error check because the caller's lock_guard unlocks it on every return
    // path.
    mtx_.unlock();
    Error err = Write();
    mtx_.lock();
    if (err) return err;
  }
  return Error();
}

Error BatchWithFlusher::Set(BytesView key, BytesView value) {
  std::lock_guard<std::mutex> l(mtx_);
  if (Error e = maybeFlush(key, value)) return e;
  return batch_->Set(key, value);
}

Error BatchWithFlusher::Delete(BytesView key) {
  std::lock_guard<std::mutex> l(mtx_);
  if (Error e = maybeFlush(key, {})) return e;
  return batch_->Delete(key);
}

Error BatchWithFlusher::write(bool sync) {
  std::lock_guard<std::mutex> l(mtx_);
  Error err = sync ? batch_->WriteSync() : batch_->Write();
  if (err) return err;
  if (Error e = batch_->Close()) return e;
  // Reached only once the old batch is written and closed; an earlier error returns with batch_
  // unchanged.
  batch_ = db_->NewBatchWithSize(flushThreshold_);
  return Error();
}

Error BatchWithFlusher::Write() { return write(false); }
Error BatchWithFlusher::WriteSync() { return write(true); }

Error BatchWithFlusher::Close() {
  std::lock_guard<std::mutex> l(mtx_);
  return batch_->Close();
}

Result<int64_t> BatchWithFlusher::GetByteSize() {
  std::lock_guard<std::mutex> l(mtx_);
  return batch_->GetByteSize();
}

}  // namespace varnel
