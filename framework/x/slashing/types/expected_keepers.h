// What slashing needs of staking, in slot order. The module wiring adapts
// the real staking keeper; tests do the same.
#ifndef FRAMEWORK_X_SLASHING_TYPES_EXPECTED_KEEPERS_H_
#define FRAMEWORK_X_SLASHING_TYPES_EXPECTED_KEEPERS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/context.h"
#include "framework/x/staking/types/delegation.h"
#include "framework/x/staking/types/validator.h"
#include "framework/x/tx/signing/context.h"
#include "halvoro/staking/v1beta1/staking.pb.h"

namespace framework::x::slashing::types {

using Context = framework::types::Context;
using ValidatorIPtr = std::shared_ptr<const staking::types::ValidatorI>;
using DelegationIPtr = std::shared_ptr<const staking::types::DelegationI>;
using Infraction = ::halvoro::staking::v1beta1::Infraction;

// A pure interface, so a new method here must be implemented by every adapter, those in tests
// included. Every operation is const, even Jail, Unjail and the two slash calls, so slashing can
// hold the keeper by const reference.
class StakingKeeper {
 public:
  virtual ~StakingKeeper() = default;
  // Returned by reference: the codec stays with the implementation and must outlive the caller's
  // use of it.
  virtual const x::tx::signing::AddressCodec& ConsensusAddressCodec() const = 0;
  // Both addresses are plain byte views, so the compiler does not catch them being swapped. The
  // type also allows a successful Result that holds a null pointer.
  virtual errors::Result<DelegationIPtr> Delegation(const Context& ctx, core::BytesView del,
                                                    core::BytesView val) const = 0;
  virtual errors::Result<std::vector<staking::types::Validator>> GetAllValidators(const Context& ctx) const = 0;
  virtual errors::Result<bool> IsValidatorJailed(const Context& ctx, core::BytesView cons) const = 0;
  // The callback returns a bool and has no way to return an Error, so a failure inside it must be
  // kept in a captured variable.
  virtual errors::Error IterateValidators(
      const Context& ctx, const std::function<bool(int64_t, const staking::types::ValidatorI&)>& cb) const = 0;
  // Takes the cons address, as do Unjail, IsValidatorJailed and both slash calls, while Validator
  // and Delegation take val; the types do not tell the two apart.
  virtual errors::Error Jail(const Context& ctx, core::BytesView cons) const = 0;
  virtual errors::Result<uint32_t> MaxValidators(const Context& ctx) const = 0;
  // height and power are neighbours of the same type, so their order at the call matters.
  virtual errors::Result<math::Int> Slash(const Context& ctx, core::BytesView cons, int64_t height, int64_t power,
                                          const math::LegacyDec& fraction) const = 0;
  virtual errors::Result<math::Int> SlashWithInfractionReason(const Context& ctx, core::BytesView cons,
                                                              int64_t height, int64_t power,
                                                              const math::LegacyDec& fraction,
                                                              Infraction infraction) const = 0;
  virtual errors::Error Unjail(const Context& ctx, core::BytesView cons) const = 0;
  // (validator, error); the validator may be null for an unknown address.
  virtual std::pair<ValidatorIPtr, errors::Error> Validator(const Context& ctx, core::BytesView val) const = 0;
  virtual const x::tx::signing::AddressCodec& ValidatorAddressCodec() const = 0;
  // The same pair as Validator returns, looked up by the cons address; look at the error, then at
  // the pointer, before using the validator.
  virtual std::pair<ValidatorIPtr, errors::Error> ValidatorByConsAddr(const Context& ctx,
                                                                      core::BytesView cons) const = 0;
};

}  // namespace framework::x::slashing::types

#endif  // FRAMEWORK_X_SLASHING_TYPES_EXPECTED_KEEPERS_H_
