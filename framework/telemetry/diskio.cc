/*
 * Feeds system figures into metrics: disk, CPU, memory and network counters and figures of the
 * process itself, taken from Linux /proc and a clock. Each Start method lists its instruments in a
 * table and registers one callback for them, so the files are read when the callback runs and not
 * at Start. The callback finds its instruments by position, i[0] being the first table row, so
 * moving or inserting a row means renumbering the callback. Disk figures pass through a collector
 * that keeps them for a minimum interval, while the other callbacks read afresh on each call.
 */
#include "framework/telemetry/diskio.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "framework/telemetry/otel_sink.h"

namespace framework::telemetry {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file. Callers need no
// error path, as their parsers then find no fields.
std::string ReadText(const char* path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs of blanks count as one separator, and blanks at either end add no empty field. The views
// point into the caller's text, so that text must outlive them.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// Accepts the string only when all of it is one number that fits: "12" passes, while "", "12kB"
// and an overflowing number do not. v may already have been changed when this returns false, as
// "12kB" stores 12, so use it only after true.
bool ToU64(std::string_view s, uint64_t& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// Passes lines without their newline. A newline at the end of the text does not produce an extra
// empty line, but an empty line in the middle is passed on.
template <typename F>
void ForEachLine(std::string_view text, F f) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    f(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

const Attributes kNone;

// The meter of our own instruments.
std::shared_ptr<Meter> OwnMeter(const std::shared_ptr<MeterProvider>& provider) {
  return provider->GetMeterWithVersion(kTelemetryScope, kTelemetryScopeVersion);
}

struct Spec {
  const char* name;
  const char* description;
  const char* unit;
  InstrumentKind kind;
  bool isInt;
};

// Creates the observables of `specs` in order and registers `cb` for them
// all; the first error is returned.
errors::Error Observe(Meter& meter, const std::vector<Spec>& specs,
                      std::function<void(Observer&, const std::vector<std::shared_ptr<Observable>>&)> cb) {
  // An early return on an error leaves the instruments made so far without a callback.
  std::vector<std::shared_ptr<Observable>> insts;
  for (const Spec& s : specs) {
    auto o = meter.NewObservable(s.name, s.description, s.unit, s.kind, s.isInt);
    if (!o) return o.error();
    insts.push_back(*o);
  }
  // insts is copied into the closure, not moved, because the same call also passes it as an
  // argument. The copy keeps the instruments alive as long as the callback.
  return meter.RegisterCallback([cb = std::move(cb), insts](Observer& obs) { cb(obs, insts); }, insts);
}

}  // namespace

errors::Result<DiskStats> ParseDiskstats(std::string_view text) {
  DiskStats out;
  errors::Error err;
  // ForEachLine cannot be stopped from inside, so after the first error the remaining lines are
  // skipped one by one. That error then replaces the whole result; no partial map is returned.
  ForEachLine(text, [&](std::string_view line) {
    if (err) return;
    auto f = Fields(line);
    if (f.empty()) return;
    uint64_t v[11] = {};
    // Fourteen fields are the major and minor number, the device name and eleven counters. Further
    // columns, which newer kernels add, are ignored.
    if (f.size() < 14) {
      err = errors::Newf("diskstats: short line {:?}", std::string(line));
      return;
    }
    for (size_t i = 0; i < 11; ++i) {
      if (!ToU64(f[3 + i], v[i])) {
        err = errors::Newf("diskstats: bad number in {:?}", std::string(line));
        return;
      }
    }
    // reads, merged, sectors, ms; writes, merged, sectors, ms; in flight; io ms
    DiskIOCounters c;
    c.ReadCount = v[0];
    c.MergedReadCount = v[1];
    // The kernel counts sectors of 512 bytes here, whatever the device's real sector size: 8
    // sectors are 4096 bytes.
    c.ReadBytes = v[2] * 512;
    c.ReadTimeMs = v[3];
    c.WriteCount = v[4];
    c.MergedWriteCount = v[5];
    c.WriteBytes = v[6] * 512;
    c.WriteTimeMs = v[7];
    // v[8], the operations in flight, is left out because it is a momentary level and not a
    // running total.
    c.IoTimeMs = v[9];
    out[std::string(f[2])] = c;
  });
  if (err) return errors::Fail(err);
  return out;
}

errors::Result<DiskStats> ReadDiskstats() {
  std::ifstream f("/proc/diskstats");
  if (!f) return errors::Fail(errors::New("open /proc/diskstats failed"));
  std::stringstream ss;
  ss << f.rdbuf();
  return ParseDiskstats(ss.str());
}

// Returns a reference to the cached member, so the caller must hold its lock until it has finished
// reading, or another call could replace the map meanwhile. The result is empty until a first read
// succeeds.
const std::optional<DiskStats>& ioCollector::Refresh() {
  const auto now = now_();
  // With an interval of 15 s and a read at 0 s, a call at 10 s gets the cached figures and one at
  // 15 s reads again.
  if (lastStats_ && now - lastCollect_ < minimumInterval_) return lastStats_;
  // A failed read keeps the old figures and the old time, so the next call tries again at once
  // instead of waiting out the interval.
  if (auto stats = read_()) {
    lastStats_ = std::move(*stats);
    lastCollect_ = now;
  }
  return lastStats_;
}

DiskIOInstrument::DiskIOInstrument() : DiskIOInstrument(ReadDiskstats, std::chrono::steady_clock::now) {}

// Taking the reader and the clock as arguments lets a caller supply fixed figures and move time by
// hand.
DiskIOInstrument::DiskIOInstrument(DiskReader read, std::function<std::chrono::steady_clock::time_point()> now)
    : read_(std::move(read)), now_(std::move(now)) {}

errors::Error DiskIOInstrument::Start(const InstrumentSettings& settings) {
  // 1.
  config_ = DiskIOConfig{};
  config_.MeterProvider = GetMeterProvider();
  if (auto it = settings.find("disable_virtual_device_filter"); it != settings.end()) {
    // The pointer form of any_cast gives null for a value of another type, where the reference
    // form would throw, so a setting that is not a bool counts as false.
    const bool* b = std::any_cast<bool>(&it->second);
    config_.DisableVirtualDeviceFilter = b != nullptr && *b;
  }
  if (config_.MinimumReadInterval.count() <= 0) config_.MinimumReadInterval = std::chrono::seconds(15);
  // 2 to 4.
  auto meter = OwnMeter(config_.MeterProvider);
  // The callback shares ownership of the mutex and the collector and does not capture this, so it
  // does not depend on the instrument object's lifetime.
  auto mu = std::make_shared<std::mutex>();
  auto collector = std::make_shared<ioCollector>(now_, config_.MinimumReadInterval, read_);
  mu_ = mu;
  collector_ = collector;
  using IK = InstrumentKind;
  return Observe(*meter,
                 {{"system.disk.io", "Disk bytes transferred.", "By", IK::kCounter, true},
                  {"system.disk.operations", "Disk operations count.", "{operation}", IK::kCounter, true},
                  {"system.disk.io_time", "Time disk spent activated.", "s", IK::kCounter, false},
                  {"system.disk.operation_time", "Sum of the time each operation took to complete.", "s",
                   IK::kCounter, false},
                  {"system.disk.merged",
                   "The number of disk reads/writes merged into single physical disk access operations.",
                   "{operation}", IK::kCounter, true}},
                 [mu, collector](Observer& o, const std::vector<std::shared_ptr<Observable>>& i) {
                   // Held through the whole loop, not just the refresh, because stats refers to
                   // the collector's own map.
                   std::lock_guard lock(*mu);
                   const auto& stats = collector->Refresh();
                   // Without any successful read nothing is reported, which differs from reporting
                   // zeros.
                   if (!stats) return;
                   auto dir = [](const std::string& dev, const char* d) {
                     return Attributes{{"system.device", dev}, {"disk.io.direction", d}};
                   };
                   for (const auto& [dev, c] : *stats) {
                     o.Observe(*i[0], static_cast<double>(c.ReadBytes), dir(dev, "read"));
                     o.Observe(*i[0], static_cast<double>(c.WriteBytes), dir(dev, "write"));
                     o.Observe(*i[1], static_cast<double>(c.ReadCount), dir(dev, "read"));
                     o.Observe(*i[1], static_cast<double>(c.WriteCount), dir(dev, "write"));
                     o.Observe(*i[2], static_cast<double>(c.IoTimeMs) / 1000, {{"system.device", dev}});
                     o.Observe(*i[3], static_cast<double>(c.ReadTimeMs) / 1000, dir(dev, "read"));
                     o.Observe(*i[3], static_cast<double>(c.WriteTimeMs) / 1000, dir(dev, "write"));
                     o.Observe(*i[4], static_cast<double>(c.MergedReadCount), dir(dev, "read"));
                     o.Observe(*i[4], static_cast<double>(c.MergedWriteCount), dir(dev, "write"));
                   }
                 });
}

errors::Error HostInstrument::Start(const InstrumentSettings&) {
  auto meter = OwnMeter(GetMeterProvider());
  using IK = InstrumentKind;
  return Observe(
      *meter,
      {{"process.cpu.time", "Accumulated CPU time spent by this process.", "s", IK::kCounter, false},
       {"system.cpu.time", "Accumulated CPU time spent by this host.", "s", IK::kCounter, false},
       {"system.memory.usage", "Memory usage of this host.", "By", IK::kGauge, true},
       {"system.network.io", "Bytes transferred by this host.", "By", IK::kCounter, true}},
      [](Observer& o, const std::vector<std::shared_ptr<Observable>>& i) {
        // CPU times in /proc are counted in clock ticks; dividing by ticks per second gives
        // seconds. At 100 ticks per second, 250 ticks are 2.5 s.
        const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
        // /proc/self/stat: fields 14 and 15 (utime, stime) after the name.
        const std::string stat = ReadText("/proc/self/stat");
        // The process name stands in parentheses and may itself contain blanks or a ')', so
        // splitting starts after the last one. The first field there is field 3 of the line, which
        // puts field 14 at f[11] and field 15 at f[12].
        if (const size_t close = stat.rfind(')'); close != std::string::npos) {
          auto f = Fields(std::string_view(stat).substr(close + 1));
          uint64_t utime = 0, stime = 0;
          if (f.size() > 12 && ToU64(f[11], utime) && ToU64(f[12], stime)) {
            o.Observe(*i[0], static_cast<double>(utime) / tick, {{"cpu.mode", "user"}});
            o.Observe(*i[0], static_cast<double>(stime) / tick, {{"cpu.mode", "system"}});
          }
        }
        // /proc/stat "cpu user nice system idle iowait irq softirq steal".
        const std::string all = ReadText("/proc/stat");
        auto f = Fields(std::string_view(all).substr(0, all.find('\n')));
        uint64_t v[8] = {};
        bool ok = f.size() >= 9 && f[0] == "cpu";
        // Stops at the first number that does not parse, so a damaged line reports no host CPU
        // time at all rather than a part of it.
        for (size_t k = 0; ok && k < 8; ++k) ok = ToU64(f[1 + k], v[k]);
        if (ok) {
          o.Observe(*i[1], static_cast<double>(v[0] + v[1]) / tick, {{"cpu.mode", "user"}});
          o.Observe(*i[1], static_cast<double>(v[2]) / tick, {{"cpu.mode", "system"}});
          o.Observe(*i[1], static_cast<double>(v[3]) / tick, {{"cpu.mode", "idle"}});
          o.Observe(*i[1], static_cast<double>(v[4] + v[5] + v[6] + v[7]) / tick, {{"cpu.mode", "other"}});
        }
        uint64_t total = 0, avail = 0, free = 0;
        ForEachLine(ReadText("/proc/meminfo"), [&](std::string_view line) {
          auto g = Fields(line);
          if (g.size() < 2) return;
          uint64_t kb = 0;
          if (!ToU64(g[1], kb)) return;
          if (g[0] == "MemTotal:") total = kb * 1024;
          if (g[0] == "MemAvailable:") avail = kb * 1024;
          if (g[0] == "MemFree:") free = kb * 1024;
        });
        if (total > 0) {
          // The subtraction is unsigned, so min keeps it from wrapping to a huge number if
          // available memory is ever above the total; used is then 0.
          o.Observe(*i[2], static_cast<double>(total - std::min(total, avail)), {{"system.memory.state", "used"}});
          o.Observe(*i[2], static_cast<double>(free), {{"system.memory.state", "free"}});
        }
        // /proc/net/dev: "iface: rx_bytes ... (8 fields) tx_bytes ...".
        uint64_t rx = 0, tx = 0;
        ForEachLine(ReadText("/proc/net/dev"), [&](std::string_view line) {
          const size_t colon = line.find(':');
          // The two heading lines have no colon and drop out here. Cutting at the colon also
          // handles a counter that follows the name without a blank. The sums cover all listed
          // interfaces, loopback included.
          if (colon == std::string_view::npos) return;
          auto g = Fields(line.substr(colon + 1));
          uint64_t r = 0, t = 0;
          if (g.size() >= 9 && ToU64(g[0], r) && ToU64(g[8], t)) {
            rx += r;
            tx += t;
          }
        });
        o.Observe(*i[3], static_cast<double>(tx), {{"network.io.direction", "transmit"}});
        o.Observe(*i[3], static_cast<double>(rx), {{"network.io.direction", "receive"}});
      });
}

namespace {
// Set while static objects are initialised, before the instruments can be started, so uptime
// counts from then and not from the first reading. The steady clock keeps it from jumping when the
// system time is changed.
const auto kProcessStart = std::chrono::steady_clock::now();
}  // namespace

errors::Error RuntimeInstrument::Start(const InstrumentSettings&) {
  auto meter = OwnMeter(GetMeterProvider());
  using IK = InstrumentKind;
  return Observe(*meter,
                 {{"process.runtime.memory.resident", "Resident memory of the process.", "By", IK::kGauge, true},
                  {"process.runtime.memory.virtual", "Virtual memory of the process.", "By", IK::kGauge, true},
                  {"process.runtime.threads", "Threads of the process.", "{thread}", IK::kGauge, true},
                  {"process.runtime.open_files", "Open file descriptors of the process.", "{file}", IK::kGauge, true},
                  {"process.runtime.uptime", "Time since the process started.", "s", IK::kCounter, false}},
                 [](Observer& o, const std::vector<std::shared_ptr<Observable>>& i) {
                   ForEachLine(ReadText("/proc/self/status"), [&](std::string_view line) {
                     auto g = Fields(line);
                     uint64_t v = 0;
                     // Lines whose second field is not a number are dropped before their label is
                     // looked at. The memory lines give kB, hence the factor 1024 below.
                     if (g.size() < 2 || !ToU64(g[1], v)) return;
                     if (g[0] == "VmRSS:") o.Observe(*i[0], static_cast<double>(v * 1024), kNone);
                     if (g[0] == "VmSize:") o.Observe(*i[1], static_cast<double>(v * 1024), kNone);
                     if (g[0] == "Threads:") o.Observe(*i[2], static_cast<double>(v), kNone);
                   });
                   if (DIR* d = ::opendir("/proc/self/fd")) {
                     // Skips "." and "..", as descriptor entries have numbers for names. Opening
                     // the directory takes a descriptor that appears in its own listing: with 3
                     // files open n reaches 4, and 3 is reported.
                     size_t n = 0;
                     while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
                     ::closedir(d);
                     o.Observe(*i[3], static_cast<double>(n > 0 ? n - 1 : 0), kNone);  // less our own
                   }
                   o.Observe(*i[4],
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - kProcessStart).count(),
                             kNone);
                 });
}

}  // namespace framework::telemetry
