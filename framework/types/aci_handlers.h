// The application's hooks into the engine's ACI calls (each optional), and
// the plain results of the block hooks.
//
// The ACI records are only forward-declared (include
// "olvenar/aci/types.pb.h" to use the hooks).
#ifndef FRAMEWORK_TYPES_ACI_HANDLERS_H_
#define FRAMEWORK_TYPES_ACI_HANDLERS_H_

#include <functional>
#include <memory>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/types/context.h"
#include "framework/types/events.h"
#include "framework/types/handler.h"
#include "framework/types/helpers.h"
#include "framework/types/result.h"

namespace olvenar::aci {
class RequestInitChain;
class ResponseInitChain;
class RequestCheckTx;
class ResponseCheckTx;
class RequestInsertTx;
class ResponseInsertTx;
class RequestReapTxs;
class ResponseReapTxs;
class RequestFinalizeBlock;
class RequestProcessProposal;
class ResponseProcessProposal;
class RequestPrepareProposal;
class ResponsePrepareProposal;
class RequestExtendVote;
class ResponseExtendVote;
class RequestVerifyVoteExtension;
class ResponseVerifyVoteExtension;
class ValidatorUpdate;
}  // namespace olvenar::aci

namespace framework::types {

struct BeginBlock {
  types::Events Events;
};

struct EndBlock {
  std::vector<olvenar::aci::ValidatorUpdate> ValidatorUpdates;
  types::Events Events;
};

// What one run of a transaction gives: gas, result (null on failure), the
// events of the ante handler, and the error.
struct RunTxOutcome {
  types::GasInfo GasInfo;
  std::shared_ptr<types::Result> Result;
  types::Events AnteEvents;
  errors::Error Err;
};
// Runs transaction bytes, or an already decoded transaction (null: decode).
using RunTx = std::function<RunTxOutcome(core::BytesView tx_bytes, std::shared_ptr<types::Tx> tx)>;

using InitChainer =
    std::function<errors::Result<olvenar::aci::ResponseInitChain>(Context ctx, const olvenar::aci::RequestInitChain& req)>;
using CheckTxHandler = std::function<errors::Result<olvenar::aci::ResponseCheckTx>(
    const RunTx& run, const olvenar::aci::RequestCheckTx& req)>;
using InsertTxHandler =
    std::function<errors::Result<olvenar::aci::ResponseInsertTx>(const olvenar::aci::RequestInsertTx& req)>;
using ReapTxsHandler =
    std::function<errors::Result<olvenar::aci::ResponseReapTxs>(const olvenar::aci::RequestReapTxs& req)>;
using PreBlocker =
    std::function<errors::Result<ResponsePreBlock>(Context ctx, const olvenar::aci::RequestFinalizeBlock& req)>;
using BeginBlocker = std::function<errors::Result<BeginBlock>(Context ctx)>;
using EndBlocker = std::function<errors::Result<EndBlock>(Context ctx)>;
using ProcessProposalHandler = std::function<errors::Result<olvenar::aci::ResponseProcessProposal>(
    Context ctx, const olvenar::aci::RequestProcessProposal& req)>;
using PrepareProposalHandler = std::function<errors::Result<olvenar::aci::ResponsePrepareProposal>(
    Context ctx, const olvenar::aci::RequestPrepareProposal& req)>;
using ExtendVoteHandler = std::function<errors::Result<olvenar::aci::ResponseExtendVote>(
    Context ctx, const olvenar::aci::RequestExtendVote& req)>;
using VerifyVoteExtensionHandler = std::function<errors::Result<olvenar::aci::ResponseVerifyVoteExtension>(
    Context ctx, const olvenar::aci::RequestVerifyVoteExtension& req)>;
using PrepareCheckStater = std::function<void(Context ctx)>;
using Precommiter = std::function<void(Context ctx)>;

// In the order the engine declares them; an empty function is absent.
struct ACIHandlers {
  types::InitChainer InitChainer;
  types::CheckTxHandler CheckTxHandler;
  types::InsertTxHandler InsertTxHandler;
  types::ReapTxsHandler ReapTxsHandler;
  types::PreBlocker PreBlocker;
  types::BeginBlocker BeginBlocker;
  types::EndBlocker EndBlocker;
  types::ProcessProposalHandler ProcessProposalHandler;
  types::PrepareProposalHandler PrepareProposalHandler;
  types::ExtendVoteHandler ExtendVoteHandler;
  types::VerifyVoteExtensionHandler VerifyVoteExtensionHandler;
  types::PrepareCheckStater PrepareCheckStater;
  types::Precommiter Precommiter;
};

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_ACI_HANDLERS_H_
