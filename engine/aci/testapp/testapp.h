// A small key/value application for the engine's tests (never part of the
// node's program).
//
// Transactions are "key=value": the key is everything before the first '='
// and must not be empty; the value is the rest. Any other transaction is
// refused with code 1. FinalizeBlock sets the pairs of a block in order (a
// later pair wins) and answers the app hash of the state after it; Commit
// writes the block's pairs, the height and the app hash in one synced batch
// of its database, so a reopened application answers Info from the last
// commit. The app hash is SHA-256 over the pairs in key order, each written
// as uvarint(len(key)) key uvarint(len(value)) value (the empty state hashes
// the empty string).
//
// Switches (set before the calls they affect, from the test's thread):
// validator updates for the next FinalizeBlock, vote extensions, the number
// of recent blocks Commit asks the engine to retain.
//
// Snapshots (SetSnapshots, off by default): every Commit at a multiple of
// the interval keeps, in memory, the committed pairs in their app-hash
// encoding cut into chunks of the given size, format 1, the metadata being
// the chunks' SHA-256 digests in order. Restoring checks each chunk against
// its digest (another one answers RETRY with the index to refetch and its
// sender to reject) and the whole state against the offered app hash.
//
// Threads: the calls are serialised by the connection's lock, except
// CheckTx (pure), InsertTx and ReapTxs (their own lock); they may run beside
// any other call.
#ifndef ENGINE_ACI_TESTAPP_TESTAPP_H_
#define ENGINE_ACI_TESTAPP_TESTAPP_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/aci/types/application.h"
#include "engine/db/db.h"

namespace engine::aci::testapp {

using types::CallContext;
using framework::errors::Result;

// The key and value of a "key=value" transaction; nullopt for any other.
std::optional<std::pair<std::string, std::string>> ParseTx(std::string_view tx);

// The pairs in key order, each uvarint(len(key)) key uvarint(len(value)) value.
std::string EncodePairs(const std::map<std::string, std::string>& state);
// The app hash of a state: SHA-256 of EncodePairs.
std::string AppHash(const std::map<std::string, std::string>& state);

class Application final : public types::BaseApplication {
 public:
  // Loads the last committed state from `db` (empty when it holds none).
  // A database that holds a state it cannot read throws
  // framework::errors::Panic.
  explicit Application(std::shared_ptr<engine::db::DB> db);
  ~Application() override;

  Result<olvenar::aci::ResponseInfo> Info(const CallContext& ctx, const olvenar::aci::RequestInfo& req) override;
  Result<olvenar::aci::ResponseInitChain> InitChain(const CallContext& ctx,
                                                    const olvenar::aci::RequestInitChain& req) override;
  Result<olvenar::aci::ResponseQuery> Query(const CallContext& ctx, const olvenar::aci::RequestQuery& req) override;
  Result<olvenar::aci::ResponseCheckTx> CheckTx(const CallContext& ctx, const olvenar::aci::RequestCheckTx& req) override;
  Result<olvenar::aci::ResponseInsertTx> InsertTx(const CallContext& ctx,
                                                  const olvenar::aci::RequestInsertTx& req) override;
  Result<olvenar::aci::ResponseReapTxs> ReapTxs(const CallContext& ctx, const olvenar::aci::RequestReapTxs& req) override;
  Result<olvenar::aci::ResponseProcessProposal> ProcessProposal(
      const CallContext& ctx, const olvenar::aci::RequestProcessProposal& req) override;
  Result<olvenar::aci::ResponseExtendVote> ExtendVote(const CallContext& ctx,
                                                      const olvenar::aci::RequestExtendVote& req) override;
  Result<olvenar::aci::ResponseVerifyVoteExtension> VerifyVoteExtension(
      const CallContext& ctx, const olvenar::aci::RequestVerifyVoteExtension& req) override;
  // Fails "invalid height: <h>; expected: <last + 1>" for any other height.
  Result<olvenar::aci::ResponseFinalizeBlock> FinalizeBlock(const CallContext& ctx,
                                                            const olvenar::aci::RequestFinalizeBlock& req) override;
  // Fails "nothing to commit" before a FinalizeBlock, and with the
  // database's error (nothing changed in memory then).
  Result<olvenar::aci::ResponseCommit> Commit(const CallContext& ctx, const olvenar::aci::RequestCommit& req) override;
  Result<olvenar::aci::ResponseListSnapshots> ListSnapshots(const CallContext& ctx,
                                                            const olvenar::aci::RequestListSnapshots& req) override;
  // An unknown snapshot or index answers no chunk.
  Result<olvenar::aci::ResponseLoadSnapshotChunk> LoadSnapshotChunk(
      const CallContext& ctx, const olvenar::aci::RequestLoadSnapshotChunk& req) override;
  // Format 1 with one digest per chunk is accepted; any other format is
  // REJECT_FORMAT, other metadata REJECT.
  Result<olvenar::aci::ResponseOfferSnapshot> OfferSnapshot(const CallContext& ctx,
                                                            const olvenar::aci::RequestOfferSnapshot& req) override;
  // The restored state is committed (as Commit writes it) with the last chunk.
  Result<olvenar::aci::ResponseApplySnapshotChunk> ApplySnapshotChunk(
      const CallContext& ctx, const olvenar::aci::RequestApplySnapshotChunk& req) override;

