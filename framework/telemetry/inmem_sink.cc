/*
 * Folds recordings into the newest of a bounded list of time intervals and renders or totals that
 * list for readers. Writers build their series key first, then take the mutex and update the
 * interval that current() returns; current() alone opens and drops intervals. DisplayMetrics and
 * Dump format a copy from Data(), so recording is not held up meanwhile. For the dump signal, a
 * handler wakes a detached thread through a pipe, and that thread writes the registered sink's
 * text.
 */
#include "framework/telemetry/inmem_sink.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "framework/core/json.h"

namespace framework::telemetry {
namespace {

// Labels count in the order given: "a.b" with x=1, y=2 gives "a.b;x=1;y=2", and the same labels in
// reverse make a different series.
std::string SeriesKey(const std::string& name, const std::vector<Label>& labels) {
  std::string key = name;
  for (const Label& l : labels) {
    key += ';';
    key += l.Name;
    key += '=';
    key += l.Value;
  }
  return key;
}

// "2026-12-28 10:00:10 +0000 UTC": the interval's start rounded to the
// second, in UTC.
std::string Timestamp(WallClock::time_point t) {
  // Rounded here because to_time_t may itself round or truncate a finer time point.
  auto secs = std::chrono::round<std::chrono::seconds>(t);
  return fmt::format("{:%Y-%m-%d %H:%M:%S} +0000 UTC", fmt::gmtime(WallClock::to_time_t(secs)));
}

// On false nothing is appended, which leaves a gap in the JSON; the caller has to discard the
// text.
bool AppendNumber(std::string& out, double v, bool narrow) {
  if (!std::isfinite(v)) return false;
  // A gauge recorded as the float 0.1 is stored as a double near 0.100000001; formatted as a float
  // again it prints 0.1.
  if (narrow) {
    out += fmt::format("{}", static_cast<float>(v));
  } else {
    out += fmt::format("{}", v);
  }
  return true;
}

void AppendLabels(std::string& out, const std::vector<Label>& labels) {
  out += "\"Labels\":{";
  // An object: a later label of one name wins, as a map would keep it.
  std::map<std::string_view, std::string_view> m;
  for (const Label& l : labels) m[l.Name] = l.Value;
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ',';
    first = false;
    core::AppendJSONString(out, k);
    out += ':';
    core::AppendJSONString(out, v);
  }
  out += '}';
}

}  // namespace

void AggregateSample::Ingest(double v) {
  // The first value sets both bounds. Without the Count test, positive values would never lift Min
  // above its initial 0, so Count may only grow after these two lines.
  if (Count == 0 || v < Min) Min = v;
  if (Count == 0 || v > Max) Max = v;
  ++Count;
  Sum += v;
  SumSq += v * v;
}

void AggregateSample::Merge(const AggregateSample& o) {
  // An empty aggregate's Min and Max are placeholder zeros and must not enter the bounds.
  if (o.Count == 0) return;
  if (Count == 0 || o.Min < Min) Min = o.Min;
  if (Count == 0 || o.Max > Max) Max = o.Max;
  Count += o.Count;
  Sum += o.Sum;
  SumSq += o.SumSq;
}

double AggregateSample::Stddev() const {
  if (Count < 2) return 0;
  const double n = static_cast<double>(Count);
  // Worked from the running sums, so no values need keeping: 2 and 4 give Sum 6 and SumSq 20,
  // hence (20 - 36 / 2) / 1 = 2 and a result of about 1.41.
  return std::sqrt((SumSq - Sum * Sum / n) / (n - 1));
}

InmemSink::InmemSink() : InmemSink(std::chrono::seconds(10), std::chrono::minutes(1)) {}

// The number of intervals kept is retain / interval rounded down, but at least one: 60 s by 10 s
// keeps 6, 25 s by 10 s keeps 2.
InmemSink::InmemSink(std::chrono::seconds interval, std::chrono::seconds retain,
                     std::function<WallClock::time_point()> now)
    : interval_(interval),
      maxIntervals_(static_cast<size_t>(std::max<int64_t>(1, retain.count() / std::max<int64_t>(1, interval.count())))),
      now_(std::move(now)) {}

