// The node reads the chain id of a genesis file of any size from its
// start: any bytes give an id or an error, and the answer does not depend
// on how the stream is cut into reads.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/x/genutil/types/genesis.h"
#include "fuzz/fuzz_check.h"

namespace gt = framework::x::genutil::types;

namespace {

// Hands out the text in reads of 1 to 7 bytes, sized by the text itself.
class ChoppyReader final : public gt::Reader {
 public:
  explicit ChoppyReader(std::string_view text) : text_(text) {}
  framework::errors::Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ >= text_.size()) return size_t{0};
    size_t k = 1 + static_cast<unsigned char>(text_[pos_]) % 7;
    k = std::min({k, n, text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsView(data, size);
  gt::StringReader whole(text);
  ChoppyReader choppy(text);
  auto a = gt::ParseChainIDFromGenesis(whole);
  auto b = gt::ParseChainIDFromGenesis(choppy);
  FUZZ_CHECK(static_cast<bool>(a) == static_cast<bool>(b));
  if (a) {
    FUZZ_CHECK(*a == *b);
    FUZZ_CHECK(!a->empty() && a->size() <= gt::kMaxChainIDLen);
  } else {
    FUZZ_CHECK(a.error().Message() == b.error().Message());
  }
  return 0;
}
