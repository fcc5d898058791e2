// A small application over the real engine, for the engine's tests, its
// benchmarks and its fuzz target (never linked into the node).
//
// Stores: "bank" (balances: the account's address bytes to an 8-byte
// big-endian amount), "dogs" (a dog's name to its size), "ante" (the fake
// ante handler's counter per signer) and "params" (the consensus
// parameters, the consensus keeper's item).
//
// Messages, routed through the engine's message router:
//   testpb.MsgSend       moves the first coin's amount between two balances
//                        ("insufficient funds" when short), emitting
//                        "transfer" (sender, recipient, amount)
//   testpb.MsgCreateDog  stores the dog, emits "dog" (module "dogs", name)
//                        and answers its name, unless the
//                        name asks for trouble: "panic" aborts, "gas"
//                        consumes 1,000,000 gas ("dog food"), "fail" fails
//                        with the fixtures' test error, "bad_alloc" throws
//                        std::bad_alloc
// The fake ante handler (FixtureOptions::FakeAnte) gives the transaction a
// gas meter limited to its declared gas (when not 0), counts one use per
// first signer in "ante", emits "ante" (signer), and refuses a memo
// "refuse" with the insufficient-fee error.
//
// The init-chainer reads the application state as GenesisBalances wrote it
// and answers no validators.
#ifndef FRAMEWORK_BASEAPP_TESTUTIL_FIXTURE_H_
#define FRAMEWORK_BASEAPP_TESTUTIL_FIXTURE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/baseapp/baseapp.h"
#include "framework/crypto/keys/keys.h"
#include "framework/x/auth/tx/config.h"

namespace olvenar::aci {
class RequestFinalizeBlock;
class RequestInitChain;
}  // namespace olvenar::aci

namespace framework::baseapp::testutil {

inline constexpr char kChainID[] = "demo";

struct FixtureOptions {
  std::shared_ptr<store::db::DB> DB;        // a new in-memory database when null
  std::shared_ptr<core::Logger> Logger;     // none when null
  std::vector<BaseAppOption> Options;       // after the chain id
  bool FakeAnte = false;
  bool ParamStore = true;
  // Runs before loading (hooks, handlers, a mempool of its own).
  std::function<void(BaseApp&)> Configure;
  // Registers further message types before anything is decoded.
  std::function<void(codec::types::InterfaceRegistry&)> Interfaces;

  FixtureOptions& WithDB(std::shared_ptr<store::db::DB> db) { return DB = std::move(db), *this; }
  FixtureOptions& WithLogger(std::shared_ptr<core::Logger> l) { return Logger = std::move(l), *this; }
  FixtureOptions& WithOption(BaseAppOption o) { return Options.push_back(std::move(o)), *this; }
  FixtureOptions& WithFakeAnte() { return FakeAnte = true, *this; }
  FixtureOptions& WithoutParamStore() { return ParamStore = false, *this; }
  FixtureOptions& WithConfigure(std::function<void(BaseApp&)> fn) { return Configure = std::move(fn), *this; }
  FixtureOptions& WithInterfaces(std::function<void(codec::types::InterfaceRegistry&)> fn) {
    return Interfaces = std::move(fn), *this;
  }
};

// The bech32 text of the i-th test account (20 bytes derived from i).
std::string Account(uint32_t i);

// The accounts the tests name: the first signs (as owner or sender), the
// second receives.
inline const std::string kOwner = Account(1);
inline const std::string kFrom = Account(1);
inline const std::string kTo = Account(2);

// The signer of a transaction: a secp256k1 key from a seed byte and the
// sequence it signs at (the signature bytes are never verified here).
struct Signer {
  char Seed = 1;
  uint64_t Sequence = 0;
};

struct TxOptions {
  uint64_t Gas = 0;
  std::string Memo;
  std::vector<Signer> Signers;

  TxOptions& WithGas(uint64_t g) { return Gas = g, *this; }
  TxOptions& WithMemo(std::string m) { return Memo = std::move(m), *this; }
  TxOptions& SignedBy(char seed, uint64_t sequence = 0) { return Signers.push_back({seed, sequence}), *this; }
};

class Fixture {
 public:
  explicit Fixture(FixtureOptions options = {});

  BaseApp& App() { return *app_; }
  const std::shared_ptr<BaseApp>& AppPtr() const { return app_; }
  const x::auth::tx::TxConfig& TxConfig() const { return *txConfig_; }

  // Messages and transactions.
  static std::shared_ptr<const google::protobuf::Message> Send(const std::string& from, const std::string& to,
                                                               uint64_t amount);
  static std::shared_ptr<const google::protobuf::Message> Dog(const std::string& name, const std::string& owner);
  std::shared_ptr<x::auth::tx::Wrapper> NewTx(const std::vector<std::shared_ptr<const google::protobuf::Message>>& msgs,
                                              const TxOptions& opts = {}) const;
  core::Bytes Encode(const x::auth::tx::Wrapper& tx) const;
  core::Bytes SendTx(const std::string& from, const std::string& to, uint64_t amount, const TxOptions& opts = {}) const;
  // One dog per name, all owned by Account(1).
  core::Bytes DogTx(const std::vector<std::string>& names, const TxOptions& opts = {}) const;

  // The application state that gives these balances.
  static core::Bytes GenesisBalances(const std::map<std::string, uint64_t>& balances);
  // InitChain at the chain id with the genesis balances, block parameters
  // without a gas limit, no validators.
  olvenar::aci::RequestInitChain InitChainRequest(int64_t initial_height,
                                                  const std::map<std::string, uint64_t>& balances = {}) const;
  // A block of these transactions at a height, time 1700000000 + height.
  static olvenar::aci::RequestFinalizeBlock Block(int64_t height, const std::vector<core::Bytes>& txs);

  // What a store holds in a context (0 / "" when nothing).
  uint64_t Balance(const types::Context& ctx, const std::string& account) const;
  std::string DogSize(const types::Context& ctx, const std::string& name) const;
  uint64_t AnteCount(const types::Context& ctx, const std::string& account) const;

  const std::shared_ptr<store::types::KVStoreKey> BankKey = store::types::NewKVStoreKey("bank");
  const std::shared_ptr<store::types::KVStoreKey> DogsKey = store::types::NewKVStoreKey("dogs");
  const std::shared_ptr<store::types::KVStoreKey> AnteKey = store::types::NewKVStoreKey("ante");
  const std::shared_ptr<store::types::KVStoreKey> ParamsKey = store::types::NewKVStoreKey("params");

 private:
  std::shared_ptr<BaseApp> app_;
  std::shared_ptr<x::auth::tx::TxConfig> txConfig_;
};

}  // namespace framework::baseapp::testutil

#endif  // FRAMEWORK_BASEAPP_TESTUTIL_FIXTURE_H_