// Intervals start at multiples of the length since the epoch: with 10 s, 10:00:17 falls into
// 10:00:10. Only the newest entry is compared, and a period in which nobody calls this gets no
// entry, so neighbours in the list may lie further apart. The reference holds only while the lock
// is held, since a later call may move the elements.
IntervalMetrics& InmemSink::current() {
  const auto now = now_();
  const auto start = now - (now.time_since_epoch() % interval_);
  if (!intervals_.empty() && intervals_.back().Interval == start) return intervals_.back();
  intervals_.push_back(IntervalMetrics{});
  intervals_.back().Interval = start;
  if (intervals_.size() > maxIntervals_) intervals_.erase(intervals_.begin());
  return intervals_.back();
}

void InmemSink::SetGaugeWithLabels(Key key, float value, const std::vector<Label>& labels) {
  std::string name = FlattenKey(key, '.', " ");
  std::string k = SeriesKey(name, labels);
  std::lock_guard lock(mu_);
  // The last value set within an interval replaces the earlier ones.
  auto& g = current().Gauges[std::move(k)];
  g.Name = std::move(name);
  g.Value = value;
  g.Labels = labels;
}

void InmemSink::SetPrecisionGaugeWithLabels(Key key, double value, const std::vector<Label>& labels) {
  std::string name = FlattenKey(key, '.', " ");
  std::string k = SeriesKey(name, labels);
  std::lock_guard lock(mu_);
  auto& g = current().PrecisionGauges[std::move(k)];
  g.Name = std::move(name);
  g.Value = value;
  g.Labels = labels;
}

void InmemSink::EmitKey(Key key, float value) {
  std::string name = FlattenKey(key, '.', " ");
  std::lock_guard lock(mu_);
  // Points are not aggregated: each value is kept, in order of arrival.
  current().Points[std::move(name)].push_back(value);
}

void InmemSink::IncrCounterWithLabels(Key key, float value, const std::vector<Label>& labels) {
  std::string name = FlattenKey(key, '.', " ");
  std::string k = SeriesKey(name, labels);
  std::lock_guard lock(mu_);
  // Name and labels are stored only when the series is new in this interval; later increments just
  // feed the aggregate, whose Sum is the counter's increase.
  auto [it, fresh] = current().Counters.try_emplace(std::move(k));
  if (fresh) it->second = IntervalMetrics::Sampled{std::move(name), {}, labels};
  it->second.Agg.Ingest(value);
}

void InmemSink::AddSampleWithLabels(Key key, float value, const std::vector<Label>& labels) {
  std::string name = FlattenKey(key, '.', " ");
  std::string k = SeriesKey(name, labels);
  std::lock_guard lock(mu_);
  auto [it, fresh] = current().Samples.try_emplace(std::move(k));
  if (fresh) it->second = IntervalMetrics::Sampled{std::move(name), {}, labels};
  it->second.Agg.Ingest(value);
}

std::vector<IntervalMetrics> InmemSink::Data() {
  std::lock_guard lock(mu_);
  // Rolls over to the present interval and guarantees a non-empty result, which DisplayMetrics
  // needs for its back().
  current();
  return intervals_;
}

