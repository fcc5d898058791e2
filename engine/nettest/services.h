// Services and measures the network tests share (tests only).
#ifndef ENGINE_NETTEST_SERVICES_H_
#define ENGINE_NETTEST_SERVICES_H_

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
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
// `N` is a node of the test network (Node, or one on the libp2p switch).
template <typename N>
Error AddFloodMempool(N& n, const config::MempoolConfig& cfg, const std::string& metricsService) {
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

// Proposals wait while `hold` is set, so that what gossip delivers is seen
// before any block takes it.
template <typename N>
std::function<void(N&)> HoldProposals(const std::atomic<bool>& hold) {
  return [&hold](N& n) {
    auto& state = *n.chain->cs;
    const auto dflt = state.decideProposal;
    state.decideProposal = [&hold, dflt](int64_t h, int32_t r) {
      if (!hold) dflt(h, r);
    };
  };
}

// This process's resident memory in bytes: the nodes of a test share it.
inline int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// The most resident memory this process has had since the last
// ResetPeakResident (or its start), in bytes: a bound on what a burst made
// it hold, without catching the burst's moment.
inline int64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}
// Whether the peak could be brought down to the present.
inline bool ResetPeakResident() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  return static_cast<bool>(refs);
}

}  // namespace engine::nettest

#endif  // ENGINE_NETTEST_SERVICES_H_
