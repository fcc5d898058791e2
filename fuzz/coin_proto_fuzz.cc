// Coin and DecCoin messages from the wire (halvoro.base.v1beta1), then the
// conversion to our types. A converted coin must convert back unchanged.
#include <string>

#include "framework/types/coin_proto.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "halvoro/base/v1beta1/coin.pb.h"

namespace types = framework::types;
namespace pb = halvoro::base::v1beta1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the message, the rest is its encoding.
  const bool dec = data[0] & 1;
  std::string wire(reinterpret_cast<const char*>(data + 1), size - 1);

  if (!dec) {
    pb::Coin msg;
    if (!msg.ParseFromString(wire)) return 0;
    auto c = types::CoinFromProto(msg);
    if (!c.has_value()) return 0;
    (void)c->Validate();
    if (!c->Amount.IsNil()) {
      auto again = types::CoinFromProto(types::CoinToProto(*c));
      FUZZ_CHECK(again.has_value() && again->Denom == c->Denom && again->Amount == c->Amount);
    }
    return 0;
  }

  pb::DecCoin msg;
  if (!msg.ParseFromString(wire)) return 0;
  auto c = types::DecCoinFromProto(msg);
  if (!c.has_value()) return 0;
  (void)c->Validate();
  if (!c->Amount.IsNil()) {
    auto again = types::DecCoinFromProto(types::DecCoinToProto(*c));
    FUZZ_CHECK(again.has_value() && again->Denom == c->Denom && again->Amount == c->Amount);
  }
  return 0;
}
