// SignerListenerEndpoint: the node's side of the remote-signer connection.
//
// The endpoint owns a listener (TCP with the secret connection, a Unix
// socket or Noise; signer_listener.h) and at most one signer connection. A
// background accept task takes connections when asked and hands each to
// the request that waits for it; a ping task sends a ping after every
// ping interval (two thirds of the read/write limit, 3,333 ms for 5 s)
// without an exchange. SendRequest performs one exchange: a connection
// within the accept limit (3 s), the request written and the response read
// within the read/write limit (5 s) each.
//
// Locks: instanceMtx serialises whole exchanges and the waits for a
// connection; connMtx guards the connection and is held during each read
// and each write; the order is instanceMtx before connMtx. The accept task
// never takes instanceMtx, so a request waiting under it always receives
// the accepted connection.
//
// A network failure of a read or a write (a deadline passing, a reset or
// closed connection) drops the connection and reads "<cause>: endpoint
// read timed out" / "... write timed out"; the next exchange waits for a new
// one. End of stream, an oversized frame ("message exceeds max size (<n> >
// 1056218)", refused before anything is allocated for it) and an
// undecodable message are returned and keep the connection.
#ifndef ENGINE_PRIVVAL_SIGNER_ENDPOINT_H_
#define ENGINE_PRIVVAL_SIGNER_ENDPOINT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/libs/service/service.h"
#include "engine/p2p/conn/stream.h"
#include "framework/errors/result.h"
#include "olvenar/privval/types.pb.h"

namespace engine::privval {

using framework::errors::Error;
using NetConnPtr = std::shared_ptr<engine::p2p::conn::NetConn>;

// "endpoint is not connected", "endpoint read timed out", "endpoint write
// timed out"; compared by identity (errors::Is).
extern const Error ErrNoConnection;
extern const Error ErrReadTimeout;
extern const Error ErrWriteTimeout;

// "endpoint connection timed out": no signer connection within the wait.
// A timeout, and temporary.
class EndpointTimeoutError final : public framework::errors::ErrorValue {
 public:
  std::string Message() const override { return "endpoint connection timed out"; }
  bool Timeout() const { return true; }
  bool Temporary() const { return true; }
  static Error New();
};

// Where signer connections come from. Accept applies its own deadline.
// Close wakes an Accept waiting now (and ends a handshake in progress).
class SignerListener {
 public:
  virtual ~SignerListener() = default;
  virtual framework::errors::Result<NetConnPtr> Accept() = 0;
  virtual Error Close() = 0;
  virtual std::string Addr() const = 0;
};

class SignerListenerEndpoint;
using SignerListenerEndpointOption = std::function<void(SignerListenerEndpoint&)>;

// Options: other limits than the 5 s read/write and 3 s accept ones.
SignerListenerEndpointOption SignerListenerEndpointTimeoutReadWrite(std::chrono::milliseconds t);
SignerListenerEndpointOption SignerListenerEndpointTimeoutAccept(std::chrono::milliseconds t);

class SignerListenerEndpoint final : public engine::libs::service::BaseService {
 public:
  // A stopped endpoint; a null logger discards everything.
  SignerListenerEndpoint(engine::libs::log::LoggerRef logger, std::unique_ptr<SignerListener> listener,
                         std::vector<SignerListenerEndpointOption> options = {});
  ~SignerListenerEndpoint() override;
  SignerListenerEndpoint(const SignerListenerEndpoint&) = delete;
  SignerListenerEndpoint& operator=(const SignerListenerEndpoint&) = delete;

  // Starts the accept and ping tasks and asks for a first connection.
  Error OnStart() override;
  // Drops the connection, closes the listener and ends both tasks.
  void OnStop() override;

  bool IsConnected() const;
  // Under instanceMtx: a connection now, or one within `max_wait`; else an
  // EndpointTimeoutError.
  Error WaitForConnection(std::chrono::milliseconds max_wait);
  // One exchange; the response's kind is not examined. Errors: the
  // connection wait's, WriteMessage's, ReadMessage's.
  framework::errors::Result<olvenar::privval::Message> SendRequest(const olvenar::privval::Message& request);
  // Closes and forgets the current connection, if any; never fails.
  void DropConnection();
  void Close() { DropConnection(); }

  // One framed message over the current connection (under connMtx), as
  // described above. Without a connection: "endpoint is not connected:
  // endpoint is not connected".
  framework::errors::Result<olvenar::privval::Message> ReadMessage();
  Error WriteMessage(const olvenar::privval::Message& msg);

  // The listener's address (with the port it chose).
  std::string ListenAddr() const { return listener_ ? listener_->Addr() : std::string(); }
  std::chrono::milliseconds TimeoutReadWrite() const { return timeout_read_write_; }
  std::chrono::milliseconds TimeoutAccept() const { return timeout_accept_; }
  std::chrono::milliseconds PingInterval() const { return timeout_read_write_ * 2 / 3; }
  // Failed accepts since the last one that succeeded.
  uint32_t AcceptFailCount() const { return accept_fail_count_.load(); }

 private:
  friend SignerListenerEndpointOption SignerListenerEndpointTimeoutReadWrite(std::chrono::milliseconds);
  friend SignerListenerEndpointOption SignerListenerEndpointTimeoutAccept(std::chrono::milliseconds);

  Error ensureConnection(std::chrono::milliseconds max_wait);
  bool getAvailableConnection();
  Error waitConnection(std::chrono::milliseconds max_wait);
  void setConnection(NetConnPtr c);
  void dropConnection();  // connMtx held
  framework::errors::Result<NetConnPtr> acceptNewConnection();
  void postConnectRequest();
  void serviceLoop();
  void pingLoop();
  void resetPingTimer();

  std::unique_ptr<SignerListener> listener_;
  std::chrono::milliseconds timeout_read_write_{5000};
  std::chrono::milliseconds timeout_accept_{3000};
  std::atomic<uint32_t> accept_fail_count_{0};

  std::mutex instance_mtx_;
  mutable std::mutex conn_mtx_;
  NetConnPtr conn_;

  // The connect-request signal (capacity one: requests merge) and the
  // hand-over of an accepted connection (a requester takes it or the
  // accept task keeps offering it).
  std::mutex hand_mu_;
  std::condition_variable hand_cv_;
  bool connect_requested_ = false;
  NetConnPtr offered_;
  std::atomic<bool> stopping_{false};  // set, then both condition variables notified under their locks
  std::atomic<bool> running_{false};

  std::mutex ping_mu_;
  std::condition_variable ping_cv_;
  std::chrono::steady_clock::time_point next_ping_;

  std::thread service_thread_, ping_thread_;
};

}  // namespace engine::privval

#endif  // ENGINE_PRIVVAL_SIGNER_ENDPOINT_H_
