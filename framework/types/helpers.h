// Small operations of the core types that many modules share.
#ifndef FRAMEWORK_TYPES_HELPERS_H_
#define FRAMEWORK_TYPES_HELPERS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/errors/result.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace olvenar::types {
class ConsensusParams;
}  // namespace olvenar::types

namespace framework::codec {
class Codec;
class LegacyLodex;
}  // namespace framework::codec

namespace framework::types {

// The process-wide default bond (staking) denomination, "stake" until
// changed. Genesis defaults and commands read it; the application sets it at
// start-up, before any other task reads it. Safe to call from any thread.
std::string DefaultBondDenom();
void SetDefaultBondDenom(std::string denom);

// The number of tokens that make one unit of consensus voting power.
const math::Int& DefaultPowerReduction();
// The delay in blocks of validator updates.
inline constexpr int64_t ValidatorUpdateDelay = 1;

// tokens / reduction truncated toward zero. Panics "Division by zero" for a
// zero reduction and "Int64() out of bound" outside the int64 range.
int64_t TokensToConsensusPower(const math::Int& tokens, const math::Int& power_reduction);
// power * reduction; panics with "integer overflow" beyond 256 bits.
math::Int TokensFromConsensusPower(int64_t power, const math::Int& power_reduction);

// The message's authority must equal the expected one: the consensus
// parameters' authority when that group holds a non-empty text, else the
// keeper's. Otherwise ErrUnauthorized "invalid authority: expected E, got G".
// `params` may be null.
errors::Error ValidateAuthority(const ::olvenar::types::ConsensusParams* params, std::string_view keeper_authority,
                                std::string_view msg_authority);

// An empty message of the type the codec's registry gives for the type URL;
// otherwise "failed to determine sdk.Msg for URL URL : <codec error>".
errors::Result<std::shared_ptr<google::protobuf::Message>> GetMsgFromTypeURL(const codec::Codec& cdc,
                                                                             std::string_view type_url);

// The second "."-separated segment of a type URL ("bank" for
// "/halvoro.bank.v1beta1.MsgSend"); empty when there is none.
std::string GetModuleNameFromTypeURL(std::string_view type_url);

// Registers the Msg and Tx interfaces, in that order.
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc);

// One or more ASCII letters or digits, nothing else ("^[a-zA-Z0-9]+$").
bool IsAlphaNumeric(std::string_view s);

// The module manager's pre-block answer.
class ResponsePreBlockI {
 public:
  virtual ~ResponsePreBlockI() = default;
  virtual bool IsConsensusParamsChanged() const = 0;
};

struct ResponsePreBlock final : ResponsePreBlockI {
  bool ConsensusParamsChanged = false;
  explicit ResponsePreBlock(bool changed = false) : ConsensusParamsChanged(changed) {}
  bool IsConsensusParamsChanged() const override { return ConsensusParamsChanged; }
};

// Bare Int and LegacyDec records (halvoro.base.v1beta1.IntProto / DecProto).
struct IntProto {
  math::Int Int;
  std::string String() const { return Int.String(); }
};
struct DecProto {
  math::LegacyDec Dec;
  std::string String() const;
};

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_HELPERS_H_
