/*
 * Checks the disk counters from text to metric: first the parser alone, then whole instruments
 * whose observations are collected from an in-memory meter provider. Tests that start an
 * instrument declare a ProviderScope first, so that what they collect comes from a provider of
 * their own. The disk tests pass in a reader over fixed text, and the caching test a hand-driven
 * clock too, which makes its values and read counts exact.
 */
#include "framework/telemetry/diskio.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "framework/errors/panic.h"
#include "framework/telemetry/otel/yaml.h"

namespace framework::telemetry {
namespace {

// Two devices as /proc/diskstats shows them (fields after the name: reads,
// merged, sectors, ms, writes, merged, sectors, ms, in flight, io ms, ...).
constexpr std::string_view kDiskstats =
    "   8       0 sda 100 5 2048 300 50 7 4096 900 0 1500 1200 0 0 0 0\n"
    " 259       0 nvme0n1 1 2 3 4 5 6 7 8 9 10 11\n";

// The metrics a provider collects, as "name|attrs|value" lines.
std::multiset<std::string> Lines(InMemoryMeterProvider& p) {
  // A multiset, so that a point reported twice shows up in the size and count checks; a set would
  // hide it. Being sorted, it also makes comparisons independent of the collection order.
  std::multiset<std::string> out;
  for (const ScopeMetrics& s : p.Collect()) {
    for (const MetricData& m : s.Metrics) {
      for (const DataPoint& d : m.Points) {
        std::string attrs;
        for (const auto& [k, v] : d.Attrs) attrs += k + "=" + v + ";";
        out.insert(fmt::format("{}|{}|{}", m.Info.Name, attrs, d.Value));
      }
    }
  }
  return out;
}

// Installs a fresh in-memory provider as the global one and puts the former back at the end of the
// scope, also when an ASSERT leaves the test early. saved_ is initialised before the constructor
// body runs, so it still gets the former provider.
class ProviderScope {
 public:
  ProviderScope() : provider(NewInMemoryMeterProvider()), saved_(GetMeterProvider()) { SetMeterProvider(provider); }
  ~ProviderScope() { SetMeterProvider(saved_); }
  std::shared_ptr<InMemoryMeterProvider> provider;

