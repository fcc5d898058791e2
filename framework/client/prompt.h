// Checks of the answers interactive prompts take, and the label text of a
// field name.
#ifndef FRAMEWORK_CLIENT_PROMPT_H_
#define FRAMEWORK_CLIENT_PROMPT_H_

#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace framework::client {

// "input cannot be empty" for the empty text.
errors::Error ValidatePromptNotEmpty(std::string_view input);
// A bech32 account, validator operator or consensus address; otherwise
// "invalid address: %w" with the consensus address's parse error.
errors::Error ValidatePromptAddress(std::string_view input);
// A normalised coin list; otherwise "invalid coins: %w".
errors::Error ValidatePromptCoins(std::string_view input);

// A space before every upper-case letter (Unicode) from the third code
// point on; case is kept: "MsgSend" is "Msg Send", "ABCDef" "AB C Def".
// Text that is not valid UTF-8 is split by bytes.
std::string CamelCaseToString(std::string_view text);

}  // namespace framework::client

#endif  // FRAMEWORK_CLIENT_PROMPT_H_
