// The light client: for one chain, a store of light blocks it has verified,
// a primary it fetches new blocks from, and witnesses it cross-checks them
// with. It answers for the verified block at a height, advances to the
// chain's newest block, and checks that a header is the chain's header at
// its height.
//
// Thread safety: every call may come from any thread. Verifications (each
// call that may verify and save a block: Update, VerifyLightBlockAtHeight,
// VerifyHeader, and Cleanup) run one at a time under the client lock, which
// also guards the latest trusted block. TrustedLightBlock and the store's
// heights read the store directly and never wait for a verification. The
// primary and the witness list have their own lock (Primary, Witnesses); a
// promotion or a cross-check holds it while it waits for the witnesses.
//
// Cross-checks run one task per witness. One that outlives its check (a
// lagging witness still being waited for when another witness has already
// decided the outcome) ends on its own; destroying the client wakes its wait
// and joins it.
#ifndef ENGINE_LIGHT_CLIENT_H_
#define ENGINE_LIGHT_CLIENT_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/libs/log/logger.h"
#include "engine/light/errors.h"
#include "engine/light/provider/provider.h"
#include "engine/light/store/store.h"
#include "engine/light/trust_options.h"
#include "engine/light/verifier.h"
#include "engine/types/evidence.h"
#include "engine/types/light_block.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace engine::light {

using engine::light::provider::ProviderPtr;
using engine::light::store::StorePtr;
using engine::types::LightBlockPtr;
using framework::core::RequestContextRef;
using framework::errors::Result;

inline constexpr uint8_t kSequential = 1;
inline constexpr uint8_t kSkipping = 2;

// Asked before stored blocks are removed; true goes ahead.
using ConfirmationFunc = std::function<bool(const std::string& question)>;
// Blocks for `d` or until `ctx` is done, whichever comes first: the pause a
// cross-check gives a lagging witness. Tests replace it to run that pause
// without waiting.
using SleepFunc = std::function<void(const RequestContextRef& ctx, Duration d)>;

class Client;
using Option = std::function<void(Client*)>;

Option SequentialVerification();
// Skipping (bisecting) verification with the given trust level; checked at
// construction.
Option SkippingVerification(Fraction trust_level);
Option ConfirmationFunction(ConfirmationFunc fn);
Option Logger(engine::libs::log::LoggerRef logger);
// Recorded only: retrying is the providers' business.
Option MaxRetryAttempts(uint16_t attempts);
Option Sleeper(SleepFunc fn);

