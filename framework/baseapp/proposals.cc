// PrepareProposal and ProcessProposal: each rebuilds its mode's state and
// hands the block to the installed handler; handler failures become fixed
// answers, never the call's error.
#include <utility>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/info.h"
#include "framework/baseapp/oe/optimistic_execution.h"
#include "framework/baseapp/recovery.h"
#include "framework/baseapp/telemetry.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::baseapp {

namespace {

// Ends the span on every way out of the scope, exceptions included; a null span is allowed.
struct SpanEnd {
  std::shared_ptr<core::Span> span;
  ~SpanEnd() {
    if (span) span->End();
  }
};

types::Time TimeOf(const google::protobuf::Timestamp& t) { return types::Time::Unix(t.seconds(), t.nanos()); }

// Serves both request types, which share the fields read here. An absent time stays unset in the
// header instead of becoming a zero timestamp.
template <typename Req>
olvenar::types::Header ProposalHeader(const std::string& chain_id, const Req& req, core::Bytes app_hash) {
  olvenar::types::Header header;
  header.set_chain_id(chain_id);
  header.set_height(req.height());
  if (req.has_time()) *header.mutable_time() = req.time();
  header.set_proposer_address(req.proposer_address());
  header.set_next_validators_hash(req.next_validators_hash());
  header.set_app_hash(std::move(app_hash));
  return header;
}

types::HeaderInfo ProposalHeaderInfo(const std::string& chain_id, int64_t height, const types::Time& time) {
  types::HeaderInfo info;
  info.ChainID = chain_id;
  info.Height = height;
  info.Time = time;
  return info;
}

}  // namespace

// Chooses the state a proposal handler reads. Past the initial height that is the given Context.
// At the initial height the genesis data may not be committed yet and is found in the finalize
// state, so a branch of that is used.
types::Context BaseApp::getContextForProposal(const types::Context& ctx, int64_t height) {
  if (height != initialHeight_) return ctx;
  // The first block reads what InitChain wrote, on a branch of it (none
  // yet: the committed state the given Context reads).
  std::shared_ptr<state::State> finalize = stateManager_->GetState(ExecMode::ExecModeFinalize);
  if (!finalize) return ctx;
  // Only the branch's Context is kept and nothing here writes it back, so a proposal handler's
  // writes do not reach the finalize state.
  types::Context branch = finalize->Context().CacheContext().first;
  // Empties the header data that came with the finalize Context. Both callers then put in the
  // height, time and header info of their own proposal.
  return branch.WithBlockHeader(olvenar::types::Header()).WithHeaderInfo(types::HeaderInfo());
}

errors::Result<olvenar::aci::ResponsePrepareProposal> BaseApp::PrepareProposal(
    const olvenar::aci::RequestPrepareProposal& req) {
  if (!aciHandlers_.PrepareProposalHandler) return errors::Fail(errors::New("PrepareProposal handler not set"));
  // Stops a background run begun by an accepted proposal before this call rebuilds its state.
  if (optimisticExec_) optimisticExec_->Abort();

  // Comes before the height check, so even a call refused for its height replaces the earlier
  // prepare state. ProcessProposal has the opposite order.
  stateManager_->SetState(ExecMode::ExecModePrepareProposal, cms_,
                          ProposalHeader(chainID_, req, cms_->LastCommitID().Hash), logger_, streamingManager_);
  if (req.height() < 1) return errors::Fail(errors::New("PrepareProposal called with invalid height"));

  std::shared_ptr<state::State> st = stateManager_->GetState(ExecMode::ExecModePrepareProposal);
  const types::Time time = TimeOf(req.time());
  types::VoteInfos votes;
  votes.reserve(static_cast<size_t>(req.local_last_commit().votes_size()));
  for (const olvenar::aci::ExtendedVoteInfo& v : req.local_last_commit().votes()) {
    // Only the validator and the block ID flag go into the Context's votes. A handler that needs
    // the rest of an ExtendedVoteInfo finds it in the request.
    olvenar::aci::VoteInfo& out = votes.emplace_back();
    *out.mutable_validator() = v.validator();
    out.set_block_id_flag(v.block_id_flag());
  }
  // A copy with shared ownership, so that the info put into the Context does not depend on the
  // caller's request staying alive.
  auto shared_req = std::make_shared<const olvenar::aci::RequestPrepareProposal>(req);
  types::Context ctx = getContextForProposal(st->Context(), req.height())
                           .WithVoteInfos(std::move(votes))
                           .WithBlockHeight(req.height())
                           .WithBlockTime(time)
                           .WithProposer(types::ConsAddress(req.proposer_address()))
                           .WithExecMode(ExecMode::ExecModePrepareProposal)
                           .WithZarvInfo(NewPrepareProposalInfo(shared_req))
                           .WithHeaderInfo(ProposalHeaderInfo(chainID_, req.height(), time));
  st->SetContext(ctx);
  // The parameters are read through the Context just built, which at the initial height means from
  // the genesis branch. They go in before getBlockGasMeter is called, so that it receives a
  // Context that has them. The default handler takes its gas limit from them as well.
  ctx = ctx.WithConsensusParams(GetConsensusParams(ctx));
  ctx = ctx.WithBlockGasMeter(getBlockGasMeter(ctx));
  st->SetContext(ctx);

  // Started from the finished Context, because the handler receives span_ctx and needs the
  // parameters and the gas meter in it.
  auto [span_ctx, span] = st->Context().StartSpan(
      EngineTracer(), "PrepareProposal",
      core::SpanOptions{{{"height", std::to_string(req.height())},
                         {"timestamp", time.String()},
                         {"num_txs", std::to_string(req.txs_size())},
                         {"proposer", types::ValAddress(req.proposer_address()).String()}}});
  SpanEnd end{span};

  // The fallback answer: the engine's own candidates, in their order and unfiltered. It refers to
  // req and is used only within this call.
  const auto unchanged = [&req] {
    olvenar::aci::ResponsePrepareProposal res;
    *res.mutable_txs() = req.txs();
    return res;
  };
  try {
    auto res = aciHandlers_.PrepareProposalHandler(span_ctx, req);
    if (!res) {
      logger_->Error("failed to prepare proposal", {{"height", std::to_string(req.height())},
                                                    {"time", time.String()},
                                                    {"err", res.error().Message()}});
      return unchanged();
    }
    return res;
  } catch (...) {
    // current_exception gives the exception only while it is being handled, so the text is taken
    // inside the catch block.
    logger_->Error("panic recovered in PrepareProposal", {{"height", std::to_string(req.height())},
                                                          {"time", time.String()},
                                                          {"panic", AbortText(std::current_exception())}});
    return unchanged();
  }
}

