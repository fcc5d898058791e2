// Test doubles shared by the state sync tests: a peer that records what it
// is sent, a logger that keeps its lines, and application connections whose
// answers a test scripts.
#ifndef ENGINE_STATESYNC_FIXTURES_TEST_H_
#define ENGINE_STATESYNC_FIXTURES_TEST_H_

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/libs/log/logger.h"
#include "engine/p2p/stub_peer_testing.h"
#include "engine/proxy/app_conn.h"
#include "engine/statesync/stateprovider.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/statesync/types.pb.h"

namespace engine::statesync::testutil {

namespace pb = ::olvenar::aci;
using framework::errors::Result;
using Err = framework::errors::Error;

// Stands in for a remote peer: each state sync message delivered to it is kept with its channel
// and then passed to onSend, through which a test can play the peer's answer.
class RecordingPeer final : public p2p::testing::StubPeer {
 public:
  explicit RecordingPeer(std::string id) : StubPeer(std::move(id)) {}

  // Called with every message sent, outside the peer's lock.
  std::function<void(uint8_t channel, const ::olvenar::statesync::Message&)> onSend;

  std::vector<std::pair<uint8_t, ::olvenar::statesync::Message>> Sent() {
    std::lock_guard l(mu_);
    return sent_;
  }

 protected:
  bool Deliver(const p2p::Envelope& e) override {
    // An envelope that holds another message type is refused with false and leaves no record.
    const auto* m = dynamic_cast<const ::olvenar::statesync::Message*>(e.Message.get());
    if (!m) return false;
    {
      std::lock_guard l(mu_);
      sent_.emplace_back(e.ChannelID, *m);
    }
    // The message is recorded first and the lock released, so the callback can call Sent() without
    // deadlock and find this message in it. onSend is read without the lock, so set it before
    // messages flow.
    if (onSend) onSend(e.ChannelID, *m);
    return true;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<uint8_t, ::olvenar::statesync::Message>> sent_;
};

// Keeps every line: its level, message and its key/value pairs as text.
class CaptureLogger final : public libs::log::Logger {
 public:
  using Level = libs::log::Level;
  struct Line {
    Level level;
    std::string msg;
    std::vector<std::string> kv;
  };
  void Log(Level level, std::string_view msg, std::span<const libs::log::Value> kv) override {
    // The values are turned into text at once, outside the lock, so the stored line does not
    // depend on the caller's span.
    Line l{level, std::string(msg), {}};
    for (const auto& v : kv) l.kv.push_back(Text(v));
    std::lock_guard lk(mu_);
    lines_.push_back(std::move(l));
  }
  // Returns this same logger, so lines from derived loggers land in the one list. The values
  // passed here are dropped, and the searches by key do not find them.
  std::shared_ptr<libs::log::Logger> With(std::span<const libs::log::Value>) override {
    return std::shared_ptr<libs::log::Logger>(shared_from_this_(), this);
  }
  int Count(std::string_view msg) {
    std::lock_guard lk(mu_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) { return l.msg == msg; }));
  }
  // Lines with `msg` that logged `value` under `key`.
  int Count(std::string_view msg, std::string_view key, std::string_view value) {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& l : lines_) {
      if (l.msg != msg) continue;
      // Keys sit at even positions with their values after them. The bound skips a last key
      // without a value: with 3 entries just the pair at 0 and 1 is compared.
      for (size_t i = 0; i + 1 < l.kv.size(); i += 2)
        if (l.kv[i] == key && l.kv[i + 1] == value) {
          ++n;
          // A line counts once even if it repeats the pair.
          break;
        }
    }
    return n;
  }
  // The value logged under `key` by the first line with `msg`; empty if none.
  std::string Field(std::string_view msg, std::string_view key) {
    std::lock_guard lk(mu_);
    // A line with the message but without the key is passed over, and the search goes on to later
    // lines.
    for (const auto& l : lines_)
      if (l.msg == msg)
        for (size_t i = 0; i + 1 < l.kv.size(); i += 2)
          if (l.kv[i] == key) return l.kv[i + 1];
    return {};
  }
  std::vector<std::string> Messages() {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) out.push_back(l.msg);
    return out;
  }
  std::shared_ptr<CaptureLogger> self;  // set by NewCaptureLogger

  static std::string Text(const libs::log::Value& v) {
    using K = libs::log::Value::Kind;
    switch (v.kind()) {
      case K::kString: case K::kComposite: return std::string(v.text());
      case K::kInt: return std::to_string(v.AsInt());
      case K::kUint: return std::to_string(v.AsUint());
      case K::kBool: return v.AsBool() ? "true" : "false";
      // An empty error becomes "<nil>", so a test can tell it from an empty string.
      case K::kError: return v.AsError() ? v.AsError().Message() : "<nil>";
      case K::kStringer: return v.StringerText();
      case K::kBytes: case K::kHexBytes: {
        static const char* digits = "0123456789ABCDEF";
        std::string out;
        // Each byte gives two upper-case digits: 0x2F gives 2 from the high half and 15, or F,
        // from the low half. The loop variable is unsigned because a negative char would index
        // before the table.
        for (unsigned char c : v.text()) out += {digits[c >> 4], digits[c & 15]};
        return out;
      }
      // Other kinds give empty text but still take their place in the list, so the pairs after
      // them stay aligned.
      default: return {};
    }
  }

 private:
  std::shared_ptr<CaptureLogger> shared_from_this_() { return self; }
  std::mutex mu_;
  std::vector<Line> lines_;
};

