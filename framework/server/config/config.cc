#include "framework/server/config/config.h"

#include <fmt/format.h>

#include <string_view>

#include "engine/config/config.h"
#include "engine/libs/tempfile/tempfile.h"

namespace framework::server::config {

namespace {

using engine::config::TomlString;

std::string banner(std::string_view title) {
  const std::string row(79, '#');
  const size_t inner = 79 - 6;
  const size_t left = (inner - title.size()) / 2;
  const size_t right = inner - title.size() - left;
  return row + "\n###" + std::string(left, ' ') + std::string(title) + std::string(right, ' ') + "###\n" + row +
         "\n";
}

std::string boolean(bool b) { return b ? "true" : "false"; }

std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) out += TomlString(item) + ", ";
  return out + "]";
}

std::string labels(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string out = "[";
  for (const auto& [name, value] : items) out += "\n  [" + TomlString(name) + ", " + TomlString(value) + "],";
  return out + "\n]";
}

// The ranges as one JSON object inside a TOML string: {"addr": [start, end], ...}.
std::string ranges(const std::optional<std::map<BlockRange, std::string>>& m) {
  std::string json = "{";
  if (m) {
    bool first = true;
    for (const auto& [range, address] : *m) {
      if (!first) json += ", ";
      first = false;
      json += fmt::format("{}: [{}, {}]", TomlString(address), range.first, range.second);
    }
  }
  return TomlString(json + "}");
}

}  // namespace

Config DefaultConfig() { return Config{}; }

