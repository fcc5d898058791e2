/*
 * Turns a listen address into an endpoint and supplies the connections it accepts.
 * NewSignerListenerFromAddr takes noise addresses through ParseNoiseAddr to a NoiseSignerListener
 * and leaves the rest to NewSignerListener, which picks TCP or Unix. Each Accept sets a fresh
 * deadline and takes one raw connection; TCP and Noise then run a handshake on it before returning
 * it. During that handshake the connection sits in a HandshakeSlot, so that Close, called from
 * another thread, can cut it short.
 */
#include "engine/privval/signer_listener.h"

#include <charconv>

#include <fmt/format.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/net/ip.h"
#include "engine/libs/net/net.h"
#include "engine/p2p/conn/secret_connection.h"

namespace engine::privval {

namespace errors = framework::errors;
namespace net = engine::libs::net;
using engine::p2p::conn::IOResult;
using Clock = std::chrono::steady_clock;

// The deadline is set anew on every call, so timeout_ bounds one read and not a whole message. If
// it can't be set, nothing is read and the count is 0. Write works the same way.
IOResult TimeoutConn::Read(char* buf, size_t n) {
  if (Error err = conn_->SetReadDeadline(Clock::now() + timeout_)) return {0, err};
  return conn_->Read(buf, n);
}

IOResult TimeoutConn::Write(std::string_view data) {
  if (Error err = conn_->SetWriteDeadline(Clock::now() + timeout_)) return {0, err};
  return conn_->Write(data);
}

// The test of closed_ and the store happen under one lock. Either CloseAll finds the connection in
// the slot and closes it, or Set returns false and the caller must close it.
bool HandshakeSlot::Set(NetConnPtr c) {
  std::lock_guard l(mu_);
  if (closed_) return false;
  conn_ = std::move(c);
  return true;
}

// Forgets the connection without closing it, since Accept still holds it and either passes it on
// or closes it.
void HandshakeSlot::Clear() {
  std::lock_guard l(mu_);
  conn_ = nullptr;
}

void HandshakeSlot::CloseAll() {
  std::lock_guard l(mu_);
  // Nothing here sets this back, so a closed listener refuses every later handshake.
  closed_ = true;
  if (conn_) conn_->Close();
}

namespace {

// One raw connection accepted within `timeout`, its reads and writes
// bounded by `rw`.
template <typename Listener>
framework::errors::Result<NetConnPtr> AcceptRaw(Listener& ln, std::chrono::milliseconds timeout,
                                                std::chrono::milliseconds rw) {
  // The deadline is an absolute time and has to be renewed for each accept. When it passes without
  // a signer, Accept fails, and the endpoint counts that and tries again.
  ln.SetDeadline(Clock::now() + timeout);
  auto fd = ln.Accept();
  if (!fd) return errors::Fail(fd.error());
  return NetConnPtr(std::make_shared<TimeoutConn>(std::make_shared<engine::p2p::conn::FdConn>(*fd), rw));
}

}  // namespace

framework::errors::Result<NetConnPtr> TCPSignerListener::Accept() {
  auto raw = AcceptRaw(*ln_, timeoutAccept, timeoutReadWrite);
  if (!raw) return raw;
  // False means Close ran between the accept and this point. The new connection was in no slot for
  // Close to find, so it is closed here.
  if (!handshake_.Set(*raw)) {
    (*raw)->Close();
    return errors::Fail(net::ErrNetClosing);
  }
  auto sc = engine::p2p::conn::MakeSecretConnection(*raw, *key_);
  // Emptied before the result is examined. Were the connection left in the slot, a later Close of
  // the listener would also close one already handed to the endpoint.
  handshake_.Clear();
  if (!sc) {
    (*raw)->Close();
    return errors::Fail(sc.error());
  }
  return NetConnPtr(std::move(*sc));
}

Error TCPSignerListener::Close() {
  // An Accept in progress may be in its handshake or still waiting on the socket; this call ends
  // the first and the listener's Close the second.
  handshake_.CloseAll();
  return ln_->Close();
}

// Without a handshake there is no slot to manage, and closing the socket is enough to end an
// Accept.
framework::errors::Result<NetConnPtr> UnixSignerListener::Accept() {
  return AcceptRaw(*ln_, timeoutAccept, timeoutReadWrite);
}

NoiseListenerOption NoiseListenerLogger(engine::libs::log::LoggerRef logger) {
  return [logger = std::move(logger)](NoiseSignerListener& l) { l.logger = logger; };
}

framework::errors::Result<std::unique_ptr<NoiseSignerListener>> NoiseSignerListener::New(
    std::unique_ptr<engine::libs::net::TCPListener> ln, engine::crypto::PrivKeyPtr key,
    const std::vector<engine::lp2p::PeerID>& allowed, std::vector<NoiseListenerOption> options) {
  auto identity = engine::lp2p::PrivateKeyFromHalvoroKey(std::move(key));
  if (!identity)
    return errors::Fail(
        errors::WithCause("privval: noise identity: " + identity.error().Message(), identity.error()));
  std::unique_ptr<NoiseSignerListener> l(new NoiseSignerListener(std::move(ln), std::move(*identity)));
  // Identities are kept and compared as raw bytes. An empty list leaves the set empty, and Accept
  // then admits any peer that completes the handshake.
  for (const auto& id : allowed) l->allowed_.insert(id.Bytes());
  // Set before the options run, so NoiseListenerLogger can replace it and Accept has a logger
  // without that option.
  l->logger = engine::libs::log::NewNopLogger();
  for (auto& o : options) o(*l);
  return l;
}

framework::errors::Result<NetConnPtr> NoiseSignerListener::Accept() {
  ln_->SetDeadline(Clock::now() + timeoutAccept);
  auto fd = ln_->Accept();
  if (!fd) return errors::Fail(fd.error());
  // Not wrapped in a TimeoutConn, unlike the other two listeners: a deadline renewed on each read
  // would undo the single limit set for the handshake below.
  auto raw = std::make_shared<engine::p2p::conn::FdConn>(*fd);
  if (!handshake_.Set(raw)) {
    raw->Close();
    return errors::Fail(net::ErrNetClosing);
  }
  // The handshake as a whole within the read/write limit.
  raw->SetDeadline(Clock::now() + timeoutReadWrite);
  auto sc = engine::lp2p::noise::SecureInbound(raw, identity_);
  handshake_.Clear();
  if (!sc) {
    raw->Close();
    return errors::Fail(errors::WithCause("privval: noise handshake: " + sc.error().Message(), sc.error()));
  }
  // Removes the handshake's deadline, which would otherwise pass during a later exchange. From
  // here on the endpoint sets one for each message.
  raw->SetDeadline({});
  const auto& peer = (*sc)->RemotePeer();
  // The peer's identity is known only after the handshake, so the list can't be consulted earlier.
  // A refused peer counts as a failed accept, and the endpoint goes on listening.
  if (!allowed_.empty() && allowed_.count(peer.Bytes()) == 0) {
    logger->Error("privval: rejecting non-allowlisted signer peer", {"peer", peer.String()});
    (*sc)->Close();
    return errors::Fail(errors::Newf("privval: signer peer {} not allowlisted", peer.String()));
  }
  return NetConnPtr(std::move(*sc));
}

Error NoiseSignerListener::Close() {
  handshake_.CloseAll();
  return ln_->Close();
}

framework::errors::Result<std::pair<engine::lp2p::PeerID, std::string>> ParseNoiseAddr(std::string_view addr) {
  constexpr std::string_view kScheme = "noise://";
  if (addr.substr(0, kScheme.size()) != kScheme)
    return errors::Fail(errors::Newf("privval: not a noise address: \"{}\"", addr));
  const std::string_view rest = addr.substr(kScheme.size());
  // Splits at the last '@'; whatever stands before it, even nothing, is left for DecodePeerID to
  // judge.
  const size_t at = rest.rfind('@');
  if (at == std::string_view::npos)
    return errors::Fail(errors::Newf("privval: noise address missing peer id: \"{}\"", addr));
  const std::string_view id_text = rest.substr(0, at);
  const std::string_view host_port = rest.substr(at + 1);
  std::string_view host, port;
  std::string split_err;
  if (!host_port.empty() && host_port.front() == '[') {
    // For "[h]:5" the bracket closes at index 2, so the host is the one character from index 1 and
    // the port starts at index 4. The size is tested before the character after the bracket is
    // read, so "[h]" gives a missing port and not a read past the end.
    const size_t end = host_port.find(']');
    if (end == std::string_view::npos) split_err = "missing ']' in address";
    else if (end + 1 >= host_port.size() || host_port[end + 1] != ':') split_err = "missing port in address";
    else {
      host = host_port.substr(1, end - 1);
      port = host_port.substr(end + 2);
    }
  } else {
    // Without brackets only one colon may appear. In "a:b:5" the last colon is at index 3, and the
    // one left in "a:b" makes the split ambiguous, so it is refused.
    const size_t colon = host_port.rfind(':');
    if (colon == std::string_view::npos) split_err = "missing port in address";
    else if (host_port.substr(0, colon).find(':') != std::string_view::npos) split_err = "too many colons in address";
    else {
      host = host_port.substr(0, colon);
      port = host_port.substr(colon + 1);
    }
  }
  if (!split_err.empty())
    return errors::Fail(errors::Newf("privval: invalid host:port in noise address \"{}\": address {}: {}", addr,
                                     host_port, split_err));
  // A host name is refused here, so no name lookup takes place.
  if (!net::IP::Parse(host))
    return errors::Fail(errors::Newf("privval: noise address host must be an IP literal, got \"{}\"", host));
  unsigned value = 0;
  const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character that is no digit: "80x" gives 80 with ptr at the 'x',
  // which the end test refuses. Signs and spaces fail as well, and 65536 is out of range. Port 0
  // passes.
  if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || value > 65535)
    return errors::Fail(errors::Newf("privval: invalid port \"{}\" in noise address \"{}\"", port, addr));
  auto id = engine::lp2p::DecodePeerID(id_text);
  if (!id)
    return errors::Fail(errors::WithCause(
        fmt::format("privval: invalid peer id \"{}\": {}", id_text, id.error().Message()), id.error()));
  // The host keeps its brackets, as this text goes straight to TCPListener::Listen. It is copied
  // because host_port only views the caller's string.
  return std::pair<engine::lp2p::PeerID, std::string>{std::move(*id), std::string(host_port)};
}

