// The error kinds of the peer-to-peer layer, told apart by kind (fe::As),
// never by text, and the optional capabilities that the receive and send
// paths test for at run time.
#ifndef ENGINE_P2P_ERRORS_H_
#define ENGINE_P2P_ERRORS_H_

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/p2p/conn/stream.h"
#include "engine/p2p/netaddress.h"
#include "engine/p2p/p2p.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::p2p {

// A peer refused by the transport or the switch. Its text follows the first
// flag that applies (auth failure, duplicate, filtered, incompatible,
// invalid node info, self); a duplicate or filtered flag without a
// connection or an ID falls through to the next. Its cause is `err`.
class ErrRejected final : public framework::errors::ErrorValue {
 public:
  struct Fields {
    NetAddress addr;
    std::shared_ptr<conn::NetConn> conn;
    Error err;
    p2p::ID id;
    bool isAuthFailure = false;
    bool isDuplicate = false;
    bool isFiltered = false;
    bool isIncompatible = false;
    bool isNodeInfoInvalid = false;
    bool isSelf = false;
  };
  explicit ErrRejected(Fields f) : f_(std::move(f)) {}
  static Error Make(Fields f) { return Error(std::make_shared<ErrRejected>(std::move(f))); }

  std::string Message() const override;
  bool HasCause() const override { return true; }
  Error Cause() const override { return f_.err; }

  const NetAddress& Addr() const { return f_.addr; }
  bool IsAuthFailure() const { return f_.isAuthFailure; }
  bool IsDuplicate() const { return f_.isDuplicate; }
  bool IsFiltered() const { return f_.isFiltered; }
  bool IsIncompatible() const { return f_.isIncompatible; }
  bool IsNodeInfoInvalid() const { return f_.isNodeInfoInvalid; }
  bool IsSelf() const { return f_.isSelf; }

 private:
  Fields f_;
};

// "duplicate peer ID %v"
class ErrSwitchDuplicatePeerID final : public framework::errors::ErrorValue {
 public:
  explicit ErrSwitchDuplicatePeerID(p2p::ID id) : ID(std::move(id)) {}
  std::string Message() const override { return "duplicate peer ID " + ID; }
  const p2p::ID ID;
};

// "connection with %s has been established or dialed"
class ErrCurrentlyDialingOrExistingAddress final : public framework::errors::ErrorValue {
 public:
  explicit ErrCurrentlyDialingOrExistingAddress(std::string addr) : Addr(std::move(addr)) {}
  std::string Message() const override { return "connection with " + Addr + " has been established or dialed"; }
  const std::string Addr;
};

// The kinds without fields: "filter timed out", "transport has been
// closed", "peer removal failed".
class ErrFilterTimeout final : public framework::errors::ErrorValue {
 public:
  std::string Message() const override { return "filter timed out"; }
};
class ErrTransportClosed final : public framework::errors::ErrorValue {
 public:
  std::string Message() const override { return "transport has been closed"; }
};
class ErrPeerRemoval final : public framework::errors::ErrorValue {
 public:
  std::string Message() const override { return "peer removal failed"; }
};

// A reason after which the peer may be dialled again: "transient error: %s";
// unwrapping yields Err.
class ErrorTransient final : public framework::errors::ErrorValue {
 public:
  explicit ErrorTransient(Error err) : Err(std::move(err)) {}
  static Error Make(Error err) { return Error(std::make_shared<ErrorTransient>(std::move(err))); }
  std::string Message() const override { return "transient error: " + Err.Message(); }
  bool HasCause() const override { return true; }
  Error Cause() const override { return Err; }
  const Error Err;
};

// The ErrorTransient in the chain of an error held by `v` (an Error), and
// true; null and false for anything else, an empty value included. The
// result lives as long as the error in `v`.
std::pair<const ErrorTransient*, bool> TransientErrorFromAny(const std::any& v);

// Capabilities, found with dynamic_cast.
// A reactor that checks a message's bytes before they are decoded; an error
// stops the sending peer.
class MsgBytesFilter {
 public:
  virtual ~MsgBytesFilter() = default;
  virtual Error FilterMsgBytes(uint8_t chID, const PeerPtr& peer, std::string_view msgBytes) = 0;
};

// A reactor's message that puts itself into its channel's outer message
// before it is encoded.
class Wrapper {
 public:
  virtual ~Wrapper() = default;
  virtual std::shared_ptr<const google::protobuf::Message> Wrap() const = 0;
};

// A channel's outer message that yields the reactor's inner message after
// it is decoded.
class Unwrapper {
 public:
  virtual ~Unwrapper() = default;
  virtual framework::errors::Result<std::shared_ptr<const google::protobuf::Message>> Unwrap() const = 0;
};

}  // namespace engine::p2p

#endif  // ENGINE_P2P_ERRORS_H_
