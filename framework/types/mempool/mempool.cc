/*
 * Helpers that let callers use one call for both kinds of pool, and the default reading of a
 * transaction's signers. The two free functions test at run time for ExtMempool and otherwise fall
 * back to the basic interface.
 */
#include "framework/types/mempool/mempool.h"

#include <fmt/format.h>

#include "framework/x/auth/tx/builder.h"

namespace framework::types::mempool {

const errors::Error ErrTxNotFound = errors::New("tx not found in mempool");
const errors::Error ErrMempoolTxMaxCapacity = errors::New("pool reached max tx capacity");

std::string SignerData::String() const {
  return fmt::format("SignerData{{Signer: {}, Sequence: {}}}", Signer.String(), Sequence);
}

void SelectBy(const core::RequestContext& ctx, Mempool& pool, const std::vector<core::Bytes>& txs,
              const SelectCallback& callback) {
  if (auto* ext = dynamic_cast<ExtMempool*>(&pool)) {
    ext->SelectBy(ctx, txs, callback);
    return;
  }
  // An empty pool gives a null iterator, which ends the loop before the callback is called; a
  // false answer ends it before Next.
  for (std::unique_ptr<Iterator> it = pool.Select(ctx, txs); it && callback(it->Tx()); it = it->Next()) {
  }
}

errors::Error RemoveWithReason(const core::RequestContext& ctx, Mempool& pool, const types::Tx& tx,
                               RemovalCaller caller, errors::Error cause) {
  if (auto* ext = dynamic_cast<ExtMempool*>(&pool)) {
    return ext->RemoveWithReason(ctx, tx, RemoveReason{std::move(caller), std::move(cause)});
  }
  // A plain pool has no place for the caller and cause, so both are dropped.
  return pool.Remove(tx);
}

errors::Result<std::vector<SignerData>> DefaultSignerExtractionAdapter::GetSigners(const types::Tx& tx) const {
  auto sigs = tx.GetSignaturesV2();
  if (!sigs) return errors::Fail(sigs.error());
  std::vector<SignerData> out;
  out.reserve(sigs->size());
  for (const auto& sig : *sigs) {
    // One missing key fails the whole call, and the signers gathered so far are discarded.
    if (!sig.PubKey) return errors::Fail(errors::New("signature has no public key"));
    out.push_back(SignerData{AccAddress(sig.PubKey->Address()), sig.Sequence});
  }
  return out;
}

}  // namespace framework::types::mempool
