/*
 * Prints the community-pool spend proposal and checks its contents without any store, both from
 * the shared protobuf record.
 */
#include "framework/x/distribution/types/proposal.h"

#include <google/protobuf/text_format.h>

#include "framework/types/coin_proto.h"
#include "framework/x/distribution/types/errors.h"

namespace framework::x::distribution::types {

std::string CommunityPoolSpendProposal::String() const {
  google::protobuf::TextFormat::Printer printer;
  // Single-line mode leaves a space after the last field, which the loop below strips.
  printer.SetSingleLineMode(true);
  std::string out;
  printer.PrintToString(*p_, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

errors::Error CommunityPoolSpendProposal::ValidateBasic() const {
  if (errors::Error err = gov::types::v1beta1::ValidateAbstract(*this)) return err;
  auto amount = framework::types::CoinsFromProto(p_->amount());
  // The conversion result is tested first, since a failed one has no coins to call IsValid on.
  if (!amount || !amount->IsValid()) return ErrInvalidProposalAmount;
  if (p_->recipient().empty()) return ErrEmptyProposalRecipient;
  return {};
}

}  // namespace framework::x::distribution::types
