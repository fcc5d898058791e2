/*
 * Builds the bank's balance-change events. The public constructors choose an event type and an
 * address key and pass them to one helper, which gives the events a common shape: the party's
 * address first, then the amount.
 */
#include "framework/x/bank/types/events.h"

#include <string>

namespace framework::x::bank::types {

namespace {

// Copies the views into strings the event owns. For 7stake spent by A the result is type
// "coin_spent" with spender = A, then amount = 7stake.
framework::types::Event Make(std::string_view type, std::string_view key, const framework::types::AccAddress& addr,
                             const framework::types::Coins& amount) {
  framework::types::Event e;
  e.Type = std::string(type);
  e.Attributes.reserve(2);
  e.Attributes.push_back({std::string(key), addr.String(), false});
  e.Attributes.push_back({std::string(AttributeKeyAmount), amount.String(), false});
  return e;
}

}  // namespace

framework::types::Event NewCoinSpentEvent(const framework::types::AccAddress& spender,
                                          const framework::types::Coins& amount) {
  return Make(EventTypeCoinSpent, AttributeKeySpender, spender, amount);
}
framework::types::Event NewCoinReceivedEvent(const framework::types::AccAddress& receiver,
                                             const framework::types::Coins& amount) {
  return Make(EventTypeCoinReceived, AttributeKeyReceiver, receiver, amount);
}
// The type text is "coinbase", not a form of "mint", so anything that filters events must look for
// that word.
framework::types::Event NewCoinMintEvent(const framework::types::AccAddress& minter,
                                         const framework::types::Coins& amount) {
  return Make(EventTypeCoinMint, AttributeKeyMinter, minter, amount);
}
framework::types::Event NewCoinBurnEvent(const framework::types::AccAddress& burner,
                                         const framework::types::Coins& amount) {
  return Make(EventTypeCoinBurn, AttributeKeyBurner, burner, amount);
}

}  // namespace framework::x::bank::types
