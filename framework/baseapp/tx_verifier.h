// ProposalTxVerifier: the engine's checks of proposal transactions, used by
// the default proposal handler. BaseApp implements it over RunTx.
#ifndef FRAMEWORK_BASEAPP_TX_VERIFIER_H_
#define FRAMEWORK_BASEAPP_TX_VERIFIER_H_

#include <cstdint>
#include <memory>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/types/handler.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace framework::baseapp {

using MsgPtr = std::shared_ptr<const google::protobuf::Message>;

// A proposal transaction that passed: decoded, with the gas it wants.
struct VerifiedTx {
  std::shared_ptr<types::Tx> Tx;
  uint64_t GasWanted = 0;
};

class ProposalTxVerifier {
 public:
  virtual ~ProposalTxVerifier() = default;
  // Encodes the transaction and runs it in PrepareProposal; the bytes, or the
  // encoding or run error.
  virtual errors::Result<core::Bytes> PrepareProposalVerifyTx(std::shared_ptr<types::Tx> tx) = 0;
  // Decodes the bytes and runs them in ProcessProposal; the transaction and
  // its gas wanted, or the decoding or run error.
  virtual errors::Result<VerifiedTx> ProcessProposalVerifyTx(core::BytesView tx_bytes) = 0;
  // The decoder's and the encoder's answers unchanged.
  virtual errors::Result<std::shared_ptr<types::Tx>> TxDecode(core::BytesView tx_bytes) = 0;
  virtual errors::Result<core::Bytes> TxEncode(const types::Tx& tx) = 0;
};

}  // namespace framework::baseapp

#endif  // FRAMEWORK_BASEAPP_TX_VERIFIER_H_
