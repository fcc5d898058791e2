// The in-place test network's rewrite of a stopped node's home: the chain
// keeps its application state and block history under a new chain id, and
// this node's private validator becomes the only validator. The start path
// calls it instead of the plain application creator when the reader's
// "is-testnet" is set.
#ifndef FRAMEWORK_SERVER_START_TESTNETIFY_H_
#define FRAMEWORK_SERVER_START_TESTNETIFY_H_

#include <cstdint>
#include <memory>

#include "framework/errors/result.h"
#include "framework/server/context.h"
#include "framework/server/types/application.h"
#include "framework/store/db/db.h"

namespace framework::server::start {

// The one validator's voting power: far above any ordinary stake.
inline constexpr int64_t kTestnetValidatorPower = 900000000000000;

// Reads "new-chain-ID"; writes "new-validator-addr" (upper-case hex) and
// "user-pub-key" (base64 of the key's bytes) into the reader for the
// application hook `testnetAppCreator`, which builds the application over
// `db`. Before anything is written the home is checked: a home without
// blocks fails "in-place-testnet needs a home with at least one block", a
// last height without a seen commit holding a signature fails "no seen
// commit with a signature at height %d". A failure after those checks
// keeps what was written (the genesis file, the address book, the stores);
// the application is closed then.
errors::Result<std::shared_ptr<types::Application>> testnetify(Context& svrCtx,
                                                               const types::AppCreator& testnetAppCreator,
                                                               std::shared_ptr<store::db::DB> db);

}  // namespace framework::server::start

#endif  // FRAMEWORK_SERVER_START_TESTNETIFY_H_
