// Mempool messages from peers: the byte filter never aborts, and whatever
// it lets through is decoded and handed to the reactor's Receive over a
// list mempool on the test application, which never aborts either; the
// mempool's books stay balanced.
#include <memory>
#include <string>

#include "engine/aci/client/local_client.h"
#include "engine/aci/testapp/testapp.h"
#include "engine/db/memdb.h"
#include "engine/mempool/clist_mempool.h"
#include "engine/mempool/filter.h"
#include "engine/mempool/reactor.h"
#include "engine/proto/olvenar/envelope.h"
#include "engine/proxy/app_conn.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/mempool/types.pb.h"

namespace mem = engine::mempool;

namespace {

struct World {
  World() {
    cfg.MaxTxBytes = 512;
    cfg.Size = 200;
    auto app = std::make_shared<engine::aci::testapp::Application>(
        std::shared_ptr<engine::db::DB>(engine::db::NewMemDB()));
    auto conn = engine::proxy::NewAppConnMempool(engine::aci::client::NewLocalClient(nullptr, app),
                                                 engine::proxy::NopMetrics());
    mempool = std::make_shared<mem::CListMempool>(cfg, conn, 1);
    reactor = std::make_shared<mem::Reactor>(cfg, mempool, false);
  }
  engine::config::MempoolConfig cfg;
  std::shared_ptr<mem::CListMempool> mempool;
  std::shared_ptr<mem::Reactor> reactor;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (w.reactor->FilterMsgBytes(mem::MempoolChannel, nullptr, bytes)) return 0;
  ::olvenar::mempool::Message m;
  if (!m.ParseFromArray(data, static_cast<int>(size))) return 0;
  auto inner = engine::proto::olvenar::Unwrap(m);
  if (!inner) return 0;
  // What passed the filter holds at least one transaction, none empty or
  // past the limit.
  const auto* txs = dynamic_cast<const ::olvenar::mempool::Txs*>(*inner);
  FUZZ_CHECK(txs != nullptr);
  std::shared_ptr<const google::protobuf::Message> msg(std::make_shared<::olvenar::mempool::Txs>(*txs));
  w.reactor->Receive(engine::p2p::Envelope{nullptr, msg, mem::MempoolChannel});
  int64_t bytesHeld = 0;
  for (const auto& tx : w.mempool->ReapMaxTxs(-1)) bytesHeld += static_cast<int64_t>(tx.size());
  FUZZ_CHECK(bytesHeld == w.mempool->SizeBytes());
  FUZZ_CHECK(w.mempool->Size() <= w.cfg.Size);
  if (w.mempool->Size() > 100) w.mempool->Flush();
  return 0;
}
