// The evidence pool: proof of validator misbehaviour from the moment it is
// learned until a block commits it or it grows too old to matter.
//
// Evidence from peers and RPC (AddEvidence) and from proposed blocks
// (CheckEvidence) is verified against the chain's history and stored as
// pending; conflicting votes that consensus reports become duplicate-vote
// evidence at the next Update, without being verified again (they come
// from our own vote sets). Update moves a committed block's evidence to the
// committed set and prunes expired pending evidence. The pending evidence
// that AddEvidence and the consensus votes added is also kept in a
// concurrent list that the evidence reactor walks to gossip it; evidence
// that only CheckEvidence stored is kept as pending but not gossiped.
//
// Database layout: one prefix byte (0x00 committed, 0x01 pending), then
// the height as at least 16 upper-case hex digits, "/", and the evidence
// hash in upper-case hex. A pending value is the olvenar.types.Evidence
// encoding; a committed value is a google.protobuf.Int64Value of the
// height (only the key's existence is ever read).
//
// Thread safety: every call may come from any thread. A pending key is
// written, counted and listed once: the existence test, the write and the
// list append are one step under the pool's storage lock, and verification
// runs outside it (then the tests are repeated), so two peers sending one
// evidence at once store and gossip it once. Update is called by block
// execution only, one block at a time.
#ifndef ENGINE_EVIDENCE_POOL_H_
#define ENGINE_EVIDENCE_POOL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/consensus/state.h"
#include "engine/db/db.h"
#include "engine/evidence/block_store.h"
#include "engine/libs/clist/clist.h"
#include "engine/libs/log/logger.h"
#include "engine/state/services.h"
#include "engine/state/store.h"
#include "engine/types/evidence.h"
#include "framework/errors/result.h"

namespace engine::evidence {

using framework::errors::Error;
using framework::errors::Result;

inline constexpr uint8_t baseKeyCommitted = 0x00;
inline constexpr uint8_t baseKeyPending = 0x01;

// The key of the evidence under `prefix`: the prefix byte, then
// "%0.16X/%X" of its height and hash.
std::string keyFor(uint8_t prefix, const types::Evidence& ev);

class Pool final : public engine::state::EvidencePool, public engine::consensus::EvidencePool {
 public:
  // The current state from `state_db`, one prune, then the pending set read
  // back into the gossip list in key order. "cannot load state: <cause>" or
  // the read's error.
  static Result<std::shared_ptr<Pool>> New(std::shared_ptr<db::DB> evidence_db,
                                           std::shared_ptr<engine::state::Store> state_db,
                                           std::shared_ptr<BlockStore> block_store);
  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Pending or committed evidence: no error. A verification failure:
  // ErrInvalidEvidence with the failure as its reason. Storage failures:
  // "can't add evidence to pending list: <cause>".
  Error AddEvidence(types::EvidencePtr ev) override;
  // A block's evidence, in order: pending duplicate-vote evidence is not
  // verified again, light-client-attack evidence always is; "evidence was
  // already committed" and "duplicate evidence" come as ErrInvalidEvidence,
  // a verification failure unchanged. Newly verified evidence is stored as
  // pending but not gossiped.
  Error CheckEvidence(const types::EvidenceList& evidence) override;
  // Pending evidence in key order while its EvidenceList encoding fits in
  // `max_bytes` (-1: no limit), stopping at the first item that does not
  // fit; the list and its encoded size.
  std::pair<types::EvidenceList, int64_t> PendingEvidence(int64_t max_bytes) override;
  // Buffers the pair for the next Update. Never fails.
  void ReportConflictingVotes(const types::VotePtr& a, const types::VotePtr& b) override;
  // After a block commit: the reported votes become evidence, the state is
  // replaced, the block's evidence is marked committed and expired evidence
  // pruned. A height that does not increase throws Panic.
  void Update(const engine::state::State& state, const types::EvidenceList& evidence) override;

  // For the reactor: the gossip list's first element, and the latch that
  // fires when the list becomes non-empty. Element values are EvidencePtr.
  engine::libs::clist::CElementRef EvidenceFront() const { return evidenceList_.Front(); }
  engine::libs::clist::Latch EvidenceWaitChan() const { return evidenceList_.WaitChan(); }

  // A copy of the state last given to Update.
  engine::state::State State() const;
  uint32_t Size() const { return evidenceSize_.load(); }
  void SetLogger(engine::libs::log::LoggerRef logger);
  Error Close();

  // The checks of verify.h against this pool's state and stores: the block
  // of the evidence height is stored and has the evidence's time, the
  // evidence is not expired, and its kind's proof holds.
  Error verify(const types::Evidence& ev) const;

 private:
  Pool(std::shared_ptr<db::DB> evidence_db, std::shared_ptr<engine::state::Store> state_db,
       std::shared_ptr<BlockStore> block_store, engine::state::State st);

  struct duplicateVoteSet {
    types::VotePtr VoteA, VoteB;
  };

  engine::libs::log::LoggerRef log() const;
  bool isExpired(const engine::state::State& st, int64_t height, framework::core::Time time) const;
  bool isPending(const types::Evidence& ev) const;
  bool isCommitted(const types::Evidence& ev) const;
  // Under storeMtx_: writes and counts the evidence unless its pending key
  // exists; whether it was written.
  Result<bool> addPendingEvidence(const types::Evidence& ev);
  // Under storeMtx_: the whole add (tests, write, list append) of evidence
  // already verified or built from our own votes; the log text of the
  // outcome is the caller's.
  enum class added { kNew, kPending, kCommitted };
  Result<added> storeNew(const types::EvidencePtr& ev);
  void removePendingEvidence(const types::Evidence& ev);
  void removePendingEvidenceLocked(const types::Evidence& ev);  // storeMtx_ held
  void removeEvidenceFromList(const std::vector<std::string>& hashes);
  // (list, total size, error).
  std::tuple<types::EvidenceList, int64_t, Error> listEvidence(uint8_t prefix, int64_t max_bytes) const;
  void processConsensusBuffer(const engine::state::State& st);
  void markEvidenceAsCommitted(const types::EvidenceList& evidence);
  std::pair<int64_t, framework::core::Time> removeExpiredPendingEvidence();

  mutable std::mutex logMu_;
  engine::libs::log::LoggerRef logger_;

  std::shared_ptr<db::DB> evidenceStore_;
  engine::libs::clist::CList evidenceList_;
  std::atomic<uint32_t> evidenceSize_{0};
  std::shared_ptr<engine::state::Store> stateDB_;
  std::shared_ptr<BlockStore> blockStore_;

  // Guards state_ and consensusBuffer_. Taken before storeMtx_.
  mutable std::mutex mtx_;
  engine::state::State state_;
  std::vector<duplicateVoteSet> consensusBuffer_;

  // Makes the pending-key test, write, count and list entry one step.
  std::mutex storeMtx_;

  // Update's own (one caller at a time).
  int64_t pruningHeight_ = 0;
  framework::core::Time pruningTime_;
};

}  // namespace engine::evidence

#endif  // ENGINE_EVIDENCE_POOL_H_
