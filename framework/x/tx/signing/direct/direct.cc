#include "framework/x/tx/signing/direct/direct.h"

#include "halvoro/tx/v1beta1/tx.pb.h"

namespace framework::x::tx::signing::direct {

errors::Result<core::Bytes> SignModeHandler::GetSignBytes(const core::RequestContext&, const SignerData& signer,
                                                          const TxData& tx) const {
  halvoro::tx::v1beta1::SignDoc doc;
  doc.set_body_bytes(tx.BodyBytes);
  doc.set_auth_info_bytes(tx.AuthInfoBytes);
  doc.set_chain_id(signer.ChainID);
  doc.set_account_number(signer.AccountNumber);
  return DeterministicBytes(doc);
}

}  // namespace framework::x::tx::signing::direct
