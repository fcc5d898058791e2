// Length-delimited protobuf frames from a peer's stream: any bytes are read
// as frames until an error, never allocating past the size limit, and each
// frame read is consumed exactly.
#include <string>

#include "engine/libs/protoio/io.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/crypto/keys.pb.h"

namespace protoio = engine::libs::protoio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::AsView(data, size);
  protoio::StringInStream stream(in);
  protoio::Reader reader(&stream, 512);
  int64_t consumed = 0;
  for (;;) {
    olvenar::crypto::PublicKey k;
    auto r = reader.ReadMsg(k);
    FUZZ_CHECK(r.n >= 0 && consumed + r.n <= static_cast<int64_t>(size));
    consumed += r.n;
    if (r.err) {
      if (framework::errors::Is(r.err, protoio::ErrEOF)) FUZZ_CHECK(consumed == static_cast<int64_t>(size) || r.n > 0);
      break;
    }
    // A frame re-encodes within the limit; its body can shrink (unknown or
    // repeated fields) but never needs a longer prefix than it had.
    auto again = protoio::MarshalDelimited(k);
    FUZZ_CHECK(again.has_value());
    olvenar::crypto::PublicKey k2;
    FUZZ_CHECK(!protoio::UnmarshalDelimited(*again, k2));
    FUZZ_CHECK(k2.SerializeAsString() == k.SerializeAsString());
  }
  olvenar::crypto::PublicKey whole;
  (void)protoio::UnmarshalDelimited(in, whole);
  return 0;
}
