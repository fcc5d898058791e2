// For tests: the chain application's part the engine needs, BaseApp's own
// calls behind server types' ACI, so that zarvACIWrapper can present it to
// the engine's in-process client. Blocks, Info and the snapshot calls go to
// BaseApp; the vote, proposal, query and mempool calls are not these tests'
// and fail.
#ifndef FRAMEWORK_SERVER_BASEAPP_ACI_TEST_H_
#define FRAMEWORK_SERVER_BASEAPP_ACI_TEST_H_

#include <memory>

#include "framework/baseapp/baseapp.h"
#include "framework/server/types/aci.h"
#include "olvenar/aci/types.pb.h"

namespace framework::server::testutil {

namespace pb = ::olvenar::aci;

// One error object shared by the calls below that are not forwarded. They fail with it rather than
// return an empty response, which a caller could take for success.
inline const errors::Error kNotServed = errors::New("not served here");

// Adds no state and no locking of its own: a forwarded call passes the request on and returns the
// application's result unchanged, and a refused one never touches the application.
class BaseAppACI final : public types::ACI {
 public:
  // Shares ownership, so the application lives at least as long as this adapter. The pointer must
  // not be null, as the forwarding methods use it unchecked.
  explicit BaseAppACI(std::shared_ptr<baseapp::BaseApp> app) : app_(std::move(app)) {}

  errors::Result<pb::ResponseInfo> Info(const pb::RequestInfo& r) override { return app_->Info(r); }
  errors::Result<pb::ResponseInitChain> InitChain(const pb::RequestInitChain& r) override {
    return app_->InitChain(r);
  }
  errors::Result<pb::ResponseFinalizeBlock> FinalizeBlock(const pb::RequestFinalizeBlock& r) override {
    return app_->FinalizeBlock(r);
  }
  errors::Result<pb::ResponseCommit> Commit() override { return app_->Commit(); }
  // Unlike InsertTx and ReapTxs, this check does reach the application.
  errors::Result<pb::ResponseCheckTx> CheckTx(const pb::RequestCheckTx& r) override { return app_->CheckTx(r); }

  // Restoring needs OfferSnapshot and this call, serving a snapshot needs ListSnapshots and
  // LoadSnapshotChunk; all four are forwarded, so both sides can be tested.
  errors::Result<pb::ResponseApplySnapshotChunk> ApplySnapshotChunk(const pb::RequestApplySnapshotChunk& r) override {
    return app_->ApplySnapshotChunk(r);
  }
  errors::Result<pb::ResponseExtendVote> ExtendVote(const core::RequestContextRef&,
                                                    const pb::RequestExtendVote&) override {
    return errors::Fail(kNotServed);
  }
  errors::Result<pb::ResponseInsertTx> InsertTx(const pb::RequestInsertTx&) override { return errors::Fail(kNotServed); }
  errors::Result<pb::ResponseListSnapshots> ListSnapshots(const pb::RequestListSnapshots& r) override {
    return app_->ListSnapshots(r);
  }
  errors::Result<pb::ResponseLoadSnapshotChunk> LoadSnapshotChunk(const pb::RequestLoadSnapshotChunk& r) override {
    return app_->LoadSnapshotChunk(r);
  }
  errors::Result<pb::ResponseOfferSnapshot> OfferSnapshot(const pb::RequestOfferSnapshot& r) override {
    return app_->OfferSnapshot(r);
  }
  errors::Result<pb::ResponsePrepareProposal> PrepareProposal(const pb::RequestPrepareProposal&) override {
    return errors::Fail(kNotServed);
  }
  errors::Result<pb::ResponseProcessProposal> ProcessProposal(const pb::RequestProcessProposal&) override {
    return errors::Fail(kNotServed);
  }
  // State cannot be read through this interface; a test has to ask the BaseApp it passed in.
  errors::Result<pb::ResponseQuery> Query(const core::RequestContextRef&, const pb::RequestQuery&) override {
    return errors::Fail(kNotServed);
  }
  errors::Result<pb::ResponseReapTxs> ReapTxs(const pb::RequestReapTxs&) override { return errors::Fail(kNotServed); }
  errors::Result<pb::ResponseVerifyVoteExtension> VerifyVoteExtension(const pb::RequestVerifyVoteExtension&) override {
    return errors::Fail(kNotServed);
  }

 private:
  std::shared_ptr<baseapp::BaseApp> app_;
};

}  // namespace framework::server::testutil

#endif  // FRAMEWORK_SERVER_BASEAPP_ACI_TEST_H_
