// Bytes as the peer's side of a multiplexed connection: the input is the
// stream the receive routine reads (then the end of the stream), writes
// (pongs) are dropped. No input aborts; the connection ends with exactly
// one error, and memory stays bounded by the input: a packet's length
// prefix sizes nothing before its bytes arrive, and a message is gathered
// only up to its channel's receive capacity.
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "engine/libs/protoio/io.h"
#include "engine/p2p/conn/connection.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"

namespace conn = engine::p2p::conn;
namespace protoio = engine::libs::protoio;
using conn::IOResult;

namespace {

// Serves fixed bytes in reads of at most 700 bytes, then the end of the
// stream; never blocks.
class FedStream final : public conn::Stream {
 public:
  explicit FedStream(std::string_view in) : in_(in) {}
  IOResult Read(char* buf, size_t n) override {
    std::lock_guard lk(mu_);
    if (closed_) return {0, conn::ErrClosed};
    if (pos_ == in_.size()) return {0, protoio::ErrEOF};
    const size_t take = std::min({n, in_.size() - pos_, size_t{700}});
    std::memcpy(buf, in_.data() + pos_, take);
    pos_ += take;
    return {take, {}};
  }
  IOResult Write(std::string_view data) override { return {data.size(), {}}; }
  conn::Error Close() override {
    std::lock_guard lk(mu_);
    closed_ = true;
    return {};
  }

 private:
  std::mutex mu_;
  const std::string in_;
  size_t pos_ = 0;
  bool closed_ = false;
};

engine::p2p::ChannelDescriptor Desc(uint8_t id, int recvCap) {
  engine::p2p::ChannelDescriptor d;
  d.ID = id;
  d.Priority = 1;
  d.RecvMessageCapacity = recvCap;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  conn::MConnConfig cfg = conn::DefaultMConnConfig();
  cfg.SendRate = 0;
  cfg.RecvRate = 0;
  std::mutex mu;
  std::condition_variable cv;
  int errors = 0;
  size_t delivered = 0;
  {
    conn::MConnection mc(
        std::make_shared<FedStream>(fuzz::AsView(data, size)), {Desc(0x00, 0), Desc(0x20, 4096), Desc(0x80, 1)},
        [&](uint8_t ch, std::string_view msg) {
          FUZZ_CHECK(ch == 0x00 || ch == 0x20 || ch == 0x80);
          FUZZ_CHECK(ch != 0x20 || msg.size() <= 4096);
          FUZZ_CHECK(ch != 0x80 || msg.size() <= 1);
          FUZZ_CHECK(msg.size() <= size);
          delivered += msg.size();
        },
        [&](const conn::Error& err) {
          FUZZ_CHECK(err);
          std::lock_guard lk(mu);
          ++errors;
          cv.notify_all();
        },
        cfg);
    FUZZ_CHECK(!mc.Start());
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return errors > 0; });
  }
  FUZZ_CHECK(errors == 1);
  FUZZ_CHECK(delivered <= size);
  return 0;
}
