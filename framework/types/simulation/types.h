// The shared vocabulary of the randomised simulation: the simulation
// account, the operation and its result record, weighted operations and
// proposal generators, the operator's parameter overrides and the store
// decoder registry.
//
// Nothing here keeps state of its own; every value is copied freely and used
// on the thread that drives the simulation.
#ifndef FRAMEWORK_TYPES_SIMULATION_TYPES_H_
#define FRAMEWORK_TYPES_SIMULATION_TYPES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/core/time.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/panic.h"
#include "framework/errors/result.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/address.h"
#include "framework/types/simulation/rand.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace framework::baseapp {
class BaseApp;
}  // namespace framework::baseapp

namespace framework::types {
class Context;
}  // namespace framework::types

namespace framework::types::simulation {

// ---- accounts ----------------------------------------------------------------

struct Account {
  crypto::keys::PrivKeyPtr PrivKey;
  crypto::keys::PubKeyPtr PubKey;
  AccAddress Address;
  crypto::keys::PrivKeyPtr ConsKey;
  std::string AddressBech32;

  // Same address (AccAddress.Equals).
  bool Equals(const Account& other) const { return Address.Equals(other.Address); }
};

// n accounts drawn from r: each takes 32 bytes (four Uint64 draws, lowest
// byte first) as the secret of a secp256k1 key and 32 more as the secret of
// an ed25519 consensus key. Deterministic for a seed; for simulations and
// tests only.
std::vector<Account> RandomAccounts(Rand& r, int n);

// ---- operations and their records --------------------------------------------

// The result record of one simulated operation.
struct OperationMsg {
  std::string Route;    // module name, or the type URL when it has none
  std::string Name;     // message type URL
  std::string Comment;  // free text, e.g. why the operation was skipped
  bool OK = false;      // delivered successfully
  core::OptBytes Msg;   // protobuf encoding; absent for skipped operations

  // Compact JSON, members in the order route, name, comment, ok, msg; "msg"
  // is the standard base64 text of the bytes or null.
  std::string String() const;
  core::Bytes MustMarshal() const { return String(); }
  // Calls the logger with Route, Name and "ok" or "failure".
  void LogEvent(const std::function<void(const std::string& route, const std::string& op,
                                         const std::string& result)>& eventLogger) const;
};

// Name: the message's type URL; Route: its module name or, when empty, the
// type URL; Msg: its encoding. An encoding failure throws errors::Panic
// "failed to marshal proto message: <err>".
OperationMsg NewOperationMsg(const google::protobuf::Message& msg, bool ok, std::string comment);
// OK false, no Msg.
OperationMsg NoOpMsg(std::string moduleName, std::string msgType, std::string comment);

struct FutureOperation;

struct OperationResult {
  OperationMsg Msg;
  std::vector<FutureOperation> FutureOps;
  errors::Error Err;
};

using Operation = std::function<OperationResult(Rand& r, baseapp::BaseApp& app, const types::Context& ctx,
                                                const std::vector<Account>& accounts, const std::string& chainID)>;

struct FutureOperation {
  int64_t BlockHeight = 0;
  core::Time BlockTime;
  Operation Op;
};

class WeightedOperation {
 public:
  virtual ~WeightedOperation() = default;
  virtual int Weight() const = 0;
  virtual Operation Op() const = 0;
};

using MsgPtr = std::shared_ptr<const google::protobuf::Message>;
using MsgSimulatorFn = std::function<MsgPtr(Rand& r, const types::Context& ctx, const std::vector<Account>& accounts)>;

class WeightedProposalMsg {
 public:
  virtual ~WeightedProposalMsg() = default;
  virtual std::string AppParamsKey() const = 0;
  virtual int DefaultWeight() const = 0;
  virtual ::framework::types::simulation::MsgSimulatorFn MsgSimulatorFn() const = 0;
};

// A legacy governance proposal body.
class Content {
 public:
  virtual ~Content() = default;
  virtual std::string GetTitle() const = 0;
  virtual std::string GetDescription() const = 0;
  virtual std::string ProposalRoute() const = 0;
  virtual std::string ProposalType() const = 0;
  virtual errors::Error ValidateBasic() const = 0;
  virtual std::string String() const = 0;
};

using ContentSimulatorFn =
    std::function<std::shared_ptr<Content>(Rand& r, const types::Context& ctx, const std::vector<Account>& accounts)>;

class WeightedProposalContent {
 public:
  virtual ~WeightedProposalContent() = default;
  virtual std::string AppParamsKey() const = 0;
  virtual int DefaultWeight() const = 0;
  virtual ::framework::types::simulation::ContentSimulatorFn ContentSimulatorFn() const = 0;
};

using SimValFn = std::function<std::string(Rand& r)>;

class LegacyParamChange {
 public:
  virtual ~LegacyParamChange() = default;
  virtual std::string Subspace() const = 0;
  virtual std::string Key() const = 0;
  virtual SimValFn SimValue() const = 0;
  virtual std::string ComposedKey() const = 0;
};

class TransitionMatrix {
 public:
  virtual ~TransitionMatrix() = default;
  virtual int NextState(Rand& r, int i) const = 0;
};

// ---- parameter overrides -----------------------------------------------------

// Decodes a raw JSON override into the target; an overload per target type.
errors::Error DecodeParamJSON(std::string_view json, int64_t* target);
errors::Error DecodeParamJSON(std::string_view json, uint64_t* target);
errors::Error DecodeParamJSON(std::string_view json, int32_t* target);
errors::Error DecodeParamJSON(std::string_view json, uint32_t* target);
errors::Error DecodeParamJSON(std::string_view json, bool* target);
errors::Error DecodeParamJSON(std::string_view json, std::string* target);
errors::Error DecodeParamJSON(std::string_view json, math::Int* target);
errors::Error DecodeParamJSON(std::string_view json, math::LegacyDec* target);
errors::Error DecodeParamJSON(std::string_view json, core::Time* target);

// The operator's overrides: parameter key to raw JSON.
class AppParams : public std::map<std::string, std::string, std::less<>> {
 public:
  using std::map<std::string, std::string, std::less<>>::map;

  // A key holding JSON is decoded into the target and r is not touched (a
  // decoding error throws errors::Panic: the set-up cannot go on); a missing
  // key, or one without a value, calls gen(r), which fills the target.
  template <typename T>
  void GetOrGenerate(std::string_view key, T* target, Rand& r, const std::function<void(Rand&)>& gen) const {
    auto it = find(key);
    if (it != end() && !it->second.empty()) {
      if (errors::Error err = DecodeParamJSON(it->second, target)) {
        throw errors::Panic(errors::Wrapf(err, "simulation parameter {}", key));
      }
      return;
    }
    gen(r);
  }
};

using ParamSimulator = std::function<void(Rand& r)>;

// ---- store decoders ----------------------------------------------------------

struct KVPair {
  core::Bytes Key;
  core::Bytes Value;
};
using StoreDecoder = std::function<errors::Result<std::string>(const KVPair& a, const KVPair& b)>;
// Store key name to decoder.
using StoreDecoderRegistry = std::map<std::string, StoreDecoder, std::less<>>;

}  // namespace framework::types::simulation

#endif  // FRAMEWORK_TYPES_SIMULATION_TYPES_H_
