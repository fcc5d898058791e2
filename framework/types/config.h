// Config: the process-wide address configuration.
//
// It holds the bech32 prefixes of the three address kinds and of their public
// keys, the BIP-44 purpose, coin type and full derivation path, and an
// optional address check that replaces the default one. The application fills
// it once at start-up (single-threaded) and then calls Seal; afterwards every
// setter panics with "Config is sealed" and the configuration is only read,
// from any thread, without locks.
//
// Configurations are kept per scope key: the value of the environment variable
// HALVORO_SDK_CONFIG_SCOPE when it is non-empty, otherwise
// "<host name>|<executable path>|<process id>" ("unknown-host" and
// "unknown-exe" for names that cannot be obtained). The variable is read on
// every GetConfig call; the host name and executable path only once per
// process. Without the variable one process shares one configuration.
// Configurations live until the process ends.
#ifndef FRAMEWORK_TYPES_CONFIG_H_
#define FRAMEWORK_TYPES_CONFIG_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"

namespace framework::types {

// Default prefixes, BIP-44 settings and derivation path.
inline constexpr std::string_view Bech32MainPrefix = "halvoro";
inline constexpr std::string_view Bech32PrefixAccAddr = "halvoro";
inline constexpr std::string_view Bech32PrefixAccPub = "halvoropub";
inline constexpr std::string_view Bech32PrefixValAddr = "halvorovaloper";
inline constexpr std::string_view Bech32PrefixValPub = "halvorovaloperpub";
inline constexpr std::string_view Bech32PrefixConsAddr = "halvorovalcons";
inline constexpr std::string_view Bech32PrefixConsPub = "halvorovalconspub";
inline constexpr uint32_t Purpose = 44;
inline constexpr uint32_t CoinType = 118;
inline constexpr std::string_view FullFundraiserPath = "m/44'/118'/0'/0/0";

// The name of the environment variable that selects the configuration scope.
inline constexpr const char* kConfigScopeEnv = "HALVORO_SDK_CONFIG_SCOPE";

// A check of address bytes; an absent error accepts them.
using AddressVerifier = std::function<errors::Error(core::BytesView)>;

class Config {
 public:
  // A configuration with the defaults above, not sealed.
  Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Setters: each panics with "Config is sealed" after Seal.
  void SetBech32PrefixForAccount(std::string_view address_prefix, std::string_view pub_key_prefix);
  void SetBech32PrefixForValidator(std::string_view address_prefix, std::string_view pub_key_prefix);
  void SetBech32PrefixForConsensusNode(std::string_view address_prefix, std::string_view pub_key_prefix);
  // Does not change the full derivation path text.
  void SetCoinType(uint32_t coin_type);
  // Replaces the default address check of VerifyAddressFormat.
  void SetAddressVerifier(AddressVerifier verifier);

  // Seals the configuration and wakes every waiter of WaitSealed; sealing
  // again does nothing more.
  Config& Seal();
  bool IsSealed() const;

  // Blocks until the configuration is sealed (absent error), `stop` is
  // requested ("context canceled") or `deadline` passes ("context deadline
  // exceeded").
  errors::Error WaitSealed(std::stop_token stop,
                           std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const;

  const std::string& GetBech32AccountAddrPrefix() const { return prefix(kAccountAddr); }
  const std::string& GetBech32ValidatorAddrPrefix() const { return prefix(kValidatorAddr); }
  const std::string& GetBech32ConsensusAddrPrefix() const { return prefix(kConsensusAddr); }
  const std::string& GetBech32AccountPubPrefix() const { return prefix(kAccountPub); }
  const std::string& GetBech32ValidatorPubPrefix() const { return prefix(kValidatorPub); }
  const std::string& GetBech32ConsensusPubPrefix() const { return prefix(kConsensusPub); }
  uint32_t GetPurpose() const { return purpose_; }
  uint32_t GetCoinType() const { return coinType_; }
  const std::string& GetFullBIP44Path() const { return fullFundraiserPath_; }
  // Empty (no function) unless the application set one.
  const AddressVerifier& GetAddressVerifier() const { return addressVerifier_; }

 private:
  static constexpr std::string_view kAccountAddr = "account_addr";
  static constexpr std::string_view kValidatorAddr = "validator_addr";
  static constexpr std::string_view kConsensusAddr = "consensus_addr";
  static constexpr std::string_view kAccountPub = "account_pub";
  static constexpr std::string_view kValidatorPub = "validator_pub";
  static constexpr std::string_view kConsensusPub = "consensus_pub";

  void assertNotSealed() const;
  const std::string& prefix(std::string_view key) const { return prefixes_.find(key)->second; }

  std::string fullFundraiserPath_;
  std::map<std::string, std::string, std::less<>> prefixes_;
  AddressVerifier addressVerifier_;
  mutable std::shared_mutex mtx_;  // guards sealed_
  uint32_t purpose_;
  uint32_t coinType_;
  bool sealed_ = false;
  // The one-shot "sealed" signal.
  mutable std::mutex signal_mu_;
  mutable std::condition_variable_any signal_cv_;
  bool signalled_ = false;
};

// A new unsealed configuration with the defaults.
std::unique_ptr<Config> NewConfig();

// The configuration of the current scope, created with the defaults on first
// use. The reference stays valid for the life of the process.
Config& GetConfig();

// Waits until the current scope's configuration is sealed and returns it, or
// returns the cancellation error (see Config::WaitSealed).
errors::Result<Config*> GetSealedConfig(
    std::stop_token stop, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_CONFIG_H_
