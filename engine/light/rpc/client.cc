/*
 * Answers RPC calls by asking a primary node and, for chain data, checking the reply before
 * handing it on. Most checked calls share one shape: take the height the reply names, have
 * updateLightClientIfNeededTo produce the light block for that height or the next one, then
 * compare a freshly computed hash or a proof with a field of its header. Header, Commit and
 * Validators read the light block itself. Websocket subscriptions are a separate part: one thread
 * per query fans events out to local subscribers, and the table's lock is taken before an entry's
 * own.
 */
#include "engine/light/rpc/client.h"

#include <chrono>
#include <limits>
#include <regex>

#include <fmt/format.h>

#include "engine/crypto/merkle/proof_value.h"
#include "engine/libs/pubsub/pubsub.h"
#include "engine/types/errors/errors.h"
#include "engine/types/results.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"

namespace engine::light::rpc {

namespace fe = framework::errors;
namespace fc = framework::core;
namespace jt = engine::rpc::jsonrpc::types;
namespace ct = engine::rpc::core::types;
namespace merkle = engine::crypto::merkle;

// Also returned for a height of the largest int64 where the check needs the next header, since
// adding 1 would overflow.
const Error errNegOrZeroHeight = fe::New("negative or zero height");

namespace {

constexpr int kDefaultPerPage = 30;
constexpr int kMaxPerPage = 100;
// Serves both as the regex and as the pattern text quoted in the no-match error, so a change here
// alters that message too.
constexpr char kStorePattern[] = "\\/store\\/(.+)\\/key";

std::string Hex(std::string_view b) { return engine::libs::bytes::HexBytes(std::string(b)).String(); }

// "<text>: <cause>", unwrapping to the cause.
Error Wrapped(const std::string& text, const Error& cause) {
  return fe::WithCause(text + ": " + cause.Message(), cause);
}

// Puts the concrete light client behind the LightClient interface. It shares ownership, so the
// client lives at least as long as the adapter, and it adds no lock of its own.
class lightClientAdapter final : public LightClient {
 public:
  explicit lightClientAdapter(std::shared_ptr<engine::light::Client> lc) : lc_(std::move(lc)) {}
  std::string ChainID() const override { return lc_->ChainID(); }
  Result<LightBlockPtr> TrustedLightBlock(int64_t height) const override { return lc_->TrustedLightBlock(height); }
  Result<LightBlockPtr> Update(const RequestContextRef& ctx, Time now) override { return lc_->Update(ctx, now); }
  Result<LightBlockPtr> VerifyLightBlockAtHeight(const RequestContextRef& ctx, int64_t height, Time now) override {
    // This call hands back a block and an error as a pair, which is folded into a Result here; on
    // error the block is dropped.
    auto [lb, err] = lc_->VerifyLightBlockAtHeight(ctx, height, now);
    if (err) return fe::Fail(err);
    return lb;
  }

