#include "framework/x/bank/client/cli/tx.h"

#include "framework/math/int.h"
#include "framework/types/coin_proto.h"
#include "framework/types/dec_coin.h"

namespace framework::x::bank::client::cli {

namespace errors = ::framework::errors;
namespace ft = ::framework::types;
namespace bpb = ::halvoro::bank::v1beta1;

errors::Result<bpb::MsgSend> BuildSend(const ft::AccAddress& from, std::string_view to, std::string_view amount,
                                       const ::framework::x::tx::signing::AddressCodec& ac) {
  auto toBytes = ac.StringToBytes(to);
  if (!toBytes) return errors::Fail(toBytes.error());
  auto coins = ft::ParseCoinsNormalized(amount);
  if (!coins) return errors::Fail(coins.error());
  if (coins->empty()) return errors::Fail(errors::New("invalid coins"));
  bpb::MsgSend msg;
  msg.set_from_address(from.String());
  msg.set_to_address(ft::AccAddress(*toBytes).String());
  ft::CoinsToProto(*coins, msg.mutable_amount());
  return msg;
}

errors::Result<bpb::MsgMultiSend> BuildMultiSend(const ft::AccAddress& from, const std::vector<std::string>& to,
                                                 std::string_view amount, bool split,
                                                 const ::framework::x::tx::signing::AddressCodec& ac) {
  auto coins = ft::ParseCoinsNormalized(amount);
  if (!coins) return errors::Fail(coins.error());
  if (coins->empty() || coins->IsZero()) return errors::Fail(errors::New("must send positive amount"));
  // The command's argument check guarantees two or more recipients.
  const math::Int n = math::NewInt(static_cast<int64_t>(to.size()));
  const ft::Coins each = split ? coins->QuoInt(n) : *coins;
  bpb::MsgMultiSend msg;
  for (const auto& text : to) {
    auto addr = ac.StringToBytes(text);
    if (!addr) return errors::Fail(addr.error());
    auto* out = msg.add_outputs();
    out->set_address(ft::AccAddress(*addr).String());
    ft::CoinsToProto(each, out->mutable_coins());
  }
  auto* in = msg.add_inputs();
  in->set_address(from.String());
  ft::CoinsToProto(each.MulInt(n), in->mutable_coins());
  return msg;
}

}  // namespace framework::x::bank::client::cli
