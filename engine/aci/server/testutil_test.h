// Helpers of the server tests: the engine's side of a socket connection,
// waiting for a condition, the process's resident memory.
#ifndef ENGINE_ACI_SERVER_TESTUTIL_TEST_H_
#define ENGINE_ACI_SERVER_TESTUTIL_TEST_H_

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/aci/server/sock.h"
#include "engine/aci/testapp/testapp.h"
#include "engine/db/memdb.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"
#include "engine/aci/types/messages.h"
#include "engine/libs/net/net.h"
#include "olvenar/aci/types.pb.h"

namespace engine::aci::server::testing {

namespace pb = ::olvenar::aci;
namespace fe = ::framework::errors;
using engine::aci::types::CallContext;
using framework::errors::Result;

// The test application, with a few calls that misbehave on request and a
// count of calls inside it at once.
class CountingApp final : public engine::aci::types::BaseApplication {
 public:
  Result<pb::ResponseInfo> Info(const CallContext& ctx, const pb::RequestInfo& req) override {
    Enter e(*this);
    if (req.version() == "fail") return fe::Fail(fe::New("info failed"));
    if (req.version() == "throw") throw fe::Panic("boom");
    return kv.Info(ctx, req);
  }
  Result<pb::ResponseCheckTx> CheckTx(const CallContext& ctx, const pb::RequestCheckTx& req) override {
    Enter e(*this);
    return kv.CheckTx(ctx, req);
  }
  Result<pb::ResponseFinalizeBlock> FinalizeBlock(const CallContext& ctx,
                                                  const pb::RequestFinalizeBlock& req) override {
    Enter e(*this);
    return kv.FinalizeBlock(ctx, req);
  }
  Result<pb::ResponseCommit> Commit(const CallContext& ctx, const pb::RequestCommit& req) override {
    Enter e(*this);
    return kv.Commit(ctx, req);
  }

  testapp::Application kv{engine::db::NewMemDB()};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

 private:
  struct Enter {
    explicit Enter(CountingApp& a) : a(a) {
      if (a.inside.fetch_add(1) > 0) a.overlapped = true;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    ~Enter() { a.inside.fetch_sub(1); }
    CountingApp& a;
  };
};

using framework::core::testing::WaitFor;

// The most resident memory this process has had (VmHWM), in bytes.
inline uint64_t PeakResidentBytes() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;  // "VmHWM:   1234 kB"
  }
  return 0;
}

// The resident memory now (VmRSS), in bytes.
inline uint64_t ResidentBytes() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Lowers the peak to what is resident now, so that a test sees only its own
// peak (earlier tests and a sanitizer's own memory left out). False where
// the kernel does not allow it.
inline bool ResetPeakResident() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return static_cast<bool>(f);
}

// A client connection speaking frames.
class Peer {
 public:
  explicit Peer(const std::string& listen_addr) {
    auto [proto, addr] = engine::libs::net::ProtocolAndAddress(listen_addr);
    auto fd = Dial(proto, addr);
    if (!fd) throw std::runtime_error(fd.error().Message());
    fd_ = *fd;
    in_ = std::make_unique<SocketReader>(fd_, 4096);
    out_ = std::make_unique<SocketWriter>(fd_, 4096);
  }
  ~Peer() { ::close(fd_); }

  int fd() const { return fd_; }
  // Writes a frame (pushed out at once).
  framework::errors::Error Send(const google::protobuf::Message& m) {
    if (auto err = types::WriteMessage(m, *out_)) return err;
    return out_->Flush();
  }
  framework::errors::Error SendRaw(std::string_view bytes) {
    if (auto err = out_->Write(bytes)) return err;
    return out_->Flush();
  }
  framework::errors::Error Read(olvenar::aci::Response& r) { return types::ReadMessage(*in_, r); }
  // Whether bytes arrive within `limit`.
  bool Readable(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  }
  void ShutdownBoth() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_ = -1;
  std::unique_ptr<SocketReader> in_;
  std::unique_ptr<SocketWriter> out_;
};

}  // namespace engine::aci::server::testing

#endif  // ENGINE_ACI_SERVER_TESTUTIL_TEST_H_
