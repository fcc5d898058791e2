// Test support, never in the node: the engine over a goleveldb database
// with the accounts module built by its provider (a "fee_collector" module
// account), the vesting module, the stub bank module and the ante chain,
// wired through the module manager as the application assembly wires them.
// Stores "acc", "bank" and "consensus" (the consensus parameters); chain id
// "demo".
#ifndef FRAMEWORK_X_AUTH_TESTUTIL_APP_H_
#define FRAMEWORK_X_AUTH_TESTUTIL_APP_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/baseapp/baseapp.h"
#include "framework/crypto/keys/keys.h"
#include "framework/x/auth/ante/testutil/testutil.h"
#include "framework/x/auth/module.h"
#include "framework/x/auth/testutil/stub_bank.h"
#include "framework/x/auth/tx/config.h"
#include "framework/x/auth/vesting/module.h"

namespace framework::x::auth::testutil {

inline constexpr char kChainID[] = "demo";

using Key = ante::testutil::TestKey;
// A secp256k1 key whose secret is 28 zero bytes and seed + 1 in big-endian
// order (distinct keys for distinct seeds).
Key NewKey(uint32_t seed);

struct AuthAppOptions {
  bool Unordered = false;
  std::vector<std::string> Blocked;  // module names whose accounts may not receive
};

class AuthApp {
 public:
  // Opens, or reopens, the database "application" under `dir`.
  explicit AuthApp(const std::string& dir, AuthAppOptions o = {});
  ~AuthApp();

  baseapp::BaseApp& App() { return *app_; }
  // The application state: the default auth section with these accounts
  // (base accounts by address, numbered by the keeper) and the balances.
  static std::string AppState(const std::vector<std::pair<std::string, std::string>>& balances);
  olvenar::aci::RequestInitChain InitChainRequest(const std::string& app_state) const;
  static olvenar::aci::RequestFinalizeBlock Block(int64_t height, const std::vector<core::Bytes>& txs,
                                                  int64_t unix_seconds = 1700000000);

  // The messages signed in direct mode by `from` at its number and sequence.
  core::Bytes Sign(const Key& from, uint64_t account_number, uint64_t sequence,
                   const std::vector<std::shared_ptr<const google::protobuf::Message>>& msgs,
                   const sdk::Coins& fee, uint64_t gas = 200000) const;
  // One bank send of `amount` (e.g. "5stake").
  static std::shared_ptr<const google::protobuf::Message> Send(const std::string& from, const std::string& to,
                                                               const std::string& amount);

  // The committed state, read-only.
  sdk::Context Committed() const;

  std::shared_ptr<codec::types::InterfaceRegistry> Registry;
  std::shared_ptr<tx::TxConfig> TxConfig;
  sdk::StoreKeyRef AccKey;
  sdk::StoreKeyRef BankKey;
  std::shared_ptr<keeper::AccountKeeper> Keeper;
  std::shared_ptr<StubBank> Bank;
  std::shared_ptr<AppModule> Auth;
  std::shared_ptr<vesting::AppModule> Vesting;
  fwmodule::Manager Manager;

 private:
  std::unique_ptr<baseapp::BaseApp> app_;
};

}  // namespace framework::x::auth::testutil

#endif  // FRAMEWORK_X_AUTH_TESTUTIL_APP_H_
