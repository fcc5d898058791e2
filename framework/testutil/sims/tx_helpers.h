// Signed mock transactions for simulations: random memo, the configuration's
// default sign mode, one signature per key.
#ifndef FRAMEWORK_TESTUTIL_SIMS_TX_HELPERS_H_
#define FRAMEWORK_TESTUTIL_SIMS_TX_HELPERS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/crypto/keys/keys.h"
#include "framework/errors/result.h"
#include "framework/types/coin.h"
#include "framework/types/simulation/rand.h"
#include "framework/x/auth/tx/builder.h"
#include "framework/x/auth/tx/config.h"

namespace framework::testutil::sims {

using MsgPtr = x::auth::tx::MsgPtr;

// Draws the memo length Intn(100), then the memo (RandStringOfLength). Every
// key i signs with account number accNums[i] and sequence accSeqs[i] over
// the sign bytes of the default mode; the signer infos are set before the
// signing, since they are part of the signed bytes. Errors: fewer account
// numbers or sequences than keys (nothing is drawn then), the sign mode's
// conversion, the messages or signer infos the builder refuses. A failure of
// the sign bytes or of a signature throws errors::Panic.
errors::Result<std::shared_ptr<x::auth::tx::Wrapper>> GenSignedMockTx(
    types::simulation::Rand& r, const x::auth::tx::TxConfig& txConfig, const std::vector<MsgPtr>& msgs,
    const types::Coins& feeAmt, uint64_t gas, const std::string& chainID, const std::vector<uint64_t>& accNums,
    const std::vector<uint64_t>& accSeqs, const std::vector<crypto::keys::PrivKeyPtr>& priv);

}  // namespace framework::testutil::sims

#endif  // FRAMEWORK_TESTUTIL_SIMS_TX_HELPERS_H_
