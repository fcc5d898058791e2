// Address flags: a key name of the command's keyring, or an address text.
#ifndef FRAMEWORK_AUTOCLI_FLAG_ADDRESS_H_
#define FRAMEWORK_AUTOCLI_FLAG_ADDRESS_H_

#include <memory>

#include "framework/autocli/flag/types.h"
#include "framework/autocli/keyring/keyring.h"

namespace framework::autocli::flag {

// The keyring of the context the slot holds when asked (keyring::FromContext).
// A flag parsed before the command fills its slot therefore takes only
// addresses; the same text given as a positional argument, set once the
// command runs, may also be a key name.
std::shared_ptr<const keyring::Keyring> getKeyringFromCtx(const CtxRef& ctx);

// Account and validator addresses: a key name becomes the key's address in
// the flag's codec (so a validator flag turns a key's account bytes into the
// operator form; "invalid account address got from keyring: %w"); else a
// text the codec decodes is stored exactly as typed; else "invalid account
// address or key name: %w".
std::shared_ptr<const Type> addressStringType();
std::shared_ptr<const Type> validatorAddressStringType();
// Consensus addresses as above, or the protobuf JSON of a public key, which
// becomes its address ("input isn't a pubkey (%w) or is an invalid account
// address (%w)"; "invalid consensus address got from keyring: %w",
// "invalid pubkey address: %w").
std::shared_ptr<const Type> consensusAddressStringType();

}  // namespace framework::autocli::flag

#endif  // FRAMEWORK_AUTOCLI_FLAG_ADDRESS_H_
