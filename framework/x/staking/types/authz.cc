/*
 * Implements an authorization to stake on another account's behalf, limited to or barred from
 * listed validators and optionally capped in tokens. NewStakeAuthorization builds the record once
 * its two lists pass the either-or check, while ValidateBasic covers the cap and the type. Accept
 * judges a staking message against the lists and then the cap. It changes nothing in the object
 * itself: the reduced authorization, or the request to delete it, travels back in the response,
 * and the caller has to apply it for the cap to shrink.
 */
#include "framework/x/staking/types/authz.h"

#include <google/protobuf/text_format.h>

#include "framework/errors/panic.h"
#include "framework/types/address.h"
#include "framework/types/coin_proto.h"
#include "framework/types/context.h"
#include "framework/types/errors.h"
#include "framework/x/authz/errors.h"
#include "framework/x/staking/types/msg.h"

namespace framework::x::staking::types {

namespace spb = ::halvoro::staking::v1beta1;
using framework::types::ErrInvalidRequest;
using framework::types::ErrUnauthorized;

// Folds just the letters A to Z and compares other bytes exactly, independent of locale. "VAL1"
// equals "val1", while strings of different length are unequal at once.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// On success exactly one optional of the pair is set, the allow list first and the deny list
// second; callers rely on this to tell which one they hold. Order and duplicates of the input are
// kept.
errors::Result<std::pair<std::optional<std::vector<std::string>>, std::optional<std::vector<std::string>>>>
validateAllowAndDenyValidators(const std::vector<core::Bytes>& allowed, const std::vector<core::Bytes>& denied) {
  if (allowed.empty() && denied.empty()) {
    return errors::Fail(ErrInvalidRequest.Wrap("both allowed & deny list cannot be empty"));
  }
  if (!allowed.empty() && !denied.empty()) {
    return errors::Fail(ErrInvalidRequest.Wrap("cannot set both allowed & deny list"));
  }
  std::vector<std::string> texts;
  // The checks above leave one list non-empty, so an empty allow list means the entries come from
  // the deny list.
  for (const auto& b : allowed.empty() ? denied : allowed) texts.push_back(framework::types::ValAddress(b).String());
  if (!allowed.empty()) return std::pair{std::optional(std::move(texts)), std::optional<std::vector<std::string>>()};
  return std::pair{std::optional<std::vector<std::string>>(), std::optional(std::move(texts))};
}

// Neither the type nor the sign of the cap is checked here; that is left to ValidateBasic. Without
// max_tokens the field stays unset, which Accept reads as no cap.
errors::Result<StakeAuthorization> NewStakeAuthorization(const std::vector<core::Bytes>& allowed,
                                                         const std::vector<core::Bytes>& denied,
                                                         AuthorizationType type,
                                                         const std::optional<framework::types::Coin>& max_tokens) {
  auto lists = validateAllowAndDenyValidators(allowed, denied);
  if (!lists) return errors::Fail(lists.error());
  StakeAuthorizationProto p;
  auto& [allow, deny] = *lists;
  // Whether allow is set selects both the field to fill and the texts to move into it, so the two
  // conditions must stay in step.
  auto* list = allow ? p.mutable_allow_list() : p.mutable_deny_list();
  for (auto& a : allow ? *allow : *deny) list->add_address(std::move(a));
  if (max_tokens) framework::types::CoinToProto(*max_tokens, p.mutable_max_tokens());
  p.set_authorization_type(type);
  return StakeAuthorization(std::move(p));
}

// Maps the type to the message it covers. The unspecified value and numbers outside the enum end
// in the error, which names the enum and not the value passed.
errors::Result<std::string> normalizeAuthzType(AuthorizationType type) {
  const google::protobuf::Descriptor* d = nullptr;
  switch (type) {
    case spb::AUTHORIZATION_TYPE_DELEGATE:
      d = MsgDelegate::descriptor();
      break;
    case spb::AUTHORIZATION_TYPE_UNDELEGATE:
      d = MsgUndelegate::descriptor();
      break;
    case spb::AUTHORIZATION_TYPE_REDELEGATE:
      d = MsgBeginRedelegate::descriptor();
      break;
    case spb::AUTHORIZATION_TYPE_CANCEL_UNBONDING_DELEGATION:
      d = MsgCancelUnbondingDelegation::descriptor();
      break;
    default:
      return errors::Fail(authz::ErrUnknownAuthorizationType.Wrapf("cannot normalize authz type with {}",
                                                                   spb::AuthorizationType_descriptor()->full_name()));
  }
  // The leading slash makes the name a type URL, such as "/halvoro.staking.v1beta1.MsgDelegate".
  return "/" + d->full_name();
}

// The return type has no room for an error, so a type that normalizeAuthzType rejects is thrown as
// a panic.
std::string StakeAuthorization::MsgTypeURL() const {
  auto url = normalizeAuthzType(msg_->authorization_type());
  if (!url) throw errors::Panic(url.error());
  return *url;
}

std::string StakeAuthorization::String() const {
  std::string out;
  google::protobuf::TextFormat::Printer printer;
  // Single-line output can end in a space, which the loop below strips.
  printer.SetSingleLineMode(true);
  printer.PrintToString(*msg_, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The cap is examined before the type, so a record wrong in both reports the cap. A cap of zero is
// not negative and passes.
errors::Error StakeAuthorization::ValidateBasic() const {
  if (msg_->has_max_tokens()) {
    auto c = framework::types::CoinFromProto(msg_->max_tokens());
    // An amount that does not read is no valid limit either.
    if (!c) return authz::ErrNegativeMaxTokens.Wrapf("negative coin amount: {}{}", msg_->max_tokens().amount(),
                                                     msg_->max_tokens().denom());
    if (c->IsNegative()) return authz::ErrNegativeMaxTokens.Wrapf("negative coin amount: {}", c->String());
  }
  if (msg_->authorization_type() == spb::AUTHORIZATION_TYPE_UNSPECIFIED) return authz::ErrUnknownAuthorizationType;
  return {};
}

// Finds the validator and amount in the message, applies the lists, then subtracts from the cap. A
// refusal comes back as an error, never as a response with Accept false.
errors::Result<authz::AcceptResponse> StakeAuthorization::Accept(const core::RequestContext& ctx,
                                                                 const google::protobuf::Message& msg) const {
  // Both pointers refer to fields inside msg, so nothing is copied and they hold only while msg
  // lives. Each accepted branch sets both, so neither is null after the chain.
  const std::string* target = nullptr;
  const halvoro::base::v1beta1::Coin* amount = nullptr;
  if (const auto* m = dynamic_cast<const MsgDelegate*>(&msg)) {
    target = &m->validator_address();
    amount = &m->amount();
  } else if (const auto* m = dynamic_cast<const MsgUndelegate*>(&msg)) {
    target = &m->validator_address();
    amount = &m->amount();
  } else if (const auto* m = dynamic_cast<const MsgBeginRedelegate*>(&msg)) {
    // Judged by where the stake goes; the source may be on a deny list.
    target = &m->validator_dst_address();
    amount = &m->amount();
  } else if (const auto* m = dynamic_cast<const MsgCancelUnbondingDelegation*>(&msg)) {
    target = &m->validator_address();
    amount = &m->amount();
  } else {
    return errors::Fail(ErrInvalidRequest.Wrap("unknown msg type"));
  }

  const framework::types::Context sdk = framework::types::UnwrapSDKContext(ctx);
  bool allowed = false;
  if (msg_->has_allow_list()) {
    for (const auto& entry : msg_->allow_list().address()) {
      // Gas is charged before the comparison, so the matching entry is paid for too: a match in
      // third place costs three charges, and no match costs one per entry. Moving the charge or
      // the break changes the gas used.
      sdk.GasMeter()->ConsumeGas(kStakeAuthorizationEntryGas, "stake authorization");
      if (EqualFoldASCII(entry, *target)) {
        allowed = true;
        break;
      }
    }
  }
  if (msg_->has_deny_list()) {
    for (const auto& entry : msg_->deny_list().address()) {
      sdk.GasMeter()->ConsumeGas(kStakeAuthorizationEntryGas, "stake authorization");
      if (EqualFoldASCII(entry, *target)) {
        // The error quotes the list's spelling of the address, which may differ in case from the
        // one in the message.
        return errors::Fail(ErrUnauthorized.Wrapf("cannot delegate/undelegate to {} validator", entry));
      }
    }
  }
  // An allow list that is present but empty restricts nothing; NewStakeAuthorization does not
  // produce one.
  if (msg_->has_allow_list() && !msg_->allow_list().address().empty() && !allowed) {
    return errors::Fail(ErrUnauthorized.Wrapf("cannot delegate/undelegate to {} validator", *target));
  }

  // The copy starts without a cap, since the remaining amount is known only after the subtraction.
  StakeAuthorizationProto updated;
  if (msg_->has_allow_list()) *updated.mutable_allow_list() = msg_->allow_list();
  if (msg_->has_deny_list()) *updated.mutable_deny_list() = msg_->deny_list();
  updated.set_authorization_type(msg_->authorization_type());

  authz::AcceptResponse resp;
  resp.Accept = true;
  // With no cap nothing is used up, so the update carries the same lists and type, and the message
  // amount is not read.
  if (!msg_->has_max_tokens()) {
    resp.Updated = std::make_shared<const StakeAuthorization>(std::move(updated));
    return resp;
  }
  auto limit = framework::types::CoinFromProto(msg_->max_tokens());
  if (!limit) return errors::Fail(limit.error());
  auto spend = framework::types::CoinFromProto(*amount);
  if (!spend) return errors::Fail(spend.error());
  // A coin without an amount cannot be subtracted; it comes from outside.
  if (limit->Amount.IsNil()) return errors::Fail(framework::types::ErrInvalidCoins.Wrap("max tokens without an amount"));
  if (spend->Amount.IsNil()) return errors::Fail(framework::types::ErrInvalidCoins.Wrap("message amount not set"));
  auto left = limit->SafeSub(*spend);
  if (!left) return errors::Fail(left.error());
  // Using up the cap exactly still accepts this message but asks for deletion, with Updated left
  // unset. A cap of 100 and a message of 100 end here; a message of 30 goes on with 70 left.
  if (left->IsZero()) {
    resp.Delete = true;
    return resp;
  }
  // Must come before the move below, or the stored authorization would have no cap and later
  // messages would be unlimited.
  framework::types::CoinToProto(*left, updated.mutable_max_tokens());
  resp.Updated = std::make_shared<const StakeAuthorization>(std::move(updated));
  return resp;
}

}  // namespace framework::x::staking::types
