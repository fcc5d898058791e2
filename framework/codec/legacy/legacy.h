// The process-wide legacy Lodex codec and the registration of Lodex
// message names.
#ifndef FRAMEWORK_CODEC_LEGACY_LEGACY_H_
#define FRAMEWORK_CODEC_LEGACY_LEGACY_H_

#include <string>

#include "framework/codec/legacy_lodex.h"

namespace framework::codec::legacy {

// The longest Lodex message name; every name begins "halvoro-sdk/".
inline constexpr size_t kMaxMsgNameLength = 40;

// Filled when the program starts with the key types, the engine's evidence
// types and then the core message and transaction interfaces; never sealed (the keyring adds its
// record types at start). Linking this library also installs it as the
// codec of the legacy bech32 public-key text.
LegacyLodex& Cdc();

// Registers the message type under `name`; a name longer than 40
// characters panics with "msg name <name> is too long to be registered with
// lodex".
void RegisterLodexMsg(LegacyLodex& cdc, lodex::ConcreteType msg, const std::string& name);
template <class T>
void RegisterLodexMsg(LegacyLodex& cdc, const std::string& name, std::string display_name = {}) {
  RegisterLodexMsg(cdc, lodex::Concrete<T>(display_name.empty() ? name : std::move(display_name)), name);
}

}  // namespace framework::codec::legacy

#endif  // FRAMEWORK_CODEC_LEGACY_LEGACY_H_
