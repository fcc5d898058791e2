// The staking module's own transaction commands (the "staking" group under
// "tx"), the flag sets they share, the reader of the create-validator file,
// and the staking side of genesis transactions: the create-validator flag
// set with its defaults text, the configuration gathered from those flags and
// the node's facts, and the create-validator message with the memo that
// tells the other founding nodes where this one listens.
//
// The commands keep references to the address codecs: they must outlive
// the commands.
//
// Inside this namespace "client" and "cli" name these folders: the
// framework's layers are written from the root (::framework::cli).
#ifndef FRAMEWORK_X_STAKING_CLIENT_CLI_TX_H_
#define FRAMEWORK_X_STAKING_CLIENT_CLI_TX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "framework/cli/flags.h"
#include "framework/client/context.h"
#include "framework/client/tx/factory.h"
#include "framework/errors/result.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/pubkey.h"
#include "framework/types/coin.h"
#include "framework/x/staking/types/msg.h"

namespace framework::cli {
class Command;
}  // namespace framework::cli

namespace framework::codec {
class ProtoCodec;
}  // namespace framework::codec

namespace framework::x::tx::signing {
class AddressCodec;
}  // namespace framework::x::tx::signing

namespace framework::x::staking::client::cli {

inline constexpr char FlagIP[] = "ip";
inline constexpr char FlagP2PPort[] = "p2p-port";
inline constexpr char FlagNodeID[] = "node-id";
inline constexpr char FlagMoniker[] = "moniker";
inline constexpr char FlagWebsite[] = "website";
inline constexpr char FlagSecurityContact[] = "security-contact";
inline constexpr char FlagDetails[] = "details";
inline constexpr char FlagIdentity[] = "identity";
inline constexpr char FlagAmount[] = "amount";
inline constexpr char FlagCommissionRate[] = "commission-rate";
inline constexpr char FlagCommissionMaxRate[] = "commission-max-rate";
inline constexpr char FlagCommissionMaxChangeRate[] = "commission-max-change-rate";
inline constexpr char FlagMinSelfDelegation[] = "min-self-delegation";
inline constexpr char FlagPubKey[] = "pubkey";

// ---- flag sets (flags.cc) ----

// Each a new unnamed set of text flags with empty defaults, except the
// description edit set, whose five flags default to "[do-not-modify]".
std::unique_ptr<::framework::cli::FlagSet> FlagSetCommissionCreate();
std::unique_ptr<::framework::cli::FlagSet> FlagSetMinSelfDelegation();
std::unique_ptr<::framework::cli::FlagSet> FlagSetAmount();
std::unique_ptr<::framework::cli::FlagSet> FlagSetPublicKey();
std::unique_ptr<::framework::cli::FlagSet> flagSetDescriptionEdit();
std::unique_ptr<::framework::cli::FlagSet> flagSetCommissionUpdate();
// Moves the flags of `from` into `to`, in name order, leaving out names `to`
// already has (its own definition stays).
void AddFlagSet(::framework::cli::FlagSet& to, ::framework::cli::FlagSet& from);

// ---- the create-validator file (utils.cc) ----

inline constexpr char FlagNewMoniker[] = "new-moniker";

// What the file says, checked for form only.
struct validator {
  ::framework::types::Coin Amount;
  std::shared_ptr<const ::framework::types::PubKey> PubKey;
  std::string Moniker;
  std::string Identity;
  std::string Website;
  std::string Security;
  std::string Details;
  types::CommissionRates CommissionRates;
  math::Int MinSelfDelegation;
};

// Reads the whole file at `path` (the user names it; opening it is the
// command's job) and decodes it with parseValidatorJSON.
errors::Result<validator> parseAndValidateValidatorJSON(const ::framework::codec::ProtoCodec& cdc,
                                                        const std::string& path);
// One JSON object whose keys match the file's eleven names without regard
// to ASCII case (a later key folding to the same name wins; other keys are
// ignored). Every value but "pubkey" must be a JSON string. Then, in order:
// the amount, the key, the moniker, the rates, the minimum self delegation.
errors::Result<validator> parseValidatorJSON(const ::framework::codec::ProtoCodec& cdc, std::string_view text);
// A public key from its protobuf JSON ("@type" and the key's fields).
errors::Result<std::shared_ptr<const ::framework::types::PubKey>> decodePubKeyJSON(
    const ::framework::codec::ProtoCodec& cdc, std::string_view json);

// ---- the commands (tx.cc) ----

// The group "staking": flag parsing left to the subcommands, suggestions
// within distance 2, an unknown word refused; create-validator,
// edit-validator, delegate, redelegate, unbond, cancel-unbond and
// rotate-cons-pub-key, in that order.
std::unique_ptr<::framework::cli::Command> NewTxCmd(const x::tx::signing::AddressCodec& val_codec,
                                                    const x::tx::signing::AddressCodec& acc_codec);
std::unique_ptr<::framework::cli::Command> NewCreateValidatorCmd(const x::tx::signing::AddressCodec& val_codec);
std::unique_ptr<::framework::cli::Command> NewEditValidatorCmd(const x::tx::signing::AddressCodec& val_codec);
// Amounts are read with ParseCoinNormalized: a fraction is dropped, and an
// amount that drops to zero (0.4stake) is sent as it is, for the chain to
// refuse. Validator arguments must decode and are sent as typed.
std::unique_ptr<::framework::cli::Command> NewDelegateCmd(const x::tx::signing::AddressCodec& val_codec,
                                                          const x::tx::signing::AddressCodec& acc_codec);
std::unique_ptr<::framework::cli::Command> NewRedelegateCmd(const x::tx::signing::AddressCodec& val_codec,
                                                            const x::tx::signing::AddressCodec& acc_codec);
std::unique_ptr<::framework::cli::Command> NewUnbondCmd(const x::tx::signing::AddressCodec& val_codec,
                                                        const x::tx::signing::AddressCodec& acc_codec);
// A height that is no 64-bit integer is refused; a negative one is sent as
// it is, for the chain to refuse.
std::unique_ptr<::framework::cli::Command> NewCancelUnbondingDelegation(
    const x::tx::signing::AddressCodec& val_codec, const x::tx::signing::AddressCodec& acc_codec);
std::unique_ptr<::framework::cli::Command> NewRotateConsPubKeyCmd(const x::tx::signing::AddressCodec& val_codec);

// ---- genesis transactions ----

// "100000000stake": 100 units of consensus power in the bond denomination,
// fixed when first asked for.
const std::string& DefaultAmount();

struct TxCreateValidatorConfig {
  std::string ChainID;
  std::string NodeID;
  std::string Moniker;
  std::string Amount;
  std::string CommissionRate;
  std::string CommissionMaxRate;
  std::string CommissionMaxChangeRate;
  std::string MinSelfDelegation;
  std::shared_ptr<const ::framework::types::PubKey> PubKey;
  std::string IP;
  uint64_t P2PPort = 0;
  std::string Website;
  std::string SecurityContact;
  std::string Details;
  std::string Identity;
};

// The flags (ip defaulting to `ip_default`) and the text listing the
// defaults that empty flags take.
std::pair<std::unique_ptr<::framework::cli::FlagSet>, std::string> CreateValidatorMsgFlagSet(
    const std::string& ip_default);

// The rates as decimals; any of them empty: "must specify all validator
// commission parameters".
errors::Result<types::CommissionRates> BuildCommissionRates(std::string_view rate, std::string_view max_rate,
                                                            std::string_view max_change_rate);

// Empty amount, rates and minimum self delegation take their defaults; an
// empty ip prints a notice on `err` (the memo will stay unset).
errors::Result<TxCreateValidatorConfig> PrepareConfigForTxCreateValidator(
    const ::framework::cli::FlagSet& flags, std::string moniker, std::string node_id, std::string chain_id,
    std::shared_ptr<const ::framework::types::PubKey> pubkey, std::ostream& err);

// The message for the context's FromAddress as operator; in generate-only
// mode, with node id, ip and a port, the factory's memo becomes
// "<node id>@<ip>:<port>". The message's stateless check is not run.
struct BuiltCreateValidator {
  ::framework::client::tx::Factory Factory;
  std::shared_ptr<types::MsgCreateValidator> Msg;
};
errors::Result<BuiltCreateValidator> BuildCreateValidatorMsg(const ::framework::client::Context& ctx,
                                                             const TxCreateValidatorConfig& config,
                                                             const ::framework::client::tx::Factory& factory,
                                                             bool generate_only,
                                                             const x::tx::signing::AddressCodec& val_codec);

// The create-validator message for the context's FromAddress as operator,
// put through the message's stateless check.
errors::Result<BuiltCreateValidator> newBuildCreateValidatorMsg(const ::framework::client::Context& ctx,
                                                                const ::framework::client::tx::Factory& factory,
                                                                const ::framework::cli::FlagSet& flags,
                                                                const validator& val,
                                                                const x::tx::signing::AddressCodec& val_codec);

}  // namespace framework::x::staking::client::cli

#endif  // FRAMEWORK_X_STAKING_CLIENT_CLI_TX_H_
