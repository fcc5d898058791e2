// The stored form of one credential-store entry, shared by every store that
// keeps text: the JSON object {"Key", "Data" (base64), "Label",
// "Description", "KeychainNotTrustApplication", "KeychainNotSynchronizable"}.
// The file store seals it, the Secret Service, pass and KDE Wallet keep it
// as the secret. Entry keys become file and pass names with "/" and "%"
// written as "%2F" and "%25".
#ifndef FRAMEWORK_CRYPTO_KEYRING_ENTRY_H_
#define FRAMEWORK_CRYPTO_KEYRING_ENTRY_H_

#include <string>
#include <string_view>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"

namespace framework::crypto::keyring {

std::string EncodeEntry(std::string_view key, core::BytesView data);
// The entry's data; "not a keyring entry" for anything else (the text comes
// from disk or another program: any bytes at all).
errors::Result<core::Bytes> DecodeEntry(std::string_view json);

std::string EntryFileName(std::string_view key);
std::string EntryKeyOfFileName(std::string_view name);

}  // namespace framework::crypto::keyring

#endif  // FRAMEWORK_CRYPTO_KEYRING_ENTRY_H_
