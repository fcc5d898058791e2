// ExtendVote and VerifyVoteExtension: each on a branch of its own that is
// never written back, only from the consensus parameters' enabling height on.
#include <fmt/format.h>

#include <utility>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/recovery.h"
#include "framework/baseapp/telemetry.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::baseapp {

namespace {

// Ends the span when the scope is left, so the early returns and the rethrown or converted
// failures below need no End of their own. A null span is skipped.
struct SpanEnd {
  std::shared_ptr<core::Span> span;
  ~SpanEnd() {
    if (span) span->End();
  }
};

// Off when the ACI section is missing or its height is 0; otherwise on from that height,
// inclusive. With 10, height 9 is refused while 10 and 11 pass.
bool ExtensionsEnabled(const olvenar::types::ConsensusParams& params, int64_t height) {
  if (!params.has_aci()) return false;
  const int64_t from = params.aci().vote_extensions_enable_height();
  return from != 0 && height >= from;
}

// Dresses a branched context for the application's handler. The block gas meter is infinite, so no
// block gas limit can stop the handler. Height and hash are set both on the context and in
// HeaderInfo, so a handler reads the same values from either; both come from the request, not from
// the last committed block.
types::Context HandlerContext(types::Context ctx, olvenar::types::ConsensusParams params, int64_t height,
                              const std::string& chain_id, const std::string& hash, ExecMode mode) {
  types::HeaderInfo info;
  info.ChainID = chain_id;
  info.Height = height;
  info.Hash = hash;
  return ctx.WithConsensusParams(std::move(params))
      .WithBlockGasMeter(store::types::NewInfiniteGasMeter())
      .WithBlockHeight(height)
      .WithHeaderHash(hash)
      .WithExecMode(mode)
      .WithHeaderInfo(std::move(info));
}

}  // namespace

// A throw-away Context for a vote-extension call at `height`.
static types::Context VoteExtensionContext(BaseApp& app, const std::shared_ptr<state::State>& finalize,
                                           int64_t height) {
  // At the initial height nothing is committed yet: what InitChain wrote lives only in the
  // finalize state, and a branch of the committed store would miss the genesis. Only the branched
  // context is kept from the pair, which leaves nothing here to write it back with. At any other
  // height, or without a finalize state, the committed store is branched instead.
  if (height == app.InitialHeight() && finalize) return finalize->Context().CacheContext().first;
  olvenar::types::Header header;
  header.set_chain_id(app.ChainID());
  header.set_height(height);
  return types::NewContext(app.CommitMultiStore()->CacheMultiStore(), header, false, app.Logger())
      .WithStreamingManager(app.StreamingManager());
}

// A missing handler, a disabled height and an exception from the handler give an error; an error
// the handler returns gives a success with an empty extension. The request context is not used.
errors::Result<olvenar::aci::ResponseExtendVote> BaseApp::ExtendVote(const core::RequestContextRef&,
                                                                     const olvenar::aci::RequestExtendVote& req) {
  types::Context ctx =
      VoteExtensionContext(*this, stateManager_->GetState(ExecMode::ExecModeFinalize), req.height());
  if (!aciHandlers_.ExtendVoteHandler) return errors::Fail(errors::New("application ExtendVote handler not set"));
  auto [span_ctx, span] = ctx.StartSpan(EngineTracer(), "ExtendVote");
  SpanEnd end{span};
  // Read through the branch, so that at the initial height the parameters set by InitChain already
  // count.
  olvenar::types::ConsensusParams params = GetConsensusParams(span_ctx);
  if (!ExtensionsEnabled(params, req.height())) {
    return errors::Fail(errors::Newf(
        "vote extensions are not enabled; unexpected call to ExtendVote at height {}", req.height()));
  }
  // Moves the parameters away, so this has to stay after the enabling test that reads them.
  const types::Context handler_ctx = HandlerContext(span_ctx, std::move(params), req.height(), chainID_, req.hash(),
                                                    ExecMode::ExecModeVoteExtension);
  const std::string hash_hex = core::HexUpper(req.hash());
  errors::Result<olvenar::aci::ResponseExtendVote> res;
  // Catches whatever the handler throws, not only the engine's own panics, so that it comes back
  // as an error result instead of unwinding into the caller.
  try {
    res = aciHandlers_.ExtendVoteHandler(handler_ctx, req);
  } catch (...) {
    const std::string value = AbortText(std::current_exception());
    logger_->Error("panic recovered in ExtendVote",
                   {{"height", std::to_string(req.height())}, {"hash", hash_hex}, {"panic", value}});
    return errors::Fail(errors::Newf("recovered application panic in ExtendVote: {}", value));
  }
  // Unlike an exception, a returned error is only logged, and the caller sees an ordinary answer
  // that carries no extension.
  if (!res) {
    logger_->Error("failed to extend vote",
                   {{"height", std::to_string(req.height())}, {"hash", hash_hex}, {"err", res.error().Message()}});
    olvenar::aci::ResponseExtendVote empty;
    empty.set_vote_extension("");
    return empty;
  }
  return res;
}

// Follows the same path as ExtendVote, but tests for the handler before it builds the context. Its
// failures split the same way: an exception becomes an error, a returned error becomes a REJECT
// status.
errors::Result<olvenar::aci::ResponseVerifyVoteExtension> BaseApp::VerifyVoteExtension(
    const olvenar::aci::RequestVerifyVoteExtension& req) {
  if (!aciHandlers_.VerifyVoteExtensionHandler) {
    return errors::Fail(errors::New("application VerifyVoteExtension handler not set"));
  }
  types::Context ctx =
      VoteExtensionContext(*this, stateManager_->GetState(ExecMode::ExecModeFinalize), req.height());
  auto [span_ctx, span] = ctx.StartSpan(EngineTracer(), "VerifyVoteExtension");
  SpanEnd end{span};
  olvenar::types::ConsensusParams params = GetConsensusParams(span_ctx);
  if (!ExtensionsEnabled(params, req.height())) {
    return errors::Fail(errors::Newf(
        "vote extensions are not enabled; unexpected call to VerifyVoteExtension at height {}", req.height()));
  }
  const types::Context handler_ctx = HandlerContext(span_ctx, std::move(params), req.height(), chainID_, req.hash(),
                                                    ExecMode::ExecModeVerifyVoteExtension);
  errors::Result<olvenar::aci::ResponseVerifyVoteExtension> res;
  try {
    res = aciHandlers_.VerifyVoteExtensionHandler(handler_ctx, req);
  } catch (...) {
    const std::string value = AbortText(std::current_exception());
    logger_->Error("panic recovered in VerifyVoteExtension", {{"height", std::to_string(req.height())},
                                                              {"hash", core::HexUpper(req.hash())},
                                                              {"validator", core::HexUpper(req.validator_address())},
                                                              {"panic", value}});
    return errors::Fail(errors::Newf("recovered application panic in VerifyVoteExtension: {}", value));
  }
  // The caller gets a valid response whose status is REJECT, so the handler's reason appears only
  // in the log.
  if (!res) {
    logger_->Error("failed to verify vote extension",
                   {{"height", std::to_string(req.height())}, {"err", res.error().Message()}});
    olvenar::aci::ResponseVerifyVoteExtension reject;
    reject.set_status(olvenar::aci::ResponseVerifyVoteExtension::REJECT);
    return reject;
  }
  // The handler's own status passes through unchanged, be it accept or reject.
  return res;
}

}  // namespace framework::baseapp
