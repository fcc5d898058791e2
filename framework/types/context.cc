/*
 * Produces changed copies of a Context in two ways: members held directly are replaced in a plain
 * copy, while block-level fields go through withBlock, which clones the shared Block record. The
 * setters for single header fields copy the header and pass it on to WithBlockHeader. Store
 * accessors wrap a store of the multistore with the current gas meter and a cost table.
 * cacheContext branches both store and events and returns a closure that merges them back.
 * Deadline, cancellation and unknown keys are answered by the base request context.
 */
#include "framework/types/context.h"

#include "framework/errors/panic.h"
#include "framework/store/gaskv/gaskv.h"
#include "framework/store/types/multistore.h"
#include "framework/types/dec_coin.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::types {

namespace st = framework::store::types;
using olvenar::types::Header;

namespace {

// Protobuf timestamps carry no zone, so a header's time is UTC by
// construction; conversion drops the display offset of a Time.
void SetHeaderTime(Header& h, const Time& t) {
  // mutable_time creates the field when it is absent, so has_time() is true afterwards, even for a
  // time of zero seconds.
  auto* ts = h.mutable_time();
  ts->set_seconds(t.UnixSeconds());
  ts->set_nanos(t.Nanosecond());
}

// The result is non-null but has no owner and deletes nothing, so the object must outlive every
// copy of the pointer. The protobuf default instances passed here live as long as the program.
template <typename T>
std::shared_ptr<const T> Unowned(const T& v) {
  // Aliases a static instance without owning it.
  return std::shared_ptr<const T>(std::shared_ptr<const T>(), &v);
}

// Turns a missing multistore into a panic instead of a null dereference. The reference holds no
// share of the store; callers use it at once, while their ms_ keeps the store alive.
st::MultiStore& MustStore(const MultiStoreRef& ms) {
  if (!ms) throw errors::Panic("context has no multistore");
  return *ms;
}

}  // namespace

const std::shared_ptr<const Context::Block>& Context::EmptyBlock() {
  // Built on first use, so even a Context with static storage can be constructed before this
  // file's other statics. Filling in header and consParams here is what lets accessors dereference
  // the header without a check.
  static const std::shared_ptr<const Block> empty = [] {
    auto b = std::make_shared<Block>();
    b->header = Unowned(Header::default_instance());
    b->consParams = Unowned(olvenar::types::ConsensusParams::default_instance());
    return b;
  }();
  return empty;
}

// The clone is edited before it is installed, so other Contexts holding the old record see no
// change. WithTxCount(3), for example, yields a record with txCount 3 and the same header pointer,
// while the source keeps its count. The change runs before this returns, which is why callers'
// lambdas may capture their arguments by reference.
template <typename F>
Context Context::withBlock(F&& change) const {
  Context c = *this;
  auto b = std::make_shared<Block>(*block_);
  change(*b);
  c.block_ = std::move(b);
  return c;
}

// ---- accessors ------------------------------------------------------------------

core::RequestContextRef Context::BaseContext() const { return baseCtx_ ? baseCtx_ : core::Background(); }

int64_t Context::BlockHeight() const { return block_->header->height(); }

Time Context::BlockTime() const {
  const Header& h = *block_->header;
  // Without this check an absent time would read as second 0 of the Unix epoch rather than as
  // Time().
  if (!h.has_time()) return Time();
  return Time::Unix(h.time().seconds(), h.time().nanos());
}

const VoteInfos& Context::VoteInfos() const {
  // A static empty list keeps the returned reference valid when no votes are set. The types::
  // qualifier is needed because the method of the same name hides the type inside the class.
  static const types::VoteInfos empty;
  return block_->voteInfo ? *block_->voteInfo : empty;
}

const DecCoins& Context::MinGasPrices() const {
  static const DecCoins empty;
  return block_->minGasPrice ? *block_->minGasPrice : empty;
}

// ---- field replacement -------------------------------------------------------------

Context Context::WithContext(core::RequestContextRef base) const {
  // A null base is accepted: BaseContext then answers with the background context.
  Context c = *this;
  c.baseCtx_ = std::move(base);
  return c;
}

Context Context::WithMultiStore(MultiStoreRef ms) const {
  Context c = *this;
  c.ms_ = std::move(ms);
  return c;
}

Context Context::WithBlockHeader(const Header& header) const {
  return WithBlockHeader(std::make_shared<const Header>(header));
}

Context Context::WithBlockHeader(HeaderRef header) const {
  // Timestamps hold no zone: the header's time is already the UTC instant.
  if (!header) header = Unowned(Header::default_instance());
  return withBlock([&](Block& b) { b.header = std::move(header); });
}

