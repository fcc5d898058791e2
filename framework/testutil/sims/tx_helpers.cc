/*
 * Builds a mock transaction in two passes, because the signatures cover signer data that must
 * already be in the transaction. The first pass stores each key with its mode, sequence and an
 * empty signature; the second computes sign bytes from that filled builder and puts the real
 * signatures in the same entries. The random source is used just for the memo, length first and
 * then letters, so a change in that order shifts later draws from the same source.
 */
#include "framework/testutil/sims/tx_helpers.h"

#include "framework/core/request_context.h"
#include "framework/errors/panic.h"
#include "framework/types/address.h"
#include "framework/types/simulation/rand_util.h"
#include "framework/types/tx/signing/signature.h"
#include "framework/x/auth/signing/verify.h"

namespace framework::testutil::sims {

namespace tsig = ::framework::types::tx::signing;

errors::Result<std::shared_ptr<x::auth::tx::Wrapper>> GenSignedMockTx(
    types::simulation::Rand& r, const x::auth::tx::TxConfig& txConfig, const std::vector<MsgPtr>& msgs,
    const types::Coins& feeAmt, uint64_t gas, const std::string& chainID, const std::vector<uint64_t>& accNums,
    const std::vector<uint64_t>& accSeqs, const std::vector<crypto::keys::PrivKeyPtr>& priv) {
  if (accNums.size() < priv.size() || accSeqs.size() < priv.size()) {
    return errors::Fail(errors::Newf("{} keys but {} account numbers and {} sequences", priv.size(), accNums.size(),
                                     accSeqs.size()));
  }
  // Intn(100) yields 0 to 99, so an empty memo is possible and 100 letters are not.
  const int64_t memoLen = r.Intn(100);
  std::string memo = types::simulation::RandStringOfLength(r, static_cast<int>(memoLen));

  auto mode = x::auth::signing::APISignModeToInternal(txConfig.SignModeHandler().DefaultMode());
  if (!mode) return errors::Fail(mode.error());

  // The signer infos first: they are part of the signed bytes.
  std::vector<tsig::SignatureV2> sigs(priv.size());
  for (size_t i = 0; i < priv.size(); ++i) {
    sigs[i] = {priv[i]->PubKey(), std::make_shared<tsig::SingleSignatureData>(*mode, ""), accSeqs[i]};
  }
  std::shared_ptr<x::auth::tx::Wrapper> tx = txConfig.NewTxBuilder();
  if (errors::Error err = tx->SetMsgs(msgs)) return errors::Fail(err);
  if (errors::Error err = tx->SetSignatures(sigs)) return errors::Fail(err);
  // Memo, fee and gas go in before the signing loop, since a signature covers the transaction as
  // it stands then.
  tx->SetMemo(std::move(memo));
  tx->SetFeeAmount(feeAmt);
  tx->SetGasLimit(gas);

  for (size_t i = 0; i < priv.size(); ++i) {
    x::auth::signing::SignerData data{types::AccAddress(sigs[i].PubKey->Address()).String(), chainID, accNums[i],
                                      accSeqs[i], sigs[i].PubKey};
    auto bytes = x::auth::signing::GetSignBytesAdapter(*core::Background(), txConfig.SignModeHandler(), *mode, data,
                                                       tx.get(), "tx");
    if (!bytes) throw errors::Panic(bytes.error());
    auto sig = priv[i]->Sign(*bytes);
    if (!sig) throw errors::Panic(sig.error());
    sigs[i].Data = std::make_shared<tsig::SingleSignatureData>(*mode, std::move(*sig));
  }
  // Key, mode and sequence are the same as in the first SetSignatures; just the signature bytes
  // differ, so what was signed still holds.
  if (errors::Error err = tx->SetSignatures(sigs)) throw errors::Panic(err);
  return tx;
}

}  // namespace framework::testutil::sims
