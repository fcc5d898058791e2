/*
 * Serves light blocks from two maps by height, one of headers and one of validator sets, and keeps
 * what callers did so that tests can ask later. LightBlock counts the call, then either takes the
 * height's hook or joins the two halves under one mutex; the hook or the block's own check runs
 * after the mutex is released. A second provider holds no blocks and fails both calls with
 * ErrNoResponse.
 */
#include "engine/light/provider/mock/mock.h"

#include <fmt/format.h>

namespace engine::light::provider::mock {

namespace fe = framework::errors;
using engine::types::LightBlockPtr;

Mock::Mock(std::string id, std::string chainID, std::map<int64_t, engine::types::SignedHeaderPtr> headers,
           std::map<int64_t, engine::types::ValidatorSetPtr> vals)
    : id_(std::move(id)), chainID_(std::move(chainID)), headers_(std::move(headers)), vals_(std::move(vals)) {}

Result<LightBlockPtr> Mock::LightBlock(const RequestContextRef& ctx, int64_t height) {
  Hook hook;
  LightBlockPtr lb;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Counted first and under the height as asked, so failed and hooked calls count too, and a
    // request for 0 is not added to the highest height.
    ++calls_[height];
    // Hooks are looked up before 0 is resolved: a hook on the highest height does not answer a
    // request for 0.
    if (auto h = hooks_.find(height); h != hooks_.end()) {
      hook = h->second;
    } else {
      // Must come before rbegin() is dereferenced below, which an empty map does not permit.
      if (headers_.empty()) return fe::Fail(ErrLightBlockNotFound);
      int64_t at = height == 0 ? headers_.rbegin()->first : height;
      // With headers at 1 and 3, a request for 0 gives 3, 4 is too high and 2 is not found.
      if (at > headers_.rbegin()->first) return fe::Fail(ErrHeightTooHigh);
      auto sh = headers_.find(at);
      auto vs = vals_.find(at);
      if (sh == headers_.end() || vs == vals_.end()) return fe::Fail(ErrLightBlockNotFound);
      lb = std::make_shared<engine::types::LightBlock>();
      lb->SignedHeader = sh->second;
      lb->ValidatorSet = vs->second;
    }
  }
  // Run without the mutex, so a hook may wait for the context or call this mock again without
  // blocking other threads.
  if (hook) return hook(ctx);
  if (auto err = lb->ValidateBasic(chainID_)) return fe::Fail(NewErrBadLightBlock(err));
  return lb;
}

Error Mock::ReportEvidence(const RequestContextRef& /*ctx*/, const engine::types::EvidencePtr& ev) {
  std::lock_guard<std::mutex> lock(mu_);
  evidence_.push_back(ev);
  return {};
}

std::string Mock::String() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fmt::format("Mock{{id: {}, height: {}}}", id_, headers_.empty() ? 0 : headers_.rbegin()->first);
}

void Mock::AddLightBlock(const LightBlockPtr& lb) {
  std::lock_guard<std::mutex> lock(mu_);
  // Both halves are stored under one lock, so no reader sees the header without its set. A block
  // already at that height is replaced.
  headers_[lb->Height()] = lb->SignedHeader;
  vals_[lb->Height()] = lb->ValidatorSet;
}

void Mock::SetHook(int64_t height, Hook hook) {
  std::lock_guard<std::mutex> lock(mu_);
  hooks_[height] = std::move(hook);
}

bool Mock::HasEvidence(const engine::types::EvidencePtr& ev) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& e : evidence_)
    if (e && ev && e->Hash() == ev->Hash()) return true;
  return false;
}

std::vector<engine::types::EvidencePtr> Mock::Evidence() const {
  std::lock_guard<std::mutex> lock(mu_);
  // A copy in the order reported, repeats included; later reports do not change it.
  return evidence_;
}

int Mock::Calls(int64_t height) const {
  std::lock_guard<std::mutex> lock(mu_);
  // find() and not [], which would insert an entry and is not allowed on a const map.
  auto it = calls_.find(height);
  return it == calls_.end() ? 0 : it->second;
}

std::shared_ptr<Mock> Mock::Copy(std::string id) const {
  std::lock_guard<std::mutex> lock(mu_);
  // The maps are copied but the headers and sets in them are shared. Blocks added later to one
  // mock do not appear in the other, and the call counts start at zero.
  return std::make_shared<Mock>(std::move(id), chainID_, headers_, vals_);
}

std::shared_ptr<Mock> New(std::string chainID, std::map<int64_t, engine::types::SignedHeaderPtr> headers,
                          std::map<int64_t, engine::types::ValidatorSetPtr> vals) {
  return std::make_shared<Mock>("mock", std::move(chainID), std::move(headers), std::move(vals));
}

namespace {

class deadMock final : public Provider {
 public:
  explicit deadMock(std::string chainID) : chainID_(std::move(chainID)) {}
  std::string ChainID() const override { return chainID_; }
  Result<LightBlockPtr> LightBlock(const RequestContextRef&, int64_t) override { return fe::Fail(ErrNoResponse); }
  Error ReportEvidence(const RequestContextRef&, const engine::types::EvidencePtr&) override { return ErrNoResponse; }
  std::string String() const override { return "DeadMock"; }

 private:
  const std::string chainID_;
};

}  // namespace

ProviderPtr NewDeadMock(std::string chainID) { return std::make_shared<deadMock>(std::move(chainID)); }

}  // namespace engine::light::provider::mock
