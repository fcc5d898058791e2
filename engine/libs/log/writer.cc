#include "engine/libs/log/writer.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <fmt/format.h>

namespace engine::libs::log {
namespace {

class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  framework::errors::Error Write(std::string_view data) override {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return framework::errors::Newf("write fd {}: {}", fd_, std::strerror(errno));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  int Fd() const override { return fd_; }

 private:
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

 private:
  std::mutex mu_;
  WriterRef w_;
};

}  // namespace

WriterRef NewFdWriter(int fd) { return std::make_shared<FdWriter>(fd); }
WriterRef NewSyncWriter(WriterRef w) { return std::make_shared<SyncWriter>(std::move(w)); }

framework::errors::Error BufferWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  buf_.append(data);
  return {};
}

std::string BufferWriter::Contents() const {
  std::lock_guard lock(mu_);
  return buf_;
}

}  // namespace engine::libs::log
