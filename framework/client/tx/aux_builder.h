// Auxiliary signer data: the part of a transaction a signer signs without
// paying the fee or knowing the other signers (its messages, account
// number, sequence and chain id), handed to whoever assembles the
// transaction.
#ifndef FRAMEWORK_CLIENT_TX_AUX_BUILDER_H_
#define FRAMEWORK_CLIENT_TX_AUX_BUILDER_H_

#include <optional>
#include <string>
#include <vector>

#include "framework/client/tx/factory.h"
#include "halvoro/tx/v1beta1/tx.pb.h"

namespace framework::client::tx {

// Each setter first creates the body, the aux data and its sign document
// when they are absent.
class AuxTxBuilder {
 public:
  // Packs the messages into the body and clears the sign document's body
  // bytes, which no longer match.
  errors::Error SetMsgs(const std::vector<MsgPtr>& msgs);
  errors::Error SetPubKey(const std::shared_ptr<const types::PubKey>& key);
  void SetAddress(std::string address);
  void SetAccountNumber(uint64_t n);
  void SetSequence(uint64_t s);
  void SetChainID(std::string chain_id);
  void SetSignMode(SignMode mode);
  void SetSignature(core::Bytes sig);

  // Encodes the body into the sign document, checks it and gives the bytes
  // of the aux data's mode: the encoded sign document (direct-aux), or the
  // legacy Lodex JSON document of the messages over an empty fee.
  errors::Result<core::Bytes> GetSignBytes();
  // A copy of the finished data, validated first.
  errors::Result<halvoro::tx::v1beta1::AuxSignerData> GetAuxSignerData() const;

 private:
  void init();

  std::vector<MsgPtr> msgs_;
  std::optional<halvoro::tx::v1beta1::TxBody> body_;
  std::optional<halvoro::tx::v1beta1::AuxSignerData> auxSignerData_;
};

// The signer of the context's From signs the messages: offline with the
// factory's account number and sequence, online always with the chain's.
// The factory's sign mode must be direct-aux or legacy Lodex JSON; its
// memo, timeouts and fees are not used.
errors::Result<halvoro::tx::v1beta1::AuxSignerData> makeAuxSignerData(const Context& ctx, const Factory& factory,
                                                                     const std::vector<MsgPtr>& msgs);

}  // namespace framework::client::tx

#endif  // FRAMEWORK_CLIENT_TX_AUX_BUILDER_H_