inline std::shared_ptr<CaptureLogger> NewCaptureLogger() {
  auto l = std::make_shared<CaptureLogger>();
  // The deleter does nothing, so `self` does not own the logger; an owning pointer to itself would
  // form a cycle and the logger would not be freed. Pointers from With therefore do not keep it
  // alive, and the pointer returned here must outlive them.
  l->self = std::shared_ptr<CaptureLogger>(l.get(), [](CaptureLogger*) {});
  return l;
}

// Trusts the app hash in `hashes` for its height, "app-<height>" for any
// other; commits and states carry the height (and states `appVersion`).
class TrustingProvider final : public StateProvider {
 public:
  std::map<uint64_t, std::string> hashes;  // set before the run
  uint64_t appVersion = 0;
  Result<std::string> AppHash(const RequestContextRef&, uint64_t h) override {
    auto it = hashes.find(h);
    return it != hashes.end() ? it->second : "app-" + std::to_string(h);
  }
  Result<std::shared_ptr<types::Commit>> Commit(const RequestContextRef&, uint64_t h) override {
    // Just the height is filled in, enough to tell which commit was asked for; the other fields
    // keep their defaults.
    auto c = std::make_shared<types::Commit>();
    c->Height = static_cast<int64_t>(h);
    return c;
  }
  Result<state::State> State(const RequestContextRef&, uint64_t h) override {
    state::State st;
    st.LastBlockHeight = static_cast<int64_t>(h);
    st.Version.Consensus.App = appVersion;
    return st;
  }
};

// Snapshot calls answered by the test's functions; unset ones fail.
class ScriptedSnapshotConn final : public proxy::AppConnSnapshot {
 public:
  std::function<Result<pb::ResponseOfferSnapshot>(const pb::RequestOfferSnapshot&)> offer;
  std::function<Result<pb::ResponseApplySnapshotChunk>(const pb::RequestApplySnapshotChunk&)> apply;
  std::function<Result<pb::ResponseListSnapshots>()> list;
  std::function<Result<pb::ResponseLoadSnapshotChunk>(const pb::RequestLoadSnapshotChunk&)> load;

  Result<pb::ResponseApplySnapshotChunk> ApplySnapshotChunk(const proxy::CallContext&,
                                                            const pb::RequestApplySnapshotChunk& req) override {
    {
      std::lock_guard lk(mu);
      // Recorded before the script runs and with the lock released again, so the script can call
      // Applied() and find this request as the last one. A request that the script then fails is
      // kept as well.
      applied.push_back(req);
    }
    return apply ? apply(req) : unset<pb::ResponseApplySnapshotChunk>();
  }
  Err Error() const override { return {}; }
  Result<pb::ResponseListSnapshots> ListSnapshots(const proxy::CallContext&, const pb::RequestListSnapshots&) override {
    return list ? list() : unset<pb::ResponseListSnapshots>();
  }
  Result<pb::ResponseLoadSnapshotChunk> LoadSnapshotChunk(const proxy::CallContext&,
                                                          const pb::RequestLoadSnapshotChunk& req) override {
    return load ? load(req) : unset<pb::ResponseLoadSnapshotChunk>();
  }
  Result<pb::ResponseOfferSnapshot> OfferSnapshot(const proxy::CallContext&,
                                                  const pb::RequestOfferSnapshot& req) override {
    {
      std::lock_guard lk(mu);
      // The same order as for chunks: Offered() called from the script already includes this
      // offer.
      offered.push_back(req);
    }
    return offer ? offer(req) : unset<pb::ResponseOfferSnapshot>();
  }

  // Returns a copy, so the test can walk through it while further calls are being recorded.
  std::vector<pb::RequestOfferSnapshot> Offered() {
    std::lock_guard lk(mu);
    return offered;
  }
  std::vector<pb::RequestApplySnapshotChunk> Applied() {
    std::lock_guard lk(mu);
    return applied;
  }

 private:
  template <typename T>
  static Result<T> unset() {
    // A call that the test did not expect comes back as an error result, not as a call of an empty
    // std::function, which would throw.
    return framework::errors::Fail(framework::errors::New("not scripted"));
  }
  std::mutex mu;
  std::vector<pb::RequestOfferSnapshot> offered;
  std::vector<pb::RequestApplySnapshotChunk> applied;
};

// Just Info has an answer, a copy of `info` whatever the request says; Echo and Query fail. `info`
// has no lock, so fill it in before the code under test asks for it.
class ScriptedQueryConn final : public proxy::AppConnQuery {
 public:
  pb::ResponseInfo info;
  Result<pb::ResponseEcho> Echo(const proxy::CallContext&, std::string_view) override {
    return framework::errors::Fail(framework::errors::New("not scripted"));
  }
  Err Error() const override { return {}; }
  Result<pb::ResponseInfo> Info(const proxy::CallContext&, const pb::RequestInfo&) override { return info; }
  Result<pb::ResponseQuery> Query(const proxy::CallContext&, const pb::RequestQuery&) override {
    return framework::errors::Fail(framework::errors::New("not scripted"));
  }
};

}  // namespace engine::statesync::testutil

#endif  // ENGINE_STATESYNC_FIXTURES_TEST_H_
