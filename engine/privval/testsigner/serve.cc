/*
 * Plays the signer's side of the remote signing protocol: it dials the node, secures the
 * connection as the address asks and answers requests until the connection ends, then dials again.
 * DialAndServe drives the loop, Dial yields one ready stream, and Serve reads a request, has it
 * answered and writes the response before it reads the next. All of this runs on the calling
 * thread, so the validator handles one request at a time. The mode changes only between
 * connections.
 */
#include "engine/privval/testsigner/serve.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/encoding/codec.h"
#include "engine/libs/net/net.h"
#include "engine/libs/net/socket.h"
#include "engine/libs/protoio/io.h"
#include "engine/lp2p/noise/noise.h"
#include "engine/p2p/conn/secret_connection.h"
#include "engine/privval/msgs.h"
#include "engine/types/canonical.h"
#include "framework/errors/panic.h"

namespace engine::privval::testsigner {

namespace errors = framework::errors;
namespace pb = olvenar::privval;

namespace {

pb::RemoteSignerError Refusal(const std::string& what) {
  pb::RemoteSignerError e;
  e.set_code(1);
  e.set_description(what);
  return e;
}

// A signature of whatever is asked, by a key of the stranger's own, for a
// vote one height further than the one asked for.
pb::Message StrangerAnswer(const pb::SignVoteRequest& req) {
  // Static and derived from a fixed text, so the stranger signs with one and the same key in each
  // answer and each run.
  static const auto key = engine::crypto::ed25519::GenPrivKeyFromSecret("stranger");
  pb::Message out;
  auto* vote = out.mutable_signed_vote_response()->mutable_vote();
  *vote = req.vote();
  // Raised before signing, so the signature fits the vote returned: asked for height 9, it signs
  // and sends height 10.
  vote->set_height(vote->height() + 1);
  vote->set_signature(*key.Sign(engine::types::VoteSignBytes(req.chain_id(), *vote)));
  return out;
}

}  // namespace

// Answers with the response that matches the request set in the message; a message with none of
// the four gets an empty response. Refusals travel inside the response, so the connection stays up
// after them.
pb::Message HandleRequest(engine::types::PrivValidator& pv, const pb::Message& request) {
  pb::Message out;
  try {
    if (request.has_pub_key_request()) {
      auto* resp = out.mutable_pub_key_response();
      // Touching the field makes it present on the wire, so even an error travels with an empty
      // key beside it. The vote and proposal branches do the same.
      resp->mutable_pub_key();
      auto key = pv.GetPubKey();
      if (!key) {
        *resp->mutable_error() = Refusal(key.error().Message());
        return out;
      }
      auto proto = engine::crypto::encoding::PubKeyToProto(key->get());
      if (!proto) *resp->mutable_error() = Refusal(proto.error().Message());
      else *resp->mutable_pub_key() = *proto;
    } else if (request.has_sign_vote_request()) {
      auto* resp = out.mutable_signed_vote_response();
      // A copy, since SignVote writes into it. It moves into the response only on success; after a
      // refusal the response holds an empty vote instead.
      auto vote = request.sign_vote_request().vote();
      if (Error err = pv.SignVote(request.sign_vote_request().chain_id(), vote)) {
        resp->mutable_vote();
        *resp->mutable_error() = Refusal(err.Message());
      } else {
        *resp->mutable_vote() = std::move(vote);
      }
    } else if (request.has_sign_proposal_request()) {
      auto* resp = out.mutable_signed_proposal_response();
      auto proposal = request.sign_proposal_request().proposal();
      if (Error err = pv.SignProposal(request.sign_proposal_request().chain_id(), proposal)) {
        resp->mutable_proposal();
        *resp->mutable_error() = Refusal(err.Message());
      } else {
        *resp->mutable_proposal() = std::move(proposal);
      }
    } else if (request.has_ping_request()) {
      out.mutable_ping_response();
    }
  } catch (const errors::Panic& p) {
    // A request the sign bytes cannot be made of: refused, the signer goes on.
    pb::Message refused;
    // The refusal is built in a new message because `out` may already be partly filled when the
    // panic arrives.
    if (request.has_sign_proposal_request()) {
      refused.mutable_signed_proposal_response()->mutable_proposal();
      *refused.mutable_signed_proposal_response()->mutable_error() = Refusal(p.text());
    } else {
      refused.mutable_signed_vote_response()->mutable_vote();
      *refused.mutable_signed_vote_response()->mutable_error() = Refusal(p.text());
    }
    return refused;
  }
  return out;
}

Error Serve(engine::p2p::conn::Stream& conn, engine::types::PrivValidator& pv, Mode mode) {
  StreamIn in(conn);
  // The size bound makes an oversized request end the connection with an error instead of being
  // read in.
  engine::libs::protoio::Reader reader(&in, kMaxRemoteSignerMsgSize);
  std::string buffer;
  for (;;) {
    pb::Message req;
    auto r = reader.ReadMsg(req);
    // The node closing the connection is a normal end and gives no error; other read failures are
    // returned. DialAndServe dials again after either.
    if (errors::Is(r.err, engine::libs::protoio::ErrEOF)) return {};
    if (r.err) return r.err;
    // Pings are answered: a silent connection is dropped by the request it
    // leaves unanswered, however long that request comes after the dial.
    if (mode == Mode::kSilentFirst && !req.has_ping_request()) continue;
    // The stranger forges votes only; key requests, proposals and pings get the answers of its own
    // validator.
    pb::Message resp = mode == Mode::kStranger && req.has_sign_vote_request() ? StrangerAnswer(req.sign_vote_request())
                                                                               : HandleRequest(pv, req);
    auto frame = engine::libs::protoio::MarshalDelimited(resp);
    if (!frame) return frame.error();
    if (auto w = conn.Write(*frame); w.err) return w.err;
  }
}

namespace {

// The node accepts only when a request wants a connection.
constexpr std::chrono::seconds kHandshakeLimit{10};

// The descriptor returned belongs to the caller, which wraps it in an FdConn.
framework::errors::Result<int> DialUnix(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // Equal length is refused too, to leave room for the terminating zero that the zeroed struct
  // supplies: with Linux's 108 bytes the longest path is 107.
  if (path.size() >= sizeof(sa.sun_path)) return errors::Fail(errors::New("socket path too long"));
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errors::Fail(errors::Newf("socket: {}", std::strerror(errno)));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
    // Saved first because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return errors::Fail(errors::Newf("dial unix {}: {}", path, std::strerror(e)));
  }
  return fd;
}

// One connection to the listener, secured as its kind asks.
framework::errors::Result<std::shared_ptr<engine::p2p::conn::Stream>> Dial(
    std::string_view addr, const engine::crypto::PrivKeyPtr& noise_key) {
  using Ptr = std::shared_ptr<engine::p2p::conn::Stream>;
  // The prefix is 8 characters long; substr on a shorter address yields what there is, which then
  // fails to match.
  if (addr.substr(0, 8) == "noise://") {
    const std::string_view rest = addr.substr(8);
    // The last "@" separates, as in ParseNoiseAddr.
    const size_t at = rest.rfind('@');
    if (at == std::string_view::npos) return errors::Fail(errors::New("noise address without peer id"));
    auto node = engine::lp2p::DecodePeerID(rest.substr(0, at));
    if (!node) return errors::Fail(node.error());
    auto fd = engine::libs::net::DialTCP(rest.substr(at + 1), std::chrono::seconds(3));
    if (!fd) return errors::Fail(fd.error());
    auto raw = std::make_shared<engine::p2p::conn::FdConn>(*fd);
    auto identity = engine::lp2p::PrivateKeyFromHalvoroKey(noise_key);
    if (!identity) return errors::Fail(identity.error());
    raw->SetDeadline(std::chrono::steady_clock::now() + kHandshakeLimit);
    auto sc = engine::lp2p::noise::SecureOutbound(raw, *identity, *node);
    if (!sc) return errors::Fail(sc.error());
    // The limit is for the handshake alone. Left in place, it would cut off a connection that is
    // merely waiting for its next request.
    raw->SetDeadline({});
    return Ptr(std::move(*sc));
  }
  const auto [protocol, address] = engine::libs::net::ProtocolAndAddress(addr);
  if (protocol == "unix") {
    auto fd = DialUnix(address);
    if (!fd) return errors::Fail(fd.error());
    return Ptr(std::make_shared<engine::p2p::conn::FdConn>(*fd));
  }
  auto fd = engine::libs::net::DialTCP(address, std::chrono::seconds(3));
  if (!fd) return errors::Fail(fd.error());
  auto raw = std::make_shared<engine::p2p::conn::FdConn>(*fd);
  // A new key for each connection, as the tcp listener compares the signer's identity with
  // nothing; `noise_key` plays no part here.
  const engine::crypto::ed25519::PrivKey key = engine::crypto::ed25519::GenPrivKey();
  raw->SetDeadline(std::chrono::steady_clock::now() + kHandshakeLimit);
  auto sc = engine::p2p::conn::MakeSecretConnection(raw, key);
  if (!sc) return errors::Fail(sc.error());
  raw->SetDeadline({});
  return Ptr(std::move(*sc));
}

}  // namespace

// Returns the outcome of the last dial or connection, so a normal end clears an earlier error.
// `until` is looked at between connections: one being served at that moment is finished first.
Error DialAndServe(engine::types::PrivValidator& pv, const engine::crypto::PrivKeyPtr& noise_key,
                   std::string_view addr, Mode mode, std::chrono::steady_clock::time_point until) {
  Error last;
  while (std::chrono::steady_clock::now() < until) {
    auto conn = Dial(addr, noise_key);
    if (!conn) {
      last = conn.error();
      // Keeps the loop from spinning while the node is not listening yet or is gone.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    last = Serve(**conn, pv, mode);
    (*conn)->Close();
    // Reached only after a connection was served, so failed dials do not use up the silent one.
    if (mode == Mode::kSilentFirst) mode = Mode::kNormal;
  }
  return last;
}

}  // namespace engine::privval::testsigner
