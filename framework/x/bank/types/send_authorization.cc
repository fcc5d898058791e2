/*
 * Decides whether a MsgSend fits a grant and what remains of the grant afterwards. Accept decodes
 * the limit and the amount, subtracts, scans the allow list and then answers with a deletion or a
 * new value; the stored message is never altered. ValidateBasic checks the grant itself and needs
 * no context.
 */
#include "framework/x/bank/types/send_authorization.h"

#include <set>
#include <string_view>

#include "framework/types/coin_proto.h"
#include "framework/types/context.h"
#include "framework/types/errors.h"
#include "framework/x/bank/types/errors.h"
#include "halvoro/bank/v1beta1/tx.pb.h"

namespace framework::x::bank::types {

using framework::types::ErrInsufficientFunds;
using framework::types::ErrInvalidCoins;
using framework::types::ErrInvalidType;
using framework::types::ErrUnauthorized;

std::string SendAuthorization::MsgTypeURL() const { return "/halvoro.bank.v1beta1.MsgSend"; }

errors::Result<authz::AcceptResponse> SendAuthorization::Accept(const core::RequestContext& ctx,
                                                                const google::protobuf::Message& msg) const {
  // The pointer form of the cast yields null for another message type instead of throwing.
  const auto* send = dynamic_cast<const halvoro::bank::v1beta1::MsgSend*>(&msg);
  if (send == nullptr) return errors::Fail(ErrInvalidType.Wrap("type mismatch"));

  auto limit = framework::types::CoinsFromProto(msg_->spend_limit());
  if (!limit) return errors::Fail(ErrInvalidCoins.Wrap(limit.error().Message()));
  auto amount = framework::types::CoinsFromProto(send->amount());
  if (!amount) return errors::Fail(ErrInvalidCoins.Wrap(amount.error().Message()));
  // Refused as the send itself would refuse it: an invalid set (a bad
  // denomination, an unsorted list) cannot be subtracted from the limit.
  if (!amount->IsValid()) return errors::Fail(ErrInvalidCoins.Wrap(amount->String()));
  // The subtraction is per denomination, and one absent from the limit counts as zero: a limit of
  // 100stake does not cover 1lumo.
  auto [left, negative] = limit->SafeSub(*amount);
  if (negative) return errors::Fail(ErrInsufficientFunds.Wrap("requested amount is more than spend limit"));

  // The context is needed only for the gas meter, so it is unwrapped once the limit has passed.
  const framework::types::Context sdk = framework::types::UnwrapSDKContext(ctx);
  // An empty list admits every recipient; the loop then has nothing to visit and charges nothing.
  bool allowed = msg_->allow_list().empty();
  for (const auto& entry : msg_->allow_list()) {
    // Charged before the comparison, so the matching entry is paid for too: a match on the third
    // entry costs 30.
    sdk.GasMeter()->ConsumeGas(kSendAuthorizationEntryGas, "send authorization");
    if (entry == send->to_address()) {
      allowed = true;
      break;
    }
  }
  if (!allowed) return errors::Fail(ErrUnauthorized.Wrapf("cannot send to {} address", send->to_address()));

  authz::AcceptResponse resp;
  resp.Accept = true;
  if (left.IsZero()) {
    resp.Delete = true;
    return resp;
  }
  SendAuthorizationProto updated;
  // Both fields must be carried over. Without the allow list the new value would have an empty
  // one, which admits every recipient.
  framework::types::CoinsToProto(left, updated.mutable_spend_limit());
  *updated.mutable_allow_list() = msg_->allow_list();
  resp.Updated = std::make_shared<const SendAuthorization>(std::move(updated));
  return resp;
}

errors::Error SendAuthorization::ValidateBasic() const {
  if (msg_->spend_limit().empty()) return ErrInvalidCoins.Wrap("spend limit cannot be nil");
  auto limit = framework::types::CoinsFromProto(msg_->spend_limit());
  if (!limit) return ErrInvalidCoins.Wrap(limit.error().Message());
  for (const auto& c : *limit) {
    if (!c.Amount.IsPositive()) return ErrInvalidCoins.Wrap("spend limit must be positive");
  }
  // The views point into msg_, which outlives this local set.
  std::set<std::string_view> seen;
  for (const auto& a : msg_->allow_list()) {
    if (!seen.insert(a).second) return ErrDuplicateEntry;
  }
  return {};
}

SendAuthorization NewSendAuthorization(const framework::types::Coins& spendLimit,
                                       const std::vector<framework::types::AccAddress>& allowed) {
  SendAuthorizationProto msg;
  framework::types::CoinsToProto(spendLimit, msg.mutable_spend_limit());
  // Repeated addresses are kept here; ValidateBasic is what reports them.
  for (const auto& a : allowed) msg.add_allow_list(a.String());
  return SendAuthorization(std::move(msg));
}

}  // namespace framework::x::bank::types