class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The stored block at `height`, the newest for 0. Never asks a provider.
  Result<LightBlockPtr> TrustedLightBlock(int64_t height) const;
  // The store's heights, -1 when it is empty.
  Result<int64_t> LastTrustedHeight() const;
  Result<int64_t> FirstTrustedHeight() const;
  const std::string& ChainID() const { return chainID_; }
  ProviderPtr Primary() const;
  std::vector<ProviderPtr> Witnesses() const;

  // Advances to the primary's latest block: that block when it was newer
  // and verified; null when nothing was newer or the store is empty (then
  // no provider is asked).
  Result<LightBlockPtr> Update(const RequestContextRef& ctx, Time now);
  // The trusted block at `height`, fetched and verified when not yet
  // stored. A block fetched but failing verification is returned beside the
  // error, which callers look at first.
  std::pair<LightBlockPtr, Error> VerifyLightBlockAtHeight(const RequestContextRef& ctx, int64_t height, Time now);
  // Whether `header` is the chain's header at its height, verifying the
  // primary's block there when it is not yet stored.
  Error VerifyHeader(const RequestContextRef& ctx, const engine::types::Header* header, Time now);
  // Removes every stored block and forgets the latest trusted one.
  Error Cleanup();

 private:
  friend Result<std::shared_ptr<Client>> NewClientFromTrustedStore(std::string, Duration, ProviderPtr,
                                                                   std::vector<ProviderPtr>, StorePtr,
                                                                   std::vector<Option>);
  friend Result<std::shared_ptr<Client>> NewClient(const RequestContextRef&, std::string, TrustOptions, ProviderPtr,
                                                   std::vector<ProviderPtr>, StorePtr, std::vector<Option>);
  friend Option SequentialVerification();
  friend Option SkippingVerification(Fraction);
  friend Option ConfirmationFunction(ConfirmationFunc);
  friend Option Logger(engine::libs::log::LoggerRef);
  friend Option MaxRetryAttempts(uint16_t);
  friend Option Sleeper(SleepFunc);
  friend class ClientTestPeer;

  Client() = default;

  // Construction and trust (client.cc); the client lock is held.
  Error restoreTrustedLightBlock();
  Error checkTrustedHeaderUsingOptions(const RequestContextRef& ctx, const TrustOptions& opts);
  Error initializeWithTrustOptions(const RequestContextRef& ctx, const TrustOptions& opts);
  Error cleanupAfter(int64_t height);
  Error cleanupLocked();
  Error updateTrustedLightBlock(const LightBlockPtr& lb);
  Result<int64_t> compareWithLatestHeight(int64_t height) const;

  // Verification paths (paths.cc); the client lock is held.
  Error verifyLightBlock(const RequestContextRef& ctx, const LightBlockPtr& newLightBlock, Time now);
  Error verifySequential(const RequestContextRef& ctx, const LightBlockPtr& trusted, const LightBlockPtr& newBlock,
                         Time now);
  Result<std::vector<LightBlockPtr>> verifySkipping(const RequestContextRef& ctx, const ProviderPtr& source,
                                                    const LightBlockPtr& trusted, const LightBlockPtr& newBlock,
                                                    Time now);
  Error verifySkippingAgainstPrimary(const RequestContextRef& ctx, const LightBlockPtr& trusted,
                                     const LightBlockPtr& newBlock, Time now);
  Error backwards(const RequestContextRef& ctx, const engine::types::Header* trusted,
                  const engine::types::Header* newHeader);
  // After the primary sent an invalid header on the way to `target`: a
  // promoted witness's block at the target's height when it is the
  // target, else null (the caller returns `failed`).
  LightBlockPtr replacePrimary(const RequestContextRef& ctx, const LightBlockPtr& target, const Error& failed,
                               engine::libs::log::Level replaceFailedLevel);

  // Primary and witnesses (witnesses.cc).
  Result<LightBlockPtr> lightBlockFromPrimary(const RequestContextRef& ctx, int64_t height);
  Result<LightBlockPtr> findNewPrimary(const RequestContextRef& ctx, int64_t height, bool remove);
  // providerMutex_ is held.
  Error removeWitnesses(std::vector<int> indexes);

  // Attack detection (detector.cc).
  Error detectDivergence(const RequestContextRef& ctx, const std::vector<LightBlockPtr>& primaryTrace, Time now);
  Error compareFirstLightBlockWithWitnesses(const RequestContextRef& ctx, const LightBlockPtr& lb);
  struct CompareTask;
  // Starts one comparison task per witness, each queueing one result;
  // providerMutex_ is held.
  std::shared_ptr<CompareTask> startComparisons(const RequestContextRef& ctx, const LightBlockPtr& lb);
  // Joins the tasks.
  void finishComparisons(const std::shared_ptr<CompareTask>& task);
  // Leaves the tasks of a check that returned early running, for the
  // destructor to join; joins those left earlier that have ended.
  void linger(std::shared_ptr<CompareTask> task);
  Error compareNewLightBlockWithWitness(const RequestContextRef& ctx, const LightBlockPtr& lb,
                                        const ProviderPtr& witness, int index);
  struct TargetOrLatest {
    bool atTarget = false;
    LightBlockPtr block;
  };
  Result<TargetOrLatest> getTargetBlockOrLatest(const RequestContextRef& ctx, int64_t height,
                                                const ProviderPtr& witness);
  Error handleConflictingHeaders(const RequestContextRef& ctx, const std::vector<LightBlockPtr>& primaryTrace,
                                 const LightBlockPtr& challenging, int witnessIndex, Time now);
  struct Examined {
    std::vector<LightBlockPtr> sourceTrace;
    LightBlockPtr divergedAt;  // the trace's block where the two first differ
  };
  Result<Examined> examineConflictingHeaderAgainstTrace(const RequestContextRef& ctx,
                                                        const std::vector<LightBlockPtr>& trace,
                                                        const LightBlockPtr& target, const ProviderPtr& source,
                                                        Time now);
  void sendEvidence(const RequestContextRef& ctx, const engine::types::EvidencePtr& ev, const ProviderPtr& receiver);
  // The cross-check's pause; ends early when the client is closing.
  void pause(const RequestContextRef& ctx, Duration d);

  std::string chainID_;
  Duration trustingPeriod_{0};
  uint8_t verificationMode_ = kSkipping;
  Fraction trustLevel_ = DefaultTrustLevel;
  uint16_t maxRetryAttempts_ = 10;
  Duration maxClockDrift_ = std::chrono::seconds(10);
  Duration maxBlockLag_ = std::chrono::seconds(10);

  mutable std::mutex providerMutex_;
  ProviderPtr primary_;
  std::vector<ProviderPtr> witnesses_;

  StorePtr trustedStore_;
  // The client lock: one verification at a time, and latestTrustedBlock_.
  mutable std::mutex mu_;
  LightBlockPtr latestTrustedBlock_;
  uint16_t pruningSize_ = 1000;
  ConfirmationFunc confirmationFn_ = [](const std::string&) { return true; };  // yes, as the default promises
  engine::libs::log::LoggerRef logger_;
  SleepFunc sleep_;

  // Comparison tasks left running after their check returned early.
  std::mutex lingerMu_;
  std::vector<std::shared_ptr<CompareTask>> lingering_;
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
};

using ClientPtr = std::shared_ptr<Client>;

// Trusts whatever the store holds; no trust options. Fails with
// ErrNoWitnesses for an empty witness list, then on the first witness of
// another chain, then on an invalid trust level.
Result<ClientPtr> NewClientFromTrustedStore(std::string chainID, Duration trustingPeriod, ProviderPtr primary,
                                            std::vector<ProviderPtr> witnesses, StorePtr trustedStore,
                                            std::vector<Option> options = {});
// Validates the options, builds the client from the store, then checks the
// stored block against the options (asking the confirmation function before
// removing anything) or downloads and cross-checks the options' block.
Result<ClientPtr> NewClient(const RequestContextRef& ctx, std::string chainID, TrustOptions trustOptions,
                            ProviderPtr primary, std::vector<ProviderPtr> witnesses, StorePtr trustedStore,
                            std::vector<Option> options = {});

}  // namespace engine::light

#endif  // ENGINE_LIGHT_CLIENT_H_
