// Coin texts as users and configuration give them ("1.5stake,2atom"):
// ParseDecCoin(s), ParseCoinNormalized and ParseCoinsNormalized.
#include <string>

#include "framework/types/dec_coin.h"
#include "fuzz/fuzz_check.h"

namespace types = framework::types;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::AsView(data, size);

  auto set = types::ParseDecCoins(in);
  if (set.has_value()) {
    // A parsed set is valid, and its text reads back as the same set.
    FUZZ_CHECK(!set->Validate());
    std::string text = set->String();
    auto back = types::ParseDecCoins(text);
    FUZZ_CHECK(back.has_value() && back->String() == text);
  }

  auto one = types::ParseDecCoin(in);
  if (one.has_value()) {
    (void)one->Validate();
    (void)one->String();
  }

  auto coin = types::ParseCoinNormalized(in);
  if (coin.has_value()) (void)coin->String();

  auto coins = types::ParseCoinsNormalized(in);
  if (coins.has_value()) {
    (void)coins->Validate();
    (void)coins->String();
  }
  return 0;
}
