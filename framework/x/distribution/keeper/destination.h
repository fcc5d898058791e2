// Where a payout goes: an account, or the community pool when no account of
// the owner may receive funds.
#ifndef FRAMEWORK_X_DISTRIBUTION_KEEPER_DESTINATION_H_
#define FRAMEWORK_X_DISTRIBUTION_KEEPER_DESTINATION_H_

#include <memory>
#include <string>
#include <utility>

#include "framework/types/address.h"

namespace framework::x::distribution::keeper {

// Describes the receiver of a payout, either an account or the community pool, together with the
// address that was asked for. Resolvers in the keeper create these objects, the payout code tells
// them apart by their concrete type, and the event code reads the two texts. A further subclass
// therefore also needs its own branch in sendCoinsToDestination, which otherwise returns an error.
class withdrawDestination {
 public:
  virtual ~withdrawDestination() = default;
  virtual bool IsRedirected() const = 0;
  virtual std::string ResolvedWithdrawAddress() const = 0;
  virtual std::string SpecifiedWithdrawAddress() const = 0;
};
using withdrawDestinationPtr = std::shared_ptr<const withdrawDestination>;

// The texts are the account codec's bech32, fixed when the destination is
// resolved.
class withdrawToAddr final : public withdrawDestination {
 public:
  withdrawToAddr(framework::types::AccAddress resolved, std::string resolved_text,
                 framework::types::AccAddress specified, std::string specified_text)
      : ResolvedWithdrawAddr(std::move(resolved)),
        SpecifiedWithdrawAddr(std::move(specified)),
        resolvedText_(std::move(resolved_text)),
        specifiedText_(std::move(specified_text)) {}
  // Compares the address bytes, not the texts, so the answer does not depend on how the texts were
  // written.
  bool IsRedirected() const override { return ResolvedWithdrawAddr.Bytes() != SpecifiedWithdrawAddr.Bytes(); }
  std::string ResolvedWithdrawAddress() const override { return resolvedText_; }
  std::string SpecifiedWithdrawAddress() const override { return specifiedText_; }

  // The bank transfer uses this address; the texts serve only for reporting.
  framework::types::AccAddress ResolvedWithdrawAddr;
  framework::types::AccAddress SpecifiedWithdrawAddr;

 private:
  std::string resolvedText_;
  std::string specifiedText_;
};

class withdrawToCommunityPool final : public withdrawDestination {
 public:
  withdrawToCommunityPool(framework::types::AccAddress specified, std::string specified_text)
      : SpecifiedWithdrawAddr(std::move(specified)), specifiedText_(std::move(specified_text)) {}
  // The pool is chosen only when the requested address was blocked, so it always counts as a
  // redirect.
  bool IsRedirected() const override { return true; }
  // A fixed label for events, not an address that can be decoded.
  std::string ResolvedWithdrawAddress() const override { return "community_pool"; }
  std::string SpecifiedWithdrawAddress() const override { return specifiedText_; }

  framework::types::AccAddress SpecifiedWithdrawAddr;

 private:
  std::string specifiedText_;
};

}  // namespace framework::x::distribution::keeper

#endif  // FRAMEWORK_X_DISTRIBUTION_KEEPER_DESTINATION_H_
