/*
 * A key-value application whose blocks carry "key=value" transactions. FinalizeBlock checks the
 * height, works out each transaction's result and the new app hash, and leaves the writes pending;
 * Commit stores them in the database and only then updates the state in memory. The app hash is
 * the SHA-256 of the pairs encoded in key order, so equal states give equal hashes. The
 * constructor reloads pairs, height and hash from the database, and commitState installs a state
 * restored from a snapshot by the same steps as Commit. Transactions waiting in the pool are kept
 * apart under their own mutex.
 */
#include "engine/aci/testapp/testapp.h"

#include <charconv>

#include <fmt/format.h>

#include "engine/crypto/crypto.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"

namespace engine::aci::testapp {

namespace pb = ::olvenar::aci;
namespace fe = ::framework::errors;

namespace {

// Pairs live under their own prefix so that a user's key such as "meta/height" cannot collide with
// the two records below.
constexpr std::string_view kPairPrefix = "kv/";
constexpr std::string_view kHeightKey = "meta/height";
constexpr std::string_view kAppHashKey = "meta/app_hash";

void PutUvarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    // The cast keeps the low eight bits: for 300 this writes ac, then 02 after the shift.
    out += static_cast<char>(v | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// A malformed transaction gets code 1 and no event, but still a result, so results line up with
// the block's transactions.
pb::ExecTxResult ExecResult(std::string_view tx) {
  pb::ExecTxResult r;
  auto kv = ParseTx(tx);
  if (!kv) {
    r.set_code(1);
    r.set_log("invalid transaction: want key=value");
    return r;
  }
  auto* ev = r.add_events();
  ev->set_type("app");
  for (auto [name, value] : {std::pair<const char*, const std::string*>{"key", &kv->first}, {"value", &kv->second}}) {
    auto* a = ev->add_attributes();
    a->set_key(name);
    a->set_value(*value);
    a->set_index(true);
  }
  return r;
}

}  // namespace

// Splits at the first '=': "a=b=c" is the key "a" with the value "b=c", and "a=" has an empty
// value. An empty key or a missing '=' is refused.
std::optional<std::pair<std::string, std::string>> ParseTx(std::string_view tx) {
  const size_t eq = tx.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  return std::pair{std::string(tx.substr(0, eq)), std::string(tx.substr(eq + 1))};
}

namespace {

// The length before each part keeps the encoding unambiguous: "ab","c" and "a","bc" come out
// different. The pair key1, value1 takes 1+4+1+6 = 12 bytes.
void putPair(std::string& pairs, const std::string& k, const std::string& v) {
  PutUvarint(pairs, k.size());
  pairs += k;
  PutUvarint(pairs, v.size());
  pairs += v;
}

// The pairs of `state` with `writes` laid over it, in key order: the state
// a block leaves, encoded without building it (a copy of the whole state
// per block would cost far more than its encoding).
std::string encodeOverlaid(const std::map<std::string, std::string>& state,
                           const std::map<std::string, std::string>& writes) {
  std::string pairs;
  auto s = state.begin();
  // A merge of two sorted maps. With state a=1, c=3 and writes b=2, c=9 it emits a=1, b=2, then
  // steps over the old c and emits c=9. Both maps must be in key order, or the hash would depend
  // on more than the contents.
  for (const auto& [k, v] : writes) {
    for (; s != state.end() && s->first < k; ++s) putPair(pairs, s->first, s->second);
    if (s != state.end() && s->first == k) ++s;
    putPair(pairs, k, v);
  }
  for (; s != state.end(); ++s) putPair(pairs, s->first, s->second);
  return pairs;
}

}  // namespace

std::string EncodePairs(const std::map<std::string, std::string>& state) { return encodeOverlaid(state, {}); }

std::string AppHash(const std::map<std::string, std::string>& state) { return engine::crypto::Sha256(EncodePairs(state)); }

// Rebuilds the memory state from the database and throws a Panic when a read fails or the stored
// height is malformed, so no application starts from a half-read state.
Application::Application(std::shared_ptr<engine::db::DB> db) : db_(std::move(db)) {
  auto it = db_->Iterator(std::string(kPairPrefix), std::string("kv0"));  // '0' follows '/'
  if (!it) throw fe::Panic(it.error());
  for (; (*it)->Valid(); (*it)->Next()) {
    state_.emplace(std::string((*it)->Key().substr(kPairPrefix.size())), std::string((*it)->Value()));
  }
  if (fe::Error err = (*it)->Error()) throw fe::Panic(err);
  (*it)->Close();
  auto h = db_->Get(std::string(kHeightKey));
  if (!h) throw fe::Panic(h.error());
  if (h->has_value()) {
    int64_t height = 0;
    const std::string& text = **h;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), height);
    // from_chars stops at the first character that is no digit, so "12x" would pass as 12 without
    // the comparison of `end`.
    if (ec != std::errc() || end != text.data() + text.size() || height < 0) {
      throw fe::Panic(fmt::format("stored height \"{}\" is not a height", text));
    }
    height_ = height;
  }
  auto hash = db_->Get(std::string(kAppHashKey));
  if (!hash) throw fe::Panic(hash.error());
  // A database with no stored hash starts from the hash of the pairs just loaded.
  appHash_ = hash->value_or(AppHash(state_));
}

