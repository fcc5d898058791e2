// Client-side signing: one signature made with a named keyring key, added
// to a transaction under construction.
#ifndef FRAMEWORK_CLIENT_TX_SIGN_H_
#define FRAMEWORK_CLIENT_TX_SIGN_H_

#include <string>

#include "framework/client/tx/factory.h"

namespace framework::client::tx {

// Signs with the named key in the factory's sign mode (unspecified: the
// configuration's default, direct): overwrite replaces every signature,
// otherwise the new one is appended. The signer information goes into the
// transaction before the sign bytes are computed, so a direct signature
// covers it. At most one direct-mode signer ("txs signed with CLI can have
// maximum 1 DIRECT signer", ErrNotSupported). On failure the builder may
// hold a placeholder signature: callers abandon it.
errors::Error Sign(const core::RequestContextRef& ctx, const Factory& factory, const std::string& name,
                   TxBuilder& builder, bool overwrite);
// Direct-mode leaves of the data, through nested multi data.
int CountDirectSigners(const types::tx::signing::SignatureDataPtr& data);
// ErrNotSupported once the transaction's signatures hold more than one
// direct-mode leaf.
errors::Error checkMultipleSigners(const TxBuilder& tx);

}  // namespace framework::client::tx

#endif  // FRAMEWORK_CLIENT_TX_SIGN_H_
