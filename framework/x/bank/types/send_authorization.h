// SendAuthorization: lets a grantee execute MsgSend in the granter's name,
// up to a spend limit in total and, when the allow list is not empty, only
// to the listed recipients. Immutable: Accept answers a new value with the
// lowered limit.
#ifndef FRAMEWORK_X_BANK_TYPES_SEND_AUTHORIZATION_H_
#define FRAMEWORK_X_BANK_TYPES_SEND_AUTHORIZATION_H_

#include <memory>
#include <string>
#include <vector>

#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/x/authz/authorization.h"
#include "halvoro/bank/v1beta1/authz.pb.h"

namespace framework::x::bank::types {

using SendAuthorizationProto = halvoro::bank::v1beta1::SendAuthorization;

// Gas of each allow-list entry examined.
inline constexpr uint64_t kSendAuthorizationEntryGas = 10;

class SendAuthorization final : public authz::Authorization {
 public:
  explicit SendAuthorization(SendAuthorizationProto msg) : msg_(std::make_shared<const SendAuthorizationProto>(std::move(msg))) {}

  const google::protobuf::Message* AsMessage() const override { return msg_.get(); }
  const SendAuthorizationProto& Proto() const { return *msg_; }

  // "/halvoro.bank.v1beta1.MsgSend".
  std::string MsgTypeURL() const override;
  // In order: a message other than MsgSend (ErrInvalidType "type mismatch");
  // an amount above the limit in any denomination (ErrInsufficientFunds
  // "requested amount is more than spend limit"); then 10 gas per allow-list
  // entry examined, up to the first that equals to_address as text, and
  // none matching refuses (ErrUnauthorized "cannot send to %s address"). A
  // limit spent exactly deletes the grant; else Updated has the rest.
  errors::Result<authz::AcceptResponse> Accept(const core::RequestContext& ctx,
                                               const google::protobuf::Message& msg) const override;
  // An empty limit ("spend limit cannot be nil"), a zero or negative amount
  // ("spend limit must be positive"), both ErrInvalidCoins; a repeated
  // allow-list text (ErrDuplicateEntry, unwrapped).
  errors::Error ValidateBasic() const override;

 private:
  std::shared_ptr<const SendAuthorizationProto> msg_;
};

// The limit as given, the addresses as bech32 texts in their order; nothing
// is checked.
SendAuthorization NewSendAuthorization(const framework::types::Coins& spendLimit,
                                       const std::vector<framework::types::AccAddress>& allowed);

}  // namespace framework::x::bank::types

#endif  // FRAMEWORK_X_BANK_TYPES_SEND_AUTHORIZATION_H_
