// A libp2p stream as the framing and the peers use it: one protocol, bytes
// both ways, a half-close and an abort.
#ifndef ENGINE_LP2P_HOST_STREAM_H_
#define ENGINE_LP2P_HOST_STREAM_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "engine/lp2p/host/multiaddr.h"
#include "engine/lp2p/peer_id.h"
#include "framework/errors/result.h"

namespace engine::lp2p::host {

// Reads and writes may run at once on two threads; each blocks until it can
// go on or the stream or its connection ends.
class Stream {
 public:
  virtual ~Stream() = default;
  // All of `data`, or an error: "stream is closed" (after CloseWrite),
  // "stream reset", "connection closed: %w".
  virtual framework::errors::Error Write(std::string_view data) = 0;
  // Up to `n` bytes; 0 at the end of the peer's data. Errors: "stream
  // reset", "connection closed: %w".
  virtual framework::errors::Result<size_t> Read(char* buf, size_t n) = 0;
  // Ends our direction once what was written is sent. Errors: "close
  // called for canceled stream %d" (unwraps to ErrStreamCanceled: the
  // stream was reset, by us or by the peer refusing it, so there is
  // nothing left to close), "connection closed: %w".
  virtual framework::errors::Error CloseWrite() = 0;
  // Aborts both directions.
  virtual void Reset() = 0;

  // The protocol negotiated for the stream.
  virtual const std::string& Protocol() const = 0;
  virtual const PeerID& RemotePeer() const = 0;
  virtual const Multiaddr& RemoteAddr() const = 0;
  virtual bool ConnClosed() const = 0;
};

using StreamPtr = std::shared_ptr<Stream>;

inline const framework::errors::Error& ErrStreamCanceled() {
  static const framework::errors::Error err = framework::errors::New("stream canceled");
  return err;
}

}  // namespace engine::lp2p::host

#endif  // ENGINE_LP2P_HOST_STREAM_H_
