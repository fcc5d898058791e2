// StakeAuthorization: lets a grantee delegate, undelegate, redelegate or
// cancel an unbonding for the granter, to the validators of an allow list
// or to any but those of a deny list, up to max_tokens when it is set.
// Immutable: Accept answers a new value with the lowered limit.
#ifndef FRAMEWORK_X_STAKING_TYPES_AUTHZ_H_
#define FRAMEWORK_X_STAKING_TYPES_AUTHZ_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/types/coin.h"
#include "framework/x/authz/authorization.h"
#include "halvoro/staking/v1beta1/authz.pb.h"

namespace framework::x::staking::types {

using StakeAuthorizationProto = halvoro::staking::v1beta1::StakeAuthorization;
using StakeAuthorizationValidators = halvoro::staking::v1beta1::StakeAuthorization_Validators;
using AuthorizationType = halvoro::staking::v1beta1::AuthorizationType;

// Gas of each list entry compared.
inline constexpr uint64_t kStakeAuthorizationEntryGas = 10;

class StakeAuthorization final : public authz::Authorization {
 public:
  explicit StakeAuthorization(StakeAuthorizationProto msg)
      : msg_(std::make_shared<const StakeAuthorizationProto>(std::move(msg))) {}

  const google::protobuf::Message* AsMessage() const override { return msg_.get(); }
  const StakeAuthorizationProto& Proto() const { return *msg_; }
  const google::protobuf::Message& ProtoMessage() const { return *msg_; }
  // The compact protobuf text.
  std::string String() const;

  // The type URL of the covered message kind. A type outside 1 to 4 panics
  // with normalizeAuthzType's error: the interface has no error result, and
  // inside a transaction only that transaction fails.
  std::string MsgTypeURL() const override;
  // The target (a redelegation's destination: its source may be on a deny
  // list) must be on a non-empty allow list or on no deny-list entry, 10 gas ("stake authorization") charged
  // before each entry compared, case-blind; then max_tokens, when set, is
  // drawn down by the amount: exactly zero deletes the grant, a remainder
  // comes back in Updated. Every refusal is an error: an unknown message
  // (ErrInvalidRequest "unknown msg type"), a refused target (ErrUnauthorized
  // "cannot delegate/undelegate to %s validator"), another denomination
  // ("invalid coin denoms: %s, %s") or too large an amount ("negative coin
  // amount: %s"); a limit or amount without an amount is ErrInvalidCoins.
  errors::Result<authz::AcceptResponse> Accept(const core::RequestContext& ctx,
                                               const google::protobuf::Message& msg) const override;
  // A negative max_tokens (ErrNegativeMaxTokens "negative coin amount: %v"),
  // then type 0 (ErrUnknownAuthorizationType). Other types pass.
  errors::Error ValidateBasic() const override;

 private:
  std::shared_ptr<const StakeAuthorizationProto> msg_;
};

// Exactly one of the lists must have entries ("both allowed & deny list
// cannot be empty", "cannot set both allowed & deny list", both
// ErrInvalidRequest); its operator address bytes become bech32 texts in
// order. The type is not checked.
errors::Result<StakeAuthorization> NewStakeAuthorization(const std::vector<core::Bytes>& allowed,
                                                         const std::vector<core::Bytes>& denied,
                                                         AuthorizationType type,
                                                         const std::optional<framework::types::Coin>& max_tokens);

// The bech32 texts of whichever list is set; the other is absent.
errors::Result<std::pair<std::optional<std::vector<std::string>>, std::optional<std::vector<std::string>>>>
validateAllowAndDenyValidators(const std::vector<core::Bytes>& allowed,  // NOLINT: the system's own name
                               const std::vector<core::Bytes>& denied);
// "/" and the covered message's full name for types 1 to 4; otherwise
// ErrUnknownAuthorizationType "cannot normalize authz type with %T".
errors::Result<std::string> normalizeAuthzType(AuthorizationType type);  // NOLINT: the system's own name

// Whether two address texts are equal under ASCII case folding: the texts
// are bech32, where that is simple case folding on every valid input; other
// bytes compare exactly.
bool EqualFoldASCII(std::string_view a, std::string_view b);

}  // namespace framework::x::staking::types

#endif  // FRAMEWORK_X_STAKING_TYPES_AUTHZ_H_
