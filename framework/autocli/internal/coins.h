// A coin as typed on the command line: an amount and a denomination.
#ifndef FRAMEWORK_AUTOCLI_INTERNAL_COINS_H_
#define FRAMEWORK_AUTOCLI_INTERNAL_COINS_H_

#include <string>
#include <string_view>
#include <utility>

#include "framework/errors/result.h"
#include "halvoro/base/v1beta1/coin.pb.h"

namespace framework::autocli::internal {

// The amount (digits, optionally a point and more digits) and the
// denomination (a letter and 2 to 127 letters, digits or / : . _ -) of the
// trimmed text, exactly as matched: "empty input when parsing coin",
// "invalid input format".
errors::Result<std::pair<std::string, std::string>> parseCoin(std::string_view text);

// parseCoin into the messages; amounts are neither normalised nor checked,
// so a coin's amount may carry a fraction.
errors::Result<halvoro::base::v1beta1::Coin> ParseCoin(std::string_view text);
errors::Result<halvoro::base::v1beta1::DecCoin> ParseDecCoin(std::string_view text);

}  // namespace framework::autocli::internal

#endif  // FRAMEWORK_AUTOCLI_INTERNAL_COINS_H_
