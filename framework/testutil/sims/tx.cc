/*
 * Builds a signed transaction with a random memo from given messages, fee and keys, and wraps
 * weighted operations and proposal messages for simulations. Signing takes two passes: all signer
 * infos go in with empty signatures, then each key signs that same transaction, and the finished
 * signatures replace the empty ones. The two factories at the end return internal value holders
 * through their simulation interfaces.
 */
#include "framework/testutil/sims/tx.h"

#include "framework/types/address.h"
#include "framework/types/simulation/rand_util.h"
#include "framework/types/tx/signing/signature.h"
#include "framework/x/auth/signing/verify.h"

namespace framework::testutil::sims {

namespace tsig = ::framework::types::tx::signing;

errors::Result<std::shared_ptr<x::auth::tx::Wrapper>> GenSignedMockTx(
    types::simulation::Rand& r, const x::auth::tx::TxConfig& txConfig, const std::vector<x::auth::tx::MsgPtr>& msgs,
    const types::Coins& fee, uint64_t gas, const std::string& chainID, const std::vector<uint64_t>& accNums,
    const std::vector<uint64_t>& accSeqs, const std::vector<crypto::keys::PrivKeyPtr>& priv) {
  // The three lists run in parallel: entry i of each belongs to the same signer. A mismatch
  // returns before anything is drawn from r.
  if (accNums.size() != priv.size() || accSeqs.size() != priv.size()) {
    return errors::Fail(errors::Newf("{} keys for {} account numbers and {} sequences", priv.size(), accNums.size(),
                                     accSeqs.size()));
  }
  constexpr tsig::SignMode kMode = halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT;
  // Draws from r twice, first the length and then the text. The same generator state gives the
  // same memo, and adding or dropping a draw would shift every value later taken from r.
  const std::string memo = types::simulation::RandStringOfLength(r, static_cast<int>(
                                                                        types::simulation::RandIntBetween(r, 0, 100)));
  std::shared_ptr<x::auth::tx::Wrapper> tx = txConfig.NewTxBuilder();
  if (auto err = tx->SetMsgs(msgs)) return errors::Fail(err);
  tx->SetFeeAmount(fee);
  tx->SetGasLimit(gas);
  tx->SetMemo(memo);
  // The signer infos first: they are part of the signed bytes.
  std::vector<tsig::SignatureV2> sigs;
  // Every signer needs an entry before anyone signs. With two keys, adding them one at a time
  // would let the first sign bytes that lack the second signer's key and sequence.
  for (size_t i = 0; i < priv.size(); ++i) {
    sigs.push_back({priv[i]->PubKey(), std::make_shared<tsig::SingleSignatureData>(kMode, ""), accSeqs[i]});
  }
  if (auto err = tx->SetSignatures(sigs)) return errors::Fail(err);
  for (size_t i = 0; i < priv.size(); ++i) {
    const auto pub = priv[i]->PubKey();
    // The address is derived from the key itself, so callers pass only account numbers and
    // sequences.
    x::auth::signing::SignerData data{types::AccAddress(pub->Address()).String(), chainID, accNums[i], accSeqs[i],
                                      pub};
    auto bytes = x::auth::signing::GetSignBytesAdapter(*core::Background(), txConfig.SignModeHandler(), kMode, data,
                                                       tx.get(), "tx");
    if (!bytes) return errors::Fail(bytes.error());
    auto sig = priv[i]->Sign(*bytes);
    if (!sig) return errors::Fail(sig.error());
    // Only the local list changes here; tx keeps the empty signatures until the loop ends, so all
    // keys sign over the same signer infos.
    sigs[i].Data = std::make_shared<tsig::SingleSignatureData>(kMode, std::move(*sig));
  }
  // Replaces the empty signatures. Keys, mode and sequences are the same as in the first call, so
  // the signer infos that were signed still hold.
  if (auto err = tx->SetSignatures(sigs)) return errors::Fail(err);
  return tx;
}

namespace {

// Fixed after construction. Op returns a copy of the callable, so a caller may keep it after this
// object is gone.
class weightedOperation final : public types::simulation::WeightedOperation {  // NOLINT: internal
 public:
  weightedOperation(int w, types::simulation::Operation op) : weight_(w), op_(std::move(op)) {}
  int Weight() const override { return weight_; }
  types::simulation::Operation Op() const override { return op_; }

 private:
  int weight_;
  types::simulation::Operation op_;
};

// Also fixed after construction; the key and the function are handed out as copies.
class weightedProposalMsg final : public types::simulation::WeightedProposalMsg {  // NOLINT: internal
 public:
  weightedProposalMsg(std::string key, int w, types::simulation::MsgSimulatorFn fn)
      : key_(std::move(key)), weight_(w), fn_(std::move(fn)) {}
  std::string AppParamsKey() const override { return key_; }
  int DefaultWeight() const override { return weight_; }
  types::simulation::MsgSimulatorFn MsgSimulatorFn() const override { return fn_; }

 private:
  std::string key_;
  int weight_;
  types::simulation::MsgSimulatorFn fn_;
};

}  // namespace

// The callable is taken by value and moved on, so passing a temporary costs no copy.
std::shared_ptr<types::simulation::WeightedOperation> NewWeightedOperation(int weight, types::simulation::Operation op) {
  return std::make_shared<weightedOperation>(weight, std::move(op));
}

std::shared_ptr<types::simulation::WeightedProposalMsg> NewWeightedProposalMsg(
    std::string appParamsKey, int defaultWeight, types::simulation::MsgSimulatorFn fn) {
  return std::make_shared<weightedProposalMsg>(std::move(appParamsKey), defaultWeight, std::move(fn));
}

}  // namespace framework::testutil::sims
