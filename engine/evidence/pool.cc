/*
 * Keeps evidence as database keys under a pending and a committed prefix, with an atomic count and
 * a gossip list that follow the pending keys. Incoming evidence is tested against both prefixes,
 * verified with no pool lock held, then tested again and written under storeMtx_; votes buffered
 * by consensus enter through the same storeNew step when Update runs. Update works in a fixed
 * order (buffer, new state, committed marks, pruning), and the pruning reads the state just
 * stored. mtx_ may be held while storeMtx_ is taken, not the reverse, and the logger has its own
 * mutex so that logging works under either.
 */
#include "engine/evidence/pool.h"

#include <google/protobuf/wrappers.pb.h>

#include <algorithm>

#include "engine/evidence/verify.h"
#include "engine/types/errors/errors.h"
#include "framework/core/bytes.h"
#include "framework/errors/panic.h"
#include "olvenar/types/evidence.pb.h"

namespace engine::evidence {

namespace fe = framework::errors;
using engine::libs::clist::CElementRef;
using framework::core::Time;

namespace {

// The varint length of n.
int64_t varintSize(uint64_t n) {
  // Starts at one because zero still takes a byte. Each byte carries seven bits: 300 shifts once
  // to 2, so its length is 2.
  int64_t s = 1;
  while (n >= 0x80) n >>= 7, ++s;
  return s;
}

// Division and remainder both take the sign of d, so a negative duration works too: -1500000000
// becomes -1 s and -500000000 ns. The nanosecond sum may leave the range of one second; Time::Unix
// is left to carry it.
Time addNanos(Time t, int64_t d) {
  return Time::Unix(t.UnixSeconds() + d / 1000000000, static_cast<int64_t>(t.Nanosecond()) + d % 1000000000);
}

}  // namespace

// The zero padding makes byte order equal height order for heights from zero up: 26 gives
// 000000000000001A, which sorts before any greater height. listEvidence and the early stop in
// removeExpiredPendingEvidence depend on this.
std::string keyFor(uint8_t prefix, const types::Evidence& ev) {
  std::string k(1, static_cast<char>(prefix));
  k += fmt::format("{:016X}/{}", ev.Height(), framework::core::HexUpper(ev.Hash()));
  return k;
}

// The pool starts with the logger of NewNopLogger, so what the prune inside New logs does not
// reach a logger given to SetLogger later.
Pool::Pool(std::shared_ptr<db::DB> evidence_db, std::shared_ptr<engine::state::Store> state_db,
           std::shared_ptr<BlockStore> block_store, engine::state::State st)
    : logger_(engine::libs::log::NewNopLogger()),
      evidenceStore_(std::move(evidence_db)),
      stateDB_(std::move(state_db)),
      blockStore_(std::move(block_store)),
      state_(std::move(st)) {}

Pool::~Pool() = default;

// The pool is private to this call until it is returned, which is why the list is filled here
// without storeMtx_.
Result<std::shared_ptr<Pool>> Pool::New(std::shared_ptr<db::DB> evidence_db,
                                        std::shared_ptr<engine::state::Store> state_db,
                                        std::shared_ptr<BlockStore> block_store) {
  auto st = state_db->Load();
  if (!st) return fe::Fail(fe::WithCause("cannot load state: " + st.error().Message(), st.error()));
  std::shared_ptr<Pool> p(new Pool(std::move(evidence_db), std::move(state_db), std::move(block_store), *st));
  // Prunes before the pending set is read, so expired evidence never enters the gossip list. It
  // also has to come before the count is set: its removals subtract from a count that is still
  // zero, and the store below overwrites the result.
  std::tie(p->pruningHeight_, p->pruningTime_) = p->removeExpiredPendingEvidence();
  auto [list, size, err] = p->listEvidence(baseKeyPending, -1);
  (void)size;
  // A pending value that does not decode makes New fail here, although the prune above merely logs
  // and skips it.
  if (err) return fe::Fail(err);
  p->evidenceSize_.store(static_cast<uint32_t>(list.size()));
  for (auto& ev : list) p->evidenceList_.PushBack(ev);
  return p;
}

// Hands out a copy of the reference, so the caller logs without holding logMu_. The pool calls
// this with mtx_ or storeMtx_ held, so it must take neither of them.
engine::libs::log::LoggerRef Pool::log() const {
  std::lock_guard l(logMu_);
  return logger_;
}

void Pool::SetLogger(engine::libs::log::LoggerRef logger) {
  std::lock_guard l(logMu_);
  logger_ = std::move(logger);
}

// Takes mtx_, which is not recursive: code that already holds it must read state_ directly.
// Callers work on a snapshot that a concurrent Update does not change.
engine::state::State Pool::State() const {
  std::lock_guard l(mtx_);
  return state_.Copy();
}

Error Pool::Close() { return evidenceStore_->Close(); }

bool Pool::isExpired(const engine::state::State& st, int64_t height, Time time) const {
  return IsEvidenceExpired(st.LastBlockHeight, st.LastBlockTime, height, time, st.ConsensusParams.Evidence);
}

namespace {

// Whether the key exists; a database error is logged and counts as absent.
bool keyExists(db::DB& store, const std::string& key, const engine::libs::log::LoggerRef& log, std::string_view what) {
  // Reading an error as absent sends evidence on to verification rather than dropping it. For the
  // pending key, addPendingEvidence repeats the lookup and there returns the error.
  auto has = store.Has(key);
  if (has) return *has;
  log->Error(what, {"err", has.error()});
  return false;
}

}  // namespace

bool Pool::isPending(const types::Evidence& ev) const {
  return keyExists(*evidenceStore_, keyFor(baseKeyPending, ev), log(), "Unable to find pending evidence");
}

bool Pool::isCommitted(const types::Evidence& ev) const {
  return keyExists(*evidenceStore_, keyFor(baseKeyCommitted, ev), log(), "Unable to find committed evidence");
}

// Encodes first, so evidence that has no encoding fails before the database is touched.
Result<bool> Pool::addPendingEvidence(const types::Evidence& ev) {
  auto pb = types::EvidenceToProto(&ev);
  if (!pb) return fe::Fail(types::errors::ErrMsgToProto::New("Evidence", pb.error()));
  std::string bytes;
  if (!pb->SerializeToString(&bytes)) {
    return fe::Fail(fe::New("unable to marshal evidence: evidence does not encode"));
  }
  // A key that exists is neither rewritten nor counted again: the count is
  // the number of pending keys.
  const std::string key = keyFor(baseKeyPending, ev);
  // Asks the store directly instead of through isPending, because here a failed lookup must stop
  // the write and not pass for a missing key.
  auto has = evidenceStore_->Has(key);
  if (!has) return fe::Fail(fe::WithCause("can't persist evidence: " + has.error().Message(), has.error()));
  if (*has) return false;
  if (Error err = evidenceStore_->Set(key, bytes)) {
    return fe::Fail(fe::WithCause("can't persist evidence: " + err.Message(), err));
  }
  // Counted after the write succeeded; a failed Set leaves the count as it was.
  evidenceSize_.fetch_add(1);
  return true;
}

// Repeats both tests under the lock, since the callers' own tests, if they made any, may be out of
// date by now. Evidence committed during its verification ends as kCommitted here and is not
// written.
Result<Pool::added> Pool::storeNew(const types::EvidencePtr& ev) {
  std::lock_guard l(storeMtx_);
  if (isPending(*ev)) return added::kPending;
  if (isCommitted(*ev)) return added::kCommitted;
  auto wrote = addPendingEvidence(*ev);
  if (!wrote) return fe::Fail(wrote.error());
  // The append follows a real write under the same lock, so one pending key gets at most one list
  // entry. If isPending failed on a database error but the key turns out to exist, nothing is
  // appended and the outcome is kPending.
  if (*wrote) evidenceList_.PushBack(ev);
  return *wrote ? added::kNew : added::kPending;
}

void Pool::removePendingEvidence(const types::Evidence& ev) {
  std::lock_guard l(storeMtx_);
  removePendingEvidenceLocked(ev);
}

// Separate from removePendingEvidence because markEvidenceAsCommitted already holds storeMtx_, and
// locking a std::mutex twice on one thread is undefined. The gossip list is left to the caller.
void Pool::removePendingEvidenceLocked(const types::Evidence& ev) {
  if (Error err = evidenceStore_->Delete(keyFor(baseKeyPending, ev))) {
    log()->Error("Unable to delete pending evidence", {"err", err});
    // The key was not deleted, so the count stays too.
    return;
  }
  evidenceSize_.fetch_sub(1);
  log()->Debug("Deleted pending evidence", {"evidence", ev.String()});
}

// Matches by hash, so evidence that CheckEvidence stored without a list entry simply finds no
// match. The cost is the list length times the number of hashes.
void Pool::removeEvidenceFromList(const std::vector<std::string>& hashes) {
  for (CElementRef e = evidenceList_.Front(); e;) {
    // Read before the removal, so the walk does not depend on the links of an element that has
    // left the list.
    CElementRef next = e->Next();
    // The cast names the exact type that PushBack was given; a value of another type would throw
    // std::bad_any_cast.
    const auto& ev = std::any_cast<const types::EvidencePtr&>(e->Value);
    if (std::find(hashes.begin(), hashes.end(), ev->Hash()) != hashes.end()) {
      evidenceList_.Remove(e);
      e->DetachPrev();
    }
    e = std::move(next);
  }
}

std::tuple<types::EvidenceList, int64_t, Error> Pool::listEvidence(uint8_t prefix, int64_t max_bytes) const {
  // A range from the prefix byte up to, but not including, the next one: for pending keys from
  // 0x01 to 0x02, which covers every key that begins with 0x01.
  const std::string start(1, static_cast<char>(prefix)), end(1, static_cast<char>(prefix + 1));
  auto it = evidenceStore_->Iterator(start, end);
  if (!it) return {{}, 0, fe::Newf("database error: {}", it.error().Message())};
  auto& iter = **it;
  types::EvidenceList list;
  int64_t total = 0;
  for (; iter.Valid(); iter.Next()) {
    olvenar::types::Evidence pb;
    if (!pb.ParseFromArray(iter.Value().data(), static_cast<int>(iter.Value().size()))) {
      (void)iter.Close();
      return {std::move(list), total, fe::New("unable to decode stored evidence")};
    }
    // The list's encoding grows by the item's field: tag, length, bytes.
    const auto item = static_cast<int64_t>(pb.ByteSizeLong());
    // One byte of tag, the length as a varint, then the item. An item of 200 bytes adds 1 + 2 +
    // 200 = 203.
    const int64_t next = total + 1 + varintSize(static_cast<uint64_t>(item)) + item;
    // An exact fit is still taken. The first item that does not fit ends the walk, even if a
    // smaller one follows, so the result is a prefix of the key order.
    if (max_bytes != -1 && next > max_bytes) {
      Error err = iter.Error();
      (void)iter.Close();
      return {std::move(list), total, err};
    }
    auto [ev, err] = types::EvidenceFromProto(&pb);
    if (err) {
      (void)iter.Close();
      return {{}, total, err};
    }
    list.push_back(std::move(ev));
    total = next;
  }
  // The loop also ends when the iterator fails, so its error tells a finished walk from a broken
  // one.
  Error err = iter.Error();
  (void)iter.Close();
  return {std::move(list), total, err};
}

// The two lookups before verification spare the signature work for evidence already known; they
// decide nothing final, since storeNew repeats them under the lock.
Error Pool::AddEvidence(types::EvidencePtr ev) {
  auto lg = log();
  lg->Info("Attempting to add evidence", {"ev", ev->String()});
  if (isPending(*ev)) {
    lg->Info("Evidence already pending, ignoring this one", {"ev", ev->String()});
    return {};
  }
  if (isCommitted(*ev)) {
    lg->Info("Evidence was already committed, ignoring this one", {"ev", ev->String()});
    return {};
  }
  // Names the evidence as invalid, unlike the storage failure below, so a caller can tell a bad
  // item from a database problem.
  if (Error err = verify(*ev)) return types::NewErrInvalidEvidence(ev, err);
  // Verified outside the lock; another caller may have stored it meanwhile.
  auto r = storeNew(ev);
  if (!r) return fe::WithCause("can't add evidence to pending list: " + r.error().Message(), r.error());
  switch (*r) {
    case added::kNew: lg->Info("Verified new evidence of byzantine behavior", {"evidence", ev->String()}); break;
    case added::kPending: lg->Info("Evidence already pending, ignoring this one", {"ev", ev->String()}); break;
    case added::kCommitted: lg->Info("Evidence was already committed, ignoring this one", {"ev", ev->String()}); break;
  }
  return {};
}

// Stops at the first failure. Items accepted before it remain stored as pending.
Error Pool::CheckEvidence(const types::EvidenceList& evidence) {
  std::vector<std::string> hashes;
  hashes.reserve(evidence.size());
  for (const auto& ev : evidence) {
    if (!ev) return fe::New("nil evidence");
    // Light-client-attack evidence takes the verifying branch even when its key exists; the write
    // then finds the key and leaves value and count alone.
    const bool lca = dynamic_cast<const types::LightClientAttackEvidence*>(ev.get()) != nullptr;
    if (lca || !isPending(*ev)) {
      if (isCommitted(*ev)) return types::NewErrInvalidEvidence(ev, fe::New("evidence was already committed"));
      if (Error err = verify(*ev)) return err;
      Result<bool> wrote = false;
      {
        // Locks around the write alone, so a slow verification does not hold up other callers.
        // Calling addPendingEvidence rather than storeNew is what keeps this evidence out of the
        // gossip list.
        std::lock_guard l(storeMtx_);
        wrote = addPendingEvidence(*ev);
      }
      // A storage failure does not reject the block's evidence, which has already been verified;
      // it is logged and the check goes on.
      if (!wrote) log()->Error("Can't add evidence to pending list", {"err", wrote.error(), "ev", ev->String()});
      log()->Info("Check evidence: verified evidence of byzantine behavior", {"evidence", ev->String()});
    }
    std::string h = ev->Hash();
    // Compares within this list, not with the database. In {A, B, A} the second A may already be
    // pending from the first, which the tests above accept, so the repeat has to be caught here.
    if (std::find(hashes.begin(), hashes.end(), h) != hashes.end()) {
      return types::NewErrInvalidEvidence(ev, fe::New("duplicate evidence"));
    }
    hashes.push_back(std::move(h));
  }
  return {};
}

std::pair<types::EvidenceList, int64_t> Pool::PendingEvidence(int64_t max_bytes) {
  // Spares the database walk while nothing is pending.
  if (evidenceSize_.load() == 0) return {{}, 0};
  auto [list, size, err] = listEvidence(baseKeyPending, max_bytes);
  // The return type has no place for an error, so it is logged and the caller gets whatever list
  // and size came with it.
  if (err) log()->Error("Unable to retrieve pending evidence", {"err", err});
  return {std::move(list), size};
}

// Nothing is built yet: the evidence needs the block time and validator set of the votes' height,
// and Update brings these for the block just committed.
void Pool::ReportConflictingVotes(const types::VotePtr& a, const types::VotePtr& b) {
  std::lock_guard l(mtx_);
  consensusBuffer_.push_back({a, b});
}

void Pool::Update(const engine::state::State& st, const types::EvidenceList& evidence) {
  int64_t have;
  {
    std::lock_guard l(mtx_);
    have = state_.LastBlockHeight;
  }
  // Heights must strictly increase, so a second Update for height 10 throws before any state or
  // evidence is changed.
  if (have >= st.LastBlockHeight) {
    throw fe::Panic(fmt::format(
        "failed EvidencePool.Update new state height is less than or equal to previous state height: {} <= {}",
        st.LastBlockHeight, have));
  }
  log()->Debug("Updating evidence pool",
               {"last_block_height", st.LastBlockHeight, "last_block_time", st.LastBlockTime.String()});
  // Gets the new state as an argument because state_ still holds the old one.
  processConsensusBuffer(st);
  {
    // Must come before the pruning, which reads its height, time and limits back through State().
    std::lock_guard l(mtx_);
    state_ = st.Copy();
  }
  markEvidenceAsCommitted(evidence);
  // Both comparisons are strict, and both must hold before the pending keys are walked again; on
  // other blocks the pruning costs nothing. The two fields need no lock, as Update has one caller
  // at a time.
  if (evidenceSize_.load() > 0 && st.LastBlockHeight > pruningHeight_ && st.LastBlockTime > pruningTime_) {
    std::tie(pruningHeight_, pruningTime_) = removeExpiredPendingEvidence();
  }
}

// Holds mtx_ throughout, so a vote pair reported meanwhile waits and lands in the emptied buffer.
// storeNew takes storeMtx_ inside it, which fixes the order of the two locks.
void Pool::processConsensusBuffer(const engine::state::State& st) {
  auto lg = log();
  std::lock_guard l(mtx_);
  for (const auto& pair : consensusBuffer_) {
    const int64_t h = pair.VoteA ? pair.VoteA->Height : 0;
    Result<types::DuplicateVoteEvidencePtr> dve = fe::Fail(fe::New("missing vote"));
    // For the block just committed, time and validators come from the state passed in, with no
    // lookup in the stores.
    if (h == st.LastBlockHeight) {
      dve = types::NewDuplicateVoteEvidence(pair.VoteA, pair.VoteB, st.LastBlockTime, st.LastValidators.get());
    } else if (h > st.LastBlockHeight) {
      lg->Error("inbound duplicate votes from consensus are of a greater height than current state",
                {"duplicate vote height", h, "state.LastBlockHeight", st.LastBlockHeight});
      // The pair is skipped and also goes with the clear at the end, so it is not tried again at a
      // later height.
      continue;
    } else {
      // For an earlier height the validator set and the block time are those of that height. The
      // time matters: verify refuses evidence whose time differs from the block's header.
      auto vals = stateDB_->LoadValidators(h);
      if (!vals) {
        lg->Error("failed to load validator set for conflicting votes", {"height", h, "err", vals.error()});
        continue;
      }
      auto meta = blockStore_->LoadBlockMeta(h);
      if (!meta) {
        lg->Error("failed to load block time for conflicting votes", {"height", h});
        continue;
      }
      dve = types::NewDuplicateVoteEvidence(pair.VoteA, pair.VoteB, meta->Header.Time, vals->get());
    }
    if (!dve) {
      lg->Error("error in generating evidence from votes", {"err", dve.error()});
      continue;
    }
    types::EvidencePtr ev = *dve;
    auto r = storeNew(ev);
    if (!r) {
      lg->Error("failed to flush evidence from consensus buffer to pending list", {"err", r.error()});
    } else if (*r == added::kPending) {
      lg->Info("evidence already pending; ignoring", {"evidence", ev->String()});
    } else if (*r == added::kCommitted) {
      lg->Info("evidence already committed; ignoring", {"evidence", ev->String()});
    } else {
      lg->Info("verified new evidence of byzantine behavior", {"evidence", ev->String()});
    }
  }
  // Empties the buffer of the pairs that failed as well; each reported pair gets one attempt.
  consensusBuffer_.clear();
}

void Pool::markEvidenceAsCommitted(const types::EvidenceList& evidence) {
  std::vector<std::string> removed;
  for (const auto& ev : evidence) {
    if (!ev) continue;
    // The committed mark and the pending removal are one step for a caller
    // adding the same evidence (which checks both under this lock): between
    // them it would store it as pending again, beside the mark and outside
    // the gossip list.
    std::lock_guard l(storeMtx_);
    // Evidence this pool never held has no pending key to remove, but it still gets its committed
    // mark below, so a later AddEvidence ignores it.
    if (isPending(*ev)) {
      removePendingEvidenceLocked(*ev);
      removed.push_back(ev->Hash());
    }
    const std::string key = keyFor(baseKeyCommitted, *ev);
    // The value for height 26 is the two bytes 08 1A: the tag of field 1, then the varint.
    google::protobuf::Int64Value h;
    h.set_value(ev->Height());
    std::string bytes;
    if (!h.SerializeToString(&bytes)) {
      log()->Error("failed to marshal committed evidence",
                   {"err", fe::New("value does not encode"), "key(height/hash)", key});
      continue;
    }
    if (Error err = evidenceStore_->Set(key, bytes)) {
      log()->Error("Unable to save committed evidence", {"err", err, "key(height/hash)", key});
    }
  }
  // Done once for the whole block and after the lock is released, since the committed marks and
  // not the list decide whether evidence may be added again.
  if (!removed.empty()) removeEvidenceFromList(removed);
}

// Returns the height and time that a later block must both exceed before Update prunes again.
std::pair<int64_t, Time> Pool::removeExpiredPendingEvidence() {
  const engine::state::State st = State();
  const auto& params = st.ConsensusParams.Evidence;
  const std::string start(1, static_cast<char>(baseKeyPending)), end(1, static_cast<char>(baseKeyPending + 1));
  auto it = evidenceStore_->Iterator(start, end);
  if (!it) {
    log()->Error("Unable to iterate over pending evidence", {"err", it.error()});
    return {st.LastBlockHeight, st.LastBlockTime};
  }
  auto& iter = **it;
  // Collected first and removed after the walk: the walk reads the keys it
  // would otherwise delete under itself.
  types::EvidenceList expired;
  // Stands when no unexpired evidence is found: the next higher and later block may then prune
  // again.
  std::pair<int64_t, Time> next{st.LastBlockHeight, st.LastBlockTime};
  for (; iter.Valid(); iter.Next()) {
    olvenar::types::Evidence pb;
    types::EvidencePtr ev;
    Error err;
    if (pb.ParseFromArray(iter.Value().data(), static_cast<int>(iter.Value().size()))) {
      std::tie(ev, err) = types::EvidenceFromProto(&pb);
    } else {
      err = fe::New("unable to decode stored evidence");
    }
    if (err || !ev) {
      log()->Error("Error in transition evidence from protobuf", {"err", err});
      // An entry that does not decode is left in the database and does not end the walk.
      continue;
    }
    if (!isExpired(st, ev->Height(), ev->Time())) {
      // With evidence at height 5 and time 5 s and limits of 10 blocks and 20 s, the next point is
      // height 16 and time 26 s. As Update compares strictly, height 17 is the first that can
      // prune.
      next = {ev->Height() + params.MaxAgeNumBlocks + 1, addNanos(ev->Time(), params.MaxAgeDuration + 1000000000)};
      // Keys run in height order, so the entries after this one are at least as high and the walk
      // can end.
      break;
    }
    expired.push_back(std::move(ev));
  }
  (void)iter.Close();
  std::vector<std::string> hashes;
  for (const auto& ev : expired) {
    // Takes storeMtx_ anew for each item, so adders can get in between; the list entries go
    // afterwards in one pass.
    removePendingEvidence(*ev);
    hashes.push_back(ev->Hash());
  }
  if (!hashes.empty()) removeEvidenceFromList(hashes);
  return next;
}

// ---- verification against the pool's stores ---------------------------------

namespace {

// Joins the header and the commit of one height and fails if either is absent, so a caller that
// gets a value can dereference both.
Result<types::SignedHeader> getSignedHeader(BlockStore& bs, int64_t height) {
  auto meta = bs.LoadBlockMeta(height);
  if (!meta) return fe::Fail(fe::Newf("don't have header at height #{}", height));
  auto commit = bs.LoadBlockCommit(height);
  if (!commit) return fe::Fail(fe::Newf("don't have commit at height #{}", height));
  types::SignedHeader sh;
  sh.Header = std::make_shared<types::Header>(meta->Header);
  sh.Commit = std::move(commit);
  return sh;
}

}  // namespace

// Works on a snapshot of the state and holds no pool lock during store reads and signature checks,
// so an Update can complete while it runs. AddEvidence makes up for that by testing again in
// storeNew.
Error Pool::verify(const types::Evidence& ev) const {
  const engine::state::State st = State();
  const int64_t height = ev.Height();
  const auto& params = st.ConsensusParams.Evidence;
  auto meta = blockStore_->LoadBlockMeta(height);
  if (!meta) return fe::Newf("don't have header #{}", height);
  const Time ev_time = ev.Time();
  const Time header_time = meta->Header.Time;
  // The time must equal the header's exactly; the expiry check below can then use the header's
  // time for both.
  if (ev_time != header_time) {
    return fe::Newf("evidence has a different time to the block it is associated with ({} != {})", ev_time.String(),
                    header_time.String());
  }
  // The message gives the limits as absolute values: at height 100006 with 100000 blocks allowed,
  // the minimum height is 6.
  if (IsEvidenceExpired(st.LastBlockHeight, st.LastBlockTime, height, header_time, params)) {
    return fe::Newf(
        "evidence from height {} (created at: {}) is too old; min height is {} and evidence can not be "
        "older than {}",
        height, header_time.String(), st.LastBlockHeight - params.MaxAgeNumBlocks,
        addNanos(st.LastBlockTime, -params.MaxAgeDuration).String());
  }
  if (const auto* dve = dynamic_cast<const types::DuplicateVoteEvidence*>(&ev)) {
    // The votes are checked against the validators of the evidence's own height, not the current
    // set.
    auto vals = stateDB_->LoadValidators(height);
    if (!vals) return vals.error();
    return VerifyDuplicateVote(*dve, st.ChainID, **vals);
  }
  if (const auto* lca = dynamic_cast<const types::LightClientAttackEvidence*>(&ev)) {
    // Decoded evidence passed its basic check, which requires all of these.
    const auto& cb = lca->ConflictingBlock;
    if (!cb || !cb->HeaderOrNull() || !cb->SignedHeader->Commit || !cb->ValidatorSet) {
      return fe::New("conflicting block is incomplete");
    }
    auto common = getSignedHeader(*blockStore_, lca->CommonHeight);
    if (!common) return common.error();
    // The validator set is that of the common height, which may lie below the conflicting block's.
    auto common_vals = stateDB_->LoadValidators(lca->CommonHeight);
    if (!common_vals) return common_vals.error();
    types::SignedHeader trusted;
    const int64_t conflicting_height = cb->Height();
    // Picks our own header to compare with the conflicting block: the common one if the heights
    // are equal, else the one at the conflicting height, else the latest. For common height 4 and
    // conflicting height 7, a store that ends at 5 falls through to its block 5.
    if (lca->CommonHeight == conflicting_height) {
      trusted = *common;
    } else if (auto t = getSignedHeader(*blockStore_, conflicting_height)) {
      trusted = *t;
    } else {
      auto latest = getSignedHeader(*blockStore_, blockStore_->Height());
      if (!latest) return latest.error();
      const Time conflicting_time = cb->HeaderOrNull()->Time;
      // Our latest block stands in for the missing height only if it is not older than the
      // conflicting block; equal times pass.
      if (latest->Header->Time < conflicting_time) {
        return fe::Newf("latest block time ({}) is before conflicting block time ({})", latest->Header->Time.String(),
                        conflicting_time.String());
      }
      trusted = *latest;
    }
    return VerifyLightClientAttack(*lca, *common, trusted, **common_vals);
  }
  // Reached by an evidence class that neither cast above recognises, such as one added later
  // without a branch here.
  return fe::Newf("unrecognized evidence type: {}", typeid(ev).name());
}

}  // namespace engine::evidence
