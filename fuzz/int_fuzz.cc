// Int from text (NewIntFromString), from its binary form (Unmarshal) and from
// JSON (UnmarshalJSON). Every value read must survive its own encodings.
#include "framework/math/int.h"
#include "fuzz/fuzz_check.h"

using framework::math::Int;
using framework::math::NewIntFromString;

namespace {

void CheckRoundTrips(const Int& v) {
  auto [t, ok] = NewIntFromString(v.String());
  FUZZ_CHECK(ok && t == v);

  Int m;
  FUZZ_CHECK(!m.Unmarshal(v.Marshal()));
  FUZZ_CHECK(!m.IsNil() && m == v);
  FUZZ_CHECK(v.Size() == v.Marshal().size());

  Int j;
  FUZZ_CHECK(!j.UnmarshalJSON(v.MarshalJSON()));
  FUZZ_CHECK(!j.IsNil() && j == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::AsView(data, size);

  auto [v, ok] = NewIntFromString(in);
  FUZZ_CHECK(ok != v.IsNil());
  if (ok) CheckRoundTrips(v);

  Int u;
  if (!u.Unmarshal(in) && !u.IsNil()) CheckRoundTrips(u);

  Int j;
  if (!j.UnmarshalJSON(in) && !j.IsNil()) CheckRoundTrips(j);
  return 0;
}
