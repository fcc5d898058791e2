/*
 * Handles the bank's transaction messages: single sends, sends from one input to several outputs,
 * parameter updates and changes to the send-enabled flags. Each handler turns the wire message
 * into keeper types and runs its checks, then calls the keeper, so a refusal by those checks
 * leaves the state unchanged. The two administrative handlers compare the message's authority with
 * the keeper's before anything else. The service description at the end binds the handlers to
 * their wire names.
 */
#include "framework/x/bank/keeper/msg_server.h"

#include <set>
#include <string>
#include <vector>

#include "framework/math/int.h"
#include "framework/telemetry/metrics.h"
#include "framework/types/coin_proto.h"
#include "framework/types/errors.h"
#include "framework/types/helpers.h"
#include "framework/x/bank/types/errors.h"

namespace framework::x::bank::keeper {

namespace bt = ::framework::x::bank::types;
using framework::types::ErrInvalidAddress;
using framework::types::ErrInvalidCoins;
using framework::types::ErrInvalidRequest;
using framework::types::ErrUnauthorized;

namespace {

// Coins of a message that must be a valid, non-empty, positive set.
errors::Result<Coins> SendableCoins(const google::protobuf::RepeatedPtrField<halvoro::base::v1beta1::Coin>& in) {
  auto coins = framework::types::CoinsFromProto(in);
  if (!coins) return errors::Fail(ErrInvalidCoins.Wrap(coins.error().Message()));
  // Stricter than the keeper's own minting and burning checks, which ask only for IsValid.
  if (!coins->IsValid() || !coins->IsAllPositive()) return errors::Fail(ErrInvalidCoins.Wrap(coins->String()));
  return coins;
}

// An input or output of the keeper's form; an amount that is not an
// integer keeps its text so that the part's own check refuses it.
template <typename Part, typename Proto>
errors::Result<Part> FromProto(const Proto& p) {
  auto coins = framework::types::CoinsFromProto(p.coins());
  if (!coins) return errors::Fail(ErrInvalidCoins.Wrap(coins.error().Message()));
  // Filled by position, so both Input and Output must keep the address first and the coins second.
  return Part{p.address(), std::move(*coins)};
}

// The consensus parameters may be absent; ValidateAuthority then receives null along with the two
// authority strings.
errors::Error CheckAuthority(const framework::types::Context& sdk, const std::string& keeperAuthority,
                             const std::string& msgAuthority) {
  const auto& params = sdk.ConsensusParams();
  return framework::types::ValidateAuthority(params ? params.get() : nullptr, keeperAuthority, msgAuthority);
}

// A text in double quotes with Go-style escapes, as error texts show
// outside input.
std::string QuoteText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative, failing
    // the range tests below and giving a wrong index into the hex table.
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      // Inside the switch, continue goes on to the next byte of the loop and so skips the
      // printable test, which would otherwise add the character a second time.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // A well-formed multi-byte UTF-8 sequence stays as it is.
    size_t n = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    // The line above gives 3 to everything from 0xe0 that is not a four-byte lead, which would
    // include 0xf5 to 0xff. Those bytes cannot start a sequence, so they are reset to 0 and
    // escaped.
    if (c >= 0xf5) n = 0;
    // A sequence cut off by the end of the text fails here: a final 0xc3 asks for 2 bytes where 1
    // is left, and is written as \xc3.
    bool ok = n > 0 && i + n <= s.size();
    // Every following byte must have the form 10xxxxxx. For 0xc3 0xa9, n is 2 and 0xa9 & 0xc0 is
    // 0x80, so both bytes are copied unchanged.
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
    if (ok) {
      out.append(s.substr(i, n));
      // The loop adds the last step itself, hence n - 1.
      i += n - 1;
      continue;
    }
    // Takes control bytes and bytes outside a sequence, one at a time: 0x07 becomes \x07, from the
    // high digit 0 and the low digit 7.
    out += "\\x";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  out.push_back('"');
  return out;
}

constexpr std::string_view kParamsSendEnabled = "use of send_enabled in params is no longer supported";

}  // namespace