Application::~Application() = default;

Result<pb::ResponseInfo> Application::Info(const CallContext&, const pb::RequestInfo&) {
  pb::ResponseInfo r;
  r.set_data(fmt::format("{{\"size\":{}}}", state_.size()));
  r.set_version("1.0.0");
  r.set_app_version(1);
  r.set_last_block_height(height_.load());
  r.set_last_block_app_hash(appHash_);
  return r;
}

Result<pb::ResponseInitChain> Application::InitChain(const CallContext&, const pb::RequestInitChain& req) {
  // A chain may begin above height 1; its first block comes at that height.
  if (req.initial_height() > 1) initialHeight_ = req.initial_height();
  pb::ResponseInitChain r;
  r.set_app_hash(appHash_);
  return r;
}

// Answers from the committed state; writes of a block that is still pending are not seen. A
// missing key shows only in the log text, not as an error.
Result<pb::ResponseQuery> Application::Query(const CallContext&, const pb::RequestQuery& req) {
  pb::ResponseQuery r;
  r.set_key(req.data());
  r.set_height(height_.load());
  auto it = state_.find(req.data());
  if (it == state_.end()) {
    r.set_log("does not exist");
  } else {
    r.set_value(it->second);
    r.set_log("exists");
  }
  return r;
}

Result<pb::ResponseCheckTx> Application::CheckTx(const CallContext&, const pb::RequestCheckTx& req) {
  // Counted before parsing, so refused transactions count too.
  checks_.fetch_add(1);
  pb::ResponseCheckTx r;
  if (!ParseTx(req.tx())) {
    r.set_code(1);
    r.set_log("invalid transaction: want key=value");
    return r;
  }
  r.set_gas_wanted(1);
  return r;
}

Result<pb::ResponseInsertTx> Application::InsertTx(const CallContext&, const pb::RequestInsertTx& req) {
  pb::ResponseInsertTx r;
  if (!ParseTx(req.tx())) {
    r.set_code(1);
    return r;
  }
  // Only well-formed transactions get this far; a repeated one is queued again.
  std::lock_guard lock(poolMu_);
  pool_.push_back(req.tx());
  return r;
}

Result<pb::ResponseReapTxs> Application::ReapTxs(const CallContext&, const pb::RequestReapTxs& req) {
  // From the front while within the limits (0 is none); each costs gas 1.
  pb::ResponseReapTxs r;
  std::lock_guard lock(poolMu_);
  uint64_t bytes = 0;
  size_t n = 0;
  for (; n < pool_.size(); ++n) {
    // Stops at the first transaction that does not fit and does not look for a smaller one behind
    // it, which keeps the order. With a limit of 10 and sizes 4, 5, 3 it takes two: 4 + 5 = 9, and
    // 12 would be too many.
    if (req.max_bytes() != 0 && bytes + pool_[n].size() > req.max_bytes()) break;
    if (req.max_gas() != 0 && n + 1 > req.max_gas()) break;
    bytes += pool_[n].size();
    r.add_txs(pool_[n]);
  }
  // Removes exactly the n transactions handed out, under the same lock, so none is given out
  // twice.
  pool_.erase(pool_.begin(), pool_.begin() + static_cast<std::ptrdiff_t>(n));
  return r;
}

Result<pb::ResponseProcessProposal> Application::ProcessProposal(const CallContext&,
                                                                 const pb::RequestProcessProposal& req) {
  pb::ResponseProcessProposal r;
  r.set_status(pb::ResponseProcessProposal::ACCEPT);
  for (const std::string& tx : req.txs()) {
    // One malformed transaction rejects the whole proposal; an empty proposal is accepted.
    if (!ParseTx(tx)) r.set_status(pb::ResponseProcessProposal::REJECT);
  }
  return r;
}

Result<pb::ResponseExtendVote> Application::ExtendVote(const CallContext& ctx, const pb::RequestExtendVote& req) {
  if (!extensions_) return BaseApplication::ExtendVote(ctx, req);
  pb::ResponseExtendVote r;
  // VerifyVoteExtension builds the same text from the request's height and compares, so "ext:7" is
  // accepted at height 7 only. The two formats must change together.
  r.set_vote_extension(fmt::format("ext:{}", req.height()));
  return r;
}

