// Context: the execution frame of one call into the state machine.
//
// A Context carries the store branch the call reads and writes, the block
// being processed (engine header, header hash, header information, chain id,
// consensus parameters, votes, block information), the transaction being
// processed (bytes, position, message position, priority), the transaction
// and block gas meters with the store cost tables, the event manager, the
// execution mode and check flags, the node's minimum gas prices, the
// streaming manager, the logger and a base request context.
//
// A Context is a value: it is passed and returned by copy and never changes
// in place; every With... returns a changed copy. Copies share what the
// fields refer to - multistore, gas meters, event manager, logger, byte
// lists, votes, minimum gas prices, consensus parameters, streaming
// listeners, incarnation cache - so events emitted or gas consumed through
// one copy are seen through every copy holding the same manager or meter.
// Copying costs a handful of reference-count increments: the fields that
// change once per block are kept together in one shared immutable record.
//
// Nothing is locked: a Context and what its copies share belong to one task
// at a time. References returned by accessors stay valid while this Context
// or a copy of it lives. Accessors allocate nothing, except HeaderHash, which
// returns a fresh copy.
//
// A Context is also a request context (Deadline, Done, Err, Value come from
// the base context), so it can be handed wherever one is expected; under the
// key SdkContextKey it answers with itself, and UnwrapSDKContext recovers it.
//
// The engine's protobuf records (Header, ConsensusParams, VoteInfo) are only
// forward-declared; include their .pb.h to read them.
#ifndef FRAMEWORK_TYPES_CONTEXT_H_
#define FRAMEWORK_TYPES_CONTEXT_H_

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/core/logger.h"
#include "framework/core/request_context.h"
#include "framework/core/tracing.h"
#include "framework/store/types/gas.h"
#include "framework/store/types/store.h"
#include "framework/store/types/streaming.h"
#include "framework/types/address.h"
#include "framework/types/block_info.h"
#include "framework/types/events.h"
#include "framework/types/time.h"

namespace olvenar::types {
class Header;
class ConsensusParams;
}  // namespace olvenar::types
namespace olvenar::aci {
class VoteInfo;
}  // namespace olvenar::aci
namespace framework::store::types {
class MultiStore;
}  // namespace framework::store::types

namespace framework::types {

class DecCoins;

// The kind of call a Context serves. Stored, never interpreted, by the
// Context; the application engine sets it.
enum class ExecMode : uint8_t {
  ExecModeCheck = 0,               // checking a transaction for admission
  ExecModeReCheck = 1,             // re-checking an admitted transaction after a commit
  ExecModeSimulate = 2,            // simulating a transaction
  ExecModePrepareProposal = 3,     // building a block proposal
  ExecModeProcessProposal = 4,     // judging a received block proposal
  ExecModeVoteExtension = 5,       // producing a vote extension
  ExecModeVerifyVoteExtension = 6, // verifying a vote extension
  ExecModeFinalize = 7,            // executing a decided block
};

// The key type under which a request context holds a Context; only a key of
// this type with the text "sdk-context" matches (a plain text does not).
struct ContextKey {
  std::string_view Name;
  friend bool operator==(const ContextKey&, const ContextKey&) = default;
};
inline constexpr ContextKey SdkContextKey{"sdk-context"};

using HeaderRef = std::shared_ptr<const olvenar::types::Header>;
using ConsensusParamsRef = std::shared_ptr<const olvenar::types::ConsensusParams>;
using VoteInfos = std::vector<olvenar::aci::VoteInfo>;
using VoteInfosRef = std::shared_ptr<const VoteInfos>;
using MultiStoreRef = std::shared_ptr<store::types::MultiStore>;
using GasMeterRef = std::shared_ptr<store::types::GasMeter>;
using LoggerRef = std::shared_ptr<core::Logger>;
using EventManagerRef = std::shared_ptr<EventManager>;
using BlockInfoRef = std::shared_ptr<const BlockInfo>;
using BytesRef = std::shared_ptr<const core::Bytes>;
// Values cached for one execution of a transaction, shared by reference.
using IncarnationCache = std::map<std::string, std::any, std::less<>>;
using IncarnationCacheRef = std::shared_ptr<IncarnationCache>;
using StoreKeyRef = std::shared_ptr<const store::types::StoreKey>;

class Context final : public core::RequestContext {
 public:
  // The zero Context: no multistore (IsZero), nothing else set.
  Context() = default;

  // ---- accessors -------------------------------------------------------------

