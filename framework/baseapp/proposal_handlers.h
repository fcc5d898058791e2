// The default proposal handlers, the block-filling transaction selector and
// the no-op proposal and vote-extension handlers that NewBaseApp installs
// where the application installed none.
//
// The default PrepareProposal handler fills the block from the application
// mempool, or from the consensus engine's candidates when the mempool keeps
// nothing, within the block's byte and gas limits; one signer's
// transactions are taken only in consecutive sequences, and pooled
// transactions that fail verification are removed from the pool
// ("prepare_proposal.remove_invalid"). The default ProcessProposal handler
// re-verifies every transaction and checks the block gas limit.
//
// Thread safety: none. The consensus connection calls the handlers one at a
// time; the selector is reused by every call and cleared after each.
#ifndef FRAMEWORK_BASEAPP_PROPOSAL_HANDLERS_H_
#define FRAMEWORK_BASEAPP_PROPOSAL_HANDLERS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/baseapp/tx_verifier.h"
#include "framework/core/bytes.h"
#include "framework/types/aci_handlers.h"
#include "framework/types/mempool/mempool.h"

namespace framework::baseapp {

class TxSelector {
 public:
  virtual ~TxSelector() = default;
  // Forgets every selection.
  virtual void Clear() = 0;
  // Offers one transaction; answers whether selection must stop.
  virtual bool SelectTxForProposal(const types::Context& ctx, uint64_t max_tx_bytes, uint64_t max_block_gas,
                                   const types::Tx* tx, core::BytesView tx_bz, uint64_t gas_wanted) = 0;
  // A copy of the selected transactions in selection order.
  virtual std::vector<core::Bytes> SelectedTxs(const types::Context& ctx) const = 0;
  // How many are selected, without the copy (the proposal handler asks
  // after every candidate).
  virtual size_t SelectedCount() const;
};

// Greedy in offer order: a transaction that does not fit is skipped and
// later ones are still tried; it stops once a limit is reached exactly. A
// transaction's size is what it adds to a list of transactions (its bytes,
// tag and length prefix); its gas, when the pool gave none, its own limit.
// A block gas limit of 0 counts no gas.
std::unique_ptr<TxSelector> NewDefaultTxSelector();

class DefaultProposalHandler : public std::enable_shared_from_this<DefaultProposalHandler> {
 public:
  // `verifier` (the engine) must outlive the handlers.
  DefaultProposalHandler(std::shared_ptr<types::mempool::Mempool> mempool, ProposalTxVerifier* verifier);

  void SetTxSelector(std::unique_ptr<TxSelector> selector) { txSelector_ = std::move(selector); }
  void SetSignerExtractionAdapter(std::shared_ptr<types::mempool::SignerExtractionAdapter> adapter) {
    signerExtAdapter_ = std::move(adapter);
  }

  types::PrepareProposalHandler PrepareProposalHandler();
  // Never fails: an invalid transaction or a block over its gas limit is
  // REJECT.
  types::ProcessProposalHandler ProcessProposalHandler();

  // Whether the mempool keeps nothing (absent or the no-op pool).
  bool MempoolIsNoOp() const;

 private:
  errors::Result<olvenar::aci::ResponsePrepareProposal> prepare(const types::Context& ctx,
                                                                const olvenar::aci::RequestPrepareProposal& req);
  errors::Result<olvenar::aci::ResponsePrepareProposal> prepareFromPool(const types::Context& ctx,
                                                                        const olvenar::aci::RequestPrepareProposal& req,
                                                                        uint64_t max_block_gas);
  errors::Result<olvenar::aci::ResponseProcessProposal> process(const types::Context& ctx,
                                                                const olvenar::aci::RequestProcessProposal& req);

  std::shared_ptr<types::mempool::Mempool> mempool_;
  ProposalTxVerifier* txVerifier_;
  std::unique_ptr<TxSelector> txSelector_;
  std::shared_ptr<types::mempool::SignerExtractionAdapter> signerExtAdapter_;
};

std::shared_ptr<DefaultProposalHandler> NewDefaultProposalHandler(std::shared_ptr<types::mempool::Mempool> mempool,
                                                                  ProposalTxVerifier* verifier);

// ACCEPT for every proposal.
types::ProcessProposalHandler NoOpProcessProposal();
// A present, empty extension.
types::ExtendVoteHandler NoOpExtendVote();
// ACCEPT for every extension.
types::VerifyVoteExtensionHandler NoOpVerifyVoteExtensionHandler();

}  // namespace framework::baseapp

#endif  // FRAMEWORK_BASEAPP_PROPOSAL_HANDLERS_H_