Context Context::WithHeaderHash(core::BytesView hash) const {
  return withBlock([&](Block& b) { b.headerHash.assign(hash); });
}

Context Context::WithBlockTime(Time t) const {
  // The shared header is const and may be held by other Contexts, so a private copy is edited and
  // becomes const again when converted to HeaderRef. Each such setter copies both the header and
  // the block record, so chaining two of them does that work twice.
  auto h = std::make_shared<Header>(*block_->header);
  SetHeaderTime(*h, t);
  return WithBlockHeader(HeaderRef(std::move(h)));
}

Context Context::WithProposer(const ConsAddress& addr) const {
  auto h = std::make_shared<Header>(*block_->header);
  h->set_proposer_address(addr.Bytes());
  return WithBlockHeader(HeaderRef(std::move(h)));
}

Context Context::WithBlockHeight(int64_t height) const {
  auto h = std::make_shared<Header>(*block_->header);
  h->set_height(height);
  return WithBlockHeader(HeaderRef(std::move(h)));
}

Context Context::WithChainID(std::string chainID) const {
  return withBlock([&](Block& b) { b.chainID = std::move(chainID); });
}

Context Context::WithTxBytes(BytesRef txBytes) const {
  Context c = *this;
  c.txBytes_ = std::move(txBytes);
  return c;
}

Context Context::WithTxBytes(core::Bytes txBytes) const {
  return WithTxBytes(std::make_shared<const core::Bytes>(std::move(txBytes)));
}

Context Context::WithLogger(LoggerRef logger) const {
  Context c = *this;
  c.logger_ = std::move(logger);
  return c;
}

Context Context::WithVoteInfos(VoteInfosRef votes) const {
  return withBlock([&](Block& b) { b.voteInfo = std::move(votes); });
}

Context Context::WithVoteInfos(types::VoteInfos votes) const {
  return WithVoteInfos(std::make_shared<const types::VoteInfos>(std::move(votes)));
}

// Makes the one copy, then runs the rvalue form on that temporary.
Context Context::WithGasMeter(GasMeterRef meter) const& { return Context(*this).WithGasMeter(std::move(meter)); }

// Changes the expiring object in place and moves it out. Called on std::move(c), it leaves c
// without its block record, so c must be assigned again before it is used.
Context Context::WithGasMeter(GasMeterRef meter) && {
  gasMeter_ = std::move(meter);
  return std::move(*this);
}

Context Context::WithBlockGasMeter(GasMeterRef meter) const {
  Context c = *this;
  c.blockGasMeter_ = std::move(meter);
  return c;
}

Context Context::WithKVGasConfig(const st::GasConfig& config) const {
  return withBlock([&](Block& b) { b.kvGasConfig = config; });
}

Context Context::WithTransientKVGasConfig(const st::GasConfig& config) const {
  return withBlock([&](Block& b) { b.transientKVGasConfig = config; });
}

Context Context::WithIsCheckTx(bool isCheckTx) const {
  Context c = *this;
  c.checkTx_ = isCheckTx;
  // This overwrites an earlier mode, so call WithExecMode after this method:
  // WithExecMode(ExecModeSimulate) followed by WithIsCheckTx(false) ends in ExecModeCheck.
  c.execMode_ = ExecMode::ExecModeCheck;
  return c;
}

Context Context::WithIsReCheckTx(bool isRecheckTx) const {
  Context c = *this;
  // The check flag is only ever raised here: passing true and later false clears recheckTx_ but
  // leaves checkTx_ true.
  if (isRecheckTx) c.checkTx_ = true;
  c.recheckTx_ = isRecheckTx;
  c.execMode_ = ExecMode::ExecModeReCheck;
  return c;
}

Context Context::WithIsSigverifyTx(bool isSigverifyTx) const {
  Context c = *this;
  c.sigverifyTx_ = isSigverifyTx;
  return c;
}

Context Context::WithExecMode(types::ExecMode mode) const {
  Context c = *this;
  c.execMode_ = mode;
  return c;
}

Context Context::WithMinGasPrices(DecCoins gasPrices) const {
  return WithMinGasPrices(std::make_shared<const DecCoins>(std::move(gasPrices)));
}

Context Context::WithMinGasPrices(std::shared_ptr<const DecCoins> gasPrices) const {
  return withBlock([&](Block& b) { b.minGasPrice = std::move(gasPrices); });
}

Context Context::WithConsensusParams(const olvenar::types::ConsensusParams& params) const {
  return WithConsensusParams(std::make_shared<const olvenar::types::ConsensusParams>(params));
}

Context Context::WithConsensusParams(ConsensusParamsRef params) const {
  // Null stands for the empty parameters, so readers of consParams need no null check.
  if (!params) params = Unowned(olvenar::types::ConsensusParams::default_instance());
  return withBlock([&](Block& b) { b.consParams = std::move(params); });
}

