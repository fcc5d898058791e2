// The parts of a multi-send, as the keeper takes them: one input and its
// outputs, each a bech32 account address and coins, with their stateless
// checks.
#ifndef FRAMEWORK_X_BANK_TYPES_MSGS_H_
#define FRAMEWORK_X_BANK_TYPES_MSGS_H_

#include <span>
#include <string>

#include "framework/errors/errors.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"

namespace framework::x::bank::types {

struct Input {
  std::string Address;
  framework::types::Coins Coins;
  // ErrInvalidAddress "invalid input address: <decoding error>"; coins that
  // are invalid, empty or not all positive: ErrInvalidCoins with their text.
  errors::Error ValidateBasic() const;
};

struct Output {
  std::string Address;
  framework::types::Coins Coins;
  // As Input's, with "invalid output address: %s".
  errors::Error ValidateBasic() const;
};

Input NewInput(const framework::types::AccAddress& addr, framework::types::Coins coins);
Output NewOutput(const framework::types::AccAddress& addr, framework::types::Coins coins);

// The input's check, each output's in order, then the outputs' coins must
// sum to exactly the input's (ErrInputOutputMismatch).
errors::Error ValidateInputOutputs(const Input& input, std::span<const Output> outputs);

}  // namespace framework::x::bank::types

#endif  // FRAMEWORK_X_BANK_TYPES_MSGS_H_
