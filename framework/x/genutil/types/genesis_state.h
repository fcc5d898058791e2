// The "genutil" section of the application state and the input of a
// gentx collection.
#ifndef FRAMEWORK_X_GENUTIL_TYPES_GENESIS_STATE_H_
#define FRAMEWORK_X_GENUTIL_TYPES_GENESIS_STATE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errors/result.h"
#include "framework/types/pubkey.h"

namespace framework::x::genutil::types {

// The module's name and its section's key.
inline constexpr char kModuleName[] = "genutil";

// {"gen_txs":[...]}: each gentx the JSON of one signed transaction, embedded
// as a JSON value (not as a string).
struct GenesisState {
  std::vector<std::string> GenTxs;  // compact JSON texts
};

// An empty gentx list.
GenesisState DefaultGenesisState();

// {"gen_txs":[<tx>,...]} with each gentx compacted; a gentx that is not
// valid JSON is the compaction's error.
errors::Result<std::string> MarshalGenesisState(const GenesisState& gs);
// Reads the section: an object whose "gen_txs" is a list (or null or
// absent) of JSON values; other members are refused with the decoder's
// error, so a misspelt key is not silently dropped.
errors::Result<GenesisState> UnmarshalGenesisState(std::string_view json);

// What a gentx collection is given; only GenTxsDir is read by the
// collection itself, the rest travels with it for its callers.
struct InitConfig {
  std::string ChainID;
  std::string GenTxsDir;
  std::string NodeID;
  std::shared_ptr<const framework::types::PubKey> ValPubKey;
};

}  // namespace framework::x::genutil::types

#endif  // FRAMEWORK_X_GENUTIL_TYPES_GENESIS_STATE_H_