 private:
  std::shared_ptr<engine::light::Client> lc_;
};

// Never fails: a missing, zero or negative size becomes 30 and one over 100 becomes 100, so 0
// gives 30, 45 stays 45 and 500 gives 100. The result is at least 1, which validatePage needs for
// its division.
int validatePerPage(std::optional<int> per_page) {
  if (!per_page || *per_page < 1) return kDefaultPerPage;
  return *per_page > kMaxPerPage ? kMaxPerPage : *per_page;
}

Result<int> validatePage(std::optional<int> page, int per_page, int total) {
  // Sizes must have gone through validatePerPage first, so a value below 1 is a programming error
  // and panics instead of failing the Result; it would otherwise reach the division below.
  if (per_page < 1) throw framework::errors::Panic(fmt::format("zero or negative perPage: {}", per_page));
  if (!page) return 1;
  // Rounds up in integers: 101 items at 30 per page give 100 / 30 + 1 = 4 pages, 90 items give 89
  // / 30 + 1 = 3. An empty list counts as one page, so page 1 of nothing is accepted.
  int pages = total > 0 ? (total - 1) / per_page + 1 : 1;
  if (pages < 1) pages = 1;
  if (*page < 1 || *page > pages) {
    return fe::Fail(fe::Newf("page should be within [1, {}] range, given {}", pages, *page));
  }
  return *page;
}

// Index of the page's first item: page 3 at 30 per page skips 60. The product is formed in 64 bits
// so the multiplication cannot overflow int; the narrowing afterwards relies on validatePage
// having bounded the page by the total.
int validateSkipCount(int page, int per_page) {
  const int64_t skip = static_cast<int64_t>(per_page) * (page - 1);
  return skip < 0 ? 0 : static_cast<int>(skip);
}

}  // namespace

std::shared_ptr<LightClient> LightClientOf(std::shared_ptr<engine::light::Client> lc) {
  return std::make_shared<lightClientAdapter>(std::move(lc));
}

KeyPathFunc DefaultMerkleKeyPathFn() {
  return [](const std::string& path, const fc::Bytes& key) -> Result<merkle::KeyPath> {
    static const std::regex re(kStorePattern);
    std::smatch m;
    // A search, not a full match, so text before /store/ or after /key is tolerated. The group
    // runs to the last /key: /store/acc/key gives acc, but /store/a/key/b/key gives a/key/b.
    if (!std::regex_search(path, m, re)) {
      return fe::Fail(fe::Newf("can't find store name in {} using {}", path, kStorePattern));
    }
    const std::string name = m[1].str();
    merkle::KeyPath kp;
    // Outer level first: the store name, then the key inside that store. AppendKey's result has to
    // be assigned back to carry the path on.
    kp = kp.AppendKey(name, merkle::KeyEncodingURL);
    kp = kp.AppendKey(key, merkle::KeyEncodingURL);
    return kp;
  };
}

// The function is copied into the client, not moved, so one Option can be applied to several
// clients. Without this option keyPathFn_ stays empty and an ACI query that returns a value fails.
Option KeyPathFn(KeyPathFunc fn) {
  return [fn = std::move(fn)](Client* c) { c->keyPathFn_ = fn; };
}

Option NowFn(std::function<Time()> now) {
  return [now = std::move(now)](Client* c) { c->now_ = now; };
}

// One query's subscription at the primary and its local subscribers. The
// subscriber list is read by the forwarding task and changed by
// (un)subscribes under `mu`, so that once a subscriber is removed its
// connection is never written to again.
struct Client::Upstream {
  // conn is not owned. The connection must outlive its entry here, so whoever ends a connection
  // has to drop the subscriber before freeing it.
  struct Local {
    std::string addr;
    jt::JSONRPCID id;
    jt::WSRPCConnection* conn = nullptr;
  };
  std::string query;
  rc::EventChannel events;
  std::mutex mu;
  std::vector<Local> subs;  // guarded by mu
  // Cancelling this context through stop is what gets the task out of a blocked Receive. It has to
  // come before the join, or the join could wait without end.
  fc::RequestContextRef stopCtx;
  fc::CancelFunc stop;
  std::thread task;
};

Client::Client(std::shared_ptr<rc::Client> next, std::shared_ptr<LightClient> lc, std::vector<Option> opts)
    : next_(std::move(next)),
      lc_(std::move(lc)),
      prt_(merkle::NewProofRuntime()),
      now_([] {
        // Splits the nanosecond count into whole seconds and the rest: 1500000000 ns becomes
        // Unix(1, 500000000).
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        return Time::Unix(ns / 1000000000, ns % 1000000000);
      }),
      service_(nullptr, "Client", this) {
  prt_.RegisterOpDecoder(std::string(merkle::ProofOpValue), merkle::ValueOpDecoder);
  // Options run last, after the default clock is set, so NowFn can replace it. They write plain
  // members without a lock, so they belong in construction, before other threads can use the
  // client.
  for (auto& o : opts) o(this);
}

// Needed even if the service was never stopped: destroying a std::thread that is still joinable
// terminates the process, and the tasks use this object's members.
Client::~Client() { endAllTasks(); }

// Ends every forwarding task; the primary's subscriptions are left to the
// primary's client, which is stopping too.
void Client::endAllTasks() {
  std::vector<std::shared_ptr<Upstream>> all;
  {
    // Emptying the table under the lock makes this call the one that finishes these entries, so
    // each thread is joined once even when OnStop and the destructor both get here. The waiting
    // happens after the lock is released.
    std::lock_guard l(subsMu_);
    for (auto& [q, up] : upstreams_) all.push_back(up);
    upstreams_.clear();
  }
  // Every task is cancelled before the first join, so they wind down side by side instead of one
  // after another.
  for (auto& up : all) up->stop();
  for (auto& up : all) up->task.join();
}

std::shared_ptr<Client> NewClient(std::shared_ptr<rc::Client> next, std::shared_ptr<LightClient> lc,
                                  std::vector<Option> opts) {
  return std::make_shared<Client>(std::move(next), std::move(lc), std::move(opts));
}

Error Client::OnStart() {
  if (!next_->IsRunning()) return next_->Start();
  return {};
}

void Client::OnStop() {
  if (next_->IsRunning()) {
    // A failure is logged, not returned, and does not keep the forwarding tasks from being ended
    // below.
    if (Error err = next_->Stop()) service_.Logger->Error("Error stopping on next", {"err", err});
  }
  endAllTasks();
}

void Client::RegisterOpDecoder(const std::string& type, merkle::OpDecoder dec) {
  prt_.RegisterOpDecoder(type, std::move(dec));
}

// ---- passed through --------------------------------------------------------

Result<rc::ResultStatus> Client::Status(const RequestContextRef& ctx) { return next_->Status(ctx); }
Result<rc::ResultACIInfo> Client::ACIInfo(const RequestContextRef& ctx) { return next_->ACIInfo(ctx); }
Result<rc::ResultNetInfo> Client::NetInfo(const RequestContextRef& ctx) { return next_->NetInfo(ctx); }
Result<rc::ResultDumpConsensusState> Client::DumpConsensusState(const RequestContextRef& ctx) {
  return next_->DumpConsensusState(ctx);
}
Result<rc::ResultConsensusState> Client::ConsensusState(const RequestContextRef& ctx) {
  return next_->ConsensusState(ctx);
}
Result<rc::ResultHealth> Client::Health(const RequestContextRef& ctx) { return next_->Health(ctx); }
Result<rc::ResultGenesis> Client::Genesis(const RequestContextRef& ctx) { return next_->Genesis(ctx); }
Result<rc::ResultGenesisChunk> Client::GenesisChunked(const RequestContextRef& ctx, unsigned chunk) {
  return next_->GenesisChunked(ctx, chunk);
}
Result<rc::ResultUnconfirmedTxs> Client::NumUnconfirmedTxs(const RequestContextRef& ctx) {
  return next_->NumUnconfirmedTxs(ctx);
}
Result<rc::ResultUnconfirmedTxs> Client::UnconfirmedTxs(const RequestContextRef& ctx, std::optional<int> limit) {
  return next_->UnconfirmedTxs(ctx, limit);
}
Result<rc::ResultBroadcastTxCommit> Client::BroadcastTxCommit(const RequestContextRef& ctx, const rc::Bytes& tx) {
  return next_->BroadcastTxCommit(ctx, tx);
}
Result<rc::ResultBroadcastTx> Client::BroadcastTxAsync(const RequestContextRef& ctx, const rc::Bytes& tx) {
  return next_->BroadcastTxAsync(ctx, tx);
}
Result<rc::ResultBroadcastTx> Client::BroadcastTxSync(const RequestContextRef& ctx, const rc::Bytes& tx) {
  return next_->BroadcastTxSync(ctx, tx);
}
Result<rc::ResultCheckTx> Client::CheckTx(const RequestContextRef& ctx, const rc::Bytes& tx) {
  return next_->CheckTx(ctx, tx);
}
Result<rc::ResultTxSearch> Client::TxSearch(const RequestContextRef& ctx, const std::string& query, bool prove,
                                            std::optional<int> page, std::optional<int> per_page,
                                            const std::string& order_by) {
  return next_->TxSearch(ctx, query, prove, page, per_page, order_by);
}
Result<rc::ResultBlockSearch> Client::BlockSearch(const RequestContextRef& ctx, const std::string& query,
                                                  std::optional<int> page, std::optional<int> per_page,
                                                  const std::string& order_by) {
  return next_->BlockSearch(ctx, query, page, per_page, order_by);
}
Result<rc::ResultBroadcastEvidence> Client::BroadcastEvidence(const RequestContextRef& ctx,
                                                              const engine::types::EvidencePtr& ev) {
  return next_->BroadcastEvidence(ctx, ev);
}
// Goes straight to the primary and does not touch upstreams_, so such subscriptions have no
// forwarding task here and are not counted by NumLocalSubscriptions.
Result<rc::EventChannel> Client::Subscribe(const RequestContextRef& ctx, const std::string& subscriber,
                                           const std::string& query, std::optional<int> capacity) {
  return next_->Subscribe(ctx, subscriber, query, capacity);
}
Error Client::Unsubscribe(const RequestContextRef& ctx, const std::string& subscriber, const std::string& query) {
  return next_->Unsubscribe(ctx, subscriber, query);
}
Error Client::UnsubscribeAll(const RequestContextRef& ctx, const std::string& subscriber) {
  return next_->UnsubscribeAll(ctx, subscriber);
}

// ---- verified --------------------------------------------------------------

Result<LightBlockPtr> Client::updateLightClientIfNeededTo(const RequestContextRef& ctx,
                                                          std::optional<int64_t> height) {
  // The clock is read afresh on each call. Callers dereference the returned block without a null
  // check, so the null that Update gives when nothing is newer has to be replaced below.
  Result<LightBlockPtr> lb = height ? lc_->VerifyLightBlockAtHeight(ctx, *height, now_()) : lc_->Update(ctx, now_());
  // Without a height the message shows 0: the latest block was asked for.
  if (!lb) return fe::Fail(Wrapped(fmt::format("failed to update light client to {}", height.value_or(0)), lb.error()));
  if (*lb) return lb;
  // Already up to date: the latest trusted block is the one to answer from.
  auto latest = lc_->TrustedLightBlock(0);
  if (!latest) return fe::Fail(Wrapped("failed to update light client to 0", latest.error()));
  return latest;
}

Result<rc::ResultACIQuery> Client::ACIQuery(const RequestContextRef& ctx, const std::string& path,
                                            const rc::HexBytes& data) {
  return ACIQueryWithOptions(ctx, path, data, rc::ACIQueryOptions{});
}

Result<rc::ResultACIQuery> Client::ACIQueryWithOptions(const RequestContextRef& ctx, const std::string& path,
                                                       const rc::HexBytes& data, rc::ACIQueryOptions opts) {
  // opts is this call's own copy, so forcing the flag does not touch the caller's options. A reply
  // without proof operations is refused below.
  opts.Prove = true;
  auto res = next_->ACIQueryWithOptions(ctx, path, data, opts);
  if (!res) return res;
  const olvenar::aci::ResponseQuery& resp = res->Response.Msg;
  // A non-zero code stops here, before any proof work; only the code reaches the caller.
  if (resp.code() != 0) return fe::Fail(fe::Newf("err response code: {}", resp.code()));
  if (resp.key().empty()) return fe::Fail(engine::types::errors::ErrRequiredField::New("key"));
  if (!resp.has_proof_ops() || resp.proof_ops().ops_size() == 0) return fe::Fail(fe::New("no proof ops"));
  if (resp.height() < 1) return fe::Fail(errNegOrZeroHeight);
  // The proof is checked against the next header, so the height must leave room for the + 1 below.
  if (resp.height() == std::numeric_limits<int64_t>::max()) return fe::Fail(errNegOrZeroHeight);

  // The app hash that results from block H is recorded in header H + 1, so a reply at height 10 is
  // checked against header 11. If the light client cannot get that header yet, the query fails
  // with its error.
  auto lb = updateLightClientIfNeededTo(ctx, resp.height() + 1);
  if (!lb) return fe::Fail(lb.error());
  const auto& appHash = (*lb)->SignedHeader->Header->AppHash;
  const merkle::ProofOps ops = merkle::ProofOpsFromProto(resp.proof_ops());
  const fc::Bytes key(resp.key().begin(), resp.key().end());

  // A value has to be proved present at its full key path under the app hash. An empty one takes
  // the absence check instead, which does not need the key path function.
  if (!resp.value().empty()) {
    if (!keyPathFn_) return fe::Fail(fe::New("please configure Client with KeyPathFn option"));
    auto kp = keyPathFn_(path, key);
    if (!kp) return fe::Fail(Wrapped("can't build merkle key path", kp.error()));
    const fc::Bytes value(resp.value().begin(), resp.value().end());
    if (Error err = prt_.VerifyValue(ops, appHash.Bytes(), kp->String(), value)) {
      return fe::Fail(Wrapped("verify value proof", err));
    }
  } else {
    if (Error err = prt_.VerifyAbsence(ops, appHash.Bytes(), resp.key())) {
      return fe::Fail(Wrapped("verify absence proof", err));
    }
  }
  return res;
}

Result<rc::ResultConsensusParams> Client::ConsensusParams(const RequestContextRef& ctx,
                                                          std::optional<int64_t> height) {
  auto res = next_->ConsensusParams(ctx, height);
  if (!res) return res;
  if (Error err = res->ConsensusParams.ValidateBasic()) return fe::Fail(err);
  if (res->BlockHeight < 1) return fe::Fail(errNegOrZeroHeight);
  // The height comes from the reply, since the caller may have given none. The params hash sits in
  // the header of the same height, so there is no + 1 here.
  auto lb = updateLightClientIfNeededTo(ctx, res->BlockHeight);
  if (!lb) return fe::Fail(lb.error());
  const auto computed = res->ConsensusParams.Hash();
  const auto& trusted = (*lb)->SignedHeader->Header->ConsensusHash;
  if (computed != trusted) {
    return fe::Fail(fe::Newf("params hash {} does not match trusted hash {}", Hex(computed.Bytes()),
                             Hex(trusted.Bytes())));
  }
  return res;
}

Result<rc::ResultBlockchainInfo> Client::BlockchainInfo(const RequestContextRef& ctx, int64_t min_height,
                                                        int64_t max_height) {
  auto res = next_->BlockchainInfo(ctx, min_height, max_height);
  if (!res) return res;
  const auto& metas = res->BlockMetas;
  // A first pass over all entries: the later steps dereference them freely, so a null or malformed
  // one has to be refused before that.
  for (size_t i = 0; i < metas.size(); ++i) {
    if (!metas[i]) return fe::Fail(fe::Newf("nil block meta {}", i));
    if (Error err = metas[i]->ValidateBasic()) return fe::Fail(Wrapped(fmt::format("invalid block meta {}", i), err));
  }
  // An empty list has nothing to compare, and back() on it would be undefined.
  if (metas.empty()) return res;
  // Listed from the highest height down: the last is the lowest.
  if (auto lb = updateLightClientIfNeededTo(ctx, metas.back()->Header.Height); !lb) return fe::Fail(lb.error());
  for (const auto& meta : metas) {
    const int64_t h = meta->Header.Height;
    // Reads the light client's store without fetching. One failed lookup or mismatch fails the
    // whole answer, so no partial list is returned.
    auto trusted = lc_->TrustedLightBlock(h);
    if (!trusted) return fe::Fail(Wrapped(fmt::format("trusted header {}", h), trusted.error()));
    const auto metaHash = meta->Header.Hash();
    const auto trustedHash = (*trusted)->Hash();
    if (metaHash != trustedHash) {
      return fe::Fail(fe::Newf("block meta header {} does not match with trusted header {}", Hex(metaHash.Bytes()),
                               Hex(trustedHash.Bytes())));
    }
  }
  return res;
}

// Shared by Block and BlockByHash, which pass the primary's Result in unopened; a failed one goes
// back as it is. The checks form a chain: the claimed block ID must equal the hash computed from
// the block, and that hash must equal the light block's.
Result<rc::ResultBlock> Client::verifyBlock(const RequestContextRef& ctx, Result<rc::ResultBlock> res) {
  if (!res) return res;
  if (Error err = res->BlockID.ValidateBasic()) return fe::Fail(err);
  if (Error err = engine::types::ValidateBasic(res->Block.get())) return fe::Fail(err);
  const auto blockHash = res->Block->Hash();
  if (res->BlockID.Hash != blockHash) {
    return fe::Fail(fe::Newf("blockID {} does not match with block {}", Hex(res->BlockID.Hash.Bytes()),
                             Hex(blockHash.Bytes())));
  }
  auto lb = updateLightClientIfNeededTo(ctx, res->Block->Header.Height);
  if (!lb) return fe::Fail(lb.error());
  const auto trustedHash = (*lb)->Hash();
  if (blockHash != trustedHash) {
    return fe::Fail(fe::Newf("block header {} does not match with trusted header {}", Hex(blockHash.Bytes()),
                             Hex(trustedHash.Bytes())));
  }
  return res;
}

Result<rc::ResultBlock> Client::Block(const RequestContextRef& ctx, std::optional<int64_t> height) {
  return verifyBlock(ctx, next_->Block(ctx, height));
}

Result<rc::ResultBlock> Client::BlockByHash(const RequestContextRef& ctx, const rc::Bytes& hash) {
  return verifyBlock(ctx, next_->BlockByHash(ctx, hash));
}

Result<rc::ResultBlockResults> Client::BlockResults(const RequestContextRef& ctx, std::optional<int64_t> height) {
  int64_t h = 0;
  if (height) {
    h = *height;
  } else {
    auto st = next_->Status(ctx);
    if (!st) return fe::Fail(Wrapped("can't get latest height", st.error()));
    // One below the latest, because the results of block H are committed to by header H + 1: with
    // a latest height of 100 this asks for 99 and checks it against header 100.
    h = st->SyncInfo.LatestBlockHeight - 1;
  }
  auto res = next_->BlockResults(ctx, h);
  if (!res) return res;
  if (res->Height < 1 || res->Height == std::numeric_limits<int64_t>::max()) return fe::Fail(errNegOrZeroHeight);
  auto lb = updateLightClientIfNeededTo(ctx, res->Height + 1);
  if (!lb) return fe::Fail(lb.error());
  std::vector<olvenar::aci::ExecTxResult> results;
  results.reserve(res->TxsResults.size());
  for (const auto& r : res->TxsResults) results.push_back(r.Msg);
  const fc::Bytes computed = engine::types::NewResults(results).Hash();
  const auto& trusted = (*lb)->SignedHeader->Header->LastResultsHash;
  if (computed != trusted.Bytes()) {
    return fe::Fail(fe::Newf("last results {} does not match with trusted last results {}", Hex(computed),
                             Hex(trusted.Bytes())));
  }
  return res;
}

// The header comes out of the light block itself, so there is no reply from the primary's RPC to
// compare it with.
Result<rc::ResultHeader> Client::Header(const RequestContextRef& ctx, std::optional<int64_t> height) {
  auto lb = updateLightClientIfNeededTo(ctx, height);
  if (!lb) return fe::Fail(lb.error());
  return rc::ResultHeader{(*lb)->SignedHeader->Header};
}

Result<rc::ResultHeader> Client::HeaderByHash(const RequestContextRef& ctx, const rc::HexBytes& hash) {
  auto res = next_->HeaderByHash(ctx, hash);
  if (!res) return res;
  if (!res->Header) return fe::Fail(fe::New("nil header"));
  if (Error err = res->Header->ValidateBasic()) return fe::Fail(err);
  auto lb = updateLightClientIfNeededTo(ctx, res->Header->Height);
  if (!lb) return fe::Fail(lb.error());
  const auto trustedHash = (*lb)->Hash();
  // Computed from the header in the reply, so a change to a hashed field shows up as a mismatch.
  const auto got = res->Header->Hash();
  if (trustedHash != got) {
    return fe::Fail(fe::Newf("primary header hash does not match trusted header hash. ({} != {})",
                             Hex(trustedHash.Bytes()), Hex(got.Bytes())));
  }
  return res;
}

Result<rc::ResultCommit> Client::Commit(const RequestContextRef& ctx, std::optional<int64_t> height) {
  auto lb = updateLightClientIfNeededTo(ctx, height);
  if (!lb) return fe::Fail(lb.error());
  rc::ResultCommit out;
  // Header and commit are taken from the same light block, so they belong together.
  out.SignedHeader.Header = (*lb)->SignedHeader->Header;
  out.SignedHeader.Commit = (*lb)->SignedHeader->Commit;
  out.CanonicalCommit = true;
  return out;
}

Result<rc::ResultTx> Client::Tx(const RequestContextRef& ctx, const rc::Bytes& hash, bool prove) {
  return TxWithAnswer(ctx, hash, prove, nullptr);
}

Result<rc::ResultTx> Client::TxWithAnswer(const RequestContextRef& ctx, const rc::Bytes& hash, bool prove,
                                          std::optional<rc::ResultTx>* unverified) {
  auto res = next_->Tx(ctx, hash, prove);
  // Without prove, or when the primary fails, the Result goes back as it is and *unverified is
  // left untouched.
  if (!res || !prove) return res;
  // Stored ahead of the checks, so a caller still has the answer when a later one fails. It is
  // filled on success too, so its presence says nothing about validity; the returned Result does.
  if (unverified != nullptr) *unverified = *res;
  if (res->Height < 1) return fe::Fail(errNegOrZeroHeight);
  auto lb = updateLightClientIfNeededTo(ctx, res->Height);
  if (!lb) return fe::Fail(lb.error());
  if (!res->Proof) return fe::Fail(fe::New("no proof in the answer"));
  // The proof has to lead to the data hash in the header of the transaction's own height.
  if (Error err = res->Proof->Validate((*lb)->SignedHeader->Header->DataHash.Bytes())) return fe::Fail(err);
  // The proof proves its own copy of the transaction; the answer must be
  // that one, or a proof of any transaction in the block would pass.
  if (res->Proof->Data.Bytes() != res->Tx.Bytes()) {
    return fe::Fail(fe::Newf("tx {} is not the proved tx {}", Hex(res->Tx.Hash()), Hex(res->Proof->Data.Hash())));
  }
  return res;
}

Result<rc::ResultValidators> Client::Validators(const RequestContextRef& ctx, std::optional<int64_t> height,
                                                std::optional<int> page, std::optional<int> per_page) {
  auto lb = updateLightClientIfNeededTo(ctx, height);
  if (!lb) return fe::Fail(lb.error());
  const auto& vals = (*lb)->ValidatorSet->Validators;
  const int total = static_cast<int>(vals.size());
  const int perPage = validatePerPage(per_page);
  auto pg = validatePage(page, perPage, total);
  if (!pg) return fe::Fail(pg.error());
  const int skip = validateSkipCount(*pg, perPage);
  rc::ResultValidators out;
  out.BlockHeight = (*lb)->Height();
  // Stops at the end of the list on a short last page: with 65 validators, page 3 at 30 per page
  // covers indexes 60 to 64, so Count is 5 while Total stays 65.
  for (int i = skip; i < total && i < skip + perPage; ++i) out.Validators.push_back(vals[static_cast<size_t>(i)]);
  out.Count = static_cast<int64_t>(out.Validators.size());
  out.Total = total;
  return out;
}

// ---- websocket subscriptions -------------------------------------------------

Result<ct::ResultSubscribe> Client::SubscribeWS(jt::Context& ctx, std::string query) {
  if (ctx.WSConn == nullptr || ctx.JSONReq == nullptr) return fe::Fail(fe::New("subscribe needs a websocket call"));
  // The remote address is the subscriber's identity, so a second subscribe to the same query from
  // one address is refused even under another request id.
  const std::string subscriber = ctx.RemoteAddr();
  Upstream::Local local{subscriber, ctx.JSONReq->ID, ctx.WSConn};
  // Held through the primary's Subscribe as well, so two first subscribers to a query cannot both
  // open one: the second waits, then joins the entry of the first.
  std::lock_guard l(subsMu_);
  if (auto it = upstreams_.find(query); it != upstreams_.end()) {
    std::lock_guard ul(it->second->mu);
    for (const auto& s : it->second->subs) {
      if (s.addr == subscriber) return fe::Fail(engine::libs::pubsub::ErrAlreadySubscribed);
    }
    it->second->subs.push_back(std::move(local));
    return ct::ResultSubscribe{};
  }
  // Not the request's context: the subscription outlives the call.
  auto ch = next_->Subscribe(fc::Background(), subscriber, query);
  // Nothing is recorded yet, so a refused subscription leaves the table as it was.
  if (!ch) return fe::Fail(ch.error());
  auto up = std::make_shared<Upstream>();
  up->query = query;
  up->events = *ch;
  up->subs.push_back(std::move(local));
  std::tie(up->stopCtx, up->stop) = fc::WithCancel(fc::Background());
  // Counted before the thread starts, so the task's own decrement cannot come first and wrap the
  // unsigned counter.
  liveTasks_.fetch_add(1);
  // The task holds a plain pointer to its entry. It stays valid because whoever takes the entry
  // out of the table keeps a shared pointer to it until the join is done.
  up->task = std::thread([this, up = up.get(), quit = service_.Quit()] {
    for (;;) {
      auto msg = up->events->Receive(up->stopCtx, quit);
      if (!msg.ok()) break;
      // Taken per event, after Receive returns, so subscribers can be added or removed while the
      // task waits for the next one.
      std::lock_guard ul(up->mu);
      for (const auto& s : up->subs) {
        // A slow client misses the event; the others still get theirs.
        (void)s.conn->TryWriteRPCResponse(jt::NewRPCSuccessResponse(jt::JSONRPCID::Str(s.id.String() + "#event"),
                                                                    *msg.value));
      }
    }
    liveTasks_.fetch_sub(1);
  });
  upstreams_.emplace(std::move(query), std::move(up));
  return ct::ResultSubscribe{};
}

// The caller must hold subsMu_; a null query means every query. An entry that loses its last
// subscriber leaves the table and is passed out through ended. The caller must then finish it with
// endUpstreams, which joins its thread.
Error Client::dropLocked(const std::string& subscriber, const std::string* query,
                         std::vector<std::shared_ptr<Upstream>>& ended) {
  bool found = false;
  for (auto it = upstreams_.begin(); it != upstreams_.end();) {
    auto& up = it->second;
    if (query != nullptr && it->first != *query) {
      ++it;
      continue;
    }
    bool last = false;
    {
      std::lock_guard ul(up->mu);
      const auto before = up->subs.size();
      std::erase_if(up->subs, [&](const Upstream::Local& s) { return s.addr == subscriber; });
      found = found || up->subs.size() != before;
      last = up->subs.empty();
    }
    if (last) {
      // Copied out before the erase: up refers into the map node, and the copy keeps the entry and
      // its running thread alive.
      ended.push_back(up);
      it = upstreams_.erase(it);
    } else {
      ++it;
    }
  }
  return found ? Error() : engine::libs::pubsub::ErrSubscriptionNotFound;
}

// Ends the primary's subscriptions that lost their last subscriber, and
// their tasks; the first failure of the primary is returned.
void Client::endUpstreams(std::vector<std::shared_ptr<Upstream>>& ended, const std::string& subscriber) {
  for (auto& up : ended) {
    up->stop();
    // Once joined, the task can forward nothing more for this query. A failure to unsubscribe
    // below is logged, and the loop goes on to the next entry.
    up->task.join();
    if (Error err = next_->Unsubscribe(fc::Background(), subscriber, up->query)) {
      service_.Logger->Error("Failed to unsubscribe from events", {"query", up->query, "err", err});
    }
  }
}

Result<ct::ResultUnsubscribe> Client::UnsubscribeWS(jt::Context& ctx, std::string query) {
  const std::string subscriber = ctx.RemoteAddr();
  std::vector<std::shared_ptr<Upstream>> ended;
  Error err;
  {
    std::lock_guard l(subsMu_);
    err = dropLocked(subscriber, &query, ended);
  }
  // Runs outside subsMu_, so waiting for a thread or the primary does not hold up other
  // subscribers. When err is set, nothing was removed and ended is empty.
  endUpstreams(ended, subscriber);
  if (err) return fe::Fail(err);
  return ct::ResultUnsubscribe{};
}

Result<ct::ResultUnsubscribe> Client::UnsubscribeAllWS(jt::Context& ctx) {
  if (Error err = DropSubscriber(ctx.RemoteAddr())) return fe::Fail(err);
  return ct::ResultUnsubscribe{};
}

Error Client::DropSubscriber(const std::string& subscriber) {
  std::vector<std::shared_ptr<Upstream>> ended;
  Error err;
  {
    std::lock_guard l(subsMu_);
    // The null query selects everything the subscriber holds. Entries shared with other
    // subscribers stay in the table and lose only this one.
    err = dropLocked(subscriber, nullptr, ended);
  }
  endUpstreams(ended, subscriber);
  return err;
}

// Reads the atomic without a lock. The count drops when a task leaves its loop, just before its
// thread finishes.
size_t Client::NumForwardingTasks() const { return liveTasks_.load(); }

size_t Client::NumLocalSubscriptions() const {
  std::lock_guard l(subsMu_);
  size_t n = 0;
  for (const auto& [q, up] : upstreams_) {
    // Table lock first, then the entry's, as in SubscribeWS and dropLocked. The forwarding task
    // takes only the entry's lock, so the two cannot deadlock; keep this order in new code.
    std::lock_guard ul(up->mu);
    n += up->subs.size();
  }
  return n;
}

}  // namespace engine::light::rpc
