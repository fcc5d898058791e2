// Addresses from text: the three bech32 kinds, the generic bech32 helpers
// and the hexadecimal form.
#include <string>

#include "framework/types/address.h"
#include "fuzz/fuzz_check.h"

namespace types = framework::types;

namespace {

template <typename A>
void CheckAddress(const framework::errors::Result<A>& r) {
  if (!r.has_value()) {
    FUZZ_CHECK(static_cast<bool>(r.error()));
    return;
  }
  // A parsed address shows as the canonical text, which parses back to it.
  std::string text = r->String();
  auto back = types::GetFromBech32(text, text.substr(0, text.rfind('1')));
  FUZZ_CHECK(back.has_value() && *back == r->Bytes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::AsView(data, size);

  CheckAddress(types::AccAddressFromBech32(in));
  CheckAddress(types::ValAddressFromBech32(in));
  CheckAddress(types::ConsAddressFromBech32(in));

  // The JSON form (genesis files, RPC bodies): a failure keeps the value.
  types::AccAddress acc(std::string("keep"));
  if (acc.UnmarshalJSON(in)) FUZZ_CHECK(acc.Bytes() == "keep");
  types::ValAddress val;
  (void)val.UnmarshalJSON(in);

  auto dc = types::DecodeAndConvert(in);
  if (dc.has_value()) {
    auto enc = types::ConvertAndEncode(dc->first, dc->second);
    FUZZ_CHECK(enc.has_value());
    auto again = types::DecodeAndConvert(*enc);
    FUZZ_CHECK(again.has_value() && *again == *dc);
  }

  // The prefix given by the caller, here the text before a first '|'.
  auto [prefix, text] = fuzz::SplitAt(in, '|');
  (void)types::GetFromBech32(text, prefix);
  (void)types::Bech32ifyAddressBytes(prefix, text);

  auto hex = types::AccAddressFromHexUnsafe(in);
  if (hex.has_value()) FUZZ_CHECK(hex->Bytes().size() * 2 == in.size());
  return 0;
}
