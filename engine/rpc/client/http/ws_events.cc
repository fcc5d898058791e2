#include "engine/rpc/client/http/ws_events.h"

#include "engine/libs/json/json.h"

namespace engine::rpc::client::http {

namespace fe = framework::errors;
namespace jc = engine::rpc::jsonrpc::client;
namespace jt = engine::rpc::jsonrpc::types;

bool isErrAlreadySubscribed(const std::string& text) { return text.find("already subscribed") != std::string::npos; }

WSEvents::WSEvents(std::string remote, std::string endpoint)
    : BaseService(nullptr, "WSEvents", this), remote_(std::move(remote)), endpoint_(std::move(endpoint)) {}

Result<std::unique_ptr<WSEvents>> WSEvents::newWSEvents(const std::string& remote, const std::string& endpoint) {
  auto w = std::unique_ptr<WSEvents>(new WSEvents(remote, endpoint));
  WSEvents* self = w.get();
  auto ws = jc::WSClient::NewWS(remote, endpoint, {jc::OnReconnect([self] {
                                  self->redoSubscriptionsAfter(std::chrono::nanoseconds(0));
                                })});
  if (!ws) return fe::Fail(ws.error());
  w->ws_ = std::move(*ws);
  w->ws_->SetLogger(w->Logger);
  return w;
}

WSEvents::~WSEvents() {
  if (IsRunning()) (void)Stop();
  if (listener_.joinable()) listener_.join();
  // The websocket client's tasks (the renewal among them) end before the
  // subscriptions they read go away.
  ws_.reset();
}

Error WSEvents::OnStart() {
  if (Error err = ws_->Start()) return err;
  listener_ = std::thread([this] { eventListener(); });
  return {};
}

void WSEvents::OnStop() {
  if (Error err = ws_->Stop()) Logger->Error("Can't stop ws client", {"err", err});
}

Result<EventChannel> WSEvents::Subscribe(const RequestContextRef& ctx, const std::string&, const std::string& query,
                                         std::optional<int> capacity) {
  if (!IsRunning()) return fe::Fail(fe::New("client is not running. Use .Start() method to start"));
  const int cap = capacity.value_or(1);
  if (cap < 0) return fe::Fail(fe::New("capacity must not be negative"));
  if (Error err = ws_->Subscribe(ctx, query)) return fe::Fail(err);
  auto ch = std::make_shared<EventQueue>(static_cast<size_t>(cap));
  std::unique_lock l(mtx_);
  subscriptions_[query] = ch;
  return ch;
}

Error WSEvents::Unsubscribe(const RequestContextRef& ctx, const std::string&, const std::string& query) {
  if (!IsRunning()) return fe::New("client is not running. Use .Start() method to start");
  if (Error err = ws_->Unsubscribe(ctx, query)) return err;
  std::unique_lock l(mtx_);
  subscriptions_.erase(query);
  return {};
}

Error WSEvents::UnsubscribeAll(const RequestContextRef& ctx, const std::string&) {
  if (!IsRunning()) return fe::New("client is not running. Use .Start() method to start");
  if (Error err = ws_->UnsubscribeAll(ctx)) return err;
  std::unique_lock l(mtx_);
  subscriptions_.clear();
  return {};
}

void WSEvents::redoSubscriptionsAfter(std::chrono::nanoseconds d) {
  // The renewal gives up when the websocket client stops, so that stopping
  // never waits on a send that no write task will take.
  const auto quit = ws_->Quit();
  if (d.count() > 0 && quit->WaitUntil(std::chrono::steady_clock::now() + d)) return;
  const RequestContextRef ctx = quit->Context();
  std::shared_lock l(mtx_);
  for (const auto& [query, ch] : subscriptions_) {
    if (Error err = ws_->Subscribe(ctx, query)) Logger->Error("Failed to resubscribe", {"err", err});
  }
}

void WSEvents::eventListener() {
  const auto quit = Quit();
  for (;;) {
    auto resp = ws_->ReadResponse(quit->Context());
    if (!resp) return;
    if (resp->Error) {
      const std::string text = resp->Error->Error();
      Logger->Error("WS error", {"err", text});
      if (!isErrAlreadySubscribed(text)) redoSubscriptionsAfter(renewDelay_);
      continue;
    }
    ResultEvent ev;
    if (Error err = engine::libs::json::Unmarshal(resp->Result, &ev)) {
      Logger->Error("failed to unmarshal response", {"err", err});
      continue;
    }
    std::shared_lock l(mtx_);
    auto it = subscriptions_.find(ev.Query);
    if (it == subscriptions_.end()) continue;
    const EventChannel& ch = it->second;
    if (ch->Cap() == 0) {
      (void)ch->Send(ev, nullptr, quit);
    } else if (!ch->TrySend(ev)) {
      Logger->Error("wanted to publish ResultEvent, but out channel is full", {"result", resp->Result, "query", ev.Query});
    }
  }
}

}  // namespace engine::rpc::client::http
