/*
 * Carries request and response exchanges to a signer that dials in, over one connection at a time.
 * serviceLoop accepts when asked and parks the result in offered_; a caller in ensureConnection
 * moves it to conn_, where WriteMessage and ReadMessage use it. pingLoop goes through SendRequest
 * like any other caller, so pings and requests take turns under instance_mtx_. hand_mu_ guards the
 * hand-over between the accept thread and the callers, ping_mu_ the time of the next ping. OnStart
 * must run before an exchange can get a connection, and OnStop ends both threads.
 */
#include "engine/privval/signer_endpoint.h"

#include <fmt/format.h>

#include "engine/libs/protoio/io.h"
#include "engine/privval/msgs.h"

namespace engine::privval {

namespace errors = framework::errors;
namespace pb = olvenar::privval;
using Clock = std::chrono::steady_clock;

const Error ErrNoConnection = errors::New("endpoint is not connected");
const Error ErrReadTimeout = errors::New("endpoint read timed out");
const Error ErrWriteTimeout = errors::New("endpoint write timed out");

Error EndpointTimeoutError::New() { return Error(std::make_shared<const EndpointTimeoutError>()); }

SignerListenerEndpointOption SignerListenerEndpointTimeoutReadWrite(std::chrono::milliseconds t) {
  return [t](SignerListenerEndpoint& e) { e.timeout_read_write_ = t; };
}
SignerListenerEndpointOption SignerListenerEndpointTimeoutAccept(std::chrono::milliseconds t) {
  return [t](SignerListenerEndpoint& e) { e.timeout_accept_ = t; };
}

namespace {

// The sentinel's text is appended to the same words, so the message reads doubled; the cause lets
// errors::Is find ErrNoConnection.
Error NotConnected() { return errors::WithCause("endpoint is not connected: " + ErrNoConnection.Message(), ErrNoConnection); }

}  // namespace

SignerListenerEndpoint::SignerListenerEndpoint(engine::libs::log::LoggerRef logger,
                                               std::unique_ptr<SignerListener> listener,
                                               std::vector<SignerListenerEndpointOption> options)
    : BaseService(std::move(logger), "SignerListenerEndpoint", this), listener_(std::move(listener)) {
  // Options run after the members' default values, so a given limit replaces the default one. The
  // limits have no lock; they are set here, before any thread exists.
  for (auto& o : options) o(*this);
}

SignerListenerEndpoint::~SignerListenerEndpoint() {
  // Destroying a std::thread that is still joinable ends the process, so a running endpoint has to
  // join its threads through Stop first.
  if (IsRunning()) Stop();
}

Error SignerListenerEndpoint::OnStart() {
  stopping_ = false;
  // acceptNewConnection refuses while this is false, so it is set before serviceLoop can run.
  running_ = true;
  // Sets the first due time before pingLoop reads it; a default time point lies in the past and
  // would send a ping at once.
  resetPingTimer();
  service_thread_ = std::thread([this] { serviceLoop(); });
  ping_thread_ = std::thread([this] { pingLoop(); });
  postConnectRequest();
  return {};
}

void SignerListenerEndpoint::OnStop() {
  running_ = false;
  {
    std::lock_guard l(hand_mu_);
    stopping_ = true;
  }
  hand_cv_.notify_all();
  {
    // The empty critical section closes a gap: pingLoop has either not yet tested stopping_ or is
    // already waiting when the notify comes, so the wake-up can't be lost between its test and its
    // wait.
    std::lock_guard l(ping_mu_);
  }
  ping_cv_.notify_all();
  {
    // Waits for an exchange in progress to finish. One that waits for a connection has been woken
    // by stopping_. The lock is released before the joins below, because the ping thread may need
    // it to get out of SendRequest.
    std::lock_guard l(instance_mtx_);
    DropConnection();
    if (listener_) {
      if (Error err = listener_->Close()) Logger->Error("Closing Listener", {"err", err});
    }
  }
  if (service_thread_.joinable()) service_thread_.join();
  if (ping_thread_.joinable()) ping_thread_.join();
  // With the accept thread joined, nothing can offer another connection; one that was accepted but
  // never taken is closed here.
  std::lock_guard l(hand_mu_);
  if (offered_) {
    offered_->Close();
    offered_ = nullptr;
  }
}

bool SignerListenerEndpoint::IsConnected() const {
  std::lock_guard l(conn_mtx_);
  return conn_ != nullptr;
}

void SignerListenerEndpoint::setConnection(NetConnPtr c) {
  std::lock_guard l(conn_mtx_);
  conn_ = std::move(c);
}

void SignerListenerEndpoint::DropConnection() {
  std::lock_guard l(conn_mtx_);
  dropConnection();
}

// ReadMessage and WriteMessage call this form because they already hold conn_mtx_, which is not
// recursive. An error from Close is only logged, and the pointer is cleared regardless.
void SignerListenerEndpoint::dropConnection() {
  if (!conn_) return;
  if (Error err = conn_->Close()) Logger->Error("signerEndpoint::dropConnection", {"err", err});
  conn_ = nullptr;
}

Error SignerListenerEndpoint::WriteMessage(const pb::Message& msg) {
  const pb::Message wrapped = MustWrapMsg(msg);
  std::lock_guard l(conn_mtx_);
  if (!conn_) return NotConnected();
  if (Error err = conn_->SetWriteDeadline(Clock::now() + timeout_read_write_)) return err;
  auto frame = engine::libs::protoio::MarshalDelimited(wrapped);
  // Nothing has been sent at this point, so the connection stays.
  if (!frame) return frame.error();
  auto r = conn_->Write(*frame);
  if (!r.err) return {};
  // Every failure of the connection itself ends it: an expired deadline as
  // well as a reset or closed one.
  Error out = errors::WithCause(fmt::format("{}: {}", r.err.Message(), ErrWriteTimeout.Message()), ErrWriteTimeout);
  dropConnection();
  return out;
}

framework::errors::Result<pb::Message> SignerListenerEndpoint::ReadMessage() {
  std::lock_guard l(conn_mtx_);
  if (!conn_) return errors::Fail(NotConnected());
  if (Error err = conn_->SetReadDeadline(Clock::now() + timeout_read_write_)) return errors::Fail(err);
  StreamIn in(*conn_);
  engine::libs::protoio::Reader reader(&in, kMaxRemoteSignerMsgSize);
  pb::Message msg;
  auto r = reader.ReadMsg(msg);
  if (!r.err) return msg;
  // in.err holds a failure of the connection itself and leads to a drop. Without it the reader
  // refused what it was given, and its error goes back unchanged.
  if (in.err) {
    Error out = errors::WithCause(fmt::format("{}: {}", in.err.Message(), ErrReadTimeout.Message()), ErrReadTimeout);
    Logger->Debug("Dropping [read]", {"obj", this->String()});
    dropConnection();
    return errors::Fail(out);
  }
  return errors::Fail(r.err);
}

framework::errors::Result<pb::Message> SignerListenerEndpoint::SendRequest(const pb::Message& request) {
  // Held from the connection wait to the response. Nothing here matches a response to its request
  // except this order.
  std::lock_guard l(instance_mtx_);
  if (Error err = ensureConnection(timeout_accept_)) return errors::Fail(err);
  if (Error err = WriteMessage(request)) return errors::Fail(err);
  auto resp = ReadMessage();
  if (!resp) return resp;
  // Only a completed exchange postpones the ping; after a failed one the old due time stands.
  resetPingTimer();
  return resp;
}

Error SignerListenerEndpoint::WaitForConnection(std::chrono::milliseconds max_wait) {
  std::lock_guard l(instance_mtx_);
  return ensureConnection(max_wait);
}

Error SignerListenerEndpoint::ensureConnection(std::chrono::milliseconds max_wait) {
  if (IsConnected()) return {};
  // An earlier request, such as the one from OnStart, may already have left a connection on offer.
  // Taking it avoids asking for another accept.
  if (getAvailableConnection()) return {};
  Logger->Info("SignerListener: Blocking for connection");
  postConnectRequest();
  return waitConnection(max_wait);
}

bool SignerListenerEndpoint::getAvailableConnection() {
  std::lock_guard l(hand_mu_);
  if (!offered_) return false;
  // Takes conn_mtx_ while hand_mu_ is held. No code here locks the two the other way round, which
  // could deadlock.
  setConnection(std::move(offered_));
  offered_ = nullptr;
  hand_cv_.notify_all();
  return true;
}

Error SignerListenerEndpoint::waitConnection(std::chrono::milliseconds max_wait) {
  std::unique_lock l(hand_mu_);
  hand_cv_.wait_for(l, max_wait, [this] { return offered_ != nullptr || stopping_; });
  // Tests the offer and not the result of the wait, so a stop without an offer also reads as a
  // timeout.
  if (!offered_) return EndpointTimeoutError::New();
  setConnection(std::move(offered_));
  offered_ = nullptr;
  hand_cv_.notify_all();
  return {};
}

void SignerListenerEndpoint::postConnectRequest() {
  {
    std::lock_guard l(hand_mu_);
    connect_requested_ = true;
  }
  hand_cv_.notify_all();
}

framework::errors::Result<NetConnPtr> SignerListenerEndpoint::acceptNewConnection() {
  // A refusal during shutdown returns before the counter and is not counted as a failed accept.
  if (!running_ || !listener_) return errors::Fail(errors::New("endpoint is closing"));
  Logger->Info("SignerListener: Listening for new connection");
  auto c = listener_->Accept();
  if (!c) {
    accept_fail_count_.fetch_add(1);
    return c;
  }
  accept_fail_count_.store(0);
  return c;
}

void SignerListenerEndpoint::serviceLoop() {
  for (;;) {
    {
      std::unique_lock l(hand_mu_);
      hand_cv_.wait(l, [this] { return connect_requested_ || stopping_; });
      if (stopping_) return;
      // Cleared before accepting, so a request posted during a long Accept is kept for the next
      // round.
      connect_requested_ = false;
    }
    // Drops such a leftover. OnStart posts a request, SendRequest posts a second while Accept is
    // waiting, and one connection serves both.
    if (IsConnected()) {
      Logger->Debug("SignerListener: Connected. Drop Listen Request");
      continue;
    }
    auto c = acceptNewConnection();
    if (!c) {
      Logger->Error("SignerListener: Error accepting connection",
                    {"err", c.error(), "failures", static_cast<uint64_t>(accept_fail_count_.load())});
      // Asks again on its own behalf, so accepting goes on after each failure until a signer
      // arrives or the endpoint stops.
      postConnectRequest();
      continue;
    }
    Logger->Info("SignerListener: Connected");
    std::unique_lock l(hand_mu_);
    offered_ = std::move(*c);
    hand_cv_.notify_all();
    // Stays here until the offer is taken, so a second connection can't overwrite the first. On a
    // stop the offer is left for OnStop to close.
    hand_cv_.wait(l, [this] { return offered_ == nullptr || stopping_; });
    if (stopping_) return;
  }
}

void SignerListenerEndpoint::resetPingTimer() {
  {
    std::lock_guard l(ping_mu_);
    next_ping_ = Clock::now() + PingInterval();
  }
  ping_cv_.notify_all();
}

void SignerListenerEndpoint::pingLoop() {
  std::unique_lock l(ping_mu_);
  while (!stopping_) {
    const auto due = next_ping_;
    // True means a stop or a moved due time, and the loop looks again. With a 5 s limit the first
    // ping is due at 3,333 ms; an exchange ending at 2,000 ms moves it to 5,333 ms.
    if (ping_cv_.wait_until(l, due, [&] { return stopping_ || next_ping_ != due; })) continue;
    // Rescheduled before sending, so that a failed ping leaves a new due time too.
    next_ping_ = Clock::now() + PingInterval();
    // SendRequest calls resetPingTimer, which locks ping_mu_; keeping the lock would block this
    // thread on itself.
    l.unlock();
    pb::Message ping;
    ping.mutable_ping_request();
    if (!SendRequest(ping)) {
      Logger->Error("SignerListener: Ping timeout");
      // ReadMessage keeps the connection after a bad frame, but a ping that fails for any reason
      // ends it.
      DropConnection();
      postConnectRequest();
    }
    l.lock();
  }
}

}  // namespace engine::privval