  // The base request context (Background for the zero Context).
  core::RequestContextRef BaseContext() const;
  const MultiStoreRef& MultiStore() const { return ms_; }
  // The header, never null (an empty header when none was set). Immutable:
  // copy it to change it.
  const HeaderRef& BlockHeader() const { return block_->header; }
  int64_t BlockHeight() const;
  // The header's time in UTC; the zero time when the header has none.
  types::Time BlockTime() const;
  // A fresh copy of the header hash; empty when there is none.
  core::Bytes HeaderHash() const { return block_->headerHash; }
  // The chain id set by NewContext or WithChainID (not the header's).
  const std::string& ChainID() const { return block_->chainID; }
  // The transaction bytes (shared); empty when there are none.
  core::BytesView TxBytes() const { return txBytes_ ? core::BytesView(*txBytes_) : core::BytesView(); }
  const LoggerRef& Logger() const { return logger_; }
  // The votes (shared); empty when none were set.
  const types::VoteInfos& VoteInfos() const;
  const GasMeterRef& GasMeter() const { return gasMeter_; }
  // Null unless set.
  const GasMeterRef& BlockGasMeter() const { return blockGasMeter_; }
  bool IsCheckTx() const { return checkTx_; }
  bool IsReCheckTx() const { return recheckTx_; }
  bool IsSigverifyTx() const { return sigverifyTx_; }
  types::ExecMode ExecMode() const { return execMode_; }
  // The minimum gas prices (shared); empty when none were set.
  const DecCoins& MinGasPrices() const;
  // Never null; every group absent when none were set.
  const ConsensusParamsRef& ConsensusParams() const { return block_->consParams; }
  const EventManagerRef& EventManager() const { return eventManager_; }
  int64_t Priority() const { return priority_; }
  store::types::GasConfig KVGasConfig() const { return block_->kvGasConfig; }
  store::types::GasConfig TransientKVGasConfig() const { return block_->transientKVGasConfig; }
  const store::types::StreamingManager& StreamingManager() const { return block_->streamingManager; }
  // Null unless set.
  const BlockInfoRef& ZarvInfo() const { return block_->zarvInfo; }
  const types::HeaderInfo& HeaderInfo() const { return block_->headerInfo; }
  int64_t TxIndex() const { return txIndex_; }
  int64_t MsgIndex() const { return msgIndex_; }
  int64_t TxCount() const { return block_->txCount; }
  uint64_t BlockGasUsed() const { return block_->blockGasUsed; }
  uint64_t BlockGasWanted() const { return block_->blockGasWanted; }
  // The cache map itself (shared); null when none is installed.
  const IncarnationCacheRef& IncarnationCache() const { return incarnationCache_; }

  // True when there is no multistore (the zero Context).
  bool IsZero() const { return ms_ == nullptr; }

  // ---- field replacement: each returns a copy differing only as named --------

  Context WithContext(core::RequestContextRef base) const;
  Context WithMultiStore(MultiStoreRef ms) const;
  // The header with its time in UTC; chain id and header information stay.
  // The shared form keeps the caller's header, which must not change after.
  Context WithBlockHeader(const olvenar::types::Header& header) const;
  Context WithBlockHeader(HeaderRef header) const;
  // A private copy of the bytes.
  Context WithHeaderHash(core::BytesView hash) const;
  // A header copy with the time in UTC.
  Context WithBlockTime(types::Time t) const;
  // A header copy with the address's bytes as proposer.
  Context WithProposer(const ConsAddress& addr) const;
  // A header copy with the height.
  Context WithBlockHeight(int64_t height) const;
  // The chain id only; the header's chain id stays.
  Context WithChainID(std::string chainID) const;
  Context WithTxBytes(BytesRef txBytes) const;
  Context WithTxBytes(core::Bytes txBytes) const;
  Context WithLogger(LoggerRef logger) const;
  Context WithVoteInfos(VoteInfosRef votes) const;
  Context WithVoteInfos(types::VoteInfos votes) const;
  // The rvalue forms reuse the expiring Context instead of copying it.
  Context WithGasMeter(GasMeterRef meter) const&;
  Context WithGasMeter(GasMeterRef meter) &&;
  Context WithBlockGasMeter(GasMeterRef meter) const;
  Context WithKVGasConfig(const store::types::GasConfig& config) const;
  Context WithTransientKVGasConfig(const store::types::GasConfig& config) const;
  // Sets the check flag, and the mode to ExecModeCheck whatever the flag.
  Context WithIsCheckTx(bool isCheckTx) const;
  // Sets the re-check flag (true also sets the check flag), and the mode to
  // ExecModeReCheck whatever the flag.
  Context WithIsReCheckTx(bool isRecheckTx) const;
  Context WithIsSigverifyTx(bool isSigverifyTx) const;
  Context WithExecMode(types::ExecMode mode) const;
  Context WithMinGasPrices(types::DecCoins gasPrices) const;
  Context WithMinGasPrices(std::shared_ptr<const types::DecCoins> gasPrices) const;
  Context WithConsensusParams(const olvenar::types::ConsensusParams& params) const;
  Context WithConsensusParams(ConsensusParamsRef params) const;
  Context WithEventManager(EventManagerRef em) const;
  Context WithPriority(int64_t priority) const&;
  Context WithPriority(int64_t priority) &&;
  Context WithStreamingManager(store::types::StreamingManager sm) const;
  Context WithZarvInfo(BlockInfoRef info) const;
  // The record with its time in UTC; the header stays.
  Context WithHeaderInfo(types::HeaderInfo info) const;
  Context WithTxIndex(int64_t txIndex) const;
  Context WithTxCount(int64_t txCount) const;
  Context WithMsgIndex(int64_t msgIndex) const;
  Context WithBlockGasUsed(uint64_t gasUsed) const;
  Context WithBlockGasWanted(uint64_t gasWanted) const;
  Context WithIncarnationCache(IncarnationCacheRef cache) const;

