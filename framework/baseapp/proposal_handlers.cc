/*
 * Builds block proposals and checks those of others. Preparing takes candidates from the request
 * or from the mempool, offers them one by one to the selector, and turns the selector's list into
 * the response; processing verifies each transaction and adds up its gas, without the selector.
 * The selector is state that outlives a call, so a guard empties it when a prepare call ends. The
 * handlers given out are closures that share ownership of the DefaultProposalHandler, which
 * therefore has to live in a shared_ptr.
 */
#include "framework/baseapp/proposal_handlers.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "engine/types/tx.h"
#include "framework/baseapp/baseapp.h"
#include "framework/x/auth/tx/builder.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"

namespace framework::baseapp {

namespace {

// Both totals cover exactly the transactions in selectedTxs_, and neither passes its limit as long
// as the limits stay the same between two calls of Clear.
class defaultTxSelector final : public TxSelector {
 public:
  void Clear() override {
    totalTxBytes_ = 0;
    totalTxGas_ = 0;
    selectedTxs_.clear();
  }

  bool SelectTxForProposal(const types::Context&, uint64_t max_tx_bytes, uint64_t max_block_gas, const types::Tx* tx,
                           core::BytesView tx_bz, uint64_t gas_wanted) override {
    // Measures the transaction as a list entry: 8 bytes count as 10, with one byte each for tag
    // and length. The test below asks size <= max_tx_bytes first, because max_tx_bytes - size
    // would wrap for a larger transaction.
    const uint64_t size =
        static_cast<uint64_t>(engine::types::ComputeProtoSizeForTxs({engine::types::Tx(core::Bytes(tx_bz))}));
    // Compared as what is left, so that a huge declared gas cannot wrap the
    // running total back under the limit.
    if (size <= max_tx_bytes && totalTxBytes_ <= max_tx_bytes - size) {
      if (max_block_gas > 0) {
        // A zero gas falls back on the transaction's own limit; with a null tx it stays zero and
        // the transaction uses up no block gas.
        if (gas_wanted == 0 && tx != nullptr) gas_wanted = tx->GetGas();
        // With a limit of 1000 and 500 taken, a gas of UINT64_MAX - 99 would bring a plain sum
        // round to 400 and pass; compared with the 500 left it is refused.
        if (totalTxGas_ <= max_block_gas && gas_wanted <= max_block_gas - totalTxGas_) {
          totalTxGas_ += gas_wanted;
          totalTxBytes_ += size;
          selectedTxs_.emplace_back(tx_bz);
        }
      } else {
        totalTxBytes_ += size;
        selectedTxs_.emplace_back(tx_bz);
      }
    }
    // Tells only whether a limit is used up, not whether this transaction was taken. A caller that
    // needs to know that compares SelectedCount before and after.
    return totalTxBytes_ >= max_tx_bytes || (max_block_gas > 0 && totalTxGas_ >= max_block_gas);
  }

  std::vector<core::Bytes> SelectedTxs(const types::Context&) const override { return selectedTxs_; }
  size_t SelectedCount() const override { return selectedTxs_.size(); }

