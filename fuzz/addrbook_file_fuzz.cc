// Bytes as addrbook.json: the load and its checks either refuse the text or
// leave a consistent book, which then serves picks and selections without
// hanging; nothing aborts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/p2p/pex/addrbook.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace engine::p2p::pex;
  auto book = NewAddrBook("/nonexistent/addrbook.json", false);
  const auto err = book->loadJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (err) {
    FUZZ_CHECK(book->Empty());
    return 0;
  }
  const auto c = book->counts();
  FUZZ_CHECK(c.nNew >= 0 && c.nOld >= 0);
  FUZZ_CHECK(static_cast<size_t>(book->Size()) == book->entries().size());
  for (int i = 0; i < 1000; ++i) {
    auto a = book->PickAddress(i % 101);
    FUZZ_CHECK(!a || book->HasAddress(*a));
  }
  FUZZ_CHECK(book->GetSelection().size() <= 250);
  FUZZ_CHECK(book->GetSelectionWithBias(30).size() <= 250);
  if (auto e = book->entries(); !e.empty()) book->MarkGood(e[0].Addr->ID);
  return 0;
}
