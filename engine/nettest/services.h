// Services and measures the network tests share (tests only).
#ifndef ENGINE_NETTEST_SERVICES_H_
#define ENGINE_NETTEST_SERVICES_H_

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/config/config.h"
#include "engine/libs/metrics/metrics.h"
#include "engine/mempool/clist_mempool.h"
#include "engine/mempool/metrics.h"
#include "engine/nettest/nettest.h"
#include "engine/state/execution.h"

namespace engine::nettest {

// The list mempool over the node's mempool connection, at the stored height
// and with the chain's checks, given to block execution: kept as the
// service "mempool", its metrics in a registry of its own kept as
// `metricsService`.
inline Error AddFloodMempool(Node& n, const config::MempoolConfig& cfg, const std::string& metricsService) {
  namespace mp = ::engine::mempool;
  auto st = n.chain->state_store->Load();
  if (!st) return st.error();
  auto reg = std::make_shared<libs::metrics::Registry>();
  auto pool = std::make_shared<mp::CListMempool>(
      cfg, n.chain->conns->Mempool(), st->LastBlockHeight,
      std::vector<mp::CListMempoolOption>{mp::WithPreCheck(engine::state::TxPreCheck(*st)),
                                          mp::WithPostCheck(engine::state::TxPostCheck(*st)),
                                          mp::WithMetrics(mp::PrometheusMetrics("quorvane", {}, *reg))});
  pool->SetLogger(n.log);
  n.chain->exec_mempool = pool;
  n.AddService("mempool", pool);
  n.AddService(metricsService, reg);
  return {};
}

// This process's resident memory in bytes: the nodes of a test share it.
inline int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace engine::nettest

#endif  // ENGINE_NETTEST_SERVICES_H_
