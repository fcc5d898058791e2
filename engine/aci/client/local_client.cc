#include "engine/aci/client/local_client.h"

#include <atomic>
#include <cstddef>
#include <iterator>
#include <map>

#include <google/protobuf/arena.h>

#include "engine/libs/service/service.h"
#include "framework/core/adaptive_mutex.h"
#include "olvenar/aci/types.pb.h"

namespace engine::aci::client {

namespace pb = ::olvenar::aci;
namespace fe = ::framework::errors;
using engine::libs::service::BaseService;

ReqRes::ReqRes(std::shared_ptr<const pb::Request> request) : Request(std::move(request)) {}

ReqRes::ReqRes(std::shared_ptr<const pb::Request> request, std::shared_ptr<const pb::Response> response)
    : Request(std::move(request)), Response(std::move(response)), callbackInvoked_(true) {}

void ReqRes::SetCallback(std::function<void(const pb::Response&)> cb) {
  std::unique_lock lock(mtx_);
  if (callbackInvoked_) {
    lock.unlock();
    cb(*Response);
    return;
  }
  cb_ = std::move(cb);
}

void ReqRes::InvokeCallback() {
  std::lock_guard lock(mtx_);
  // Delivered even when the callback throws.
  struct Mark {
    bool& invoked;
    ~Mark() { invoked = true; }
  } mark{callbackInvoked_};
  if (cb_) cb_(*Response);
}

std::function<void(const pb::Response&)> ReqRes::GetCallback() const {
  std::lock_guard lock(mtx_);
  return cb_;
}

std::shared_ptr<const pb::Response> ReqRes::DeliveredResponse() const {
  std::lock_guard lock(mtx_);
  return callbackInvoked_ ? Response : nullptr;
}

std::shared_ptr<ReqRes> NewReqRes(std::shared_ptr<const pb::Request> request) {
  return std::make_shared<ReqRes>(std::move(request));
}

namespace {

// The request and the response of one in-process check in one allocation:
// the request on an arena whose first block is part of it, so that a
// transaction of ordinary size is copied in without an allocation of its
// own. The response is off the arena: the application's answer, made on
// the heap, is swapped into it under the application lock, not copied.
struct checkTxEnvelope {
  static constexpr size_t kBlock = 2048;
  alignas(std::max_align_t) char block[kBlock];
  // Not through ArenaOptions: that road sets up an allocation policy, a
  // good part of a check's cost for a block that is never outgrown.
  google::protobuf::Arena arena{block, kBlock};
  pb::Request* const request = google::protobuf::Arena::CreateMessage<pb::Request>(&arena);
  pb::Response response;
};

// What the clients of one lock share besides it: how many calls of the
// chain's own progress (a block's proposal, execution, commit, votes) wait
// for it. Checks let those go first: a flood of checks from every client
// and peer would otherwise hold a height back for as long as it lasts.
struct lockShare {
  std::atomic<int> blockCallsWaiting{0};
};

std::shared_ptr<lockShare> shareOf(const std::shared_ptr<std::mutex>& m) {
  static std::mutex registryMu;
  static std::map<const std::mutex*, std::weak_ptr<lockShare>> registry;
  std::lock_guard l(registryMu);
  for (auto it = registry.begin(); it != registry.end();) {
    it = it->second.expired() ? registry.erase(it) : std::next(it);
  }
  std::weak_ptr<lockShare>& w = registry[m.get()];
  std::shared_ptr<lockShare> s = w.lock();
  if (!s) {
    s = std::make_shared<lockShare>();
    w = s;
  }
  return s;
}

// Whose turn a call waits for: a block call goes ahead of the checks that
// come after it; the others take the lock as it comes.
enum class turn { block, check, other };

// Holds the application lock until unlock() or its end. A check is a short
// section that many submitting threads take in turn: a waiter watches it
// for a while before it sleeps, since being put to sleep and woken costs
// far more.
class appLock {
 public:
  appLock(std::mutex& m, lockShare& share, turn t) : m_(m) {
    std::atomic<int>& waiting = share.blockCallsWaiting;
    if (t == turn::check) {
      for (int n = waiting.load(); n > 0; n = waiting.load()) waiting.wait(n);
    }
    if (t != turn::block) {
      framework::core::LockSpinning(m_.native_handle());
      return;
    }
    waiting.fetch_add(1);
    framework::core::LockSpinning(m_.native_handle());
    waiting.fetch_sub(1);
    waiting.notify_all();
  }
  ~appLock() {
    if (held_) m_.unlock();
  }
  appLock(const appLock&) = delete;
  appLock& operator=(const appLock&) = delete;
  void unlock() {
    held_ = false;
    m_.unlock();
  }

 private:
  std::mutex& m_;
  bool held_ = true;
};

// The marker's key: a type of its own, so that nothing else can set it.
struct lockFreeCallCtxKey {
  bool operator==(const lockFreeCallCtxKey&) const = default;
};

class localClient final : public BaseService, public Client {
 public:
  localClient(std::shared_ptr<std::mutex> mtx, std::shared_ptr<types::Application> app)
      : BaseService(nullptr, "localClient", this),
        mtx_(mtx ? std::move(mtx) : std::make_shared<std::mutex>()),
        share_(shareOf(mtx_)),
        app_(std::move(app)),
        preparer_(dynamic_cast<types::CheckTxPreparer*>(app_.get())) {}

