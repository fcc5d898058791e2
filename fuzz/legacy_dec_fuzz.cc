// LegacyDec from text (LegacyNewDecFromStr), from its binary form
// (Unmarshal) and from JSON (UnmarshalJSON). Every value read must survive
// its own encodings.
#include "framework/math/legacy_dec.h"
#include "fuzz/fuzz_check.h"

using framework::math::LegacyDec;
using framework::math::LegacyNewDecFromStr;

namespace {

void CheckRoundTrips(const LegacyDec& v) {
  auto t = LegacyNewDecFromStr(v.String());
  FUZZ_CHECK(t.has_value() && *t == v);

  LegacyDec m;
  FUZZ_CHECK(!m.Unmarshal(v.Marshal()));
  FUZZ_CHECK(!m.IsNil() && m == v);
  FUZZ_CHECK(v.Size() == v.Marshal().size());

  LegacyDec j;
  FUZZ_CHECK(!j.UnmarshalJSON(v.MarshalJSON()));
  FUZZ_CHECK(!j.IsNil() && j == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::AsView(data, size);

  auto s = LegacyNewDecFromStr(in);
  if (s.has_value()) {
    CheckRoundTrips(*s);
  } else {
    FUZZ_CHECK(static_cast<bool>(s.error()));
  }

  LegacyDec u;
  if (!u.Unmarshal(in) && !u.IsNil()) CheckRoundTrips(u);

  LegacyDec j;
  if (!j.UnmarshalJSON(in) && !j.IsNil()) CheckRoundTrips(j);
  return 0;
}
