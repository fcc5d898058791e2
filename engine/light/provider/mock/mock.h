// In-memory providers for tests of the light client: Mock serves the light
// blocks it was given and records the evidence reported to it; a dead mock
// answers every call with ErrNoResponse. Thread-safe.
#ifndef ENGINE_LIGHT_PROVIDER_MOCK_MOCK_H_
#define ENGINE_LIGHT_PROVIDER_MOCK_MOCK_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/light/provider/provider.h"
#include "engine/types/validator_set.h"

namespace engine::light::provider::mock {

class Mock final : public Provider {
 public:
  // Blocks are made of the header and the set of each height in `headers`
  // (a height without a set is not served).
  Mock(std::string id, std::string chainID, std::map<int64_t, engine::types::SignedHeaderPtr> headers,
       std::map<int64_t, engine::types::ValidatorSetPtr> vals);

  std::string ChainID() const override { return chainID_; }
  // Height 0: the highest; above the highest: ErrHeightTooHigh; a missing
  // one: ErrLightBlockNotFound. A block failing ValidateBasic:
  // ErrBadLightBlock. A hook set for the height answers instead.
  Result<engine::types::LightBlockPtr> LightBlock(const RequestContextRef& ctx, int64_t height) override;
  // Records the evidence; never fails.
  Error ReportEvidence(const RequestContextRef& ctx, const engine::types::EvidencePtr& ev) override;
  // "Mock{id: <id>, height: <highest>}"
  std::string String() const override;

  void AddLightBlock(const engine::types::LightBlockPtr& lb);
  // An answer of the caller's for one height (0 included), in place of the
  // stored block; handed the context, so it can wait on it.
  using Hook = std::function<Result<engine::types::LightBlockPtr>(const RequestContextRef& ctx)>;
  void SetHook(int64_t height, Hook hook);
  // True when evidence with the same hash was reported.
  bool HasEvidence(const engine::types::EvidencePtr& ev) const;
  std::vector<engine::types::EvidencePtr> Evidence() const;
  // LightBlock calls made so far, by height asked (0 included).
  int Calls(int64_t height) const;
  // A mock with the same blocks under another id (no hooks, no evidence).
  std::shared_ptr<Mock> Copy(std::string id) const;

 private:
  const std::string id_;
  const std::string chainID_;
  mutable std::mutex mu_;
  std::map<int64_t, engine::types::SignedHeaderPtr> headers_;
  std::map<int64_t, engine::types::ValidatorSetPtr> vals_;
  std::map<int64_t, Hook> hooks_;
  std::map<int64_t, int> calls_;
  std::vector<engine::types::EvidencePtr> evidence_;
};

std::shared_ptr<Mock> New(std::string chainID, std::map<int64_t, engine::types::SignedHeaderPtr> headers,
                          std::map<int64_t, engine::types::ValidatorSetPtr> vals);

// Every LightBlock and ReportEvidence fails with ErrNoResponse.
ProviderPtr NewDeadMock(std::string chainID);

}  // namespace engine::light::provider::mock

#endif  // ENGINE_LIGHT_PROVIDER_MOCK_MOCK_H_
