// The text readers of the client commands: the transaction hash wait-tx
// reads from a broadcasting command's output, the byte list of
// `debug raw-bytes` and the address forms of `debug addr`. Each gives an
// error or a result, never a crash.
#include <string>

#include "framework/client/debug/debug.h"
#include "framework/client/rpc/tx.h"
#include "framework/core/bytes.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = fuzz::AsView(data, size);

  auto hash = framework::client::rpc::parseHashFromInput(in);
  if (!hash) FUZZ_CHECK(static_cast<bool>(hash.error()));

  auto raw = framework::client::debug::parseRawBytes(in);
  if (raw) {
    // One byte per piece, and no piece is empty.
    FUZZ_CHECK(raw->size() <= in.size());
  } else {
    FUZZ_CHECK(static_cast<bool>(raw.error()));
  }

  auto addr = framework::client::debug::parseAddress(in);
  if (addr) {
    FUZZ_CHECK(addr->size() <= in.size());
  } else {
    FUZZ_CHECK(addr.error().Message().starts_with("expected hex or bech32. Got errors: hex: "));
  }
  return 0;
}
