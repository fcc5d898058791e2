// The legacy community-pool spend proposal as governance content.
#ifndef FRAMEWORK_X_DISTRIBUTION_TYPES_PROPOSAL_H_
#define FRAMEWORK_X_DISTRIBUTION_TYPES_PROPOSAL_H_

#include <memory>
#include <string>

#include "framework/x/gov/types/v1beta1/content.h"
#include "halvoro/distribution/v1beta1/distribution.pb.h"

namespace framework::x::distribution::types {

inline constexpr char ProposalTypeCommunityPoolSpend[] = "CommunityPoolSpend";

class CommunityPoolSpendProposal final : public gov::types::v1beta1::Content {
 public:
  using Proto = ::halvoro::distribution::v1beta1::CommunityPoolSpendProposal;
  CommunityPoolSpendProposal() : p_(std::make_shared<Proto>()) {}
  explicit CommunityPoolSpendProposal(Proto p) : p_(std::make_shared<Proto>(std::move(p))) {}
  explicit CommunityPoolSpendProposal(std::shared_ptr<const Proto> p) : p_(std::move(p)) {}

  const google::protobuf::Message* AsMessage() const override { return p_.get(); }
  const Proto& Record() const { return *p_; }

  std::string GetTitle() const override { return p_->title(); }
  std::string GetDescription() const override { return p_->description(); }
  std::string ProposalRoute() const override { return "distribution"; }
  std::string ProposalType() const override { return ProposalTypeCommunityPoolSpend; }
  std::string String() const override;
  // The common title and description checks (their error as is), then the
  // amount as Coins (ErrInvalidProposalAmount; the coin error is not kept),
  // then a non-empty recipient text (ErrEmptyProposalRecipient). The
  // recipient is not decoded here.
  errors::Error ValidateBasic() const override;

 private:
  std::shared_ptr<const Proto> p_;
};

}  // namespace framework::x::distribution::types

#endif  // FRAMEWORK_X_DISTRIBUTION_TYPES_PROPOSAL_H_