 private:
  uint64_t totalTxBytes_ = 0;
  uint64_t totalTxGas_ = 0;
  std::vector<core::Bytes> selectedTxs_;
};

// MaxGas of the block parameters as the selector takes it: -1 (unlimited)
// becomes the largest value; 0 without block parameters.
uint64_t BlockGasLimit(const types::Context& ctx) {
  // A max_gas of -1 becomes UINT64_MAX, so callers still count gas but against a limit that is out
  // of practical reach. The 0 returned without block parameters turns gas accounting off.
  const auto& params = ctx.ConsensusParams();
  if (!params || !params->has_block()) return 0;
  return static_cast<uint64_t>(params->block().max_gas());
}

// Clears the selector on every way out.
struct ClearOnExit {
  TxSelector* selector;
  const types::Context& ctx;
  // Runs after the return value is built, so the response already holds its transactions when the
  // selector is emptied.
  ~ClearOnExit() { selector->Clear(); }
};

}  // namespace

// The fallback for selectors that keep no count: it copies the whole list, and under an empty
// Context. A selector whose list depends on the Context has to override it.
size_t TxSelector::SelectedCount() const { return SelectedTxs(types::Context()).size(); }

std::unique_ptr<TxSelector> NewDefaultTxSelector() { return std::make_unique<defaultTxSelector>(); }

DefaultProposalHandler::DefaultProposalHandler(std::shared_ptr<types::mempool::Mempool> mempool,
                                               ProposalTxVerifier* verifier)
    : mempool_(std::move(mempool)),
      txVerifier_(verifier),
      txSelector_(NewDefaultTxSelector()),
      signerExtAdapter_(std::make_shared<types::mempool::DefaultSignerExtractionAdapter>()) {}

std::shared_ptr<DefaultProposalHandler> NewDefaultProposalHandler(std::shared_ptr<types::mempool::Mempool> mempool,
                                                                  ProposalTxVerifier* verifier) {
  return std::make_shared<DefaultProposalHandler>(std::move(mempool), verifier);
}

bool DefaultProposalHandler::MempoolIsNoOp() const {
  // An absent pool and a NoOpMempool, or a class derived from it, are treated alike; prepare then
  // uses the request's candidates.
  return !mempool_ || dynamic_cast<const types::mempool::NoOpMempool*>(mempool_.get()) != nullptr;
}

types::PrepareProposalHandler DefaultProposalHandler::PrepareProposalHandler() {
  // The closure keeps the handler alive. shared_from_this throws when no shared_ptr owns the
  // object, which is why NewDefaultProposalHandler builds it with make_shared. A selector or
  // adapter set later also takes effect in closures already given out.
  return [self = shared_from_this()](types::Context ctx, const olvenar::aci::RequestPrepareProposal& req) {
    return self->prepare(ctx, req);
  };
}

types::ProcessProposalHandler DefaultProposalHandler::ProcessProposalHandler() {
  return [self = shared_from_this()](types::Context ctx, const olvenar::aci::RequestProcessProposal& req) {
    return self->process(ctx, req);
  };
}

errors::Result<olvenar::aci::ResponsePrepareProposal> DefaultProposalHandler::prepare(
    const types::Context& ctx, const olvenar::aci::RequestPrepareProposal& req) {
  const uint64_t max_block_gas = BlockGasLimit(ctx);
  // Declared before the choice of source, so that the pool path and the error returns clear the
  // selector too.
  ClearOnExit clear{txSelector_.get(), ctx};
  if (!MempoolIsNoOp()) return prepareFromPool(ctx, req, max_block_gas);

  const uint64_t max_tx_bytes = static_cast<uint64_t>(req.max_tx_bytes());
  for (const std::string& bz : req.txs()) {
    auto tx = txVerifier_->TxDecode(bz);
    // One candidate that does not decode fails the whole call, and BaseApp::PrepareProposal then
    // answers with the request's own list. Candidates are only decoded on this path; the
    // verifier's PrepareProposalVerifyTx is called for pooled ones.
    if (!tx) return errors::Fail(tx.error());
    // A transaction that reaches a limit exactly has already been taken when the loop stops.
    if (txSelector_->SelectTxForProposal(ctx, max_tx_bytes, max_block_gas, tx->get(), bz, (*tx)->GetGas())) break;
  }
  olvenar::aci::ResponsePrepareProposal res;
  for (core::Bytes& bz : txSelector_->SelectedTxs(ctx)) res.add_txs(std::move(bz));
  return res;
}

errors::Result<olvenar::aci::ResponsePrepareProposal> DefaultProposalHandler::prepareFromPool(
    const types::Context& ctx, const olvenar::aci::RequestPrepareProposal& req, uint64_t max_block_gas) {
  const uint64_t max_tx_bytes = static_cast<uint64_t>(req.max_tx_bytes());
  // Failed transactions are gathered here and removed after SelectBy has returned, so that this
  // handler does not change the pool while it is being walked.
  std::vector<std::pair<std::shared_ptr<types::Tx>, errors::Error>> invalid;
  // The callback can answer only whether to go on, so an extraction error leaves the walk through
  // this variable.
  errors::Error select_err;
  // The selector's count after the previous offer. A different count after the next one means that
  // the transaction was taken.
  size_t selected = 0;
  // The last sequence taken per signer in this block, by address bytes (one
  // to one with the address text).
  std::unordered_map<core::Bytes, uint64_t> signer_seqs;
  // The signers and sequences of the current candidate only. They move into signer_seqs once the
  // selector has seen the transaction.
  std::vector<std::pair<core::Bytes, uint64_t>> noted;

  const std::vector<core::Bytes> candidates(req.txs().begin(), req.txs().end());
  types::mempool::SelectBy(ctx, *mempool_, candidates, [&](const types::mempool::PooledTx& pooled) -> bool {
    const std::shared_ptr<types::Tx>& tx = pooled.Tx;
    // Unordered transactions take no part in the sequence rule: they are neither checked against
    // signer_seqs nor recorded in it.
    const bool unordered = tx->GetUnordered();
    noted.clear();
    if (!unordered) {
      auto signers = signerExtAdapter_->GetSigners(*tx);
      if (!signers) {
        select_err = signers.error();
        return false;
      }
      for (const types::mempool::SignerData& s : *signers) {
        const core::Bytes& addr = s.Signer.Bytes();
        auto it = signer_seqs.find(addr);
        // A signer not seen yet may start at any sequence. After 5 was taken, 7 is passed over
        // because 6 is due. This comes before verification, so a skipped transaction does not land
        // in invalid and stays in the pool.
        if (it != signer_seqs.end() && s.Sequence != it->second + 1) return true;  // not the next one: skipped
        noted.emplace_back(addr, s.Sequence);
      }
    }
    auto bz = txVerifier_->PrepareProposalVerifyTx(tx);
    if (!bz) {
      // signer_seqs is left alone, so the signer's next transaction is judged as if this one had
      // not been offered: with 5 refused and nothing taken before, 6 can still be taken.
      invalid.emplace_back(tx, bz.error());
      return true;
    }
    // The walk ends here, so the sequences of this last transaction need no recording even if it
    // was taken.
    if (txSelector_->SelectTxForProposal(ctx, max_tx_bytes, max_block_gas, tx.get(), *bz, pooled.GasWanted)) {
      return false;
    }
    const size_t now = txSelector_->SelectedCount();
    if (!unordered) {
      for (const auto& [addr, seq] : noted) {
        if (now != selected) {
          signer_seqs[addr] = seq;
        } else if (!signer_seqs.contains(addr)) {
          // Not taken: a later transaction with the same sequence still can be.
          signer_seqs[addr] = seq - 1;
        }
      }
    }
    selected = now;
    return true;
  });
  // Returned before the removals, so a failed extraction leaves the pool as it was.
  if (select_err) return errors::Fail(select_err);

  for (const auto& [tx, cause] : invalid) {
    errors::Error err = types::mempool::RemoveWithReason(ctx, *mempool_, *tx, "prepare_proposal.remove_invalid", cause);
    // A transaction that has already left the pool is no failure; any other removal error gives up
    // the proposal.
    if (err && !errors::Is(err, types::mempool::ErrTxNotFound)) return errors::Fail(err);
  }
  olvenar::aci::ResponsePrepareProposal res;
  // SelectedTxs returns a copy, so moving the bytes out of it does not touch the selector.
  for (core::Bytes& bz : txSelector_->SelectedTxs(ctx)) res.add_txs(std::move(bz));
  return res;
}

errors::Result<olvenar::aci::ResponseProcessProposal> DefaultProposalHandler::process(
    const types::Context& ctx, const olvenar::aci::RequestProcessProposal& req) {
  const uint64_t max_block_gas = BlockGasLimit(ctx);
  uint64_t total = 0;
  olvenar::aci::ResponseProcessProposal res;
  // The answer starts as REJECT so that each early return below is a rejection. It turns to ACCEPT
  // only after the last transaction has passed.
  res.set_status(olvenar::aci::ResponseProcessProposal::REJECT);
  for (const std::string& bz : req.txs()) {
    auto verified = txVerifier_->ProcessProposalVerifyTx(bz);
    if (!verified) return res;
    if (max_block_gas > 0) {
      const uint64_t gas = BaseApp::txGasForBlockAccounting(verified->Tx.get(), verified->GasWanted);
      // As what is left, so that the total cannot wrap under the limit.
      if (gas > max_block_gas - total) return res;
      // total stays at or below max_block_gas, which keeps the subtraction above from wrapping.
      // With a limit of 100000 and 60000 counted, 40000 more passes and 40001 is rejected.
      total += gas;
    }
  }
  res.set_status(olvenar::aci::ResponseProcessProposal::ACCEPT);
  return res;
}

types::ProcessProposalHandler NoOpProcessProposal() {
  return [](types::Context, const olvenar::aci::RequestProcessProposal&)
             -> errors::Result<olvenar::aci::ResponseProcessProposal> {
    olvenar::aci::ResponseProcessProposal res;
    res.set_status(olvenar::aci::ResponseProcessProposal::ACCEPT);
    return res;
  };
}

types::ExtendVoteHandler NoOpExtendVote() {
  return [](types::Context, const olvenar::aci::RequestExtendVote&) -> errors::Result<olvenar::aci::ResponseExtendVote> {
    olvenar::aci::ResponseExtendVote res;
    res.set_vote_extension("");
    return res;
  };
}

types::VerifyVoteExtensionHandler NoOpVerifyVoteExtensionHandler() {
  return [](types::Context, const olvenar::aci::RequestVerifyVoteExtension&)
             -> errors::Result<olvenar::aci::ResponseVerifyVoteExtension> {
    olvenar::aci::ResponseVerifyVoteExtension res;
    res.set_status(olvenar::aci::ResponseVerifyVoteExtension::ACCEPT);
    return res;
  };
}

}  // namespace framework::baseapp