errors::Result<std::string> InmemSink::DisplayMetrics() {
  std::vector<IntervalMetrics> data = Data();
  // The newest interval is still filling, so the one before it is preferred.
  const IntervalMetrics& iv = data.size() > 1 ? data[data.size() - 2] : data.back();
  // Rates are per second: a Sum of 50 over 10 s gives 5.
  const double rate_denom = static_cast<double>(interval_.count());
  std::string out = "{\"Timestamp\":";
  core::AppendJSONString(out, Timestamp(iv.Interval));
  bool ok = true;
  auto gauges = [&](const char* member, const std::map<std::string, IntervalMetrics::Gauge>& m, bool narrow) {
    out += fmt::format(",\"{}\":[", member);
    bool first = true;
    for (const auto& [k, g] : m) {
      if (!first) out += ',';
      first = false;
      out += "{\"Name\":";
      core::AppendJSONString(out, g.Name);
      out += ",\"Value\":";
      // A bad value does not stop the rendering; `ok` remembers it and the whole text is dropped
      // at the end.
      ok &= AppendNumber(out, g.Value, narrow);
      out += ',';
      AppendLabels(out, g.Labels);
      out += '}';
    }
    out += ']';
  };
  auto sampled = [&](const char* member, const std::map<std::string, IntervalMetrics::Sampled>& m) {
    out += fmt::format(",\"{}\":[", member);
    bool first = true;
    for (const auto& [k, s] : m) {
      if (!first) out += ',';
      first = false;
      out += "{\"Name\":";
      core::AppendJSONString(out, s.Name);
      out += fmt::format(",\"Count\":{},\"Rate\":", s.Agg.Count);
      ok &= AppendNumber(out, s.Agg.Sum / rate_denom, false);
      const std::pair<const char*, double> fields[] = {
          {"Sum", s.Agg.Sum}, {"Min", s.Agg.Min}, {"Max", s.Agg.Max}, {"Mean", s.Agg.Mean()}, {"Stddev", s.Agg.Stddev()}};
      for (const auto& [n, v] : fields) {
        out += fmt::format(",\"{}\":", n);
        ok &= AppendNumber(out, v, false);
      }
      out += ',';
      AppendLabels(out, s.Labels);
      out += '}';
    }
    out += ']';
  };
  gauges("Gauges", iv.Gauges, true);
  gauges("PrecisionGauges", iv.PrecisionGauges, false);
  out += ",\"Points\":[";
  bool first = true;
  for (const auto& [name, points] : iv.Points) {
    if (!first) out += ',';
    first = false;
    out += "{\"Name\":";
    core::AppendJSONString(out, name);
    out += ",\"Points\":[";
    for (size_t i = 0; i < points.size(); ++i) {
      if (i > 0) out += ',';
      ok &= AppendNumber(out, points[i], true);
    }
    out += "]}";
  }
  out += ']';
  sampled("Counters", iv.Counters);
  sampled("Samples", iv.Samples);
  out += '}';
  if (!ok) return errors::Fail(errors::New("json: unsupported value: a metric is NaN or infinite"));
  return out;
}

// The quoted name is the map key, so labelled series show their labels too, except for points,
// which have none. Unlike the JSON, this text accepts NaN and infinity.
std::string InmemSink::Dump() {
  std::string out;
  for (const IntervalMetrics& iv : Data()) {
    const std::string ts = Timestamp(iv.Interval);
    for (const auto& [k, g] : iv.Gauges) out += fmt::format("[{}][G] '{}': {:.3f}\n", ts, k, g.Value);
    for (const auto& [k, g] : iv.PrecisionGauges) out += fmt::format("[{}][G] '{}': {:.3f}\n", ts, k, g.Value);
    for (const auto& [name, points] : iv.Points) {
      out += fmt::format("[{}][P] '{}': {}\n", ts, name, fmt::join(points, " "));
    }
    for (const auto& [k, s] : iv.Counters) {
      out += fmt::format("[{}][C] '{}': Count: {} Sum: {:.3f} Min: {:.3f} Mean: {:.3f} Max: {:.3f}\n", ts, k,
                         s.Agg.Count, s.Agg.Sum, s.Agg.Min, s.Agg.Mean(), s.Agg.Max);
    }
    for (const auto& [k, s] : iv.Samples) {
      out += fmt::format("[{}][S] '{}': Count: {} Sum: {:.3f} Min: {:.3f} Mean: {:.3f} Max: {:.3f}\n", ts, k,
                         s.Agg.Count, s.Agg.Sum, s.Agg.Min, s.Agg.Mean(), s.Agg.Max);
    }
  }
  return out;
}