// The server owns its keeper, so a keeper later derived with a With... call does not reach a
// server already built.
std::shared_ptr<MsgServer> NewMsgServerImpl(BaseKeeper keeper) { return std::make_shared<MsgServer>(std::move(keeper)); }

errors::Result<banktx::MsgSendResponse> MsgServer::Send(const Call& ctx, const banktx::MsgSend* msg) const {
  // The keeper is held as the full keeper's value, so the type check of a
  // registered keeper cannot fail here.
  const auto& codec = keeper_.AccountAddressCodec();
  auto from = codec.StringToBytes(msg->from_address());
  if (!from) return errors::Fail(ErrInvalidAddress.Wrapf("invalid from address: {}", from.error().Message()));
  auto to = codec.StringToBytes(msg->to_address());
  if (!to) return errors::Fail(ErrInvalidAddress.Wrapf("invalid to address: {}", to.error().Message()));
  auto amount = SendableCoins(msg->amount());
  if (!amount) return errors::Fail(amount.error());

  // Send-enabled flags and the blocked list are tested here, ahead of the transfer, since a
  // message comes from outside.
  if (auto err = keeper_.IsSendEnabledCoins(*ctx, *amount)) return errors::Fail(err);
  const AccAddress toAddr(std::move(*to));
  if (keeper_.BlockedAddr(toAddr)) {
    // The message's own text is used because the decoded bytes have been moved into toAddr.
    return errors::Fail(ErrUnauthorized.Wrapf("{} is not allowed to receive funds", msg->to_address()));
  }
  if (auto err = keeper_.SendCoins(*ctx, AccAddress(std::move(*from)), toAddr, *amount)) return errors::Fail(err);

  if (telemetry::IsTelemetryEnabled()) {
    for (const auto& c : *amount) {
      // A gauge takes a plain number, so amounts beyond the 64-bit range are left out of the
      // metrics; the transfer itself has already succeeded.
      if (!c.Amount.IsInt64()) continue;
      telemetry::SetGaugeWithLabels({"tx", "msg", "send"}, static_cast<float>(c.Amount.Int64()),
                                    {telemetry::Label{"denom", c.Denom}});
    }
  }
  return banktx::MsgSendResponse();
}

errors::Result<banktx::MsgMultiSendResponse> MsgServer::MultiSend(const Call& ctx,
                                                                  const banktx::MsgMultiSend* msg) const {
  if (msg->inputs_size() == 0) return errors::Fail(bt::ErrNoInputs);
  // Zero inputs were refused just above, so this catches two or more, and reading inputs(0) below
  // is always in range.
  if (msg->inputs_size() != 1) return errors::Fail(bt::ErrMultipleSenders);
  if (msg->outputs_size() == 0) return errors::Fail(bt::ErrNoOutputs);

  auto input = FromProto<bt::Input>(msg->inputs(0));
  if (!input) return errors::Fail(input.error());
  std::vector<bt::Output> outputs;
  outputs.reserve(msg->outputs_size());
  for (const auto& o : msg->outputs()) {
    auto out = FromProto<bt::Output>(o);
    if (!out) return errors::Fail(out.error());
    outputs.push_back(std::move(*out));
  }
  // Runs before the addresses are decoded and before the keeper is called, so later steps work on
  // parts that passed their own checks.
  if (auto err = bt::ValidateInputOutputs(*input, outputs)) return errors::Fail(err);

  if (auto err = keeper_.IsSendEnabledCoins(*ctx, input->Coins)) return errors::Fail(err);
  const auto& codec = keeper_.AccountAddressCodec();
  // All recipients are checked before any coins move: one blocked address among several outputs
  // refuses the whole message.
  for (const auto& out : outputs) {
    auto addr = codec.StringToBytes(out.Address);
    if (!addr) return errors::Fail(addr.error());
    if (keeper_.BlockedAddr(AccAddress(std::move(*addr)))) {
      return errors::Fail(ErrUnauthorized.Wrapf("{} is not allowed to receive funds", out.Address));
    }
  }
  if (auto err = keeper_.InputOutputCoins(*ctx, *input, outputs)) return errors::Fail(err);
  return banktx::MsgMultiSendResponse();
}

