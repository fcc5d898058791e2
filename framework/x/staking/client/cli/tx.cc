#include "framework/x/staking/client/cli/tx.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <ostream>

#include <fmt/format.h>

#include "framework/types/dec_coin.h"
#include "framework/types/errors.h"
#include "framework/types/helpers.h"
#include "framework/x/tx/signing/context.h"

namespace framework::x::staking::client::cli {

namespace {
constexpr char kDefaultRate[] = "0.1";
constexpr char kDefaultMaxRate[] = "0.2";
constexpr char kDefaultMaxChangeRate[] = "0.01";
constexpr char kDefaultMinSelfDelegation[] = "1";
}  // namespace

const std::string& DefaultAmount() {
  static const std::string amount =
      ::framework::types::TokensFromConsensusPower(100, ::framework::types::DefaultPowerReduction()).String() +
      ::framework::types::DefaultBondDenom();
  return amount;
}

std::pair<std::unique_ptr<::framework::cli::FlagSet>, std::string> CreateValidatorMsgFlagSet(
    const std::string& ip_default) {
  auto fs = std::make_unique<::framework::cli::FlagSet>();
  fs->String(FlagIP, "", ip_default, "The node's public P2P IP");
  fs->Uint(FlagP2PPort, "", 26656, "The node's public P2P port");
  fs->String(FlagNodeID, "", "", "The node's NodeID");
  fs->String(FlagMoniker, "", "", "The validator's (optional) moniker");
  fs->String(FlagWebsite, "", "", "The validator's (optional) website");
  fs->String(FlagSecurityContact, "", "", "The validator's (optional) security contact email");
  fs->String(FlagDetails, "", "", "The validator's (optional) details");
  fs->String(FlagIdentity, "", "", "The (optional) identity signature (ex. UPort or Keybase)");
  auto add = [&](const char* name, const char* usage) {
    if (!fs->Lookup(name)) fs->String(name, "", "", usage);
  };
  add(FlagCommissionRate, "The initial commission rate percentage");
  add(FlagCommissionMaxRate, "The maximum commission rate percentage");
  add(FlagCommissionMaxChangeRate, "The maximum commission change rate percentage (per day)");
  add(FlagMinSelfDelegation, "The minimum self delegation required on the validator");
  add(FlagAmount, "Amount of coins to bond");
  add(FlagPubKey, "The validator's Protobuf JSON encoded public key");
  std::string defaults = fmt::format(
      "\n\t{:<29}{}\n\t{:<29}{}\n\t{:<29}{}\n\t{:<29}{}\n\t{:<29}{}\n", "delegation amount:", DefaultAmount(),
      "commission rate:", kDefaultRate, "commission max rate:", kDefaultMaxRate,
      "commission max change rate:", kDefaultMaxChangeRate, "minimum self delegation:", kDefaultMinSelfDelegation);
  return {std::move(fs), std::move(defaults)};
}

errors::Result<types::CommissionRates> BuildCommissionRates(std::string_view rate, std::string_view max_rate,
                                                            std::string_view max_change_rate) {
  if (rate.empty() || max_rate.empty() || max_change_rate.empty()) {
    return errors::Fail(errors::New("must specify all validator commission parameters"));
  }
  auto r = math::LegacyNewDecFromStr(rate);
  if (!r) return errors::Fail(r.error());
  auto m = math::LegacyNewDecFromStr(max_rate);
  if (!m) return errors::Fail(m.error());
  auto c = math::LegacyNewDecFromStr(max_change_rate);
  if (!c) return errors::Fail(c.error());
  return types::NewCommissionRates(*r, *m, *c);
}

errors::Result<TxCreateValidatorConfig> PrepareConfigForTxCreateValidator(
    const ::framework::cli::FlagSet& flags, std::string moniker, std::string node_id, std::string chain_id,
    std::shared_ptr<const ::framework::types::PubKey> pubkey, std::ostream& err) {
  TxCreateValidatorConfig c;
  auto ip = flags.GetString(FlagIP);
  if (!ip) return errors::Fail(ip.error());
  if (ip->empty()) err << "failed to retrieve an external IP; the tx's memo field will be unset";
  auto port = flags.GetUint(FlagP2PPort);
  if (!port) return errors::Fail(port.error());
  std::string* texts[] = {&c.Website, &c.SecurityContact, &c.Details, &c.Identity, &c.Amount,
                          &c.CommissionRate, &c.CommissionMaxRate, &c.CommissionMaxChangeRate,
                          &c.MinSelfDelegation};
  const char* names[] = {FlagWebsite, FlagSecurityContact, FlagDetails, FlagIdentity, FlagAmount,
                         FlagCommissionRate, FlagCommissionMaxRate, FlagCommissionMaxChangeRate,
                         FlagMinSelfDelegation};
  for (size_t i = 0; i < std::size(names); ++i) {
    auto v = flags.GetString(names[i]);
    if (!v) return errors::Fail(v.error());
    *texts[i] = std::move(*v);
  }
  c.IP = std::move(*ip);
  c.P2PPort = *port;
  c.NodeID = std::move(node_id);
  c.PubKey = std::move(pubkey);
  c.ChainID = std::move(chain_id);
  c.Moniker = std::move(moniker);
  if (c.Amount.empty()) c.Amount = DefaultAmount();
  if (c.CommissionRate.empty()) c.CommissionRate = kDefaultRate;
  if (c.CommissionMaxRate.empty()) c.CommissionMaxRate = kDefaultMaxRate;
  if (c.CommissionMaxChangeRate.empty()) c.CommissionMaxChangeRate = kDefaultMaxChangeRate;
  if (c.MinSelfDelegation.empty()) c.MinSelfDelegation = kDefaultMinSelfDelegation;
  return c;
}

errors::Result<BuiltCreateValidator> BuildCreateValidatorMsg(const ::framework::client::Context& ctx,
                                                             const TxCreateValidatorConfig& config,
                                                             const ::framework::client::tx::Factory& factory,
                                                             bool generate_only,
                                                             const x::tx::signing::AddressCodec& val_codec) {
  auto amount = ::framework::types::ParseCoinNormalized(config.Amount);
  if (!amount) return errors::Fail(amount.error());
  auto description =
      types::NewDescription(config.Moniker, config.Identity, config.Website, config.SecurityContact, config.Details);
  auto rates = BuildCommissionRates(config.CommissionRate, config.CommissionMaxRate, config.CommissionMaxChangeRate);
  if (!rates) return errors::Fail(rates.error());
  auto [min_self, ok] = math::NewIntFromString(config.MinSelfDelegation);
  if (!ok) {
    return errors::Fail(::framework::types::ErrInvalidRequest.Wrap("minimum self delegation must be a positive integer"));
  }
  auto op = val_codec.BytesToString(ctx.FromAddress.Bytes());
  if (!op) return errors::Fail(op.error());
  if (!config.PubKey) return errors::Fail(errors::New("the validator's consensus public key is absent"));
  auto msg = types::NewMsgCreateValidator(*op, *config.PubKey, *amount, std::move(description), *rates, min_self);
  if (!msg) return errors::Fail(msg.error());
  ::framework::client::tx::Factory f = factory;
  if (generate_only && !config.NodeID.empty() && !config.IP.empty() && config.P2PPort > 0) {
    f = f.WithMemo(fmt::format("{}@{}:{}", config.NodeID, config.IP, config.P2PPort));
  }
  return BuiltCreateValidator{std::move(f), std::move(*msg)};
}

}  // namespace framework::x::staking::client::cli
