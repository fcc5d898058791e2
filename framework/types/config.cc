#include "framework/types/config.h"

#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace framework::types {
namespace {

// The scope of a process without the variable. Host name and executable path
// cost a uname and a readlink each, so they are read once per process (a
// forked child, having another id, computes its own).
std::string processScopeKey() {
  std::string host = "unknown-host";
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) == 0 && name[0] != '\0') host = name;
  std::string exe = "unknown-exe";
  char path[PATH_MAX] = {};
  if (const ssize_t n = readlink("/proc/self/exe", path, sizeof(path)); n > 0 && static_cast<size_t>(n) < sizeof(path)) {
    exe.assign(path, static_cast<size_t>(n));
  }
  return fmt::format("{}|{}|{}", host, exe, static_cast<long long>(getpid()));
}

// The process id the cached key was made for; 0 when it must be made again.
// getpid is a system call and the configuration is read several times per
// transaction, so a fork handler clears it in the child instead of asking.
pid_t cachedPid = 0;
bool forkHandlerInstalled = false;

void forgetPidInChild() { cachedPid = 0; }

// The configuration of the cached key, found once per key; cleared with it.
Config* cachedConfig = nullptr;

// Called with registryMutex held, which guards the cached key.
const std::string& getConfigKey(std::string& fromEnv) {
  if (const char* scope = std::getenv(kConfigScopeEnv); scope != nullptr && scope[0] != '\0') {
    fromEnv = scope;
    return fromEnv;
  }
  static std::string cachedKey;
  if (!forkHandlerInstalled) {
    forkHandlerInstalled = pthread_atfork(nullptr, nullptr, &forgetPidInChild) == 0;
  }
  // Without the handler every call asks, as a forked child must not keep its
  // parent's scope.
  if (cachedPid == 0 || !forkHandlerInstalled) {
    if (const pid_t pid = getpid(); pid != cachedPid) {
      cachedKey = processScopeKey();
      cachedPid = pid;
      cachedConfig = nullptr;
    }
  }
  return cachedKey;
}

std::mutex& registryMutex() {
  static std::mutex mu;
  return mu;
}

// Configurations are never removed, so references into it stay valid.
std::map<std::string, std::unique_ptr<Config>>& configRegistry() {
  static auto* registry = new std::map<std::string, std::unique_ptr<Config>>();
  return *registry;
}

}  // namespace

Config::Config()
    : fullFundraiserPath_(FullFundraiserPath),
      prefixes_{
          {std::string(kAccountAddr), std::string(Bech32PrefixAccAddr)},
          {std::string(kValidatorAddr), std::string(Bech32PrefixValAddr)},
          {std::string(kConsensusAddr), std::string(Bech32PrefixConsAddr)},
          {std::string(kAccountPub), std::string(Bech32PrefixAccPub)},
          {std::string(kValidatorPub), std::string(Bech32PrefixValPub)},
          {std::string(kConsensusPub), std::string(Bech32PrefixConsPub)},
      },
      purpose_(Purpose),
      coinType_(CoinType) {}

void Config::assertNotSealed() const {
  std::shared_lock lock(mtx_);
  if (sealed_) throw errors::Panic("Config is sealed");
}

void Config::SetBech32PrefixForAccount(std::string_view address_prefix, std::string_view pub_key_prefix) {
  assertNotSealed();
  prefixes_.find(kAccountAddr)->second = address_prefix;
  prefixes_.find(kAccountPub)->second = pub_key_prefix;
}

void Config::SetBech32PrefixForValidator(std::string_view address_prefix, std::string_view pub_key_prefix) {
  assertNotSealed();
  prefixes_.find(kValidatorAddr)->second = address_prefix;
  prefixes_.find(kValidatorPub)->second = pub_key_prefix;
}

void Config::SetBech32PrefixForConsensusNode(std::string_view address_prefix, std::string_view pub_key_prefix) {
  assertNotSealed();
  prefixes_.find(kConsensusAddr)->second = address_prefix;
  prefixes_.find(kConsensusPub)->second = pub_key_prefix;
}

void Config::SetCoinType(uint32_t coin_type) {
  assertNotSealed();
  coinType_ = coin_type;
}

void Config::SetAddressVerifier(AddressVerifier verifier) {
  assertNotSealed();
  addressVerifier_ = std::move(verifier);
}

Config& Config::Seal() {
  {
    std::unique_lock lock(mtx_);
    if (sealed_) return *this;
    sealed_ = true;
  }
  {
    std::lock_guard lock(signal_mu_);
    signalled_ = true;
  }
  signal_cv_.notify_all();
  return *this;
}

bool Config::IsSealed() const {
  std::shared_lock lock(mtx_);
  return sealed_;
}

errors::Error Config::WaitSealed(std::stop_token stop,
                                 std::optional<std::chrono::steady_clock::time_point> deadline) const {
  std::unique_lock lock(signal_mu_);
  const auto done = [this] { return signalled_; };
  bool sealed = false;
  if (deadline) {
    sealed = signal_cv_.wait_until(lock, stop, *deadline, done);
  } else {
    sealed = signal_cv_.wait(lock, stop, done);
  }
  if (sealed) return errors::Error();
  if (stop.stop_requested()) return errors::New("context canceled");
  return errors::New("context deadline exceeded");
}

std::unique_ptr<Config> NewConfig() { return std::make_unique<Config>(); }

Config& GetConfig() {
  std::lock_guard lock(registryMutex());
  std::string fromEnv;
  const std::string& key = getConfigKey(fromEnv);
  // The process's own scope (no variable) is the usual one.
  const bool processScope = fromEnv.empty();
  if (processScope && cachedConfig != nullptr) return *cachedConfig;
  auto& registry = configRegistry();
  auto it = registry.find(key);
  if (it == registry.end()) it = registry.emplace(key, NewConfig()).first;
  if (processScope) cachedConfig = it->second.get();
  return *it->second;
}

errors::Result<Config*> GetSealedConfig(std::stop_token stop,
                                        std::optional<std::chrono::steady_clock::time_point> deadline) {
  Config& config = GetConfig();
  if (errors::Error err = config.WaitSealed(std::move(stop), deadline)) return errors::Fail(err);
  return &config;
}

}  // namespace framework::types
