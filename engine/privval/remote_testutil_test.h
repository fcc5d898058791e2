// Helpers of the remote-signer tests: an endpoint over a Unix socket in a
// scratch directory, signers that dial it from a thread of the test, and
// raw peers that misbehave on purpose.
#ifndef ENGINE_PRIVVAL_REMOTE_TESTUTIL_TEST_H_
#define ENGINE_PRIVVAL_REMOTE_TESTUTIL_TEST_H_

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/libs/net/socket.h"
#include "engine/p2p/conn/stream.h"
#include "engine/privval/file.h"
#include "engine/privval/signer_endpoint.h"
#include "engine/privval/signer_listener.h"
#include "engine/privval/testsigner/serve.h"
#include "engine/privval/testutil_test.h"
#include "framework/core/wait_test.h"

namespace engine::privval::testing {

using namespace std::chrono_literals;

// A connected Unix socket to `path`, or null.
inline std::shared_ptr<engine::p2p::conn::FdConn> DialUnix(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<engine::p2p::conn::FdConn>(fd);
}

// An endpoint on a Unix socket of its own, with limits short enough for
// tests (`accept` for the listener's accept deadline and the request's
// wait, `rw` for each read and write).
struct UnixEndpoint {
  TempDir dir;
  std::string path = dir.path() + "/signer.sock";
  std::shared_ptr<SignerListenerEndpoint> endpoint;

  explicit UnixEndpoint(std::chrono::milliseconds accept = 3000ms, std::chrono::milliseconds rw = 5000ms) {
    auto ln = engine::libs::net::UnixListener::Listen(path, 0600);
    EXPECT_TRUE(ln) << ln.error().Message();
    auto listener = std::make_unique<UnixSignerListener>(std::move(*ln));
    listener->timeoutAccept = accept;
    listener->timeoutReadWrite = rw;
    endpoint = std::make_shared<SignerListenerEndpoint>(
        nullptr, std::move(listener),
        std::vector<SignerListenerEndpointOption>{SignerListenerEndpointTimeoutAccept(accept),
                                                  SignerListenerEndpointTimeoutReadWrite(rw)});
  }
  ~UnixEndpoint() {
    if (endpoint->IsRunning()) endpoint->Stop();
  }
};

// A signer of a FilePV in a scratch home that dials `path` from a thread
// and serves each connection until it ends, dialling again, until stopped.
// `requests` counts the requests it read.
class ThreadSigner {
 public:
  explicit ThreadSigner(std::string path, engine::privval::testsigner::Mode mode = engine::privval::testsigner::Mode::kNormal)
      : path_(std::move(path)), pv_(NewFilePV(FixedKey(), home_.key, home_.state)), mode_(mode) {
    EXPECT_FALSE(pv_.Save());
    thread_ = std::thread([this] { run(); });
  }
  ~ThreadSigner() { Stop(); }
  void Stop() {
    stop_ = true;
    if (auto c = std::atomic_load(&conn_)) c->Close();
    if (thread_.joinable()) thread_.join();
  }
  FilePV& pv() { return pv_; }
  int connections() const { return connections_.load(); }

 private:
  void run() {
    while (!stop_) {
      auto c = DialUnix(path_);
      if (!c) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      ++connections_;
      std::atomic_store(&conn_, c);
      if (stop_) c->Close();
      engine::privval::testsigner::Serve(*c, pv_, mode_);
      c->Close();
      if (mode_ == engine::privval::testsigner::Mode::kSilentFirst) mode_ = engine::privval::testsigner::Mode::kNormal;
    }
  }

  std::string path_;
  Home home_;
  FilePV pv_;
  engine::privval::testsigner::Mode mode_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::shared_ptr<engine::p2p::conn::FdConn> conn_;
  std::thread thread_;
};

}  // namespace engine::privval::testing

#endif  // ENGINE_PRIVVAL_REMOTE_TESTUTIL_TEST_H_