  // ---- keyed values and the request-context face ------------------------------

  // A copy whose base context answers `key` with `value`.
  Context WithValue(core::ValueKey key, std::any value) const;
  // A copy of this Context for SdkContextKey; the base context's answer for
  // any other key.
  std::any Value(const core::ValueKey& key) const override;
  std::optional<core::WallTime> Deadline() const override;
  std::shared_ptr<const core::DoneSignal> Done() const override;
  errors::Error Err() const override;

  // ---- store access ------------------------------------------------------------

  // A new gas-metering wrapper over the multistore's store for the key,
  // charging GasMeter() by a copy of the cost table as it is now:
  // KVGasConfig for KVStore, TransientKVGasConfig for the other two. Which
  // store the key names is the multistore's business. The zero Context
  // panics "context has no multistore".
  std::shared_ptr<store::types::KVStore> KVStore(const StoreKeyRef& key) const;
  std::shared_ptr<store::types::KVStore> TransientStore(const StoreKeyRef& key) const;
  std::shared_ptr<store::types::ObjKVStore> ObjectStore(const StoreKeyRef& key) const;

  // A branch of this Context over a cache branch of the multistore with a
  // new, empty event manager, and its write function: it appends the
  // branch's events (as held then) to this Context's event manager, then
  // writes the branch into this Context's multistore. Never called, the
  // branch is dropped. Everything else (meters, logger, cache) is shared.
  // Without an event manager on this Context the write function panics
  // "context has no event manager" and applies nothing.
  std::pair<Context, std::function<void()>> CacheContext() const;
  // CacheContext for a caller that calls the write function at most once
  // and reads no event of the branch after that: the write moves the
  // branch's events instead of copying them.
  std::pair<Context, std::function<void()>> CacheContextWrittenOnce() const;

  // ---- incarnation cache --------------------------------------------------------

  // The value under the key; null when absent or when there is no cache.
  const std::any* GetIncarnationCache(std::string_view key) const;
  // Stores the value under the key; does nothing without a cache.
  void SetIncarnationCache(std::string_view key, std::any value) const;

  // ---- tracing -----------------------------------------------------------------

  // Starts a span under the base context: a copy carrying the span's
  // context, and the span, which the caller ends.
  std::pair<Context, std::shared_ptr<core::Span>> StartSpan(core::Tracer& tracer, std::string_view name,
                                                            const core::SpanOptions& options = {}) const;

 private:
  std::pair<Context, std::function<void()>> cacheContext(bool move_events) const;
  friend Context NewContext(MultiStoreRef, HeaderRef, bool, LoggerRef);

  // The fields set once per block (or per execution state), shared
  // immutably by every copy; changing one copies this record.
  struct Block {
    HeaderRef header;  // never null
    core::Bytes headerHash;
    std::string chainID;
    VoteInfosRef voteInfo;
    std::shared_ptr<const types::DecCoins> minGasPrice;
    ConsensusParamsRef consParams;  // never null
    store::types::GasConfig kvGasConfig;
    store::types::GasConfig transientKVGasConfig;
    store::types::StreamingManager streamingManager;
    BlockInfoRef zarvInfo;
    types::HeaderInfo headerInfo;
    int64_t txCount = 0;
    uint64_t blockGasUsed = 0;
    uint64_t blockGasWanted = 0;
  };
  static const std::shared_ptr<const Block>& EmptyBlock();
  // A copy whose block record is a changed copy of this one's.
  template <typename F>
  Context withBlock(F&& change) const;

  core::RequestContextRef baseCtx_;
  MultiStoreRef ms_;
  std::shared_ptr<const Block> block_ = EmptyBlock();
  BytesRef txBytes_;
  LoggerRef logger_;
  GasMeterRef gasMeter_;
  GasMeterRef blockGasMeter_;
  EventManagerRef eventManager_;
  IncarnationCacheRef incarnationCache_;
  int64_t priority_ = 0;
  int64_t txIndex_ = 0;
  int64_t msgIndex_ = 0;
  bool checkTx_ = false;
  bool recheckTx_ = false;
  bool sigverifyTx_ = false;
  types::ExecMode execMode_ = types::ExecMode::ExecModeCheck;
};

// The root frame of an execution state: the multistore, the header (time in
// UTC), the header's chain id, the check flag and the logger; an infinite
// transaction gas meter, a new event manager, empty minimum gas prices, the
// default cost tables, signature verification on, no transaction or message
// (indices -1), ExecModeCheck whatever the check flag, nothing else set.
Context NewContext(MultiStoreRef ms, const olvenar::types::Header& header, bool isCheckTx, LoggerRef logger);
Context NewContext(MultiStoreRef ms, HeaderRef header, bool isCheckTx, LoggerRef logger);

// The Context of a request context: the context itself when it is one, else
// the Context it holds under SdkContextKey. Panics "context is not an sdk
// Context and holds none under sdk-context" when there is neither.
Context UnwrapSDKContext(const core::RequestContext& ctx);

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_CONTEXT_H_
