/*
 * Keeps a snapshot's chunks on disk between the fetchers that add them and the applier that reads
 * them back. An index is allocated when handed to a fetcher, has a file once Add stores it, and is
 * returned once Next gives it out; Retry undoes the last step, discard all three. A reader that
 * comes before its chunk leaves a one-shot channel, which Add closes with the index and Close
 * closes empty. Locks are taken in the order queue, then channel.
 */
#include "engine/statesync/chunks.h"
#include "engine/statesync/cause.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace engine::statesync {

namespace errors = framework::errors;
namespace fs = std::filesystem;

const Error errDone = errors::New("chunk queue has completed");
const Error errTimeout = errors::New("timed out waiting for chunk");

namespace {

Error osError(int err) { return errors::New(std::strerror(err)); }

// The whole body written to a new or truncated file, 0600.
Error writeFile(const std::string& path, const std::string& body) {
  // Truncation matters after a failed write: Add does not record the index then, so a later copy
  // writes over whatever part was left.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return osError(errno);
  size_t off = 0;
  while (off < body.size()) {
    const ssize_t n = ::write(fd, body.data() + off, body.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the cause is saved first.
      const int e = errno;
      ::close(fd);
      return osError(e);
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return osError(errno);
  return {};
}

Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::Fail(osError(errno));
  // One read into a buffer of the file's size; more only if it grew.
  struct stat st {};
  std::string out;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.resize(static_cast<size_t>(st.st_size));
  size_t off = 0;
  for (;;) {
    char probe[4096];
    // Past the expected size, read into a small buffer: growing the string
    // would copy the whole chunk just to learn that the file ended.
    const bool full = off == out.size();
    // For a 10-byte file the first read can fill all 10 bytes; off then equals the size, the next
    // read goes to the probe and returns 0, and the loop ends without growing the string.
    const ssize_t n = full ? ::read(fd, probe, sizeof probe) : ::read(fd, out.data() + off, out.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return errors::Fail(osError(e));
    }
    if (n == 0) break;
    if (full) out.append(probe, static_cast<size_t>(n));
    off += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(off);
  return out;
}

}  // namespace

void waitChan::Close(std::optional<uint32_t> index) {
  {
    // The flag and the value change under one lock, so whoever sees the channel closed also sees
    // its index.
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
    value_ = index;
  }
  cv_.notify_all();
}

bool waitChan::Closed() {
  std::lock_guard lk(mu_);
  return closed_;
}

std::optional<uint32_t> waitChan::Value() {
  std::lock_guard lk(mu_);
  return value_;
}

// Returns the closed flag, not the reason for waking, so a channel that closes just as the
// deadline passes still counts as closed. `stop` must not call the queue: Add holds the queue's
// lock while it closes channels, and the two could wait for each other.
bool waitChan::WaitUntil(p2p::conn::Clock* clock, int64_t deadline, const std::function<bool()>& stop) {
  std::unique_lock lk(mu_);
  while (!closed_ && clock->Now() < deadline && !(stop && stop())) clock->WaitUntil(lk, cv_, deadline);
  return closed_;
}

void waitChan::Poke() {
  { std::lock_guard lk(mu_); }
  // Passing through the lock first keeps this wake-up from falling between a waiter's check of
  // `stop` and its sleep, where it would be lost.
  cv_.notify_all();
}

Result<std::shared_ptr<chunkQueue>> chunkQueue::New(const snapshot& s, const std::string& tempDir,
                                                     p2p::conn::Clock* clock) {
  std::string base = tempDir;
  if (base.empty()) {
    std::error_code ec;
    base = fs::temp_directory_path(ec).string();
    if (ec) base = "/tmp";
  }
  std::string tmpl = (fs::path(base) / "ov-statesyncXXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the string's writable buffer; tmpl
  // then holds the real path.
  if (::mkdtemp(tmpl.data()) == nullptr)
    return errors::Fail(PrefixedError("unable to create temp dir for state sync chunks: ", osError(errno)));
  if (s.Chunks == 0) {
    // Nothing will ever close this queue: leave no directory behind.
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return errors::Fail(errors::New("snapshot has no chunks"));
  }
  return std::shared_ptr<chunkQueue>(new chunkQueue(s, tmpl, clock));
}

chunkQueue::chunkQueue(const snapshot& s, std::string dir, p2p::conn::Clock* clock)
    : snapshot_(s), dir_(std::move(dir)), clock_(clock) {}

chunkQueue::~chunkQueue() { Close(); }

std::string chunkQueue::path(uint32_t index) const { return dir_ + "/" + std::to_string(index); }

// The index is recorded after the write has succeeded, so an entry in chunkFiles_ stands for a
// completed write. Holding the lock throughout keeps two copies of one index from writing the same
// file.
Result<bool> chunkQueue::Add(const chunk& c) {
  if (!c.Chunk) return errors::Fail(errors::New("cannot add nil chunk"));
  std::vector<waitChanPtr> wake;
  {
    std::lock_guard lk(mu_);
    if (!snapshot_) return false;
    if (c.Height != snapshot_->Height)
      return errors::Fail(errors::Newf("invalid chunk height {}, expected {}", c.Height, snapshot_->Height));
    if (c.Format != snapshot_->Format)
      return errors::Fail(errors::Newf("invalid chunk format {}, expected {}", c.Format, snapshot_->Format));
    if (c.Index >= snapshot_->Chunks) return errors::Fail(errors::Newf("received unexpected chunk {}", c.Index));
    if (chunkFiles_.contains(c.Index)) return false;
    const std::string p = path(c.Index);
    if (Error err = writeFile(p, *c.Chunk))
      return errors::Fail(PrefixedError(fmt::format("failed to save chunk {} to file {}: ", c.Index, p), err));
    chunkFiles_[c.Index] = p;
    chunkSenders_[c.Index] = c.Sender;
    if (auto it = waiters_.find(c.Index); it != waiters_.end()) {
      wake = std::move(it->second);
      waiters_.erase(it);
    }
    // Delivered in registration order, under the lock as the record says.
    for (auto& w : wake) w->Close(c.Index);
  }
  return true;
}

Result<uint32_t> chunkQueue::Allocate() {
  std::lock_guard lk(mu_);
  // With 5 chunks all allocated the size test ends the call without a scan; after index 3 is
  // discarded the size is 4 and the scan hands out 3 again.
  if (!snapshot_ || chunkAllocated_.size() >= snapshot_->Chunks) return errors::Fail(errDone);
  for (uint32_t i = 0; i < snapshot_->Chunks; ++i) {
    if (!chunkAllocated_.contains(i)) {
      chunkAllocated_.insert(i);
      return i;
    }
  }
  return errors::Fail(errDone);
}

// The lowest index not yet returned, whether or not its chunk is stored: with 0, 1 and 3 returned
// it is 2.
std::optional<uint32_t> chunkQueue::nextUp() {
  if (!snapshot_) return std::nullopt;
  for (uint32_t i = 0; i < snapshot_->Chunks; ++i)
    if (!chunkReturned_.contains(i)) return i;
  return std::nullopt;
}

// Gives a null pointer if no file is recorded and an error if the file cannot be read. Expects mu_
// to be held and snapshot_ to be present.
Result<chunkPtr> chunkQueue::load(uint32_t index) {
  auto it = chunkFiles_.find(index);
  if (it == chunkFiles_.end()) return chunkPtr();
  auto body = readFile(it->second);
  if (!body) return errors::Fail(PrefixedError(fmt::format("failed to load chunk {}: ", index), body.error()));
  auto c = std::make_shared<chunk>();
  c->Height = snapshot_->Height;
  c->Format = snapshot_->Format;
  c->Index = index;
  c->Chunk = std::move(*body);
  if (auto s = chunkSenders_.find(index); s != chunkSenders_.end()) c->Sender = s->second;
  return c;
}

Result<chunkPtr> chunkQueue::Next() {
  for (;;) {
    waitChanPtr w;
    int64_t deadline = 0;
    {
      std::lock_guard lk(mu_);
      auto up = nextUp();
      if (!up) return errors::Fail(errDone);
      auto c = load(*up);
      if (!c) return c;
      if (*c) {
        chunkReturned_.insert(*up);
        return c;
      }
      // Set anew on each pass, so a chunk discarded after its arrival gets a full 120 seconds
      // again.
      deadline = clock_->Now() + std::chrono::nanoseconds(kChunkWaitLimit).count();
      // Registered under the same lock that found the chunk missing; otherwise Add could store it
      // in between and this waiter would not be told.
      w = waitForLocked(*up);
    }
    // Waits without mu_, which Add needs in order to deliver.
    if (!w->WaitUntil(clock_, deadline)) return errors::Fail(errTimeout);
    auto got = w->Value();
    if (!got) return errors::Fail(errDone);
    std::lock_guard lk(mu_);
    // Close may have run after the index was delivered, and load dereferences the snapshot.
    if (!snapshot_) return errors::Fail(errDone);
    auto c = load(*got);
    if (!c) return c;
    if (*c) {
      chunkReturned_.insert(*got);
      return c;
    }
    // Discarded between its arrival and now: wait for the next copy.
  }
}

// The channel comes back closed empty for a closed queue or an index out of range, closed with the
// index for a stored chunk, and otherwise open and registered for Add. Expects mu_ to be held.
waitChanPtr chunkQueue::waitForLocked(uint32_t index) {
  auto w = std::make_shared<waitChan>();
  if (!snapshot_ || index >= snapshot_->Chunks) {
    w->Close();
  } else if (chunkFiles_.contains(index)) {
    w->Close(index);
  } else {
    waiters_[index].push_back(w);
  }
  return w;
}

waitChanPtr chunkQueue::WaitFor(uint32_t index) {
  std::lock_guard lk(mu_);
  return waitForLocked(index);
}

void chunkQueue::Retry(uint32_t index) {
  std::lock_guard lk(mu_);
  chunkReturned_.erase(index);
}

void chunkQueue::RetryAll() {
  std::lock_guard lk(mu_);
  chunkReturned_.clear();
}

// The file goes before the records, so if unlink fails the chunk still counts as stored. Dropping
// the allocation lets a fetcher take the index again. The sender's record stays, and GetSender
// still names that peer until a new copy replaces it or DiscardSender erases it.
Error chunkQueue::discard(uint32_t index) {
  if (!snapshot_) return {};
  auto it = chunkFiles_.find(index);
  if (it == chunkFiles_.end()) return {};
  if (::unlink(it->second.c_str()) != 0 && errno != ENOENT)
    return PrefixedError(fmt::format("failed to remove chunk {}: ", index), osError(errno));
  chunkFiles_.erase(it);
  chunkReturned_.erase(index);
  chunkAllocated_.erase(index);
  return {};
}

Error chunkQueue::Discard(uint32_t index) {
  std::lock_guard lk(mu_);
  return discard(index);
}

Error chunkQueue::DiscardSender(const p2p::ID& id) {
  std::lock_guard lk(mu_);
  // Collected first, because erasing from chunkSenders_ while looping over it would invalidate the
  // iterator in use.
  std::vector<uint32_t> indexes;
  for (const auto& [index, sender] : chunkSenders_)
    if (sender == id && !chunkReturned_.contains(index)) indexes.push_back(index);
  for (uint32_t index : indexes) {
    if (Error err = discard(index)) return err;
    chunkSenders_.erase(index);
  }
  return {};
}

p2p::ID chunkQueue::GetSender(uint32_t index) {
  std::lock_guard lk(mu_);
  auto it = chunkSenders_.find(index);
  return it == chunkSenders_.end() ? p2p::ID() : it->second;
}

bool chunkQueue::Has(uint32_t index) {
  std::lock_guard lk(mu_);
  return chunkFiles_.contains(index);
}

uint32_t chunkQueue::Size() {
  std::lock_guard lk(mu_);
  return snapshot_ ? snapshot_->Chunks : 0;
}

size_t chunkQueue::Waiters(uint32_t index) {
  std::lock_guard lk(mu_);
  auto it = waiters_.find(index);
  return it == waiters_.end() ? 0 : it->second.size();
}

Error chunkQueue::Close() {
  std::lock_guard lk(mu_);
  if (!snapshot_) return {};
  for (auto& [index, ws] : waiters_)
    for (auto& w : ws) w->Close();
  waiters_.clear();
  // The queue counts as closed from here, even if removing the directory fails; a second Close
  // then returns no error and does not try again.
  snapshot_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
  if (ec)
    return PrefixedError(fmt::format("failed to clean up state sync tempdir {}: ", dir_), errors::New(ec.message()));
  return {};
}

}  // namespace engine::statesync