Context Context::WithEventManager(EventManagerRef em) const {
  Context c = *this;
  c.eventManager_ = std::move(em);
  return c;
}

Context Context::WithPriority(int64_t priority) const& { return Context(*this).WithPriority(priority); }

Context Context::WithPriority(int64_t priority) && {
  priority_ = priority;
  return std::move(*this);
}

Context Context::WithStreamingManager(st::StreamingManager sm) const {
  return withBlock([&](Block& b) { b.streamingManager = std::move(sm); });
}

Context Context::WithZarvInfo(BlockInfoRef info) const {
  return withBlock([&](Block& b) { b.zarvInfo = std::move(info); });
}

Context Context::WithHeaderInfo(types::HeaderInfo info) const {
  // The conversion acts on the by-value argument, so the caller's record keeps its own zone.
  info.Time = info.Time.UTC();
  return withBlock([&](Block& b) { b.headerInfo = std::move(info); });
}

Context Context::WithTxIndex(int64_t txIndex) const {
  Context c = *this;
  c.txIndex_ = txIndex;
  return c;
}

Context Context::WithTxCount(int64_t txCount) const {
  return withBlock([&](Block& b) { b.txCount = txCount; });
}

Context Context::WithMsgIndex(int64_t msgIndex) const {
  Context c = *this;
  c.msgIndex_ = msgIndex;
  return c;
}

Context Context::WithBlockGasUsed(uint64_t gasUsed) const {
  return withBlock([&](Block& b) { b.blockGasUsed = gasUsed; });
}

Context Context::WithBlockGasWanted(uint64_t gasWanted) const {
  return withBlock([&](Block& b) { b.blockGasWanted = gasWanted; });
}

Context Context::WithIncarnationCache(IncarnationCacheRef cache) const {
  Context c = *this;
  c.incarnationCache_ = std::move(cache);
  return c;
}

// ---- keyed values ---------------------------------------------------------------------

Context Context::WithValue(core::ValueKey key, std::any value) const {
  // Goes through BaseContext() so that a Context without a base chains onto the background context
  // instead of a null pointer.
  return WithContext(core::WithValue(BaseContext(), std::move(key), std::move(value)));
}

std::any Context::Value(const core::ValueKey& key) const {
  // This test comes before the base context is asked, so a value stored with WithValue under
  // SdkContextKey is never returned. Since the answer is a copy of this very object, a changed
  // Context answers with its own changes.
  if (const ContextKey* k = key.Get<ContextKey>(); k != nullptr && *k == SdkContextKey) return std::any(*this);
  return BaseContext()->Value(key);
}

std::optional<core::WallTime> Context::Deadline() const { return BaseContext()->Deadline(); }
std::shared_ptr<const core::DoneSignal> Context::Done() const { return BaseContext()->Done(); }
errors::Error Context::Err() const { return BaseContext()->Err(); }

Context UnwrapSDKContext(const core::RequestContext& ctx) {
  // A direct Context is copied without the detour through std::any; the lookup below serves
  // request contexts that hold or wrap one.
  if (const auto* c = dynamic_cast<const Context*>(&ctx)) return *c;
  static const core::ValueKey key(SdkContextKey);
  std::any v = ctx.Value(key);
  // The pointer form of any_cast gives null for an empty or differently typed value, which leads
  // to the panic. Moving out is fine because v is a local copy.
  if (auto* c = std::any_cast<Context>(&v)) return std::move(*c);
  throw errors::Panic("context is not an sdk Context and holds none under sdk-context");
}

// ---- store access -----------------------------------------------------------------------

std::shared_ptr<st::KVStore> Context::KVStore(const StoreKeyRef& key) const {
  auto parent = MustStore(ms_).GetKVStore(key);
  // The wrapper is built with the present meter, so after WithGasMeter the store must be fetched
  // again from the new Context to charge the new meter.
  return store::gaskv::NewStore(std::move(parent), gasMeter_, block_->kvGasConfig);
}

std::shared_ptr<st::KVStore> Context::TransientStore(const StoreKeyRef& key) const {
  auto parent = MustStore(ms_).GetKVStore(key);
  // The lookup is the same as in KVStore; only the cost table differs.
  return store::gaskv::NewStore(std::move(parent), gasMeter_, block_->transientKVGasConfig);
}

std::shared_ptr<st::ObjKVStore> Context::ObjectStore(const StoreKeyRef& key) const {
  auto parent = MustStore(ms_).GetObjKVStore(key);
  return store::gaskv::NewObjStore(std::move(parent), gasMeter_, block_->transientKVGasConfig);
}

