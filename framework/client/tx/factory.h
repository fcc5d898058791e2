// The transaction factory: every setting that building, simulating and
// signing one transaction from the command line needs. A plain value:
// every With* returns a changed copy.
//
// Signing is in sign.h, gas estimation in gas.h, the generate-or-broadcast
// road in broadcast_flow.h and auxiliary signer data in aux_builder.h.
#ifndef FRAMEWORK_CLIENT_TX_FACTORY_H_
#define FRAMEWORK_CLIENT_TX_FACTORY_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/cli/flags.h"
#include "framework/client/context.h"
#include "framework/client/tx/tx.h"
#include "framework/codec/types/any.h"
#include "framework/crypto/keyring/keyring.h"
#include "framework/types/coin.h"
#include "framework/types/dec_coin.h"
#include "framework/types/tx/signing/signature.h"

namespace framework::x::auth::tx {
class Wrapper;
}  // namespace framework::x::auth::tx

namespace framework::client::tx {

using SignMode = types::tx::signing::SignMode;
using TxBuilder = x::auth::tx::Wrapper;
// Run on a signed builder: (chain id, key type, builder).
using PreprocessTxFn = std::function<errors::Error(const std::string&, crypto::keyring::KeyType, TxBuilder&)>;

// "direct" 1, "direct-aux" 3, "lodex-json" 127, "eip-191" 191; anything
// else (the empty text too) unspecified.
SignMode SignModeFromString(std::string_view text);

class Factory {
 public:
  Factory() = default;

  uint64_t AccountNumber() const { return accountNumber_; }
  uint64_t Sequence() const { return sequence_; }
  uint64_t Gas() const { return gas_; }
  double GasAdjustment() const { return gasAdjustment_; }
  const std::shared_ptr<crypto::keyring::Keyring>& Keybase() const { return keybase_; }
  const std::shared_ptr<const x::auth::tx::TxConfig>& TxConfig() const { return txConfig_; }
  const std::shared_ptr<const client::AccountRetriever>& AccountRetriever() const { return accountRetriever_; }
  const std::string& ChainID() const { return chainID_; }
  const std::string& FromName() const { return fromName_; }
  const std::string& Memo() const { return memo_; }
  const types::Coins& Fees() const { return fees_; }
  const types::DecCoins& GasPrices() const { return gasPrices_; }
  SignMode GetSignMode() const { return signMode_; }
  bool SimulateAndExecute() const { return simulateAndExecute_; }
  bool Offline() const { return offline_; }
  bool GenerateOnly() const { return generateOnly_; }
  bool Unordered() const { return unordered_; }
  uint64_t TimeoutHeight() const { return timeoutHeight_; }
  // Unix nanoseconds; 0: none.
  int64_t TimeoutTimestampNanos() const { return timeoutNanos_; }

#define QV_FACTORY_WITH(Name, Type, field) \
  Factory With##Name(Type v) const {        \
    Factory f = *this;                      \
    f.field = std::move(v);                 \
    return f;                               \
  }
  QV_FACTORY_WITH(Sequence, uint64_t, sequence_)
  QV_FACTORY_WITH(AccountNumber, uint64_t, accountNumber_)
  QV_FACTORY_WITH(SignMode, SignMode, signMode_)
  QV_FACTORY_WITH(Gas, uint64_t, gas_)
  QV_FACTORY_WITH(Memo, std::string, memo_)
  QV_FACTORY_WITH(ChainID, std::string, chainID_)
  QV_FACTORY_WITH(Keybase, std::shared_ptr<crypto::keyring::Keyring>, keybase_)
  QV_FACTORY_WITH(TxConfig, std::shared_ptr<const x::auth::tx::TxConfig>, txConfig_)
  QV_FACTORY_WITH(AccountRetriever, std::shared_ptr<const client::AccountRetriever>, accountRetriever_)
  QV_FACTORY_WITH(GasAdjustment, double, gasAdjustment_)
  QV_FACTORY_WITH(Fees, types::Coins, fees_)
  QV_FACTORY_WITH(GasPrices, types::DecCoins, gasPrices_)
  QV_FACTORY_WITH(FromName, std::string, fromName_)
  QV_FACTORY_WITH(Offline, bool, offline_)
  QV_FACTORY_WITH(GenerateOnly, bool, generateOnly_)
  QV_FACTORY_WITH(Unordered, bool, unordered_)
  QV_FACTORY_WITH(SimulateAndExecute, bool, simulateAndExecute_)
  QV_FACTORY_WITH(PreprocessTxHook, PreprocessTxFn, preprocessTxHook_)
#undef QV_FACTORY_WITH

  // Fills a zero account number and sequence from the account retriever
  // (online only; without one, the account module's query); an unordered
  // factory never takes a sequence and refuses one given.
  errors::Result<Factory> Prepare(const Context& ctx) const;
  // A new builder with the messages and every setting, no signature.
  errors::Result<std::unique_ptr<TxBuilder>> BuildUnsignedTx(const std::vector<MsgPtr>& msgs) const;
  // The encoded transaction the simulation service takes: one empty
  // signature per signer slot of the key.
  errors::Result<core::Bytes> BuildSimTx(const std::vector<MsgPtr>& msgs) const;
  // The hook, when set, on the builder.
  errors::Error PreprocessTx(const std::string& key_name, TxBuilder& builder) const;

 private:
  friend errors::Result<Factory> NewFactoryCLI(const Context& ctx, const cli::FlagSet& flags);
  errors::Result<std::shared_ptr<const types::PubKey>> getSimPK() const;

  std::shared_ptr<crypto::keyring::Keyring> keybase_;
  std::shared_ptr<const x::auth::tx::TxConfig> txConfig_;
  std::shared_ptr<const client::AccountRetriever> accountRetriever_;
  uint64_t accountNumber_ = 0;
  uint64_t sequence_ = 0;
  uint64_t gas_ = 0;
  uint64_t timeoutHeight_ = 0;
  int64_t timeoutNanos_ = 0;
  double gasAdjustment_ = 0;
  std::string chainID_;
  std::string fromName_;
  bool unordered_ = false;
  bool offline_ = false;
  bool generateOnly_ = false;
  std::string memo_;
  types::Coins fees_;
  types::AccAddress feeGranter_;
  types::AccAddress feePayer_;
  types::DecCoins gasPrices_;
  std::vector<codec::types::Any> extOptions_;
  SignMode signMode_ = SignMode::SIGN_MODE_UNSPECIFIED;
  bool simulateAndExecute_ = false;
  PreprocessTxFn preprocessTxHook_;
};

// The factory of a command: the context's keyring, configuration, account
// retriever, chain id, signer and fee payer/granter with the transaction
// flags read over them through the context's settings reader (a fresh one
// when it has none), so that each flag can also come from the environment.
// Offline, "account-number" and "sequence" must both be given on the
// command line.
errors::Result<Factory> NewFactoryCLI(const Context& ctx, const cli::FlagSet& flags);

}  // namespace framework::client::tx

#endif  // FRAMEWORK_CLIENT_TX_FACTORY_H_
