// The statsd and DogStatsD sinks: each recording becomes one line of text
// sent over UDP, one metric a line, lines packed into datagrams of at most
// 1432 bytes.
//
//   statsd     name:value|g   name:value|c   name:value|ms   name:value|kv
//              (value with six decimals; label values appended to the key
//              as further parts)
//   DogStatsD  name:value|g|#k:v,k:v   name:1|c|#...   name:value|ms|#...
//              (shortest value text, counters as integers; labels as tags,
//              " " and ":" in tag names and values turned into "_"; the
//              configured host name is taken out of the key)
//
// Names: the key parts joined with ".", every " " and ":" turned into "_".
// Recording only queues the line (a bounded queue of 4096); one sender
// thread per sink writes them. A full queue drops the line and counts it.
#ifndef FRAMEWORK_TELEMETRY_STATSD_SINK_H_
#define FRAMEWORK_TELEMETRY_STATSD_SINK_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "framework/errors/result.h"
#include "framework/telemetry/metrics.h"

namespace framework::telemetry {

class StatsdSink : public Sink {
 public:
  // `addr` is host:port; an address that does not resolve fails.
  static errors::Result<std::shared_ptr<StatsdSink>> New(const std::string& addr);
  // Over a connected datagram socket, which the sink then owns.
  static std::shared_ptr<StatsdSink> NewOnSocket(int fd);
  ~StatsdSink() override;

  void SetGaugeWithLabels(Key key, float value, const std::vector<Label>& labels) override;
  void EmitKey(Key key, float value) override;
  void IncrCounterWithLabels(Key key, float value, const std::vector<Label>& labels) override;
  void AddSampleWithLabels(Key key, float value, const std::vector<Label>& labels) override;

  // Lines dropped because the queue was full.
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

  static constexpr size_t kQueueSize = 4096;
  static constexpr size_t kMaxPacket = 1432;

 protected:
  explicit StatsdSink(int fd);
  void push(std::string line);

 private:
  void run();
  int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool stop_ = false;
  std::atomic<uint64_t> dropped_{0};
  std::thread sender_;
};

class DogStatsdSink final : public StatsdSink {
 public:
  // `hostname` is taken out of keys; with `propagate_hostname` it is sent
  // as the tag host:<hostname> instead.
  static errors::Result<std::shared_ptr<DogStatsdSink>> New(const std::string& addr, std::string hostname,
                                                           bool propagate_hostname = false);

  void SetGaugeWithLabels(Key key, float value, const std::vector<Label>& labels) override;
  void EmitKey(Key key, float value) override;
  void IncrCounterWithLabels(Key key, float value, const std::vector<Label>& labels) override;
  void AddSampleWithLabels(Key key, float value, const std::vector<Label>& labels) override;

 private:
  DogStatsdSink(int fd, std::string hostname, bool propagate);
  void send(Key key, std::string_view value, std::string_view type, const std::vector<Label>& labels);
  std::string hostname_;
  bool propagate_;
};

}  // namespace framework::telemetry

#endif  // FRAMEWORK_TELEMETRY_STATSD_SINK_H_