std::pair<Context, std::function<void()>> Context::cacheContext(bool move_events) const {
  // The branch and the write closure share this pointer, so the buffered writes live until both
  // are gone.
  std::shared_ptr<st::CacheMultiStore> cms = MustStore(ms_).CacheMultiStore();
  Context branch = *this;
  branch.ms_ = cms;
  branch.eventManager_ = NewEventManager();
  // Captures shared pointers rather than this, so the closure still works after the parent Context
  // is destroyed. It holds the event manager the branch starts with; events emitted through one
  // installed later by WithEventManager are not merged.
  auto write = [parentEvents = eventManager_, branchEvents = branch.eventManager_, cms, move_events] {
    // The branch's events land after whatever the parent emitted in the
    // meantime; then the buffered writes go down.
    // Refused before anything is applied rather than dropping the events.
    if (!parentEvents) throw errors::Panic("context has no event manager");
    if (move_events) {
      parentEvents->EmitEvents(std::move(branchEvents->events()));
      // Clearing gives the moved-from list a defined empty state, so no event already handed over
      // is left in the branch.
      branchEvents->events().clear();
    } else {
      parentEvents->EmitEvents(branchEvents->events());
    }
    // Reached only once the events are emitted; an exception above leaves the buffered writes
    // unapplied.
    cms->Write();
  };
  return {std::move(branch), std::move(write)};
}

std::pair<Context, std::function<void()>> Context::CacheContext() const { return cacheContext(false); }

std::pair<Context, std::function<void()>> Context::CacheContextWrittenOnce() const { return cacheContext(true); }

// ---- incarnation cache ----------------------------------------------------------------

const std::any* Context::GetIncarnationCache(std::string_view key) const {
  if (!incarnationCache_) return nullptr;
  // The map's transparent comparator lets a string_view be looked up without building a string.
  // The returned pointer survives later insertions, since map nodes do not move.
  auto it = incarnationCache_->find(key);
  return it == incarnationCache_->end() ? nullptr : &it->second;
}

// Const because it changes the shared map and not the Context, so the value shows in every copy
// holding that map.
void Context::SetIncarnationCache(std::string_view key, std::any value) const {
  if (!incarnationCache_) return;
  auto it = incarnationCache_->find(key);
  if (it == incarnationCache_->end()) {
    incarnationCache_->emplace(std::string(key), std::move(value));
  } else {
    // Assigns in place, so a pointer from GetIncarnationCache for this key now sees the new value.
    it->second = std::move(value);
  }
}

// ---- tracing ------------------------------------------------------------------------

std::pair<Context, std::shared_ptr<core::Span>> Context::StartSpan(core::Tracer& tracer, std::string_view name,
                                                                   const core::SpanOptions& options) const {
  auto [spanCtx, span] = tracer.Start(BaseContext(), name, options);
  // Spans started from the returned Context get this span's context as their base; spans started
  // from the original still use the old base.
  return {WithContext(std::move(spanCtx)), std::move(span)};
}

// ---- construction -----------------------------------------------------------------------

Context NewContext(MultiStoreRef ms, HeaderRef header, bool isCheckTx, LoggerRef logger) {
  Context c;
  // Starts from a copy of the empty record, so a null header argument leaves the default header in
  // place.
  auto b = std::make_shared<Context::Block>(*Context::EmptyBlock());
  if (header) b->header = std::move(header);
  // Must follow the choice of header. The id is copied once here, so a later WithBlockHeader does
  // not change it.
  b->chainID = b->header->chain_id();
  b->minGasPrice = std::make_shared<const DecCoins>();
  b->kvGasConfig = st::KVGasConfig();
  b->transientKVGasConfig = st::TransientGasConfig();
  // The record becomes const and shareable here, so all edits to it come before this line.
  c.block_ = std::move(b);
  c.baseCtx_ = core::Background();
  c.ms_ = std::move(ms);
  c.checkTx_ = isCheckTx;
  c.logger_ = std::move(logger);
  c.gasMeter_ = st::NewInfiniteGasMeter();
  c.eventManager_ = NewEventManager();
  c.sigverifyTx_ = true;
  // -1 marks the absence of a transaction, since the member default of 0 is also a valid first
  // position.
  c.txIndex_ = -1;
  c.msgIndex_ = -1;
  c.execMode_ = ExecMode::ExecModeCheck;
  return c;
}

Context NewContext(MultiStoreRef ms, const Header& header, bool isCheckTx, LoggerRef logger) {
  // Copies the header, so the caller may go on changing its own.
  return NewContext(std::move(ms), std::make_shared<const Header>(header), isCheckTx, std::move(logger));
}

}  // namespace framework::types
