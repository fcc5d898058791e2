// The primary and the witnesses: every fetch from the primary goes through
// lightBlockFromPrimary, and a failing or misbehaving primary is replaced
// by the first witness that answers.
#include <algorithm>
#include <thread>

#include <fmt/ranges.h>

#include "engine/light/client.h"
#include "engine/light/client_internal.h"
#include "framework/core/queue.h"

namespace engine::light {

namespace errors = framework::errors;
using errors::Fail;

namespace internal {

// Uses errors::Is, so a cancelled or expired context is recognised even when it is wrapped in
// another error.
bool IsContextError(const Error& err) {
  return errors::Is(err, framework::core::ErrCanceled) || errors::Is(err, framework::core::ErrDeadlineExceeded);
}

// Compares with == rather than errors::Is. For a witness, an error outside these three leads to
// removal.
bool IsBenign(const Error& err) {
  return err == provider::ErrNoResponse || err == provider::ErrLightBlockNotFound ||
         err == provider::ErrHeightTooHigh;
}

std::string IndexList(const std::vector<int>& indexes) { return fmt::format("[{}]", fmt::join(indexes, " ")); }

}  // namespace internal

namespace {

// Carries one answer across threads. witnessIndex refers to witnesses_ as it stood when the
// requests started, and lb is filled when err is absent.
struct WitnessResponse {
  LightBlockPtr lb;
  int witnessIndex = 0;
  Error err;
};

}  // namespace

Result<LightBlockPtr> Client::lightBlockFromPrimary(const RequestContextRef& ctx, int64_t height) {
  ProviderPtr primary;
  Result<LightBlockPtr> got = Fail(Error());
  {
    // The lock covers the request too, so Primary and Witnesses wait for it. Its scope ends before
    // findNewPrimary locks the same mutex.
    std::lock_guard lock(providerMutex_);
    primary = primary_;
    got = primary->LightBlock(ctx, height);
  }
  if (got) return got;
  const Error err = got.error();
  // The caller's context ended, which says nothing about the primary, so it keeps its role.
  if (internal::IsContextError(err)) return Fail(err);
  if (internal::IsBenign(err)) {
    logger_->Info("error from light block request from primary, replacing...",
                  {"error", err, "height", height, "primary", *primary});
    return findNewPrimary(ctx, height, false);
  }
  logger_->Info("error from light block request from primary, removing...",
                {"error", err, "height", height, "primary", *primary});
  return findNewPrimary(ctx, height, true);
}

// Asks all witnesses at once and promotes the first to answer without an error, by arrival rather
// than by index. Holding the mutex throughout keeps the indexes in the responses valid.
Result<LightBlockPtr> Client::findNewPrimary(const RequestContextRef& ctx, int64_t height, bool remove) {
  std::lock_guard lock(providerMutex_);
  if (witnesses_.empty()) return Fail(ErrNoWitnesses);
  auto [child, cancel] = framework::core::WithCancel(ctx ? ctx : framework::core::Background());
  auto responses = std::make_shared<framework::core::Queue<WitnessResponse>>(witnesses_.size());
  std::vector<std::thread> tasks;
  tasks.reserve(witnesses_.size());
  for (size_t i = 0; i < witnesses_.size(); ++i) {
    tasks.emplace_back([child, responses, w = witnesses_[i], i, height] {
      auto r = w->LightBlock(child, height);
      WitnessResponse resp;
      resp.witnessIndex = static_cast<int>(i);
      if (r) resp.lb = *r;
      else resp.err = r.error();
      // The capacity equals the number of tasks: this never waits.
      responses->Send(std::move(resp));
    });
  }
  // Cancelling first lets remaining requests stop early instead of holding up the joins.
  // Destroying a joinable std::thread ends the process, so both exits after the loop starts go
  // through here.
  auto joinAll = [&] {
    cancel();
    for (auto& t : tasks) t.join();
  };

  std::vector<int> toRemove;
  Error lastErr;
  for (size_t n = 0; n < tasks.size(); ++n) {
    auto got = responses->Receive();
    WitnessResponse& resp = *got.value;
    const ProviderPtr w = witnesses_[static_cast<size_t>(resp.witnessIndex)];
    if (!resp.err) {
      joinAll();
      // Appending comes before removal: with a single witness the list grows to two, index 0 is
      // removed, and the old primary remains. With remove set, one index against one witness makes
      // removeWitnesses return ErrNoWitnesses.
      if (!remove) witnesses_.push_back(primary_);
      logger_->Debug("found new primary", {"primary", *w});
      primary_ = w;
      toRemove.push_back(resp.witnessIndex);
      if (Error err = removeWitnesses(toRemove)) return Fail(err);
      return resp.lb;
    }
    lastErr = resp.err;
    if (internal::IsBenign(resp.err)) {
      logger_->Debug("error on light block request from witness", {"error", resp.err, "primary", *w});
    } else {
      logger_->Error("error on light block request from witness, removing...", {"error", resp.err, "primary", *w});
      toRemove.push_back(resp.witnessIndex);
    }
  }
  joinAll();
  if (Error err = removeWitnesses(toRemove)) {
    logger_->Error("failed to remove witnesses",
                   {"err", err, "witnessesToRemove", internal::IndexList(toRemove)});
  }
  return Fail(lastErr);
}

// Expects providerMutex_ to be held and the indexes to be distinct. Changes nothing when no
// witness would be left.
Error Client::removeWitnesses(std::vector<int> indexes) {
  if (indexes.size() >= witnesses_.size()) return ErrNoWitnesses;
  std::sort(indexes.begin(), indexes.end());
  // Goes from the highest index down, because the last element fills each gap. For a, b, c, d and
  // indexes 0 and 3, d is popped, then c moves to slot 0, leaving c, b. Going upwards, index 3
  // would lie past the end after the first pop.
  for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
    const size_t i = static_cast<size_t>(*it);
    witnesses_[i] = witnesses_.back();
    witnesses_.pop_back();
  }
  return {};
}

ProviderPtr Client::Primary() const {
  std::lock_guard lock(providerMutex_);
  return primary_;
}

// Returns a copy, so a later promotion does not change the list a caller holds.
std::vector<ProviderPtr> Client::Witnesses() const {
  std::lock_guard lock(providerMutex_);
  return witnesses_;
}

}  // namespace engine::light