  bool IsRunning() const override { return BaseService::IsRunning(); }
  fe::Error OnReset() override { return {}; }
  fe::Error OnStart() override { return {}; }
  void OnStop() override {}
  framework::core::NotificationRef Quit() const override { return BaseService::Quit(); }
  fe::Error Reset() override { return BaseService::Reset(); }
  void SetLogger(engine::libs::log::LoggerRef logger) override { BaseService::SetLogger(std::move(logger)); }
  fe::Error Start() override { return BaseService::Start(); }
  fe::Error Stop() override { return BaseService::Stop(); }
  std::string String() const override { return BaseService::String(); }

#define QV_ACI_LOCKED(Name, t)                                                                     \
  Result<pb::Response##Name> Name(const CallContext& ctx, const pb::Request##Name& req) override { \
    appLock lock(*mtx_, *share_, turn::t);                                                         \
    return app_->Name(ctx, req);                                                                   \
  }
  QV_ACI_LOCKED(ApplySnapshotChunk, other)
  QV_ACI_LOCKED(Commit, block)
  QV_ACI_LOCKED(ExtendVote, block)
  QV_ACI_LOCKED(FinalizeBlock, block)
  QV_ACI_LOCKED(Info, other)
  QV_ACI_LOCKED(InitChain, other)
  QV_ACI_LOCKED(ListSnapshots, other)
  QV_ACI_LOCKED(LoadSnapshotChunk, other)
  QV_ACI_LOCKED(OfferSnapshot, other)
  QV_ACI_LOCKED(PrepareProposal, block)
  QV_ACI_LOCKED(ProcessProposal, block)
  QV_ACI_LOCKED(Query, other)
  QV_ACI_LOCKED(VerifyVoteExtension, block)
#undef QV_ACI_LOCKED

  Result<pb::ResponseCheckTx> CheckTx(const CallContext& ctx, const pb::RequestCheckTx& req) override {
    if (IsLockFreeContext(ctx)) return app_->CheckTx(ctx, req);
    prepare(req);
    appLock lock(*mtx_, *share_, turn::check);
    return app_->CheckTx(ctx, req);
  }

  // The application mempool's own calls: it guards itself.
  Result<pb::ResponseInsertTx> InsertTx(const CallContext& ctx, const pb::RequestInsertTx& req) override {
    return app_->InsertTx(ctx, req);
  }
  Result<pb::ResponseReapTxs> ReapTxs(const CallContext& ctx, const pb::RequestReapTxs& req) override {
    return app_->ReapTxs(ctx, req);
  }

  Result<std::shared_ptr<ReqRes>> CheckTxAsync(const CallContext& ctx, const pb::RequestCheckTx& req) override {
    // The envelopes are built outside the lock, which every check of every
    // connection waits on.
    auto env = std::make_shared<checkTxEnvelope>();
    std::shared_ptr<pb::Request> request(env, env->request);
    *request->mutable_check_tx() = req;
    std::shared_ptr<pb::Response> response(env, &env->response);
    pb::ResponseCheckTx* const out = response->mutable_check_tx();
    prepare(req);
    appLock lock(*mtx_, *share_, turn::check);
    // Made in place and emptied under the lock, freed after it: every
    // check of every connection waits for this section.
    Result<pb::ResponseCheckTx> answer = app_->CheckTx(ctx, request->check_tx());
    if (!answer) {
      lock.unlock();
      return fe::Fail(answer.error());
    }
    out->Swap(&*answer);
    // The global callback sees the answer under the lock, before any
    // per-request callback.
    if (callback_) callback_(*request, *response);
    lock.unlock();
    return std::make_shared<ReqRes>(std::move(request), std::move(response));
  }

  Result<pb::ResponseEcho> Echo(const CallContext&, std::string_view msg) override {
    pb::ResponseEcho r;
    r.set_message(std::string(msg));
    return r;
  }
  fe::Error Flush(const CallContext&) override { return {}; }
  fe::Error Error() const override { return {}; }

  void SetResponseCallback(Callback cb) override {
    appLock lock(*mtx_, *share_, turn::other);
    callback_ = std::move(cb);
  }

 private:
  // What the application does of a new check before the lock runs beside
  // the other checks and the block, not after them.
  void prepare(const pb::RequestCheckTx& req) const {
    if (preparer_ != nullptr && req.type() == pb::NEW) preparer_->PrepareCheckTx(req);
  }

  std::shared_ptr<std::mutex> mtx_;
  const std::shared_ptr<lockShare> share_;
  std::shared_ptr<types::Application> app_;
  types::CheckTxPreparer* const preparer_;  // app_ itself, or null
  Callback callback_;  // guarded by *mtx_
};

}  // namespace

CallContext LockFreeContext(const CallContext& parent) {
  return framework::core::WithValue(parent ? parent : framework::core::Background(), lockFreeCallCtxKey{}, true);
}

int BlockCallsWaiting(const std::shared_ptr<std::mutex>& mtx) { return shareOf(mtx)->blockCallsWaiting.load(); }

bool IsLockFreeContext(const CallContext& ctx) { return ctx && ctx->Value(lockFreeCallCtxKey{}).has_value(); }

std::shared_ptr<Client> NewLocalClient(std::shared_ptr<std::mutex> mtx, std::shared_ptr<types::Application> app) {
  return std::make_shared<localClient>(std::move(mtx), std::move(app));
}

}  // namespace engine::aci::client
