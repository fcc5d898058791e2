/*
 * Sends log data to a descriptor, to another writer under a lock, or into memory. It also tells
 * line loggers which descriptor and lock lie behind a writer, so they can skip the virtual calls
 * and still exclude those who use Write.
 */
#include "engine/libs/log/writer.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <fmt/format.h>

#include "engine/libs/log/fd_write.h"

namespace engine::libs::log {
namespace {

class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  framework::errors::Error Write(std::string_view data) override { return internal::WriteAll(fd_, data); }
  int Fd() const override { return fd_; }

 private:
  // Borrowed: nothing here closes it, so it must stay open while the writer is in use.
  int fd_;
};

class SyncWriter final : public Writer {
 public:
  explicit SyncWriter(WriterRef w) : w_(std::move(w)) {}
  framework::errors::Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    return w_->Write(data);
  }
  int Fd() const override { return w_->Fd(); }

  // Looks only one layer down. Over anything but an FdWriter, even another SyncWriter, fd is -1
  // and the caller has to go through Write. The returned lock pointer is valid only while this
  // writer lives.
  internal::FdTarget Target() {
    const auto* fd = dynamic_cast<const FdWriter*>(w_.get());
    return fd == nullptr ? internal::FdTarget{} : internal::FdTarget{fd->Fd(), &mu_};
  }

 private:
  // Shared by Write and by loggers that write the target directly; separate locks would let their
  // lines interleave.
  internal::WriteLock mu_;
  WriterRef w_;
};

}  // namespace

namespace internal {

FdTarget FdTargetOf(const Writer& w) {
  if (const auto* fd = dynamic_cast<const FdWriter*>(&w)) return {fd->Fd(), nullptr};
  // The lock is the writer's own; a logger that writes the target itself
  // takes it just as the writer would.
  if (const auto* sync = dynamic_cast<const SyncWriter*>(&w)) return const_cast<SyncWriter*>(sync)->Target();
  return {};
}

framework::errors::Error WriteFailed(int fd, int err) { return framework::errors::Newf("write fd {}: {}", fd, std::strerror(err)); }

}  // namespace internal

WriterRef NewFdWriter(int fd) { return std::make_shared<FdWriter>(fd); }
WriterRef NewSyncWriter(WriterRef w) { return std::make_shared<SyncWriter>(std::move(w)); }

framework::errors::Error BufferWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  buf_.append(data);
  return {};
}

std::string BufferWriter::Contents() const {
  // The copy is made under the lock, so a concurrent append cannot change it halfway.
  std::lock_guard lock(mu_);
  return buf_;
}

}  // namespace engine::libs::log
