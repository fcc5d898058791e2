// Coin flags: one coin per occurrence, amount and denomination as typed.
#ifndef FRAMEWORK_AUTOCLI_FLAG_COIN_H_
#define FRAMEWORK_AUTOCLI_FLAG_COIN_H_

#include <memory>

#include "framework/autocli/flag/types.h"

namespace framework::autocli::flag {

// A text with "," fails with "coin flag must be a single coin, specific
// multiple coins with multiple flags or spaces"; otherwise ParseCoin (or
// ParseDecCoin) gives the message.
std::shared_ptr<const Type> coinType();
std::shared_ptr<const Type> decCoinType();

}  // namespace framework::autocli::flag

#endif  // FRAMEWORK_AUTOCLI_FLAG_COIN_H_