std::string RenderConfigFile(const Config& c) {
  const auto& b = c.Base;
  const auto& t = c.Telemetry;
  const auto& a = c.API;
  const auto& g = c.GRPC;
  std::string out;
  auto key = [&out](std::string_view comment, std::string_view name, const std::string& value) {
    out += comment;
    out += name;
    out += " = ";
    out += value;
    out += "\n\n";
  };
  out += "# This is a TOML config file.\n# For more information, see https://github.com/toml-lang/toml\n\n";
  out += banner("Base Configuration");
  out += "\n";
  key("# The minimum gas prices a validator is willing to accept for processing a\n"
      "# transaction. A transaction's fees must meet the minimum of any denomination\n"
      "# specified in this config (e.g. 0.25token1,0.0001token2).\n",
      "minimum-gas-prices", TomlString(b.MinGasPrices));
  key("# The maximum gas a query coming over a REST or gRPC request may consume.\n"
      "# If this is set to zero, the query can consume an unbounded amount of gas.\n",
      "query-gas-limit", TomlString(std::to_string(b.QueryGasLimit)));
  key("# The block execution mode: sequential or block-stm.\n", "block-executor", TomlString(b.BlockExecutor));
  key("# The number of workers of the block-stm executor; 0 chooses automatically.\n", "block-stm-workers",
      std::to_string(b.BlockSTMWorkers));
  key("# Whether the block-stm executor pre-estimates the keys a transaction touches.\n",
      "block-stm-pre-estimate", boolean(b.BlockSTMPreEstimate));
  key("# default: the last 362880 states are kept, pruning at 10 block intervals\n"
      "# nothing: all historic states will be saved, nothing will be deleted (i.e. archiving node)\n"
      "# everything: 2 latest states will be kept; pruning at 10 block intervals.\n"
      "# custom: allow pruning options to be manually specified through 'pruning-keep-recent', and 'pruning-interval'\n",
      "pruning", TomlString(b.Pruning));
  key("# These are applied if and only if the pruning strategy is custom.\n", "pruning-keep-recent",
      TomlString(b.PruningKeepRecent));
  key("", "pruning-interval", TomlString(b.PruningInterval));
  key("# HaltHeight contains a non-zero block height at which a node will gracefully\n"
      "# halt and shutdown that can be used to assist upgrades and testing.\n",
      "halt-height", std::to_string(b.HaltHeight));
  key("# HaltTime contains a non-zero minimum block time (in Unix seconds) at which\n"
      "# a node will gracefully halt and shutdown that can be used to assist upgrades\n"
      "# and testing.\n",
      "halt-time", std::to_string(b.HaltTime));
  key("# MinRetainBlocks defines the minimum block height offset from the current\n"
      "# block being committed, such that all blocks past this offset are pruned\n"
      "# from the engine. 0 prunes no blocks.\n",
      "min-retain-blocks", std::to_string(b.MinRetainBlocks));
  key("# InterBlockCache enables inter-block caching.\n", "inter-block-cache", boolean(b.InterBlockCache));
  key("# IndexEvents defines the set of events in the form {eventType}.{attributeKey},\n"
      "# which informs the engine what to index. If empty, all events will be indexed.\n",
      "index-events", list(b.IndexEvents));
  key("# VarnelCacheSize sets the size of the versioned tree cache (in number of nodes).\n", "varnel-cache-size",
      std::to_string(b.VARNELCacheSize));
  key("# VarnelDisableFastNode enables or disables the fast node feature of the versioned tree.\n",
      "varnel-disable-fastnode", boolean(b.VARNELDisableFastNode));
  key("# AppDBBackend defines the database backend type to use for the application and snapshots DBs.\n"
      "# An empty string indicates that a fallback will be used: the db_backend value of config.toml.\n",
      "app-db-backend", TomlString(b.AppDBBackend));

  out += banner("Telemetry Configuration");
  out += "\n# Deprecated in favour of OpenTelemetry: the metrics-sink \"otel\" routes the\n"
         "# existing metrics there.\n\n[telemetry]\n\n";
  key("# Prefixed with keys to separate services.\n", "service-name", TomlString(t.ServiceName));
  key("# Enabled enables the application telemetry functionality. When enabled,\n"
      "# an in-memory sink is also enabled by default.\n",
      "enabled", boolean(t.Enabled));
  key("# Enable prefixing gauge values with hostname.\n", "enable-hostname", boolean(t.EnableHostname));
  key("# Enable adding hostname to labels.\n", "enable-hostname-label", boolean(t.EnableHostnameLabel));
  key("# Enable adding service to labels.\n", "enable-service-label", boolean(t.EnableServiceLabel));
  key("# PrometheusRetentionTime, when positive, enables a Prometheus metrics sink.\n",
      "prometheus-retention-time", std::to_string(t.PrometheusRetentionTime));
  key("# GlobalLabels defines a global set of name/value label tuples applied to all\n"
      "# metrics emitted using the wrapper functions of the telemetry package.\n",
      "global-labels", labels(t.GlobalLabels));
  key("# MetricsSink defines the type of metrics sink to use.\n", "metrics-sink", TomlString(t.MetricsSink));
  key("# StatsdAddr defines the address of a statsd server to send metrics to.\n"
      "# Only utilized if MetricsSink is set to \"statsd\" or \"dogstatsd\".\n",
      "statsd-addr", TomlString(t.StatsdAddr));
  key("# DatadogHostname defines the hostname to use when emitting metrics to\n"
      "# Datadog. Only utilized if MetricsSink is set to \"dogstatsd\".\n",
      "datadog-hostname", TomlString(t.DatadogHostname));

  out += banner("API Configuration");
  out += "\n[api]\n\n";
  key("# Enable defines if the API server should be enabled.\n", "enable", boolean(a.Enable));
  key("# Swagger defines if swagger documentation should automatically be registered.\n", "swagger",
      boolean(a.Swagger));
  key("# Address defines the API server to listen on.\n", "address", TomlString(a.Address));
  key("# MaxOpenConnections defines the number of maximum open connections.\n", "max-open-connections",
      std::to_string(a.MaxOpenConnections));
  key("# RPCReadTimeout defines the RPC read timeout (in seconds).\n", "rpc-read-timeout",
      std::to_string(a.RPCReadTimeout));
  key("# RPCWriteTimeout defines the RPC write timeout (in seconds).\n", "rpc-write-timeout",
      std::to_string(a.RPCWriteTimeout));
  key("# RPCMaxBodyBytes defines the RPC maximum body (in bytes).\n", "rpc-max-body-bytes",
      std::to_string(a.RPCMaxBodyBytes));
  key("# EnableUnsafeCORS defines if CORS should be enabled (unsafe - use it at your own risk).\n",
      "enabled-unsafe-cors", boolean(a.EnableUnsafeCORS));

  out += banner("gRPC Configuration");
  out += "\n[grpc]\n\n";
  key("# Enable defines if the gRPC server should be enabled.\n", "enable", boolean(g.Enable));
  key("# Address defines the gRPC server address to bind to.\n", "address", TomlString(g.Address));
  key("# MaxRecvMsgSize defines the max message size in bytes the server can receive.\n"
      "# The default value is 10MB.\n",
      "max-recv-msg-size", TomlString(std::to_string(g.MaxRecvMsgSize)));
  key("# MaxSendMsgSize defines the max message size in bytes the server can send.\n"
      "# The default value is math.MaxInt32.\n",
      "max-send-msg-size", TomlString(std::to_string(g.MaxSendMsgSize)));
  key("# HistoricalGRPCAddressBlockRange maps gRPC servers of older state to the\n"
      "# inclusive block ranges they serve, as a JSON object of address to\n"
      "# [start, end]. An empty object disables them.\n",
      "historical-grpc-address-block-range", ranges(g.HistoricalGRPCAddressBlockRange));

  out += banner("gRPC Web Configuration");
  out += "\n[grpc-web]\n\n";
  key("# GRPCWebEnable defines if the gRPC-web should be enabled.\n"
      "# NOTE: gRPC must also be enabled, otherwise, this configuration is a no-op.\n"
      "# NOTE: gRPC-Web uses the same address as the API server.\n",
      "enable", boolean(c.GRPCWeb.Enable));

  out += banner("State Sync Configuration");
  out += "\n# State sync snapshots allow other nodes to rapidly join the network without\n"
         "# replaying historical blocks, instead downloading and applying a snapshot.\n\n[state-sync]\n\n";
  key("# snapshot-interval specifies the block interval at which local state sync snapshots are\n"
      "# taken (0 to disable).\n",
      "snapshot-interval", std::to_string(c.StateSync.SnapshotInterval));
  key("# snapshot-keep-recent specifies the number of recent snapshots to keep and serve (0 to keep all).\n",
      "snapshot-keep-recent", std::to_string(c.StateSync.SnapshotKeepRecent));

  out += banner("State Streaming");
  out += "\n# Streaming allows nodes to stream state to external systems.\n[streaming]\n\n"
         "# streaming.aci specifies the configuration for the ACI Listener streaming service.\n"
         "[streaming.aci]\n\n";
  key("# List of kv store keys to stream out via gRPC.\n# The store key names MUST match the module's StoreKey name.\n"
      "# Set to [\"*\"] to expose all keys.\n",
      "keys", list(c.Streaming.ACI.Keys));
  key("# The plugin name used for streaming via gRPC.\n# Streaming is only enabled if this is set.\n", "plugin",
      TomlString(c.Streaming.ACI.Plugin));
  key("# stop-node-on-err specifies whether to stop the node on message delivery error.\n", "stop-node-on-err",
      boolean(c.Streaming.ACI.StopNodeOnErr));

  out += banner("Mempool");
  out += "\n[mempool]\n"
         "# Setting max-txs to 0 will allow for an unbounded amount of transactions in the mempool.\n"
         "# Setting max_txs to negative 1 (-1) will disable transactions from being inserted into the mempool (no-op mempool).\n"
         "# Setting max_txs to a positive number (> 0) will limit the number of transactions in the mempool, by the specified amount.\n"
         "#\n# Note, this configuration only applies to the built-in application-side mempools.\n";
  out += "max-txs = " + std::to_string(c.Mempool.MaxTxs) + "\n";
  return out;
}

errors::Error WriteConfigFile(const std::string& path, const Config& config, const ConfigTemplate& render) {
  const std::string text = render ? render(config) : RenderConfigFile(config);
  if (auto err = engine::libs::tempfile::WriteFileAtomic(path, text, 0644)) {
    return errors::Wrap(err, "failed to write file");
  }
  return {};
}

}  // namespace framework::server::config
