// Bech32 decoding, the outer layer of every address and key text, and the
// 5-to-8-bit regrouping behind it.
#include <cctype>
#include <string>

#include "framework/types/bech32/bech32.h"
#include "fuzz/fuzz_check.h"

namespace bech32 = framework::types::bech32;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::AsView(data, size);

  // Within the standard limit and within the longer one of addresses.
  for (size_t limit : {bech32::kMaxLength, size_t{1023}}) {
    auto d = bech32::Decode(in, limit);
    if (!d.has_value()) {
      FUZZ_CHECK(static_cast<bool>(d.error()));
      continue;
    }
    FUZZ_CHECK(in.size() <= limit);
    // A decoded text encodes back to itself in lower case.
    auto e = bech32::Encode(d->hrp, d->data);
    FUZZ_CHECK(e.has_value());
    std::string lower(in);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    FUZZ_CHECK(*e == lower);

    auto bytes = bech32::ConvertBits(d->data, 5, 8, false);
    if (bytes.has_value()) {
      auto groups = bech32::ConvertBits(*bytes, 8, 5, true);
      FUZZ_CHECK(groups.has_value() && *groups == d->data);
    }
  }

  // Regrouping of arbitrary bytes between arbitrary widths (the first byte
  // picks them), including the widths the functions refuse.
  if (size > 0) {
    unsigned from = (data[0] & 0x0f) % 10;
    unsigned to = (data[0] >> 4) % 10;
    bool pad = size > 1 && (data[1] & 1);
    auto r = bech32::ConvertBits(in.substr(1), from, to, pad);
    if (r.has_value() && from >= 1 && from <= 8 && to >= 1 && to <= 8) {
      for (unsigned char c : *r) FUZZ_CHECK(to == 8 || c < (1u << to));
    }
  }
  return 0;
}
