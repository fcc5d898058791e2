/*
 * Shared helpers of the core types, free functions for the most part. The default bond
 * denomination is the one piece of state that changes: a mutex and a string behind two accessors,
 * and both public functions take the lock before they touch the string. The others work from their
 * arguments or from constants, and report failure by an error value, an empty string or false.
 */
#include "framework/types/helpers.h"

#include <google/protobuf/message.h>

#include <mutex>
#include <utility>

#include "framework/codec/codec.h"
#include "framework/core/json.h"
#include "framework/types/errors.h"
#include "olvenar/types/params.pb.h"

namespace framework::types {

namespace {
std::mutex& BondDenomMu() {
  static std::mutex mu;
  return mu;
}
// Hands out a bare reference, so the caller must hold BondDenomMu for as long as it uses it.
std::string& BondDenom() {
  static std::string denom = "stake";
  return denom;
}
}  // namespace

std::string DefaultBondDenom() {
  std::lock_guard<std::mutex> lock(BondDenomMu());
  // The returned copy is made before the lock is released.
  return BondDenom();
}

void SetDefaultBondDenom(std::string denom) {
  std::lock_guard<std::mutex> lock(BondDenomMu());
  BondDenom() = std::move(denom);
}

const math::Int& DefaultPowerReduction() {
  static const math::Int kReduction = math::NewInt(1000000);
  return kReduction;
}

int64_t TokensToConsensusPower(const math::Int& tokens, const math::Int& power_reduction) {
  return tokens.Quo(power_reduction).Int64();
}

math::Int TokensFromConsensusPower(int64_t power, const math::Int& power_reduction) {
  return math::NewInt(power).Mul(power_reduction);
}

errors::Error ValidateAuthority(const ::olvenar::types::ConsensusParams* params, std::string_view keeper_authority,
                                std::string_view msg_authority) {
  std::string_view expected = keeper_authority;
  // A group that is present but holds an empty text leaves the keeper's authority in force.
  if (params != nullptr && params->has_authority() && !params->authority().authority().empty()) {
    expected = params->authority().authority();
  }
  if (expected == msg_authority) return errors::Error();
  return errors::Wrapf(ErrUnauthorized, "invalid authority: expected {}, got {}", expected, msg_authority);
}

errors::Result<std::shared_ptr<google::protobuf::Message>> GetMsgFromTypeURL(const codec::Codec& cdc,
                                                                             std::string_view type_url) {
  // Quoting escapes the URL, so a quote inside it stays part of the string instead of ending it.
  std::string json = "{\"@type\":" + core::QuoteJSONString(type_url) + "}";
  auto msg = cdc.UnmarshalInterfaceJSON(json, codec::kMsgInterface);
  if (!msg) {
    return errors::Fail(errors::WithCause(
        fmt::format("failed to determine sdk.Msg for {} URL : {}", type_url, msg.error().Message()), msg.error()));
  }
  return *msg;
}

std::string GetModuleNameFromTypeURL(std::string_view type_url) {
  size_t first = type_url.find('.');
  if (first == std::string_view::npos) return "";
  size_t second = type_url.find('.', first + 1);
  // For "/halvoro.bank.v1beta1.MsgSend" the dots are at 8 and 13, giving 4 characters from 9,
  // "bank"; without a second dot the rest is taken.
  return std::string(type_url.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                                  : second - first - 1));
}

void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) {
  cdc.RegisterInterface(codec::kMsgInterface);
  cdc.RegisterInterface(codec::kTxInterface);
}

bool IsAlphaNumeric(std::string_view s) {
  // The loop would accept an empty text, so it is refused here.
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::string DecProto::String() const { return Dec.String(); }

}  // namespace framework::types
