// Public-key flags: the protobuf JSON of a packed key.
#ifndef FRAMEWORK_AUTOCLI_FLAG_PUBKEY_H_
#define FRAMEWORK_AUTOCLI_FLAG_PUBKEY_H_

#include <memory>

#include "framework/autocli/flag/types.h"
#include "framework/errors/result.h"
#include "framework/types/pubkey.h"

namespace framework::autocli::flag {

// The key read from its protobuf JSON ({"@type": ..., "key": ...}) with a
// registry that knows only the key types; "the value is not a public key"
// for a JSON of another type.
errors::Result<std::shared_ptr<const types::PubKey>> readPubKeyJSON(std::string_view json);

// The key packed into a google.protobuf.Any: "input isn't a pubkey: %w",
// "error converting to any type".
std::shared_ptr<const Type> pubkeyType();

}  // namespace framework::autocli::flag

#endif  // FRAMEWORK_AUTOCLI_FLAG_PUBKEY_H_