errors::Result<olvenar::aci::ResponseProcessProposal> BaseApp::ProcessProposal(
    const olvenar::aci::RequestProcessProposal& req) {
  if (!aciHandlers_.ProcessProposalHandler) return errors::Fail(errors::New("ProcessProposal handler not set"));
  // Both checks come before any SetState, so a refused call leaves the process and finalize states
  // as they were.
  if (req.height() < 1) return errors::Fail(errors::New("ProcessProposal called with invalid height"));

  const olvenar::types::Header header = ProposalHeader(chainID_, req, cms_->LastCommitID().Hash);
  stateManager_->SetState(ExecMode::ExecModeProcessProposal, cms_, header, logger_, streamingManager_);
  // At the initial height the finalize state holds what InitChain wrote, and a reset would lose
  // it. With an initial height of 1, a proposal for 1 keeps that state and one for 2 rebuilds it.
  // The abort has to come before the rebuild.
  if (req.height() > initialHeight_) {
    // The background run of an earlier round uses the finalize state.
    if (optimisticExec_) optimisticExec_->Abort();
    stateManager_->SetState(ExecMode::ExecModeFinalize, cms_, header, logger_, streamingManager_);
  }

  std::shared_ptr<state::State> st = stateManager_->GetState(ExecMode::ExecModeProcessProposal);
  const types::Time time = TimeOf(req.time());
  const std::string hash_hex = core::HexUpper(req.hash());
  // Unlike in PrepareProposal, the span comes first and its Context is the base for the one built
  // below. The handler is given st->Context(), which past the initial height therefore carries the
  // span.
  auto [span_ctx, span] = st->Context().StartSpan(EngineTracer(), "ProcessProposal",
                                                  core::SpanOptions{{{"height", std::to_string(req.height())},
                                                                     {"timestamp", time.String()},
                                                                     {"proposer", types::ValAddress(req.proposer_address()).String()},
                                                                     {"num_txs", std::to_string(req.txs_size())},
                                                                     {"hash", hash_hex}}});
  SpanEnd end{span};

  types::Context ctx = getContextForProposal(span_ctx, req.height())
                           .WithVoteInfos(types::VoteInfos(req.proposed_last_commit().votes().begin(),
                                                           req.proposed_last_commit().votes().end()))
                           .WithBlockHeight(req.height())
                           .WithBlockTime(time)
                           .WithHeaderHash(req.hash())
                           .WithProposer(types::ConsAddress(req.proposer_address()))
                           .WithZarvInfo(NewZarvInfo(req))
                           .WithExecMode(ExecMode::ExecModeProcessProposal)
                           .WithHeaderInfo(ProposalHeaderInfo(chainID_, req.height(), time));
  st->SetContext(ctx);
  // Same order as in PrepareProposal: the parameters first, then the gas meter made from the
  // Context that has them, then the result stored for the handler.
  ctx = ctx.WithConsensusParams(GetConsensusParams(ctx));
  ctx = ctx.WithBlockGasMeter(getBlockGasMeter(ctx));
  st->SetContext(ctx);

  // The one answer for both a handler that returns an error and one that throws. The caller sees a
  // successful call with a rejection.
  olvenar::aci::ResponseProcessProposal reject;
  reject.set_status(olvenar::aci::ResponseProcessProposal::REJECT);
  errors::Result<olvenar::aci::ResponseProcessProposal> res;
  try {
    res = aciHandlers_.ProcessProposalHandler(st->Context(), req);
  } catch (...) {
    logger_->Error("panic recovered in ProcessProposal", {{"height", std::to_string(req.height())},
                                                          {"time", time.String()},
                                                          {"hash", hash_hex},
                                                          {"panic", AbortText(std::current_exception())}});
    return reject;
  }
  if (!res) {
    logger_->Error("failed to process proposal", {{"height", std::to_string(req.height())},
                                                  {"time", time.String()},
                                                  {"hash", hash_hex},
                                                  {"err", res.error().Message()}});
    return reject;
  }
  // Background execution starts only for an accepted block, and under the same height condition as
  // the rebuild of the finalize state above. The first block is not run ahead, since its finalize
  // state still holds the genesis writes.
  if (res->status() == olvenar::aci::ResponseProcessProposal::ACCEPT && optimisticExec_ &&
      req.height() > initialHeight_) {
    optimisticExec_->Execute(req);
  }
  return res;
}

}  // namespace framework::baseapp
