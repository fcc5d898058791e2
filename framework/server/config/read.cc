// Reading the app.toml record from the settings reader, and its checks.
#include <fmt/format.h>

#include <functional>
#include <string_view>

#include "engine/config/decode.h"
#include "framework/cli/settings.h"
#include "framework/core/json_value.h"
#include "framework/errors/panic.h"
#include "framework/server/config/config.h"
#include "framework/types/dec_coin.h"
#include "framework/types/errors.h"

namespace framework::server::config {

namespace fwtypes = ::framework::types;

namespace {

using errors::Error;
using Setter = std::function<Error(const cli::Settings& reader, const std::string& key)>;

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// The engine decoder's weak typing, for the app.toml keys as well.
template <class T>
Setter F(T& field) {
  return [&field](const cli::Settings& r, const std::string& key) -> Error {
    auto v = r.Get(key);
    if (!v) return {};
    return engine::config::DecodeText(key, *v, field);
  };
}

// A file's array gives its items; a flag or a variable its text split at
// each ","; blank items are dropped either way.
std::optional<std::vector<std::string>> items(const cli::Settings& r, const std::string& key) {
  auto list = r.GetList(key);
  if (!list) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *list) {
    if (std::string t = trimmed(item); !t.empty()) out.push_back(std::move(t));
  }
  return out;
}

template <>
Setter F(std::vector<std::string>& field) {
  return [&field](const cli::Settings& r, const std::string& key) -> Error {
    if (auto list = items(r, key)) field = std::move(*list);
    return {};
  };
}

// Name/value labels: the reader flattens the nested pairs into one list,
// whose texts are kept as they are.
template <>
Setter F(std::vector<std::pair<std::string, std::string>>& field) {
  return [&field](const cli::Settings& r, const std::string& key) -> Error {
    auto list = r.GetList(key);
    if (!list) return {};
    if (list->size() % 2 != 0) return errors::Newf("cannot decode {}: labels are name and value pairs", key);
    field.clear();
    for (size_t i = 0; i < list->size(); i += 2) field.emplace_back((*list)[i], (*list)[i + 1]);
    return {};
  };
}

#define QV_KEY(key, field) {key, F(field)}

std::vector<std::pair<std::string, Setter>> appKeys(Config& c) {
  return {
      QV_KEY("minimum-gas-prices", c.Base.MinGasPrices),
      QV_KEY("query-gas-limit", c.Base.QueryGasLimit),
      QV_KEY("block-executor", c.Base.BlockExecutor),
      QV_KEY("block-stm-workers", c.Base.BlockSTMWorkers),
      QV_KEY("block-stm-pre-estimate", c.Base.BlockSTMPreEstimate),
      QV_KEY("pruning", c.Base.Pruning),
      QV_KEY("pruning-keep-recent", c.Base.PruningKeepRecent),
      QV_KEY("pruning-interval", c.Base.PruningInterval),
      QV_KEY("halt-height", c.Base.HaltHeight),
      QV_KEY("halt-time", c.Base.HaltTime),
      QV_KEY("min-retain-blocks", c.Base.MinRetainBlocks),
      QV_KEY("inter-block-cache", c.Base.InterBlockCache),
      QV_KEY("index-events", c.Base.IndexEvents),
      QV_KEY("varnel-cache-size", c.Base.VARNELCacheSize),
      QV_KEY("varnel-disable-fastnode", c.Base.VARNELDisableFastNode),
      QV_KEY("app-db-backend", c.Base.AppDBBackend),
      QV_KEY("telemetry.service-name", c.Telemetry.ServiceName),
      QV_KEY("telemetry.enabled", c.Telemetry.Enabled),
      QV_KEY("telemetry.enable-hostname", c.Telemetry.EnableHostname),
      QV_KEY("telemetry.enable-hostname-label", c.Telemetry.EnableHostnameLabel),
      QV_KEY("telemetry.enable-service-label", c.Telemetry.EnableServiceLabel),
      QV_KEY("telemetry.prometheus-retention-time", c.Telemetry.PrometheusRetentionTime),
      QV_KEY("telemetry.global-labels", c.Telemetry.GlobalLabels),
      QV_KEY("telemetry.metrics-sink", c.Telemetry.MetricsSink),
      QV_KEY("telemetry.statsd-addr", c.Telemetry.StatsdAddr),
      QV_KEY("telemetry.datadog-hostname", c.Telemetry.DatadogHostname),
      QV_KEY("api.enable", c.API.Enable),
      QV_KEY("api.swagger", c.API.Swagger),
      QV_KEY("api.address", c.API.Address),
      QV_KEY("api.max-open-connections", c.API.MaxOpenConnections),
      QV_KEY("api.rpc-read-timeout", c.API.RPCReadTimeout),
      QV_KEY("api.rpc-write-timeout", c.API.RPCWriteTimeout),
      QV_KEY("api.rpc-max-body-bytes", c.API.RPCMaxBodyBytes),
      QV_KEY("api.enabled-unsafe-cors", c.API.EnableUnsafeCORS),
      QV_KEY("grpc.enable", c.GRPC.Enable),
      QV_KEY("grpc.address", c.GRPC.Address),
      QV_KEY("grpc.max-recv-msg-size", c.GRPC.MaxRecvMsgSize),
      QV_KEY("grpc.max-send-msg-size", c.GRPC.MaxSendMsgSize),
      QV_KEY("grpc.skip-check-header", c.GRPC.SkipCheckHeader),
      QV_KEY("grpc-web.enable", c.GRPCWeb.Enable),
      QV_KEY("state-sync.snapshot-interval", c.StateSync.SnapshotInterval),
      QV_KEY("state-sync.snapshot-keep-recent", c.StateSync.SnapshotKeepRecent),
      QV_KEY("streaming.aci.keys", c.Streaming.ACI.Keys),
      QV_KEY("streaming.aci.plugin", c.Streaming.ACI.Plugin),
      QV_KEY("streaming.aci.stop-node-on-err", c.Streaming.ACI.StopNodeOnErr),
      QV_KEY("mempool.max-txs", c.Mempool.MaxTxs),
  };
}

#undef QV_KEY

std::string bracketed(const std::vector<std::string>& items) {
  std::string o = "[";
  for (size_t i = 0; i < items.size(); ++i) o += (i ? " " : "") + items[i];
  return o + "]";
}

// A JSON integer that fits in 64 signed bits, written without fraction or
// exponent.
std::optional<int64_t> jsonInt(const core::JSONValue& v) {
  if (v.kind != core::JSONValue::Kind::kNumber || v.text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(v.text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return n;
}

errors::Result<std::map<BlockRange, std::string>> parseRanges(const std::string& text) {
  auto jsonError = [&text](const std::string& cause) {
    return errors::Fail(
        errors::Newf("failed to parse historical-grpc-address-block-range as JSON: {} (value: {})", cause, text));
  };
  auto doc = core::ParseJSON(text);
  if (!doc) return jsonError(doc.error().Message());
  if (!doc->IsObject()) return jsonError("want an object of address to [start, end]");
  std::map<BlockRange, std::string> out;
  for (const auto& [address, value] : doc->members) {
    std::optional<int64_t> start, end;
    if (value.IsArray() && value.items.size() == 2) {
      start = jsonInt(value.items[0]);
      end = jsonInt(value.items[1]);
    }
    if (!start || !end) return jsonError(fmt::format("the range of {} is not two integers", address));
    if (*start < 0 || *end < 0) {
      return errors::Fail(errors::Newf("invalid block range [{}, {}] for address {}: block numbers cannot be negative",
                                       *start, *end, address));
    }
    if (*end < *start) {
      return errors::Fail(errors::Newf("invalid block range [{}, {}] for address {}: start block must be <= end block",
                                       *start, *end, address));
    }
    for (const auto& [range, other] : out) {
      if (range.second >= *start && *end >= range.first) {
        return errors::Fail(errors::Newf(
            "historical gRPC block range [{}, {}] for address {} overlaps with existing range [{}, {}] for address {}",
            *start, *end, address, range.first, range.second, other));
      }
    }
    out.emplace(BlockRange{*start, *end}, address);
  }
  return out;
}

}  // namespace

Error DecodeConfig(const cli::Settings& reader, Config& config) {
  for (const auto& [key, set] : appKeys(config)) {
    if (auto err = set(reader, key)) return err;
  }
  return {};
}

errors::Result<Config> ParseConfig(const cli::Settings& reader) {
  Config c = DefaultConfig();
  if (auto err = DecodeConfig(reader, c)) return errors::Fail(err);
  return c;
}

errors::Result<Config> GetConfig(const cli::Settings& reader) {
  auto c = ParseConfig(reader);
  if (!c) return errors::Fail(errors::Wrap(c.error(), "error extracting app config"));
  const std::string text = reader.GetString("grpc.historical-grpc-address-block-range");
  if (text.empty()) return c;
  auto ranges = parseRanges(text);
  if (!ranges) return errors::Fail(ranges.error());
  c->GRPC.HistoricalGRPCAddressBlockRange = std::move(*ranges);
  return c;
}

Error Config::ValidateBasic() const {
  if (Base.MinGasPrices.empty())
    return fwtypes::ErrAppConfig.Wrap("set min gas price in app.toml or flag or env variable");
  if (std::find(kBlockExecutors.begin(), kBlockExecutors.end(), Base.BlockExecutor) == kBlockExecutors.end()) {
    return fwtypes::ErrAppConfig.Wrapf("invalid block executor {:?}, available types: {}", Base.BlockExecutor,
                                       bracketed(kBlockExecutors));
  }
  if (Base.BlockSTMWorkers < 0) {
    return fwtypes::ErrAppConfig.Wrapf("invalid block-stm-workers {}: must be >= 0", Base.BlockSTMWorkers);
  }
  if (Base.Pruning == "everything" && StateSync.SnapshotInterval > 0) {
    return fwtypes::ErrAppConfig.Wrapf("cannot enable state sync snapshots with '{}' pruning setting", Base.Pruning);
  }
  return {};
}

fwtypes::DecCoins Config::GetMinGasPrices() const {
  if (Base.MinGasPrices.empty()) return {};
  auto coins = fwtypes::ParseDecCoins(Base.MinGasPrices);
  if (!coins) throw errors::Panic(fmt::format("invalid minimum gas prices: {}", coins.error().Message()));
  return *coins;
}

void Config::SetMinGasPrices(const fwtypes::DecCoins& prices) { Base.MinGasPrices = prices.String(); }

}  // namespace framework::server::config
