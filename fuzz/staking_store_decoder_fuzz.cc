// The staking store decoder over two arbitrary key/value pairs: it answers
// with text or refuses with errors::Panic (an unknown prefix, an empty key,
// a value that is no record of its area), and never aborts or reads outside
// the bytes (the sanitizer build checks that). The raw areas always answer
// with both values in hexadecimal.
//
// Input: a one-byte length and A's key, a two-byte big-endian length and
// A's value, a one-byte length and B's key, then B's value.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/core/bytes.h"
#include "framework/errors/panic.h"
#include "framework/x/staking/keeper/testutil_test.h"
#include "framework/x/staking/simulation/simulation.h"
#include "fuzz/fuzz_check.h"

namespace {

namespace sim = ::framework::types::simulation;

// The next field: `width` length bytes (big-endian), then as many bytes as
// they say or as are left.
std::string Take(std::string_view& in, int width) {
  size_t n = 0;
  for (int i = 0; i < width && !in.empty(); ++i) {
    n = n << 8 | static_cast<uint8_t>(in[0]);
    in.remove_prefix(1);
  }
  if (n > in.size()) n = in.size();
  std::string out(in.substr(0, n));
  in.remove_prefix(n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto* fixture = new framework::x::staking::keeper::testutil::Fixture(false);
  static const sim::StoreDecoder decode = framework::x::staking::simulation::NewDecodeStore(fixture->cdc);
  std::string_view in = fuzz::AsView(data, size);
  sim::KVPair a, b;
  a.Key = Take(in, 1);
  a.Value = Take(in, 2);
  b.Key = Take(in, 1);
  b.Value = std::string(in);
  try {
    auto text = decode(a, b);
    FUZZ_CHECK(text.has_value());
    const char p = a.Key[0];
    if (p == '\x11' || p == '\x22' || p == '\x23') {
      FUZZ_CHECK(*text == framework::core::HexUpper(a.Value) + "\n" + framework::core::HexUpper(b.Value));
    }
  } catch (const framework::errors::Panic&) {
  }
  return 0;
}
