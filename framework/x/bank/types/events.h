// The bank's event types, attribute keys and the four balance-change event
// constructors. Addresses are written as account bech32 text, amounts in the
// coins text form (empty for no coins); no attribute is indexed.
#ifndef FRAMEWORK_X_BANK_TYPES_EVENTS_H_
#define FRAMEWORK_X_BANK_TYPES_EVENTS_H_

#include <string_view>

#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/types/events.h"

namespace framework::x::bank::types {

inline constexpr std::string_view EventTypeTransfer = "transfer";
inline constexpr std::string_view EventTypeMessage = "message";
inline constexpr std::string_view EventTypeCoinSpent = "coin_spent";
inline constexpr std::string_view EventTypeCoinReceived = "coin_received";
inline constexpr std::string_view EventTypeCoinMint = "coinbase";
inline constexpr std::string_view EventTypeCoinBurn = "burn";

inline constexpr std::string_view AttributeKeyRecipient = "recipient";
inline constexpr std::string_view AttributeKeySender = "sender";
inline constexpr std::string_view AttributeKeyAmount = "amount";
inline constexpr std::string_view AttributeKeySpender = "spender";
inline constexpr std::string_view AttributeKeyReceiver = "receiver";
inline constexpr std::string_view AttributeKeyMinter = "minter";
inline constexpr std::string_view AttributeKeyBurner = "burner";

// "coin_spent": "spender", "amount".
framework::types::Event NewCoinSpentEvent(const framework::types::AccAddress& spender,
                                          const framework::types::Coins& amount);
// "coin_received": "receiver", "amount".
framework::types::Event NewCoinReceivedEvent(const framework::types::AccAddress& receiver,
                                             const framework::types::Coins& amount);
// "coinbase": "minter", "amount".
framework::types::Event NewCoinMintEvent(const framework::types::AccAddress& minter,
                                         const framework::types::Coins& amount);
// "burn": "burner", "amount".
framework::types::Event NewCoinBurnEvent(const framework::types::AccAddress& burner,
                                         const framework::types::Coins& amount);

}  // namespace framework::x::bank::types

#endif  // FRAMEWORK_X_BANK_TYPES_EVENTS_H_
