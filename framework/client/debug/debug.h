// The `debug` command group: offline converters for developers and
// operators. It lists what the application codec knows, decodes public keys
// (protobuf JSON, or hex, base64 and legacy bech32 text), converts
// addresses between hex and the three bech32 forms, turns printed byte
// lists into hex and shows the chain's bech32 prefixes. No command contacts
// a node.
#ifndef FRAMEWORK_CLIENT_DEBUG_DEBUG_H_
#define FRAMEWORK_CLIENT_DEBUG_DEBUG_H_

#include <memory>
#include <string>
#include <string_view>

#include "framework/cli/command.h"
#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/types/pubkey.h"

namespace framework::client::debug {

std::unique_ptr<cli::Command> Cmd();

std::unique_ptr<cli::Command> CodecCmd();
std::unique_ptr<cli::Command> PubkeyCmd();
std::unique_ptr<cli::Command> PubkeyRawCmd();
std::unique_ptr<cli::Command> AddrCmd();
std::unique_ptr<cli::Command> RawBytesCmd();
std::unique_ptr<cli::Command> PrefixesCmd();

// The key of `text` read as hex, then standard base64, then legacy bech32
// under the account, validator-operator and consensus public-key prefixes.
// Raw bytes make an ed25519 key for type "ed25519" and 32 bytes, else a
// secp256k1 key for 33 bytes.
errors::Result<std::shared_ptr<const types::PubKey>> getPubKeyFromRawString(std::string_view text,
                                                                           std::string_view keytype);

// The address bytes of hex or of any of the three bech32 forms; one error
// holding the four decoders' errors otherwise.
errors::Result<core::Bytes> parseAddress(std::string_view text);

// "[72 101]" to its bytes: pieces split at single spaces, each a signed
// 8-bit decimal number.
errors::Result<core::Bytes> parseRawBytes(std::string_view text);

}  // namespace framework::client::debug

#endif  // FRAMEWORK_CLIENT_DEBUG_DEBUG_H_
