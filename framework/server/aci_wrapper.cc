/*
 * Hands the engine's calls to the application held in app_ and returns whatever comes back, answer
 * or error. A macro stamps out the calls whose context stops here. Query and ExtendVote, which
 * need the context, and Commit, whose application form takes no argument, are written out by hand.
 */
#include "framework/server/aci_wrapper.h"

#include "olvenar/aci/types.pb.h"

namespace framework::server {

namespace pb = ::olvenar::aci;
using engine::aci::types::CallContext;

// The calls that drop the engine's context.
#define QV_FORWARD(Name)                                                                                      \
  errors::Result<pb::Response##Name> zarvACIWrapper::Name(const CallContext&, const pb::Request##Name& req) { \
    return app_->Name(req);                                                                                   \
  }
// The context parameter has no name in these bodies, so a call that comes to need it must leave
// this list and be written out like Query.
QV_FORWARD(ApplySnapshotChunk)
QV_FORWARD(CheckTx)
QV_FORWARD(FinalizeBlock)
QV_FORWARD(Info)
QV_FORWARD(InitChain)
QV_FORWARD(InsertTx)
QV_FORWARD(ListSnapshots)
QV_FORWARD(LoadSnapshotChunk)
QV_FORWARD(OfferSnapshot)
QV_FORWARD(PrepareProposal)
QV_FORWARD(ProcessProposal)
QV_FORWARD(ReapTxs)
QV_FORWARD(VerifyVoteExtension)
#undef QV_FORWARD

void zarvACIWrapper::PrepareCheckTx(const pb::RequestCheckTx& req) { app_->PrepareCheckTx(req); }

errors::Result<pb::ResponseCommit> zarvACIWrapper::Commit(const CallContext&, const pb::RequestCommit&) {
  return app_->Commit();
}

errors::Result<pb::ResponseExtendVote> zarvACIWrapper::ExtendVote(const CallContext& ctx,
                                                                  const pb::RequestExtendVote& req) {
  return app_->ExtendVote(ctx, req);
}

errors::Result<pb::ResponseQuery> zarvACIWrapper::Query(const CallContext& ctx, const pb::RequestQuery& req) {
  return app_->Query(ctx, req);
}

// The wrapper shares ownership of app, so the caller may let go of its own reference.
std::shared_ptr<zarvACIWrapper> NewZarvACIWrapper(std::shared_ptr<types::ACI> app) {
  return std::make_shared<zarvACIWrapper>(std::move(app));
}

}  // namespace framework::server
