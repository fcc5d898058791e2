// Genesis transactions ("gentxs"): their checks, their collection from a
// directory into the genesis file with the network's persistent peers, the
// funding check of a prospective validator, and their delivery through the
// application at chain start; plus the two genesis-file helpers.
//
// Everything here is stateless; the genesis file and config.toml are the
// only lasting effects, and every writer replaces the genesis file whole
// through ExportGenesisFile, so a written file has passed validation.
#ifndef FRAMEWORK_X_GENUTIL_GENTX_H_
#define FRAMEWORK_X_GENUTIL_GENTX_H_

#include <functional>
#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/config.h"
#include "framework/codec/proto_codec.h"
#include "framework/errors/result.h"
#include "framework/types/context.h"
#include "framework/x/auth/tx/config.h"
#include "framework/x/bank/types/balance.h"
#include "framework/x/genutil/types/genesis.h"
#include "framework/x/genutil/types/genesis_state.h"
#include "framework/x/tx/signing/context.h"

namespace olvenar::aci {
class ValidatorUpdate;
}  // namespace olvenar::aci

namespace framework::x::genutil {

// The application state: module name to its section's raw JSON.
using AppState = std::map<std::string, std::string, std::less<>>;
using MsgPtr = auth::tx::MsgPtr;
using TxPtr = std::shared_ptr<auth::tx::Wrapper>;
using ValidatorUpdates = std::vector<olvenar::aci::ValidatorUpdate>;

// Checks a gentx's messages.
using MessageValidator = std::function<errors::Error(const std::vector<MsgPtr>&)>;

// Walks the genesis balances of an application state in their stored
// order until the callback answers true; no bank section walks nothing.
class GenesisBalancesIterator {
 public:
  virtual ~GenesisBalancesIterator() = default;
  virtual errors::Error IterateGenesisBalances(
      const codec::ProtoCodec& cdc, const AppState& app_state,
      const std::function<bool(const bank::types::GenesisBalance&)>& cb) const = 0;
};

// The bank's walk of its own section, as the genutil tools take it.
class BankGenesisBalancesIterator final : public GenesisBalancesIterator {
 public:
  errors::Error IterateGenesisBalances(
      const codec::ProtoCodec& cdc, const AppState& app_state,
      const std::function<bool(const bank::types::GenesisBalance&)>& cb) const override;
};

// What delivering gentxs needs of staking.
class StakingKeeper {
 public:
  virtual ~StakingKeeper() = default;
  virtual errors::Result<ValidatorUpdates> ApplyAndReturnValidatorSetUpdates(const framework::types::Context& ctx) = 0;
};

// Runs a gentx's bytes like a transaction of a block; a failed result is
// an error carrying its log.
class TxHandler {
 public:
  virtual ~TxHandler() = default;
  virtual errors::Error ExecuteGenesisTx(core::BytesView tx) = 0;
};

// What of the transaction configuration gentxs need.
struct TxEncodingConfig {
  auth::tx::TxDecoder JSONDecoder;
  auth::tx::TxEncoder JSONEncoder;
  auth::tx::TxEncoder Encoder;
};
TxEncodingConfig EncodingConfigOf(const auth::tx::TxConfig& config);

// Exactly one message, a MsgCreateValidator: "unexpected number of GenTx
// messages; got: %d, expected: 1", "unexpected GenTx message type;
// expected: MsgCreateValidator, got: <the message's full type name>".
errors::Error DefaultMessageValidator(const std::vector<MsgPtr>& msgs);

// Decodes a gentx ("failed to decode gentx: <json>, error: <cause>") and
// returns it with the validator's verdict on its messages.
struct CheckedGenTx {
  TxPtr Tx;
  errors::Error Err;
};
CheckedGenTx ValidateAndGetGenTx(std::string_view gentx_json, const auth::tx::TxDecoder& json_decoder,
                                 const MessageValidator& validator);

// ValidateAndGetGenTx on each gentx in order; the first error.
errors::Error ValidateGenesis(const types::GenesisState& gs, const auth::tx::TxDecoder& json_decoder,
                              const MessageValidator& validator);

// Reads the gentxs of `dir` (regular entries ending in ".json", in name
// order), checks each one and its operator's genesis balance, and returns
// them with the sorted, comma-joined memos of the other nodes (those whose
// moniker is not `moniker`). A missing balance prints "CollectTxs-1, called
// from <file>#<line>" (the caller) before failing "account %s balance not
// in genesis state: %+v"; a short one fails "insufficient fund for
// delegation %v: %v < %v".
struct CollectedTxs {
  std::vector<TxPtr> Txs;
  std::string PersistentPeers;
};
errors::Result<CollectedTxs> CollectTxs(const codec::ProtoCodec& cdc, const auth::tx::TxDecoder& json_decoder,
                                        std::string_view moniker, const std::string& dir,
                                        const types::AppGenesis& genesis, const MessageValidator& validator,
                                        const GenesisBalancesIterator& balances,
                                        const x::tx::signing::AddressCodec& val_address_codec,
                                        std::source_location caller = std::source_location::current());

// Collects the gentxs of init_config.GenTxsDir, sets the configuration's
// persistent peers and writes config.toml under its home, puts the gentxs
// into the "genutil" section and exports the genesis to the configuration's
// genesis file; returns the new "app_state". Without any gentx it fails
// "there must be at least one genesis tx" before writing anything: a failed
// collection leaves both files as they were.
errors::Result<std::string> GenAppStateFromConfig(const codec::ProtoCodec& cdc, const TxEncodingConfig& tx_config,
                                                  engine::config::Config& config,
                                                  const types::InitConfig& init_config, types::AppGenesis& genesis,
                                                  const GenesisBalancesIterator& balances,
                                                  const MessageValidator& validator,
                                                  const x::tx::signing::AddressCodec& val_address_codec);

// Replaces the "genutil" section's gentx list by `txs` in their JSON form.
// An existing section that does not decode fails "failed to unmarshal
// genutil genesis state: <cause>"; on any error the map is unchanged.
errors::Error SetGenTxsInAppGenesisState(const auth::tx::TxEncoder& json_encoder, AppState& app_state,
                                         const std::vector<TxPtr>& txs);

// Whether the account has a genesis balance (address text compared without
// letter case) covering `coins` in the staking bond denomination. A missing
// "staking" section fails "missing staking genesis state in the application
// state", an undecodable one "failed to unmarshal staking genesis state:
// <cause>".
errors::Error ValidateAccountInGenesis(const AppState& app_state, const GenesisBalancesIterator& balances,
                                       std::string_view address, const framework::types::Coins& coins,
                                       const codec::ProtoCodec& cdc);

// Decodes, encodes and executes each gentx in order, then returns the
// staking keeper's validator updates; the first failure stops.
errors::Result<ValidatorUpdates> DeliverGenTxs(const framework::types::Context& ctx,
                                               const std::vector<std::string>& gentxs, StakingKeeper& staking,
                                               TxHandler& deliver, const TxEncodingConfig& tx_config);

// ValidateAndComplete, then (only when it passed) SaveAs.
errors::Error ExportGenesisFile(types::AppGenesis& genesis, const std::string& path);

// The application state of a genesis file as a map, and the document:
// "<path> does not exist, run `init` first" when there is no file.
struct GenesisFileState {
  AppState State;
  types::AppGenesis Genesis;
};
errors::Result<GenesisFileState> GenesisStateFromGenFile(const std::string& path);

// The map from "app_state" (each section compacted as written); the JSON
// decoder's error as it is, and "unexpected end of JSON input" for no text.
errors::Result<AppState> DecodeAppState(std::string_view app_state_json);
// The map as "app_state" text: members in name order, indented by two
// blanks.
errors::Result<std::string> EncodeAppState(const AppState& app_state);

}  // namespace framework::x::genutil

#endif  // FRAMEWORK_X_GENUTIL_GENTX_H_
