// What the engine holds to reach the application: a Client, one per
// application connection, with the asynchronous check call's record ReqRes.
// In this system every client is in-process (local_client.h).
#ifndef ENGINE_ACI_CLIENT_CLIENT_H_
#define ENGINE_ACI_CLIENT_CLIENT_H_

#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/aci/types/application.h"
#include "engine/libs/log/logger.h"
#include "framework/core/notification.h"

namespace engine::aci::client {

using types::CallContext;
using framework::errors::Result;

// The global response callback: a request envelope and its response.
using Callback = std::function<void(const olvenar::aci::Request&, const olvenar::aci::Response&)>;

// The record of one asynchronous call.
//
// A per-request callback given to SetCallback after the response was
// delivered runs at once, in the caller's thread and outside the record's
// lock; InvokeCallback holds the record's lock while the callback runs.
class ReqRes {
 public:
  // NewReqRes: no response yet, not delivered, no callback.
  explicit ReqRes(std::shared_ptr<const olvenar::aci::Request> request);
  // A record whose response has been delivered already.
  ReqRes(std::shared_ptr<const olvenar::aci::Request> request, std::shared_ptr<const olvenar::aci::Response> response);

  std::shared_ptr<const olvenar::aci::Request> Request;
  // One pending completion; the in-process client never completes it.
  std::latch WaitGroup{1};
  std::shared_ptr<const olvenar::aci::Response> Response;

  void SetCallback(std::function<void(const olvenar::aci::Response&)> cb);
  // Calls the stored callback, if any, with the response and marks the
  // response delivered.
  void InvokeCallback();
  std::function<void(const olvenar::aci::Response&)> GetCallback() const;
  // The response once it has been delivered (a callback set from then on
  // is called at once, never stored), else null: a caller may handle it in
  // place of making a callback.
  std::shared_ptr<const olvenar::aci::Response> DeliveredResponse() const;

 private:
  mutable std::mutex mtx_;
  bool callbackInvoked_ = false;
  std::function<void(const olvenar::aci::Response&)> cb_;
};

std::shared_ptr<ReqRes> NewReqRes(std::shared_ptr<const olvenar::aci::Request> request);

// An application client: the service lifecycle of every long-running engine
// component, the sixteen calls, and the client's own ones.
class Client {
 public:
  virtual ~Client() = default;

  // ---- service
  virtual bool IsRunning() const = 0;
  virtual framework::errors::Error OnReset() = 0;
  virtual framework::errors::Error OnStart() = 0;
  virtual void OnStop() = 0;
  // Signalled when the client stops.
  virtual framework::core::NotificationRef Quit() const = 0;
  virtual framework::errors::Error Reset() = 0;
  virtual void SetLogger(engine::libs::log::LoggerRef logger) = 0;
  virtual framework::errors::Error Start() = 0;
  virtual framework::errors::Error Stop() = 0;
  virtual std::string String() const = 0;

  // ---- the application's calls
#define QV_ACI_DECLARE(Name, field)                                       \
  virtual Result<olvenar::aci::Response##Name> Name(const CallContext& ctx, \
                                                    const olvenar::aci::Request##Name& req) = 0;
  QV_ACI_CALLS(QV_ACI_DECLARE)
#undef QV_ACI_DECLARE

  // ---- the client's own
  // CheckTx whose answer also reaches the global response callback before
  // this returns; the record holds both envelopes.
  virtual Result<std::shared_ptr<ReqRes>> CheckTxAsync(const CallContext& ctx,
                                                       const olvenar::aci::RequestCheckTx& req) = 0;
  // The text back, without reaching the application.
  virtual Result<olvenar::aci::ResponseEcho> Echo(const CallContext& ctx, std::string_view msg) = 0;
  // Pushes out buffered requests and waits for their answers.
  virtual framework::errors::Error Flush(const CallContext& ctx) = 0;
  // The failure that stopped the client; absent while it works.
  virtual framework::errors::Error Error() const = 0;
  // Replaces the global response callback.
  virtual void SetResponseCallback(Callback cb) = 0;
};

}  // namespace engine::aci::client

#endif  // ENGINE_ACI_CLIENT_CLIENT_H_