// `which` selects gauges (0), counters (1) or else samples. Series are matched by their exact
// label list, and the kept intervals are read as they stand, without opening a new one.
std::vector<InmemSink::Series> InmemSink::collect(std::string_view name, int which) {
  std::lock_guard lock(mu_);
  std::vector<Series> out;
  auto at = [&](const std::vector<Label>& labels) -> Series& {
    for (Series& s : out) {
      if (s.Labels == labels) return s;
    }
    out.push_back(Series{labels});
    return out.back();
  };
  for (const IntervalMetrics& iv : intervals_) {
    if (which == 0) {
      for (const auto& [k, g] : iv.Gauges) {
        // Intervals run from oldest to newest, so the last assignment is the latest value.
        if (g.Name == name) at(g.Labels).Sum = g.Value;
      }
      continue;
    }
    for (const auto& [k, s] : which == 1 ? iv.Counters : iv.Samples) {
      if (s.Name != name) continue;
      Series& series = at(s.Labels);
      // Borrows Merge for its handling of empty aggregates. The sum of squares is passed as 0
      // because Series does not carry one.
      AggregateSample agg{series.Count, series.Sum, 0, series.Min, series.Max};
      agg.Merge(s.Agg);
      series.Count = agg.Count;
      series.Sum = agg.Sum;
      series.Min = agg.Min;
      series.Max = agg.Max;
    }
  }
  return out;
}

std::vector<InmemSink::Series> InmemSink::Gauges(std::string_view name) { return collect(name, 0); }
std::vector<InmemSink::Series> InmemSink::Counters(std::string_view name) { return collect(name, 1); }
std::vector<InmemSink::Series> InmemSink::Samples(std::string_view name) { return collect(name, 2); }

namespace {

// The signal handler only writes a byte to a pipe (what is safe in a
// handler); a thread of ours reads it and writes the dump.
struct DumpListener {
  std::mutex mu;
  std::shared_ptr<InmemSink> sink;
  int pipe[2] = {-1, -1};
};
DumpListener& Listener() {
  static auto* l = new DumpListener();  // never destroyed: its thread runs until exit
  return *l;
}
// Stays -1 until the pipe exists; the handler writes nothing before that.
std::atomic<int> dump_write_fd{-1};

void OnDumpSignal(int) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const char byte = 1;
  const int fd = dump_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

void StartListener() {
  DumpListener& l = Listener();
  // Without a pipe no handler is installed, and the signal keeps its former effect.
  if (::pipe2(l.pipe, O_CLOEXEC) != 0) return;
  dump_write_fd.store(l.pipe[1]);
  std::thread([read_fd = l.pipe[0]] {
    char byte;
    while (true) {
      const ssize_t n = ::read(read_fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::shared_ptr<InmemSink> sink;
      {
        // Only the pointer is copied under the lock. The dump then runs without blocking a change
        // of sink, and the copy keeps this sink alive until it is written.
        std::lock_guard lock(Listener().mu);
        sink = Listener().sink;
      }
      if (!sink) continue;
      const std::string text = sink->Dump();
      // write may accept only part of the text, so the loop goes on from `off`; an error other
      // than EINTR gives up this dump but not the thread.
      for (size_t off = 0; off < text.size();) {
        const ssize_t w = ::write(STDERR_FILENO, text.data() + off, text.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        off += static_cast<size_t>(w);
      }
    }
  }).detach();
  // Installed last, when the pipe and its reader are in place.
  struct sigaction sa {};
  sa.sa_handler = OnDumpSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTTIN, &sa, nullptr);
}

}  // namespace

void DumpOnSignal(std::shared_ptr<InmemSink> sink) {
  static std::once_flag once;
  // Later calls only swap the sink; pipe, thread and handler are set up once.
  std::call_once(once, StartListener);
  std::lock_guard lock(Listener().mu);
  Listener().sink = std::move(sink);
}

void StopDumpOnSignal(const std::shared_ptr<InmemSink>& sink) {
  std::lock_guard lock(Listener().mu);
  // If another sink has taken over since, it stays registered.
  if (Listener().sink == sink) Listener().sink.reset();
}

}  // namespace framework::telemetry