 private:
  std::shared_ptr<MeterProvider> saved_;
};

TEST(OtelInstruments, DiskstatsParse) {
  auto stats = ParseDiskstats(kDiskstats).value();
  ASSERT_EQ(stats.size(), 2u);
  const DiskIOCounters& sda = stats.at("sda");
  EXPECT_EQ(sda.ReadCount, 100u);
  EXPECT_EQ(sda.MergedReadCount, 5u);
  // Sectors become bytes: 2048 * 512 = 1048576, the value the collection test looks for.
  EXPECT_EQ(sda.ReadBytes, 2048u * 512);
  EXPECT_EQ(sda.ReadTimeMs, 300u);
  EXPECT_EQ(sda.WriteCount, 50u);
  EXPECT_EQ(sda.MergedWriteCount, 7u);
  EXPECT_EQ(sda.WriteBytes, 4096u * 512);
  EXPECT_EQ(sda.WriteTimeMs, 900u);
  EXPECT_EQ(sda.IoTimeMs, 1500u);
  // The first line has too few fields; the second has enough, but "x" stands where the sectors
  // read belong.
  for (const char* bad : {"8 0 sda 1 2 3\n", "8 0 sda 1 2 x 4 5 6 7 8 9 10 11\n"}) {
    EXPECT_FALSE(ParseDiskstats(bad)) << bad;
  }
  EXPECT_TRUE(ReadDiskstats());  // the machine's own
}

TEST(OtelInstruments, DiskCountersAreReadAtMostOncePerInterval) {
  ProviderScope scope;
  int reads = 0;
  bool fail = false;
  // The collector's last read time starts at the clock's epoch; an hour later, the first
  // collection is well past the interval.
  auto clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  DiskIOInstrument disk(
      [&]() -> errors::Result<DiskStats> {
        ++reads;
        if (fail) return errors::Fail(errors::New("no /proc"));
        return ParseDiskstats(kDiskstats);
      },
      [&] { return clock; });
  ASSERT_FALSE(disk.Start({}));
  auto first = Lines(*scope.provider);
  EXPECT_EQ(reads, 1);
  // Nine observations per device.
  EXPECT_EQ(first.size(), 18u);
  // Times are reported in seconds: 1500 ms of I/O gives 1.5.
  for (const char* want : {"system.disk.io|system.device=sda;disk.io.direction=read;|1048576",
                           "system.disk.io|system.device=sda;disk.io.direction=write;|2097152",
                           "system.disk.operations|system.device=sda;disk.io.direction=read;|100",
                           "system.disk.operations|system.device=sda;disk.io.direction=write;|50",
                           "system.disk.io_time|system.device=sda;|1.5",
                           "system.disk.operation_time|system.device=sda;disk.io.direction=read;|0.3",
                           "system.disk.operation_time|system.device=sda;disk.io.direction=write;|0.9",
                           "system.disk.merged|system.device=sda;disk.io.direction=read;|5",
                           "system.disk.merged|system.device=sda;disk.io.direction=write;|7"}) {
    EXPECT_EQ(first.count(want), 1u) << want;
  }
  clock += std::chrono::seconds(14);
  EXPECT_EQ(Lines(*scope.provider), first);
  EXPECT_EQ(reads, 1);  // cached
  // Now exactly 15 s have passed, which already counts as stale, so the reader is called again.
  clock += std::chrono::seconds(1);
  fail = true;
  EXPECT_EQ(Lines(*scope.provider), first);  // a failed read reports the last values
  EXPECT_EQ(reads, 2);
}

TEST(OtelInstruments, VirtualDeviceFilterSwitch) {
  ProviderScope scope;
  DiskIOInstrument disk([] { return ParseDiskstats(kDiskstats); }, std::chrono::steady_clock::now);
  // Only a boolean true switches the filter off; the string "true" and the integer 1 are ignored
  // without an error.
  struct Case {
    InstrumentSettings settings;
    bool on;
  } cases[] = {
      {{}, false},
      {{{"disable_virtual_device_filter", true}}, true},
      {{{"disable_virtual_device_filter", std::string("true")}}, false},
      {{{"disable_virtual_device_filter", int64_t{1}}}, false},
      {{{"disable_virtual_device_filter", false}}, false},
  };
  // One instrument is started again for each case, so the cases after the true one also show that
  // an earlier setting does not carry over.
  for (const Case& c : cases) {
    ASSERT_FALSE(disk.Start(c.settings));
    EXPECT_EQ(disk.config().DisableVirtualDeviceFilter, c.on);
    EXPECT_EQ(disk.config().MinimumReadInterval, std::chrono::seconds(15));
  }
}

TEST(OtelInstruments, HostAndRuntimeReportFromProc) {
  ProviderScope scope;
  for (const char* name : {"host", "runtime"}) {
    auto inst = FindInstrument(name);
    ASSERT_NE(inst, nullptr) << name;
    ASSERT_FALSE(inst->Start({})) << name;
  }
  std::set<std::string> names;
  for (const std::string& l : Lines(*scope.provider)) names.insert(l.substr(0, l.find('|')));
  EXPECT_EQ(names, (std::set<std::string>{"process.cpu.time", "process.runtime.memory.resident",
                                          "process.runtime.memory.virtual", "process.runtime.open_files",
                                          "process.runtime.threads", "process.runtime.uptime", "system.cpu.time",
                                          "system.memory.usage", "system.network.io"}));
  auto lines = Lines(*scope.provider);
  for (const char* mode : {"user", "system", "idle", "other"}) {
    bool seen = false;
    // The closing ";|" demands that the mode is the only attribute of the point.
    for (const auto& l : lines) seen |= l.starts_with(std::string("system.cpu.time|cpu.mode=") + mode + ";|");
    EXPECT_TRUE(seen) << mode;
  }
}

TEST(OtelInstruments, ASecondRegistrationPanics) {
  // Confirms that the name is already taken, so the panic below comes from the duplicate.
  ASSERT_NE(FindInstrument("diskio"), nullptr);
  try {
    Register(std::make_shared<DiskIOInstrument>());
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_STREQ(p.what(), "telemetry: instrument \"diskio\" already registered");
  }
}

}  // namespace
}  // namespace framework::telemetry
