// Key creation for test keyrings and local test networks.
#ifndef FRAMEWORK_TESTUTIL_SIMS_KEYS_H_
#define FRAMEWORK_TESTUTIL_SIMS_KEYS_H_

#include <string>
#include <string_view>
#include <utility>

#include "framework/crypto/keyring/keyring.h"
#include "framework/errors/result.h"
#include "framework/types/address.h"

namespace framework::testutil::sims {

// Stores a key named keyName on the path "m/<purpose>'/<coin type>'/0'/0/0"
// of the process-wide address configuration: from the mnemonic when one is
// given, else from new English seed words (empty BIP-39 passphrase either
// way). An existing name is deleted first with overwrite ("failed to
// overwrite key" when that fails) and refused without it ("key already
// exists, overwrite is disabled", the keyring untouched). Gives the
// address and the mnemonic, which the caller hands back to its user and
// never logs.
errors::Result<std::pair<types::AccAddress, std::string>> GenerateSaveCoinKey(crypto::keyring::Keyring& keybase,
                                                                              std::string_view keyName,
                                                                              std::string_view mnemonic,
                                                                              bool overwrite, std::string_view algo);

}  // namespace framework::testutil::sims

#endif  // FRAMEWORK_TESTUTIL_SIMS_KEYS_H_
