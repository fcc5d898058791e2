// The wire cursor over arbitrary bytes: it never reads outside the buffer,
// always moves forward, and agrees with the generated parser on a message
// made only of transactions that both accept.
#include <string>
#include <vector>

#include "engine/internal/protowire/wire_cursor.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/mempool/types.pb.h"

namespace pw = engine::internal::protowire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::AsView(data, size);
  pw::WireCursor c(in);
  std::vector<std::string_view> txs;
  bool only_txs = true;
  bool ok = true;
  while (!c.done()) {
    const int64_t before = c.pos();
    auto tag = c.ReadTag();
    if (!tag) {
      ok = false;
      break;
    }
    FUZZ_CHECK(tag->field >= 1);
    if (tag->field == 1 && tag->wire_type == 2) {
      auto body = c.ReadLengthDelimited();
      if (!body) {
        ok = false;
        break;
      }
      FUZZ_CHECK(body->data() >= in.data() && body->data() + body->size() <= in.data() + in.size());
      txs.push_back(*body);
    } else {
      only_txs = false;
      if (c.SkipField(tag->wire_type)) {
        ok = false;
        break;
      }
    }
    FUZZ_CHECK(c.pos() > before);
    FUZZ_CHECK(static_cast<size_t>(c.pos()) <= in.size());
  }
  FUZZ_CHECK(static_cast<size_t>(c.pos()) <= in.size());

  // The cursor reads tags wider than protobuf allows (it cuts them to 32
  // bits), so only a message the generated parser accepts is compared.
  olvenar::mempool::Txs m;
  if (ok && only_txs && m.ParseFromArray(data, static_cast<int>(size))) {
    FUZZ_CHECK(static_cast<size_t>(m.txs_size()) == txs.size());
    for (size_t i = 0; i < txs.size(); ++i) FUZZ_CHECK(m.txs(static_cast<int>(i)) == txs[i]);
  }
  return 0;
}
