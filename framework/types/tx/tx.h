// The transaction messages' own operations: the stateless validity check,
// the ordered signers and the fee payer, message packing, and the
// interfaces the transaction format registers.
#ifndef FRAMEWORK_TYPES_TX_TX_H_
#define FRAMEWORK_TYPES_TX_TX_H_

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/codec/proto_codec.h"
#include "framework/codec/types/any.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/types/coin.h"
#include "halvoro/tx/v1beta1/tx.pb.h"

namespace framework::types::tx {

using TxProto = halvoro::tx::v1beta1::Tx;

inline constexpr uint64_t kMaxGasWanted = (uint64_t{1} << 63) - 1;

// Stops at the first failure: "bad Tx", "missing TxBody", "missing
// AuthInfo", "missing fee", gas above 2^63 - 1, fee coins without or with a
// negative amount, a payer that is not a bech32 account address, and no
// signatures at all.
errors::Error ValidateBasic(const TxProto* tx);

struct Signers {
  std::vector<core::Bytes> Addresses;
  std::vector<std::shared_ptr<const google::protobuf::Message>> Msgs;  // one per message
};
// Each message's signers in order without repeats, then the fee payer when
// it is not yet among them.
errors::Result<Signers> GetSigners(const TxProto& tx, const codec::ProtoCodec& cdc);

uint64_t GetGas(const TxProto& tx);
Coins GetFee(const TxProto& tx);
// The decoded payer, or the first signer. A payer that does not decode is an
// error (callers outside the transaction runner must not be aborted), and so
// is a transaction with neither payer nor signers.
errors::Result<core::Bytes> FeePayer(const TxProto& tx, const codec::ProtoCodec& cdc);
// Empty without a granter; a granter that does not decode is an error.
errors::Result<core::Bytes> FeeGranter(const TxProto& tx, const codec::ProtoCodec& cdc);

// Each message packed with NewAnyWithValue; the first failure is returned.
errors::Result<std::vector<codec::types::Any>> SetMsgs(
    const std::vector<std::shared_ptr<const google::protobuf::Message>>& msgs);
// The unpacked value of each Any, or "any cached value is nil, %s messages
// must be correctly packed any values".
errors::Result<std::vector<std::shared_ptr<const google::protobuf::Message>>> GetMsgs(
    const std::vector<codec::types::Any>& anys, std::string_view name);

// The message interface "halvoro.base.v1beta1.Msg": every protobuf message.
const codec::types::InterfaceType& MsgInterface();
// The interfaces of the transaction format.
const codec::types::InterfaceType& MsgResponseInterface();
const codec::types::InterfaceType& HasMsgsInterface();
const codec::types::InterfaceType& TxExtensionOptionInterface();
// "halvoro.tx.v1beta1.MsgResponse", "halvoro.tx.v1beta1.Tx" with Tx as its
// one implementation, then "halvoro.tx.v1beta1.TxExtensionOptionI".
void RegisterInterfaces(codec::types::InterfaceRegistry& registry);

}  // namespace framework::types::tx

#endif  // FRAMEWORK_TYPES_TX_TX_H_
