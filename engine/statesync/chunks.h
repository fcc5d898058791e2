// The chunks of the one snapshot being restored. Fetchers take indexes with
// Allocate, arriving chunks are written to files of the queue's own
// temporary directory (only paths and senders stay in memory, so a snapshot
// larger than memory can be restored), and the applier reads them strictly
// in index order with Next, which waits up to two minutes of the queue's
// clock for a missing chunk.
//
// Thread-safe: one mutex guards every field and is held for each whole
// operation, except that Next releases it while it waits. Waiter channels
// hold the one index they will ever carry, so Add never blocks on them.
#ifndef ENGINE_STATESYNC_CHUNKS_H_
#define ENGINE_STATESYNC_CHUNKS_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/p2p/conn/clock.h"
#include "engine/p2p/p2p.h"
#include "engine/statesync/snapshots.h"
#include "framework/errors/result.h"

namespace engine::statesync {

using framework::errors::Error;
using framework::errors::Result;

// "chunk queue has completed", "timed out waiting for chunk"
extern const Error errDone;
extern const Error errTimeout;

inline constexpr std::chrono::seconds kChunkWaitLimit{120};

struct chunk {
  uint64_t Height = 0;
  uint32_t Format = 0;
  uint32_t Index = 0;
  std::optional<std::string> Chunk;  // an absent body is invalid, an empty one is not
  p2p::ID Sender;
};
using chunkPtr = std::shared_ptr<chunk>;

// A one-slot channel that receives one chunk index, or is closed empty.
class waitChan {
 public:
  // Delivers `index` (if given) and closes; later calls do nothing.
  void Close(std::optional<uint32_t> index = std::nullopt);
  bool Closed();
  // The delivered index; absent while open or when closed empty.
  std::optional<uint32_t> Value();
  // Waits until closed, `deadline` on `clock` passes, or `stop` (read under
  // the channel's lock) says so; whether it was closed.
  bool WaitUntil(p2p::conn::Clock* clock, int64_t deadline, const std::function<bool()>& stop = {});
  // Wakes a waiter so that it looks at its stop condition again.
  void Poke();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::optional<uint32_t> value_;
};
using waitChanPtr = std::shared_ptr<waitChan>;

class chunkQueue {
 public:
  // Makes "ov-statesync*" (0700) inside `tempDir` (the system's temporary
  // directory when empty).
  static Result<std::shared_ptr<chunkQueue>> New(const snapshot& s, const std::string& tempDir,
                                                 p2p::conn::Clock* clock = p2p::conn::SystemClock());
  ~chunkQueue();
  chunkQueue(const chunkQueue&) = delete;
  chunkQueue& operator=(const chunkQueue&) = delete;

  // (true) for a chunk stored now; (false) for a duplicate or a closed queue.
  Result<bool> Add(const chunk& c);
  Result<uint32_t> Allocate();
  Result<chunkPtr> Next();
  waitChanPtr WaitFor(uint32_t index);
  void Retry(uint32_t index);
  void RetryAll();
  Error Discard(uint32_t index);
  // Discards the sender's chunks that the applier has not been given yet.
  Error DiscardSender(const p2p::ID& id);
  p2p::ID GetSender(uint32_t index);
  bool Has(uint32_t index);
  uint32_t Size();
  // Removes the directory; safe to call again.
  Error Close();

  std::string Dir() const { return dir_; }
  // How many waiters are registered for `index` (lets tests move virtual
  // time only once Next waits).
  size_t Waiters(uint32_t index);

 private:
  chunkQueue(const snapshot& s, std::string dir, p2p::conn::Clock* clock);
  std::optional<uint32_t> nextUp();
  Result<chunkPtr> load(uint32_t index);
  Error discard(uint32_t index);
  waitChanPtr waitForLocked(uint32_t index);
  std::string path(uint32_t index) const;

  std::mutex mu_;
  std::optional<snapshot> snapshot_;  // absent once closed
  const std::string dir_;
  p2p::conn::Clock* clock_;
  std::map<uint32_t, std::string> chunkFiles_;
  std::map<uint32_t, p2p::ID> chunkSenders_;
  std::set<uint32_t> chunkAllocated_;
  std::set<uint32_t> chunkReturned_;
  std::map<uint32_t, std::vector<waitChanPtr>> waiters_;
};
using chunkQueuePtr = std::shared_ptr<chunkQueue>;

}  // namespace engine::statesync

#endif  // ENGINE_STATESYNC_CHUNKS_H_
