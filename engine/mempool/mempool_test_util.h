// What the mempool tests share: the key/value test application behind the
// in-process client, a connection whose recheck answers come late, and a
// logger whose lines a test can read.
#ifndef ENGINE_MEMPOOL_MEMPOOL_TEST_UTIL_H_
#define ENGINE_MEMPOOL_MEMPOOL_TEST_UTIL_H_

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "engine/aci/client/local_client.h"
#include "engine/aci/testapp/testapp.h"
#include "engine/db/memdb.h"
#include "engine/libs/log/ov_logger.h"
#include "engine/libs/log/writer.h"
#include "engine/mempool/metrics.h"
#include "engine/proxy/app_conn.h"
#include "olvenar/aci/types.pb.h"

namespace engine::mempool::testing {

namespace pb = ::olvenar::aci;

struct KvApp {
  std::shared_ptr<aci::testapp::Application> app =
      std::make_shared<aci::testapp::Application>(std::shared_ptr<db::DB>(db::NewMemDB()));
  std::shared_ptr<aci::client::Client> client = aci::client::NewLocalClient(nullptr, app);
  std::shared_ptr<proxy::AppConnMempool> conn = proxy::NewAppConnMempool(client, proxy::NopMetrics());
};

// A logger that keeps every line, debug included.
struct LogBuffer {
  std::shared_ptr<libs::log::BufferWriter> w = std::make_shared<libs::log::BufferWriter>();
  libs::log::LoggerRef logger = libs::log::NewOVLogger(w);
  bool Has(std::string_view text) const { return w->Contents().find(text) != std::string::npos; }
};

// A mempool connection over another that answers NEW checks at once and
// keeps RECHECK requests until Deliver answers them (from any thread), the
// way a connection to another process answers on its own thread. A check
// whose transaction is listed in `Fail` fails with an application error.
class LateAppConn final : public proxy::AppConnMempool {
 public:
  explicit LateAppConn(std::shared_ptr<proxy::AppConnMempool> inner) : inner_(std::move(inner)) {}

  framework::errors::Result<pb::ResponseCheckTx> CheckTx(const aci::client::CallContext& ctx,
                                                        const pb::RequestCheckTx& req) override {
    return inner_->CheckTx(ctx, req);
  }
  framework::errors::Result<std::shared_ptr<aci::client::ReqRes>> CheckTxAsync(
      const aci::client::CallContext& ctx, const pb::RequestCheckTx& req) override {
    if (breakOnSend) {
      connErr = framework::errors::New("broken pipe");
      return framework::errors::Fail(connErr);
    }
    if (req.tx() == failTx) return framework::errors::Fail(framework::errors::New("application bug"));
    if (req.type() == pb::NEW && holdChecks) {
      auto request = std::make_shared<pb::Request>();
      *request->mutable_check_tx() = req;
      auto rr = std::make_shared<aci::client::ReqRes>(request);
      std::lock_guard l(mu_);
      held_.push_back(rr);
      return rr;
    }
    if (req.type() == pb::NEW || !holdRechecks) return inner_->CheckTxAsync(ctx, req);
    auto request = std::make_shared<pb::Request>();
    *request->mutable_check_tx() = req;
    std::lock_guard l(mu_);
    pending_.push_back(request);
    return std::make_shared<aci::client::ReqRes>(request);
  }
  framework::errors::Error Error() const override { return connErr; }
  framework::errors::Error Flush(const aci::client::CallContext&) override { return {}; }
  framework::errors::Result<pb::ResponseInsertTx> InsertTx(const aci::client::CallContext& ctx,
                                                          const pb::RequestInsertTx& req) override {
    return inner_->InsertTx(ctx, req);
  }
  framework::errors::Result<pb::ResponseReapTxs> ReapTxs(const aci::client::CallContext& ctx,
                                                        const pb::RequestReapTxs& req) override {
    return inner_->ReapTxs(ctx, req);
  }
  void SetResponseCallback(aci::client::Callback cb) override {
    std::lock_guard l(mu_);
    cb_ = cb;
    inner_->SetResponseCallback(std::move(cb));
  }

  size_t Pending() {
    std::lock_guard l(mu_);
    return pending_.size();
  }
  // Answers the oldest `n` held rechecks with `code`.
  void Deliver(size_t n, uint32_t code = 0) {
    for (size_t i = 0; i < n; ++i) {
      std::shared_ptr<pb::Request> req;
      aci::client::Callback cb;
      {
        std::lock_guard l(mu_);
        if (pending_.empty()) return;
        req = pending_.front();
        pending_.pop_front();
        cb = cb_;
      }
      pb::Response res;
      res.mutable_check_tx()->set_code(code);
      if (cb) cb(*req, res);
    }
  }

  // Answers the oldest `n` held first checks with `code`, through the
  // callback each request was given, as a connection's reader would.
  void DeliverChecks(size_t n, uint32_t code = 0) {
    for (size_t i = 0; i < n; ++i) {
      std::shared_ptr<aci::client::ReqRes> rr;
      {
        std::lock_guard l(mu_);
        if (held_.empty()) return;
        rr = held_.front();
        held_.pop_front();
      }
      auto res = std::make_shared<pb::Response>();
      res->mutable_check_tx()->set_code(code);
      res->mutable_check_tx()->set_gas_wanted(1);
      rr->Response = res;
      rr->InvokeCallback();
    }
  }

  std::string failTx;               // set before use
  framework::errors::Error connErr;  // set before use
  bool holdRechecks = true;          // false: rechecks are answered inside the send
  bool holdChecks = false;           // true: first checks too wait for DeliverChecks
  bool breakOnSend = false;          // the next send fails and breaks the connection

 private:
  std::shared_ptr<proxy::AppConnMempool> inner_;
  std::mutex mu_;
  std::deque<std::shared_ptr<pb::Request>> pending_;
  std::deque<std::shared_ptr<aci::client::ReqRes>> held_;
  aci::client::Callback cb_;
};


// Metrics whose counters a test reads back.
class CountingCounter final : public libs::metrics::Counter,
                              public std::enable_shared_from_this<CountingCounter> {
 public:
  std::shared_ptr<libs::metrics::Counter> With(const libs::metrics::LabelValues&) const override {
    return std::const_pointer_cast<CountingCounter>(shared_from_this());
  }
  void Add(double d) override { v_.fetch_add(static_cast<int64_t>(d)); }
  int64_t Value() const { return v_.load(); }

 private:
  std::atomic<int64_t> v_{0};
};

struct CountingMetrics {
  std::shared_ptr<CountingCounter> failed = std::make_shared<CountingCounter>();
  std::shared_ptr<CountingCounter> rejected = std::make_shared<CountingCounter>();
  std::shared_ptr<CountingCounter> evicted = std::make_shared<CountingCounter>();
  std::shared_ptr<CountingCounter> rechecks = std::make_shared<CountingCounter>();
  std::shared_ptr<CountingCounter> already = std::make_shared<CountingCounter>();
  std::shared_ptr<CountingCounter> reaped = std::make_shared<CountingCounter>();
  MetricsPtr m = [this] {
    MetricsPtr m = NopMetrics();
    m->FailedTxs = failed;
    m->RejectedTxs = rejected;
    m->EvictedTxs = evicted;
    m->RecheckTimes = rechecks;
    m->AlreadyReceivedTxs = already;
    m->ReapedTxs = reaped;
    return m;
  }();
};

}  // namespace engine::mempool::testing

#endif  // ENGINE_MEMPOOL_MEMPOOL_TEST_UTIL_H_