namespace {

engine::libs::log::LoggerRef PrivvalLogger(engine::libs::log::LoggerRef logger) {
  // With is called on the logger next, so a null one has to be replaced first.
  if (!logger) logger = engine::libs::log::NewNopLogger();
  return logger->With({"module", "privval"});
}

}  // namespace

framework::errors::Result<std::shared_ptr<SignerListenerEndpoint>> NewSignerListenerFromAddr(
    std::string_view addr, engine::crypto::PrivKeyPtr node_key, engine::libs::log::LoggerRef logger,
    std::vector<SignerListenerEndpointOption> options) {
  // node_key is used on the Noise path alone; for other addresses it is ignored.
  if (addr.substr(0, 8) != "noise://") return NewSignerListener(addr, std::move(logger), std::move(options));
  auto parsed = ParseNoiseAddr(addr);
  if (!parsed) return errors::Fail(parsed.error());
  // Binds now, so an address that can't be used fails here and not at Start. The returned endpoint
  // still has to be started before it accepts.
  auto ln = net::TCPListener::Listen(parsed->second);
  if (!ln) return errors::Fail(ln.error());
  auto log = PrivvalLogger(std::move(logger));
  // A failed set-up closes the socket with the listener it owned.
  auto noise = NoiseSignerListener::New(std::move(*ln), std::move(node_key), {parsed->first}, {NoiseListenerLogger(log)});
  if (!noise) return errors::Fail(noise.error());
  return std::make_shared<SignerListenerEndpoint>(log, std::move(*noise), std::move(options));
}

framework::errors::Result<std::shared_ptr<SignerListenerEndpoint>> NewSignerListener(
    std::string_view addr, engine::libs::log::LoggerRef logger, std::vector<SignerListenerEndpointOption> options) {
  const auto [protocol, address] = net::ProtocolAndAddress(addr);
  std::unique_ptr<SignerListener> listener;
  if (protocol == "tcp") {
    auto ln = net::TCPListener::Listen(address);
    if (!ln) return errors::Fail(ln.error());
    // A key of its own for every listener: never the node's.
    listener = std::make_unique<TCPSignerListener>(
        std::move(*ln),
        std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey()));
  } else if (protocol == "unix") {
    // Mode 0600 gives read and write access to the socket file to its owner alone.
    auto ln = net::UnixListener::Listen(address, 0600);
    if (!ln) return errors::Fail(ln.error());
    listener = std::make_unique<UnixSignerListener>(std::move(*ln));
  } else {
    return errors::Fail(
        errors::Newf("wrong listen address: expected either 'tcp' or 'unix' protocols, got {}", protocol));
  }
  return std::make_shared<SignerListenerEndpoint>(PrivvalLogger(std::move(logger)), std::move(listener),
                                                  std::move(options));
}

}  // namespace engine::privval
