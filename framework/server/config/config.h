// The application-side settings of a node (app.toml): the record, its
// defaults and the file written from them when a home has none.
#ifndef FRAMEWORK_SERVER_CONFIG_CONFIG_H_
#define FRAMEWORK_SERVER_CONFIG_CONFIG_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/errors/errors.h"

namespace framework::server::config {

struct BaseConfig {
  std::string MinGasPrices;
  uint64_t QueryGasLimit = 0;
  std::string BlockExecutor = "sequential";
  int64_t BlockSTMWorkers = 0;
  bool BlockSTMPreEstimate = false;
  std::string Pruning = "default";
  std::string PruningKeepRecent = "0";
  std::string PruningInterval = "0";
  uint64_t HaltHeight = 0;
  uint64_t HaltTime = 0;
  uint64_t MinRetainBlocks = 0;
  bool InterBlockCache = true;
  std::vector<std::string> IndexEvents;
  uint64_t VARNELCacheSize = 781250;
  bool VARNELDisableFastNode = false;
  std::string AppDBBackend;
};

struct TelemetryConfig {
  std::string ServiceName;
  bool Enabled = false;
  bool EnableHostname = false;
  bool EnableHostnameLabel = false;
  bool EnableServiceLabel = false;
  int64_t PrometheusRetentionTime = 0;
  std::vector<std::pair<std::string, std::string>> GlobalLabels;
  std::string MetricsSink;
  std::string StatsdAddr;
  std::string DatadogHostname;
};

struct APIConfig {
  bool Enable = false;
  bool Swagger = false;
  std::string Address = "tcp://localhost:1317";
  uint64_t MaxOpenConnections = 1000;
  uint64_t RPCReadTimeout = 10;
  uint64_t RPCWriteTimeout = 0;
  uint64_t RPCMaxBodyBytes = 1000000;
  bool EnableUnsafeCORS = false;
};

// Inclusive block heights, start first.
using BlockRange = std::pair<int64_t, int64_t>;

struct GRPCConfig {
  bool Enable = true;
  std::string Address = "localhost:9090";
  int64_t MaxRecvMsgSize = 10485760;
  int64_t MaxSendMsgSize = 2147483647;
  bool SkipCheckHeader = false;  // read when present, never written
  std::optional<std::map<BlockRange, std::string>> HistoricalGRPCAddressBlockRange;
};

struct GRPCWebConfig {
  bool Enable = true;
};

struct StateSyncConfig {
  uint64_t SnapshotInterval = 0;
  uint32_t SnapshotKeepRecent = 2;
};

struct ACIListenerConfig {
  std::vector<std::string> Keys;
  std::string Plugin;
  bool StopNodeOnErr = true;
};

struct StreamingConfig {
  ACIListenerConfig ACI;
};

struct MempoolConfig {
  int64_t MaxTxs = -1;
};

struct Config {
  BaseConfig Base;
  TelemetryConfig Telemetry;
  APIConfig API;
  GRPCConfig GRPC;
  GRPCWebConfig GRPCWeb;
  StateSyncConfig StateSync;
  StreamingConfig Streaming;
  MempoolConfig Mempool;
};

Config DefaultConfig();

// The app.toml text of the record: the base keys at the top, then the
// [telemetry], [api], [grpc], [grpc-web], [state-sync], [streaming],
// [streaming.aci] and [mempool] tables, each key after lines explaining it.
// Texts the template writes between quotes as they are get TOML escapes for
// a quote, a backslash or a control character, so that no value can end
// its string early and add keys of its own.
std::string RenderConfigFile(const Config& config);

// Writes RenderConfigFile's text to `path` with mode 0644, replacing any
// file there atomically; "failed to write file: <cause>".
errors::Error WriteConfigFile(const std::string& path, const Config& config);

}  // namespace framework::server::config

#endif  // FRAMEWORK_SERVER_CONFIG_CONFIG_H_