  // ---- switches
  // Returned, in this order, by the next FinalizeBlock.
  void SetValidatorUpdates(std::vector<olvenar::aci::ValidatorUpdate> updates);
  // On: ExtendVote answers "ext:<height>" and VerifyVoteExtension accepts
  // only that text for its height. Off (the default): both are the defaults.
  void SetVoteExtensions(bool on) { extensions_ = on; }
  // n > 0: Commit asks to keep the last n blocks (retain height
  // height - n + 1 once that is above 0). 0 keeps everything.
  void SetRetainBlocks(int64_t n) { retainBlocks_ = n; }
  // interval > 0 with chunkBytes > 0: a snapshot every `interval` heights.
  void SetSnapshots(int64_t interval, size_t chunkBytes) {
    snapshotInterval_ = interval;
    snapshotChunkBytes_ = chunkBytes;
  }

  // ---- what tests look at
  int64_t Height() const { return height_.load(); }
  const std::string& LastAppHash() const { return appHash_; }
  const std::map<std::string, std::string>& State() const { return state_; }
  // CheckTx calls so far.
  uint64_t Checks() const { return checks_.load(); }

 private:
  std::shared_ptr<engine::db::DB> db_;
  std::map<std::string, std::string> state_;  // committed
  std::atomic<int64_t> height_{0};            // read by CheckTx
  int64_t initialHeight_ = 1;                 // of the first block, from InitChain
  std::string appHash_;
  // The finalised block awaiting its commit.
  struct Pending {
    int64_t height = 0;
    std::map<std::string, std::string> writes;
    std::string app_hash;
  };
  std::optional<Pending> pending_;
  std::vector<olvenar::aci::ValidatorUpdate> validatorUpdates_;
  bool extensions_ = false;
  int64_t retainBlocks_ = 0;
  std::atomic<uint64_t> checks_{0};
  void takeSnapshot();
  framework::errors::Error commitState(std::map<std::string, std::string> state, int64_t height, std::string appHash);
  int64_t snapshotInterval_ = 0;
  size_t snapshotChunkBytes_ = 0;
  struct Snapshot {
    std::vector<std::string> chunks;
    std::string metadata;  // the chunks' digests
    std::string hash;      // digest of the whole encoding
  };
  std::map<uint64_t, Snapshot> snapshots_;
  // The snapshot being restored.
  struct Restore {
    uint64_t height = 0;
    uint32_t chunks = 0;
    std::string metadata;
    std::string appHash;
    std::string data;
    uint32_t next = 0;
  };
  std::optional<Restore> restore_;
  std::mutex poolMu_;
  std::vector<std::string> pool_;  // the application mempool, guarded by poolMu_
};

}  // namespace engine::aci::testapp

#endif  // ENGINE_ACI_TESTAPP_TESTAPP_H_
