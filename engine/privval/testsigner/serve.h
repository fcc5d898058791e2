// The signer's side of the remote-signer protocol, for the test signer
// program, the tests and the benchmarks: answers each request read from a
// connection with one response from a PrivValidator.
#ifndef ENGINE_PRIVVAL_TESTSIGNER_SERVE_H_
#define ENGINE_PRIVVAL_TESTSIGNER_SERVE_H_

#include <chrono>
#include <string>
#include <string_view>

#include "engine/p2p/conn/stream.h"
#include "engine/types/vote.h"
#include "olvenar/privval/types.pb.h"

namespace engine::privval::testsigner {

using framework::errors::Error;

// How a signer behaves, so that the tests can play the signer's faults.
enum class Mode {
  kNormal,
  // The first connection answers pings only, never another request; later
  // ones are normal.
  kSilentFirst,
  // Answers every vote request with a vote for the next height, signed by
  // its own key: a stranger that reached the listener.
  kStranger,
};

// The response to `request`: the key, a signature from `pv` (a refusal as a
// RemoteSignerError with code 1), a ping response.
olvenar::privval::Message HandleRequest(engine::types::PrivValidator& pv, const olvenar::privval::Message& request);

// Reads requests and writes responses until the stream ends or fails
// (whose error is returned; the clean end is no error).
Error Serve(engine::p2p::conn::Stream& conn, engine::types::PrivValidator& pv, Mode mode = Mode::kNormal);

// Dials the listener at `addr` (tcp://, unix://, noise://<node peer
// id>@host:port with `noise_key` as the signer's identity) and serves,
// dialling again each time the connection ends, until `until`.
Error DialAndServe(engine::types::PrivValidator& pv, const engine::crypto::PrivKeyPtr& noise_key, std::string_view addr,
                   Mode mode, std::chrono::steady_clock::time_point until);

}  // namespace engine::privval::testsigner

#endif  // ENGINE_PRIVVAL_TESTSIGNER_SERVE_H_
