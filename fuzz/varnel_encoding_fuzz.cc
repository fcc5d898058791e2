// The varint and byte-string decoders under every tree record. Decoders must
// stay inside the buffer and agree with the writers.
#include <string>

#include "fuzz/fuzz_check.h"
#include "varnel/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::AsView(data, size);

  auto u = varnel::DecodeUvarint(in);
  if (u.has_value()) {
    FUZZ_CHECK(u->second > 0 && static_cast<size_t>(u->second) <= in.size());
    std::string out;
    varnel::EncodeUvarint(&out, u->first);
    FUZZ_CHECK(static_cast<int>(out.size()) == varnel::EncodeUvarintSize(u->first));
    auto again = varnel::DecodeUvarint(out);
    FUZZ_CHECK(again.has_value() && again->first == u->first && again->second == static_cast<int>(out.size()));
  }

  auto v = varnel::DecodeVarint(in);
  if (v.has_value()) {
    FUZZ_CHECK(v->second > 0 && static_cast<size_t>(v->second) <= in.size());
    std::string out;
    varnel::EncodeVarint(&out, v->first);
    FUZZ_CHECK(static_cast<int>(out.size()) == varnel::EncodeVarintSize(v->first));
    auto again = varnel::DecodeVarint(out);
    FUZZ_CHECK(again.has_value() && again->first == v->first && again->second == static_cast<int>(out.size()));
  }

  auto b = varnel::DecodeBytes(in);
  if (b.has_value()) {
    FUZZ_CHECK(b->second > 0 && static_cast<size_t>(b->second) <= in.size());
    // The view lies inside the input, right before the end of what was read.
    FUZZ_CHECK(b->first.data() >= in.data() && b->first.data() + b->first.size() == in.data() + b->second);
    std::string out;
    varnel::EncodeBytes(&out, b->first);
    FUZZ_CHECK(static_cast<int>(out.size()) == varnel::EncodeBytesSize(b->first));
    auto again = varnel::DecodeBytes(out);
    FUZZ_CHECK(again.has_value() && again->first == b->first);
  }
  return 0;
}
