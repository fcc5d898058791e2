// The staking side of genesis transactions: the create-validator flag set
// with its defaults text, the configuration gathered from those flags and
// the node's facts, and the create-validator message with the memo that
// tells the other founding nodes where this one listens.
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
#include "framework/x/staking/types/msg.h"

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

}  // namespace framework::x::staking::client::cli

#endif  // FRAMEWORK_X_STAKING_CLIENT_CLI_TX_H_
