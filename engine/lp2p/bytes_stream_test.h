// A stream over fixed bytes for the framing's tests and fuzz target: reads
// hand them out in pieces of `piece` bytes, then the end (or `readErr`);
// writes, closes and resets are recorded.
#ifndef ENGINE_LP2P_BYTES_STREAM_TEST_H_
#define ENGINE_LP2P_BYTES_STREAM_TEST_H_

#include <algorithm>
#include <functional>
#include <string>

#include "engine/lp2p/host/stream.h"

namespace engine::lp2p::testing {

namespace fe = framework::errors;

class BytesStream final : public host::Stream {
 public:
  explicit BytesStream(std::string in = {}, size_t piece = 4096) : in_(std::move(in)), piece_(piece) {}

  fe::Error Write(std::string_view data) override {
    if (writeErr) return writeErr;
    written += data;
    ++writes;
    return {};
  }
  fe::Result<size_t> Read(char* buf, size_t n) override {
    ++reads;
    if (onRead) onRead();
    const size_t take = std::min({n, piece_, in_.size() - pos_});
    if (take == 0 && readErr) return fe::Fail(readErr);
    std::copy_n(in_.data() + pos_, take, buf);
    pos_ += take;
    return take;
  }
  fe::Error CloseWrite() override {
    ++closes;
    return closeErr;
  }
  void Reset() override { ++resets; }
  const std::string& Protocol() const override { return protocol_; }
  const PeerID& RemotePeer() const override { return peer_; }
  const host::Multiaddr& RemoteAddr() const override { return addr_; }
  bool ConnClosed() const override { return connClosed; }

  std::string written;
  int writes = 0, reads = 0, closes = 0, resets = 0;
  bool connClosed = false;
  fe::Error writeErr, readErr, closeErr;
  std::function<void()> onRead;

 private:
  std::string in_;
  size_t piece_;
  size_t pos_ = 0;
  std::string protocol_;
  PeerID peer_;
  host::Multiaddr addr_;
};

}  // namespace engine::lp2p::testing

#endif  // ENGINE_LP2P_BYTES_STREAM_TEST_H_
