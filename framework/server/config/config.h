// The application-side settings of a node (app.toml): the record, its
// defaults and the file written from them when a home has none.
#ifndef FRAMEWORK_SERVER_CONFIG_CONFIG_H_
#define FRAMEWORK_SERVER_CONFIG_CONFIG_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace framework::cli {
class Settings;
}
namespace framework::types {
class DecCoins;
}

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
  bool operator==(const BaseConfig&) const = default;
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
  bool operator==(const TelemetryConfig&) const = default;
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
  bool operator==(const APIConfig&) const = default;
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
  bool operator==(const GRPCConfig&) const = default;
};

struct GRPCWebConfig {
  bool Enable = true;
  bool operator==(const GRPCWebConfig&) const = default;
};

struct StateSyncConfig {
  uint64_t SnapshotInterval = 0;
  uint32_t SnapshotKeepRecent = 2;
  bool operator==(const StateSyncConfig&) const = default;
};

struct ACIListenerConfig {
  std::vector<std::string> Keys;
  std::string Plugin;
  bool StopNodeOnErr = true;
  bool operator==(const ACIListenerConfig&) const = default;
};

struct StreamingConfig {
  ACIListenerConfig ACI;
  bool operator==(const StreamingConfig&) const = default;
};

struct MempoolConfig {
  int64_t MaxTxs = -1;
  bool operator==(const MempoolConfig&) const = default;
};

// The block execution modes, in this order.
inline const std::vector<std::string> kBlockExecutors = {"sequential", "block-stm"};

struct Config {
  BaseConfig Base;
  TelemetryConfig Telemetry;
  APIConfig API;
  GRPCConfig GRPC;
  GRPCWebConfig GRPCWeb;
  StateSyncConfig StateSync;
  StreamingConfig Streaming;
  MempoolConfig Mempool;

  // The first broken rule, as ErrAppConfig wrapped with its message, in
  // this order: no minimum gas prices; a block executor not in the list; a
  // negative block-stm-workers; snapshots with pruning "everything".
  errors::Error ValidateBasic() const;
  // The minimum gas prices as decimal coins (none for an empty text); a
  // text that does not parse is a broken invariant (a Panic with
  // "invalid minimum gas prices: <cause>").
  ::framework::types::DecCoins GetMinGasPrices() const;
  void SetMinGasPrices(const ::framework::types::DecCoins& prices);

  bool operator==(const Config&) const = default;
};

Config DefaultConfig();

// The reader's app.toml keys ("minimum-gas-prices", "api.enable", ...)
// decoded over `config` with the engine decoder's weak typing (quoted
// numbers, "5s", comma-separated lists); keys without a value leave their
// field alone. A value of the wrong form fails naming its key. The
// historical gRPC ranges are never decoded here.
errors::Error DecodeConfig(const cli::Settings& reader, Config& config);

// DefaultConfig overlaid with the reader's settings.
errors::Result<Config> ParseConfig(const cli::Settings& reader);

// ParseConfig ("error extracting app config: <cause>"), then the historical
// gRPC ranges from the JSON text of grpc.historical-grpc-address-block-range
// (an empty text leaves them absent):
//   failed to parse historical-grpc-address-block-range as JSON: <cause> (value: <text>)
//   invalid block range [%d, %d] for address %s: block numbers cannot be negative
//   invalid block range [%d, %d] for address %s: start block must be <= end block
//   historical gRPC block range [%d, %d] for address %s overlaps with existing range [%d, %d] for address %s
errors::Result<Config> GetConfig(const cli::Settings& reader);

// The app.toml text of the record: the base keys at the top, then the
// [telemetry], [api], [grpc], [grpc-web], [state-sync], [streaming],
// [streaming.aci] and [mempool] tables, each key after lines explaining it.
// Texts the template writes between quotes as they are get TOML escapes for
// a quote, a backslash or a control character, so that no value can end
// its string early and add keys of its own.
std::string RenderConfigFile(const Config& config);

// A chain's own app.toml text for the record, in place of the built-in one
// (an empty function stands for RenderConfigFile).
using ConfigTemplate = std::function<std::string(const Config&)>;

// Writes the template's text (the built-in one when `render` is empty) to
// `path` with mode 0644, replacing any file there atomically;
// "failed to write file: <cause>".
errors::Error WriteConfigFile(const std::string& path, const Config& config, const ConfigTemplate& render = nullptr);

}  // namespace framework::server::config

#endif  // FRAMEWORK_SERVER_CONFIG_CONFIG_H_
