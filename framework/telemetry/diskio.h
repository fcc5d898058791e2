// The "diskio" instrument: per-device disk I/O counters of the operating
// system as five observable counters, read at most once per minimum
// interval (15 s) however often the meter provider collects; between reads
// the cached values are reported again, and so they are when a read fails.
#ifndef FRAMEWORK_TELEMETRY_DISKIO_H_
#define FRAMEWORK_TELEMETRY_DISKIO_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/errors/result.h"
#include "framework/telemetry/instruments.h"
#include "framework/telemetry/meter.h"

namespace framework::telemetry {

struct DiskIOCounters {
  uint64_t ReadBytes = 0, WriteBytes = 0;
  uint64_t ReadCount = 0, WriteCount = 0;
  uint64_t MergedReadCount = 0, MergedWriteCount = 0;
  uint64_t ReadTimeMs = 0, WriteTimeMs = 0, IoTimeMs = 0;
};
using DiskStats = std::map<std::string, DiskIOCounters>;
using DiskReader = std::function<errors::Result<DiskStats>()>;

// Parses the text of /proc/diskstats (sectors of 512 bytes); a line of the
// wrong shape fails.
errors::Result<DiskStats> ParseDiskstats(std::string_view text);
errors::Result<DiskStats> ReadDiskstats();

struct DiskIOConfig {
  std::chrono::milliseconds MinimumReadInterval{15000};
  std::shared_ptr<telemetry::MeterProvider> MeterProvider;
  bool DisableVirtualDeviceFilter = false;
};

class ioCollector {
 public:
  ioCollector(std::function<std::chrono::steady_clock::time_point()> now, std::chrono::milliseconds min,
              DiskReader read)
      : now_(std::move(now)), minimumInterval_(min), read_(std::move(read)) {}
  // The statistics to observe (under the caller's lock): cached while
  // fresh, else read again; absent before any successful read.
  const std::optional<DiskStats>& Refresh();

 private:
  std::function<std::chrono::steady_clock::time_point()> now_;
  std::chrono::steady_clock::time_point lastCollect_{};
  std::chrono::milliseconds minimumInterval_;
  DiskReader read_;
  std::optional<DiskStats> lastStats_;
};

class DiskIOInstrument final : public Instrument {
 public:
  // The real reader and clock, or the given ones (tests).
  DiskIOInstrument();
  DiskIOInstrument(DiskReader read, std::function<std::chrono::steady_clock::time_point()> now);
  std::string Name() const override { return "diskio"; }
  // Reads disable_virtual_device_filter (a YAML true turns it on).
  errors::Error Start(const InstrumentSettings& settings) override;
  const DiskIOConfig& config() const { return config_; }

 private:
  DiskReader read_;
  std::function<std::chrono::steady_clock::time_point()> now_;
  DiskIOConfig config_;
  std::shared_ptr<std::mutex> mu_;
  std::shared_ptr<ioCollector> collector_;
};

// "host" and "runtime": CPU time of the process and the host by mode, host
// memory used and free, network bytes by direction; resident and virtual
// memory, threads, open files and uptime of the process. From /proc;
// settings are ignored.
class HostInstrument final : public Instrument {
 public:
  std::string Name() const override { return "host"; }
  errors::Error Start(const InstrumentSettings& settings) override;
};
class RuntimeInstrument final : public Instrument {
 public:
  std::string Name() const override { return "runtime"; }
  errors::Error Start(const InstrumentSettings& settings) override;
};

}  // namespace framework::telemetry

#endif  // FRAMEWORK_TELEMETRY_DISKIO_H_