errors::Result<banktx::MsgUpdateParamsResponse> MsgServer::UpdateParams(const Call& ctx,
                                                                        const banktx::MsgUpdateParams* msg) const {
  internal::SdkCtx sdk(*ctx);
  if (auto err = CheckAuthority(*sdk, keeper_.GetAuthority(), msg->authority())) return errors::Fail(err);
  // Per-denomination flags are changed through SetSendEnabled, so parameters that carry them are
  // refused rather than stored in part.
  if (msg->params().send_enabled_size() > 0) return errors::Fail(errors::New(std::string(kParamsSendEnabled)));
  if (auto err = keeper_.SetParams(*ctx, msg->params())) return errors::Fail(err);
  return banktx::MsgUpdateParamsResponse();
}

errors::Result<banktx::MsgSetSendEnabledResponse> MsgServer::SetSendEnabled(
    const Call& ctx, const banktx::MsgSetSendEnabled* msg) const {
  internal::SdkCtx sdk(*ctx);
  if (auto err = CheckAuthority(*sdk, keeper_.GetAuthority(), msg->authority())) return errors::Fail(err);

  // Holds views into the message's strings, which is enough because the set does not outlive the
  // message.
  std::set<std::string_view> seen;
  for (const auto& se : msg->send_enabled()) {
    // The insertion reports false for a name already present: a list naming one denomination twice
    // is refused at the second entry, even if both flags agree.
    if (!seen.insert(se.denom()).second) {
      return errors::Fail(ErrInvalidRequest.Wrapf("duplicate denom entries found for {}", QuoteText(se.denom())));
    }
    if (auto err = framework::types::ValidateDenom(se.denom())) {
      return errors::Fail(
          ErrInvalidRequest.Wrapf("invalid SendEnabled denom {}: {}", QuoteText(se.denom()), err.Message()));
    }
  }
  // Only the form of the names is checked here; repeats within this list, or names also in the
  // first list, are accepted.
  for (const auto& denom : msg->use_default_for()) {
    if (auto err = framework::types::ValidateDenom(denom)) {
      return errors::Fail(
          ErrInvalidRequest.Wrapf("invalid UseDefaultFor denom {}: {}", QuoteText(denom), err.Message()));
    }
  }

  // Writing starts only after both lists have passed, so a bad name in the second list also keeps
  // the first from being applied.
  if (msg->send_enabled_size() > 0) {
    std::vector<const bt::SendEnabled*> entries;
    entries.reserve(msg->send_enabled_size());
    // Pointers into the message avoid copying the entries; they stay valid for the length of this
    // call.
    for (const auto& se : msg->send_enabled()) entries.push_back(&se);
    keeper_.SetAllSendEnabled(*ctx, entries);
  }
  // Deletion comes after setting, so the order decides for a denomination in both lists: its entry
  // is set and then removed.
  if (msg->use_default_for_size() > 0) {
    std::vector<std::string> denoms(msg->use_default_for().begin(), msg->use_default_for().end());
    keeper_.DeleteSendEnabled(*ctx, denoms);
  }
  return banktx::MsgSetSendEnabledResponse();
}

// The quoted names are the wire names that callers use, separate from the C++ identifiers, so
// renaming a method must leave its string alone. A new handler needs an entry here to be reachable
// through this description.
codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> server) {
  using codec::Method;
  return codec::ServiceDesc{
      "halvoro.bank.v1beta1.Msg",
      {
          Method<&MsgServer::Send>(server, "Send"),
          Method<&MsgServer::MultiSend>(server, "MultiSend"),
          Method<&MsgServer::UpdateParams>(server, "UpdateParams"),
          Method<&MsgServer::SetSendEnabled>(server, "SetSendEnabled"),
      },
      "halvoro/bank/v1beta1/tx.proto"};
}

}  // namespace framework::x::bank::keeper
