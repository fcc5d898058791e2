// Fast-index records (the latest value of a key and its version), read from
// the node database.
#include <string>

#include "fuzz/fuzz_check.h"
#include "varnel/fastnode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::AsView(data, size);
  // The key is the text before a first '|'; the record follows it.
  auto [key, buf] = fuzz::SplitAt(in, '|');
  auto fn = varnel::DeserializeNode(key, buf);
  if (!fn.has_value()) {
    FUZZ_CHECK(static_cast<bool>(fn.error()));
    return 0;
  }
  FUZZ_CHECK((*fn)->GetKey() == key);
  std::string out;
  (*fn)->WriteBytes(&out);
  FUZZ_CHECK(static_cast<int>(out.size()) == (*fn)->EncodedSize());
  auto back = varnel::DeserializeNode(key, out);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK((*back)->GetValue() == (*fn)->GetValue());
  FUZZ_CHECK((*back)->GetVersionLastUpdatedAt() == (*fn)->GetVersionLastUpdatedAt());
  return 0;
}
