// A stake authorisation comes inside a grant from a transaction or from
// genesis: any bytes either do not decode, or give an authorisation whose
// ValidateBasic and Accept of a fixed message answer, never crash. An
// accepted message never leaves a larger limit, and a refusal is an error.
#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/logger.h"
#include "framework/store/types/gas.h"
#include "framework/errors/panic.h"
#include "framework/types/coin.h"
#include "framework/types/coin_proto.h"
#include "framework/types/context.h"
#include "framework/x/staking/types/authz.h"
#include "framework/x/staking/types/msg.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/types/types.pb.h"

namespace st = framework::x::staking::types;
namespace ft = framework::types;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  st::StakeAuthorizationProto p;
  if (!p.ParseFromString(std::string(reinterpret_cast<const char*>(data + 1), size - 1))) return 0;
  const st::StakeAuthorization auth(p);
  (void)auth.ValidateBasic();
  (void)auth.String();
  if (p.authorization_type() >= 1 && p.authorization_type() <= 4) (void)auth.MsgTypeURL();

  // The first byte picks the message kind and its target among the list's
  // own entries (so that matches happen) or a fixed address.
  const std::string fixed = "halvorovaloper1qyqszqgpqyqszqgpqyqszqgpqyqszqgp8hjj7j";
  const auto& list = p.has_allow_list() ? p.allow_list().address() : p.deny_list().address();
  const std::string target = (data[0] & 0x10) && !list.empty() ? list[(data[0] >> 5) % list.size()] : fixed;
  const ft::Coin amount = ft::NewInt64Coin("stake", 1 + (data[0] & 0x0f));
  std::unique_ptr<google::protobuf::Message> msg;
  switch (data[0] % 4) {
    case 0:
      msg = std::make_unique<st::MsgDelegate>(*st::NewMsgDelegate("d", target, amount));
      break;
    case 1:
      msg = std::make_unique<st::MsgUndelegate>(*st::NewMsgUndelegate("d", target, amount));
      break;
    case 2:
      msg = std::make_unique<st::MsgBeginRedelegate>(*st::NewMsgBeginRedelegate("d", fixed, target, amount));
      break;
    default:
      msg = std::make_unique<st::MsgCancelUnbondingDelegation>(
          *st::NewMsgCancelUnbondingDelegation("d", target, 1, amount));
      break;
  }
  static const ft::Context base = ft::NewContext(nullptr, olvenar::types::Header(), false, framework::core::NewNopLogger());
  framework::core::RequestContextRef ref = std::make_shared<ft::Context>(base.WithGasMeter(framework::store::types::NewInfiniteGasMeter()));
  auto r = auth.Accept(*ref, *msg);
  if (!r) return 0;
  FUZZ_CHECK(r->Accept);
  if (r->Delete) {
    FUZZ_CHECK(r->Updated == nullptr);
    return 0;
  }
  FUZZ_CHECK(r->Updated != nullptr);
  const auto* up = dynamic_cast<const st::StakeAuthorization*>(r->Updated.get());
  FUZZ_CHECK(up != nullptr);
  FUZZ_CHECK(up->Proto().has_max_tokens() == p.has_max_tokens());
  if (p.has_max_tokens()) {
    auto before = ft::CoinFromProto(p.max_tokens());
    auto after = ft::CoinFromProto(up->Proto().max_tokens());
    FUZZ_CHECK(before && after && after->Amount.LT(before->Amount) && after->Amount.IsPositive());
  }
  return 0;
}
