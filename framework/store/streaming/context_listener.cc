/*
 * Adapts a plugin listener to the interface that takes a request context. Each call unwraps the
 * execution context into a short-lived ListenContext, passes its address to the plugin with the
 * messages unchanged, and returns the plugin's error as it is.
 */
#include "framework/store/streaming/context_listener.h"

#include "framework/types/context.h"

namespace framework::store::streaming {
namespace {

class ExecutionListenContext final : public ListenContext {
 public:
  explicit ExecutionListenContext(const core::RequestContext& ctx) : ctx_(::framework::types::UnwrapSDKContext(ctx)) {}
  int64_t BlockHeight() const override { return ctx_.BlockHeight(); }
  // A context without a logger yields one that discards its output, so the plugin side can log
  // without meeting a null pointer.
  std::shared_ptr<core::Logger> Logger() const override {
    return ctx_.Logger() ? ctx_.Logger() : core::NewNopLogger();
  }
  bool StopNodeOnErr() const override { return ctx_.StreamingManager().StopNodeOnErr; }

 private:
  ::framework::types::Context ctx_;
};

class ContextListener final : public types::ACIListener {
 public:
  explicit ContextListener(std::shared_ptr<streaming::ACIListener> plugin) : plugin_(std::move(plugin)) {}

  errors::Error ListenCommit(const core::RequestContext& ctx, const olvenar::aci::ResponseCommit& res,
                             const std::vector<types::StoreKVPair>& changeSet) override {
    // This object lives on the stack, so the plugin may use the pointer only until its call
    // returns.
    const ExecutionListenContext lc(ctx);
    return plugin_->ListenCommit(&lc, res, changeSet);
  }
  errors::Error ListenFinalizeBlock(const core::RequestContext& ctx, const olvenar::aci::RequestFinalizeBlock& req,
                                    const olvenar::aci::ResponseFinalizeBlock& res) override {
    const ExecutionListenContext lc(ctx);
    return plugin_->ListenFinalizeBlock(&lc, req, res);
  }

 private:
  // Shared ownership keeps the plugin listener alive as long as this adapter.
  std::shared_ptr<streaming::ACIListener> plugin_;  // the base class name hides ours here
};

}  // namespace

std::shared_ptr<types::ACIListener> NewContextListener(std::shared_ptr<ACIListener> plugin) {
  return std::make_shared<ContextListener>(std::move(plugin));
}

}  // namespace framework::store::streaming
