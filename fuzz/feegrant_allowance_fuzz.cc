// A packed fee allowance reaches the chain in every grant message: any
// bytes are decoded, checked, and asked to pay any fee for any messages.
// The outcome is an error, never a crash; an allowance that passed its
// check and paid is left with no negative amount.
//
// Input: the first byte picks the kind (its type URL), the bytes up to the
// first 0x00 are the allowance's own encoding, the next field up to a 0x00
// is the fee text, and each byte after it picks one message.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/types/dec_coin.h"
#include "framework/x/feegrant/allowances.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "halvoro/bank/v1beta1/tx.pb.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace fg = ::framework::x::feegrant;
using framework::types::Coins;

bool NoNegative(const Coins& c) { return !c.IsAnyNegative(); }

bool NoNegative(const fg::FeeAllowanceI& a) {
  if (const auto* b = dynamic_cast<const fg::BasicAllowance*>(&a)) return !b->SpendLimit() || NoNegative(*b->SpendLimit());
  if (const auto* p = dynamic_cast<const fg::PeriodicAllowance*>(&a)) {
    return NoNegative(p->Basic()) && NoNegative(p->PeriodCanSpend()) && NoNegative(p->PeriodSpendLimit());
  }
  if (const auto* w = dynamic_cast<const fg::AllowedMsgAllowance*>(&a)) {
    auto inner = w->GetAllowance();
    return !inner || NoNegative(**inner);
  }
  return true;
}

void Run(std::string_view input) {
  if (input.empty()) return;
  static const char* kKinds[] = {"/halvoro.feegrant.v1beta1.BasicAllowance",
                                 "/halvoro.feegrant.v1beta1.PeriodicAllowance",
                                 "/halvoro.feegrant.v1beta1.AllowedMsgAllowance"};
  google::protobuf::Any any;
  any.set_type_url(kKinds[static_cast<unsigned char>(input[0]) % 3]);
  auto [value, rest] = fuzz::SplitAt(input.substr(1), '\0');
  auto [feeText, msgBytes] = fuzz::SplitAt(rest, '\0');
  any.set_value(std::string(value));

  auto a = fg::UnpackAllowance(any);
  if (!a) {
    (void)a.error().Message();
    return;
  }
  const bool valid = !(*a)->ValidateBasic();
  (void)(*a)->ExpiresAt();
  auto fee = framework::types::ParseCoinsNormalized(feeText);
  Coins fees = fee ? *fee : Coins();
  std::vector<fg::MsgPtr> msgs;
  for (unsigned char b : msgBytes.substr(0, 16)) {
    if (b & 1) {
      msgs.push_back(std::make_shared<halvoro::bank::v1beta1::MsgSend>());
    } else {
      msgs.push_back(std::make_shared<halvoro::bank::v1beta1::MsgMultiSend>());
    }
  }
  auto ctx = framework::types::NewContext(nullptr, olvenar::types::Header(), false, framework::core::NewNopLogger())
                 .WithBlockTime(framework::types::Time::Unix(1'700'000'000, 0));
  auto r = (*a)->Accept(ctx, fees, msgs);
  if (r.Err) {
    (void)r.Err.Message();
    return;
  }
  if (valid && NoNegative(fees)) FUZZ_CHECK(NoNegative(**a));
  // What it would store decodes again.
  auto packed = fg::PackAllowance(**a);
  FUZZ_CHECK(packed.has_value());
  FUZZ_CHECK(fg::UnpackAllowance(*packed).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(fuzz::AsView(data, size));
  return 0;
}
