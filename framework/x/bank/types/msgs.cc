/*
 * Checks a multi-send without reading state: each part goes through ValidatePart, then the outputs
 * are summed and compared with the input. The constructors only turn the address into text and
 * take the coins, so checking is left to ValidateBasic.
 */
#include "framework/x/bank/types/msgs.h"

#include "framework/types/errors.h"
#include "framework/x/bank/types/errors.h"

namespace framework::x::bank::types {

namespace {

errors::Error ValidatePart(const std::string& address, const framework::types::Coins& coins, const char* what) {
  if (auto addr = framework::types::AccAddressFromBech32(address); !addr) {
    return framework::types::ErrInvalidAddress.Wrapf("invalid {} address: {}", what, addr.error().Message());
  }
  // Only the address error says which side failed; this one carries just the coins' text, which is
  // empty for an empty set.
  if (!coins.IsValid() || !coins.IsAllPositive()) return framework::types::ErrInvalidCoins.Wrap(coins.String());
  return {};
}

}  // namespace

errors::Error Input::ValidateBasic() const { return ValidatePart(Address, Coins, "input"); }
errors::Error Output::ValidateBasic() const { return ValidatePart(Address, Coins, "output"); }

Input NewInput(const framework::types::AccAddress& addr, framework::types::Coins coins) {
  return Input{addr.String(), std::move(coins)};
}
Output NewOutput(const framework::types::AccAddress& addr, framework::types::Coins coins) {
  return Output{addr.String(), std::move(coins)};
}

errors::Error ValidateInputOutputs(const Input& input, std::span<const Output> outputs) {
  if (auto err = input.ValidateBasic()) return err;
  // Without outputs this stays empty and cannot equal an input that has passed its own check.
  framework::types::Coins total;
  for (const auto& out : outputs) {
    if (auto err = out.ValidateBasic()) return err;
    total = total.Add(out.Coins);
  }
  if (!input.Coins.Equal(total)) return ErrInputOutputMismatch;
  return {};
}

}  // namespace framework::x::bank::types
