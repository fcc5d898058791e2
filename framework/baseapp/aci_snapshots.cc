// The four snapshot calls: translations between the consensus engine's
// snapshot messages and the snapshot manager, which owns the snapshots, the
// chunk format and the restore.
#include "framework/baseapp/baseapp.h"
#include "framework/store/snapshots/manager.h"
#include "framework/store/snapshots/types/aci.h"
#include "framework/store/snapshots/types/errors.h"
#include "olvenar/aci/types.pb.h"

namespace framework::baseapp {

namespace snap = store::snapshots::types;

// With no snapshot manager the answer is an empty list and still a success, so an engine that
// takes no snapshots can be asked without harm. Otherwise it is all or nothing: one snapshot that
// fails to convert fails the whole call, and those already added to res are dropped.
errors::Result<olvenar::aci::ResponseListSnapshots> BaseApp::ListSnapshots(const olvenar::aci::RequestListSnapshots&) {
  olvenar::aci::ResponseListSnapshots res;
  if (!snapshotManager_) return res;
  auto snapshots = snapshotManager_->List();
  if (!snapshots) {
    logger_->Error("failed to list snapshots", {{"err", snapshots.error().Message()}});
    return errors::Fail(snapshots.error());
  }
  for (const snap::Snapshot& s : *snapshots) {
    auto converted = snap::ToACI(s);
    if (!converted) {
      logger_->Error("failed to convert ACI snapshots", {{"err", converted.error().Message()}});
      return errors::Fail(converted.error());
    }
    *res.add_snapshots() = std::move(*converted);
  }
  return res;
}

// A failed read is returned as an error, while a missing manager or a chunk the manager does not
// have gives a successful response whose chunk field is left empty.
errors::Result<olvenar::aci::ResponseLoadSnapshotChunk> BaseApp::LoadSnapshotChunk(
    const olvenar::aci::RequestLoadSnapshotChunk& req) {
  olvenar::aci::ResponseLoadSnapshotChunk res;
  if (!snapshotManager_) return res;
  auto chunk = snapshotManager_->LoadChunk(req.height(), req.format(), req.chunk());
  if (!chunk) {
    logger_->Error("failed to load snapshot chunk", {{"height", std::to_string(req.height())},
                                                     {"format", std::to_string(req.format())},
                                                     {"chunk", std::to_string(req.chunk())},
                                                     {"err", chunk.error().Message()}});
    return errors::Fail(chunk.error());
  }
  // The result wraps an optional: the first star opens the result, the second the optional, and
  // the bytes are moved out rather than copied.
  if (chunk->has_value()) res.set_chunk(std::move(**chunk));
  return res;
}

// Every outcome is told through the result code, so the returned Result itself never carries an
// error.
errors::Result<olvenar::aci::ResponseOfferSnapshot> BaseApp::OfferSnapshot(const olvenar::aci::RequestOfferSnapshot& req) {
  using R = olvenar::aci::ResponseOfferSnapshot;
  R res;
  const auto answer = [&res](R::Result result) {
    res.set_result(result);
    return res;
  };
  if (!snapshotManager_) {
    logger_->Error("snapshot manager not configured");
    return answer(R::ABORT);
  }
  // Reading an unset protobuf message field yields a default instance, so without this test a
  // missing snapshot would be decoded as one at height 0.
  if (!req.has_snapshot()) {
    logger_->Error("received nil snapshot");
    return answer(R::REJECT);
  }
  auto snapshot = snap::SnapshotFromACI(req.snapshot());
  if (!snapshot) {
    logger_->Error("failed to decode snapshot metadata", {{"err", snapshot.error().Message()}});
    return answer(R::REJECT);
  }
  // This only opens the restore. The chunks come afterwards, one for each call to
  // ApplySnapshotChunk.
  errors::Error err = snapshotManager_->Restore(*snapshot);
  if (!err) return answer(R::ACCEPT);
  // An unknown format rules out the format and not just this snapshot, and it is the one refusal
  // that logs nothing.
  if (errors::Is(err, snap::ErrUnknownFormat)) return answer(R::REJECT_FORMAT);
  const std::string height = std::to_string(req.snapshot().height());
  const std::string format = std::to_string(req.snapshot().format());
  if (errors::Is(err, snap::ErrInvalidMetadata)) {
    logger_->Error("rejecting invalid snapshot", {{"height", height}, {"format", format}, {"err", err.Message()}});
    return answer(R::REJECT);
  }
  // Whatever is neither an unknown format nor bad metadata ends here and aborts, such as an offer
  // at height 0.
  logger_->Error("failed to restore snapshot", {{"height", height}, {"format", format}, {"err", err.Message()}});
  return answer(R::ABORT);
}

errors::Result<olvenar::aci::ResponseApplySnapshotChunk> BaseApp::ApplySnapshotChunk(
    const olvenar::aci::RequestApplySnapshotChunk& req) {
  using R = olvenar::aci::ResponseApplySnapshotChunk;
  R res;
  if (!snapshotManager_) {
    logger_->Error("snapshot manager not configured");
    res.set_result(R::ABORT);
    return res;
  }
  // The manager gets the bytes without their index, so chunks must be applied in order. The value
  // inside done is not read: success means ACCEPT whether or not more chunks are due.
  auto done = snapshotManager_->RestoreChunk(req.chunk());
  if (done) {
    res.set_result(R::ACCEPT);
    return res;
  }
  const errors::Error& err = done.error();
  // A wrong hash blames the chunk and its sender, not the snapshot, so the same index is asked for
  // again and the sender is named for rejection. Any other error aborts.
  if (errors::Is(err, snap::ErrChunkHashMismatch)) {
    logger_->Error("chunk checksum mismatch; rejecting sender and requesting refetch",
                   {{"chunk", std::to_string(req.index())}, {"sender", req.sender()}, {"err", err.Message()}});
    res.set_result(R::RETRY);
    res.add_refetch_chunks(req.index());
    res.add_reject_senders(req.sender());
    return res;
  }
  logger_->Error("failed to restore snapshot", {{"err", err.Message()}});
  res.set_result(R::ABORT);
  return res;
}

}  // namespace framework::baseapp