Result<pb::ResponseVerifyVoteExtension> Application::VerifyVoteExtension(const CallContext& ctx,
                                                                         const pb::RequestVerifyVoteExtension& req) {
  if (!extensions_) return BaseApplication::VerifyVoteExtension(ctx, req);
  pb::ResponseVerifyVoteExtension r;
  r.set_status(req.vote_extension() == fmt::format("ext:{}", req.height()) ? pb::ResponseVerifyVoteExtension::ACCEPT
                                                                           : pb::ResponseVerifyVoteExtension::REJECT);
  return r;
}

Result<pb::ResponseFinalizeBlock> Application::FinalizeBlock(const CallContext&, const pb::RequestFinalizeBlock& req) {
  // If InitChain set the initial height to 10, the first block must be 10 and the next 11. Since
  // height_ moves only in Commit, the same height is expected again until then.
  const int64_t expected = height_.load() == 0 ? initialHeight_ : height_.load() + 1;
  if (req.height() != expected) return fe::Fail(fe::Newf("invalid height: {}; expected: {}", req.height(), expected));
  Pending p;
  p.height = req.height();
  pb::ResponseFinalizeBlock r;
  r.mutable_tx_results()->Reserve(req.txs_size());
  for (const std::string& tx : req.txs()) {
    *r.add_tx_results() = ExecResult(tx);
    // Writes are applied in order, so after "a=1" and "a=2" the key holds 2.
    if (auto kv = ParseTx(tx)) p.writes[kv->first] = std::move(kv->second);
  }
  // Hashes the state as it will be after the commit, while state_ itself stays untouched.
  p.app_hash = engine::crypto::Sha256(encodeOverlaid(state_, p.writes));
  r.set_app_hash(p.app_hash);
  // The updates go out with one block; clearing them keeps the next block from repeating them.
  for (auto& u : validatorUpdates_) *r.add_validator_updates() = std::move(u);
  validatorUpdates_.clear();
  pending_ = std::move(p);
  return r;
}

Result<pb::ResponseCommit> Application::Commit(const CallContext&, const pb::RequestCommit&) {
  if (!pending_) return fe::Fail(fe::New("nothing to commit"));
  // Pairs, height and app hash go into one batch so that a restart finds the three in step. A
  // failure before the memory update leaves pending_ in place.
  auto batch = db_->NewBatch();
  for (const auto& [k, v] : pending_->writes) {
    if (fe::Error err = batch->Set(std::string(kPairPrefix) + k, v)) return fe::Fail(err);
  }
  const std::string height = std::to_string(pending_->height);
  if (fe::Error err = batch->Set(std::string(kHeightKey), height)) return fe::Fail(err);
  if (fe::Error err = batch->Set(std::string(kAppHashKey), pending_->app_hash)) return fe::Fail(err);
  if (fe::Error err = batch->WriteSync()) {
    batch->Close();
    return fe::Fail(err);
  }
  // Recorded only once the batch is on disk.
  for (auto& [k, v] : pending_->writes) state_[k] = std::move(v);
  appHash_ = std::move(pending_->app_hash);
  height_ = pending_->height;
  // Cleared after its contents were moved out; a second Commit without a new block then fails with
  // "nothing to commit".
  pending_.reset();
  // Has to come after state_ and height_ are updated, because the snapshot is built from them.
  if (snapshotInterval_ > 0 && snapshotChunkBytes_ > 0 && height_.load() % snapshotInterval_ == 0) takeSnapshot();
  pb::ResponseCommit r;
  // The lowest height still wanted: at height 10 keeping 3 blocks gives 8, for 8, 9 and 10. At
  // height 2 the sum is 0, so no retain height is set.
  if (retainBlocks_ > 0 && height_.load() - retainBlocks_ + 1 > 0) r.set_retain_height(height_.load() - retainBlocks_ + 1);
  return r;
}

// A restored state replaces a fresh application's (keys of an earlier
// state stay in the database: restores go to new nodes).
fe::Error Application::commitState(std::map<std::string, std::string> state, int64_t height, std::string appHash) {
  auto batch = db_->NewBatch();
  for (const auto& [k, v] : state)
    if (fe::Error err = batch->Set(std::string(kPairPrefix) + k, v)) return err;
  if (fe::Error err = batch->Set(std::string(kHeightKey), std::to_string(height))) return err;
  if (fe::Error err = batch->Set(std::string(kAppHashKey), appHash)) return err;
  if (fe::Error err = batch->WriteSync()) {
    batch->Close();
    return err;
  }
  // Memory changes only after the write succeeded, so a failed restore leaves the application as
  // it was.
  state_ = std::move(state);
  height_ = height;
  appHash_ = std::move(appHash);
  return {};
}

// Replaces any updates not yet sent; the next FinalizeBlock that passes its height check hands
// them out.
void Application::SetValidatorUpdates(std::vector<pb::ValidatorUpdate> updates) {
  validatorUpdates_ = std::move(updates);
}

}  // namespace engine::aci::testapp
