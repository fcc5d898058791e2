// PubKey: the public-key interface of the framework's key types.
//
// A key is an immutable value that may be cached in an Any (it is the value
// an unpack of a "halvoro.crypto.PubKey" produces) and is read from any
// number of threads. The concrete types live in framework/crypto/.
#ifndef FRAMEWORK_TYPES_PUBKEY_H_
#define FRAMEWORK_TYPES_PUBKEY_H_

#include <string>

#include "framework/codec/types/any.h"
#include "framework/core/bytes.h"

namespace framework::types {

class PubKey : public codec::types::CachedValue {
 public:
  ~PubKey() override = default;
  // The key's own address bytes.
  virtual core::Bytes Address() const = 0;
  // The key's byte encoding.
  virtual core::Bytes Bytes() const { return {}; }
  // A key of the same type with the same bytes.
  virtual bool Equals(const PubKey& other) const { return other.Type() == Type() && other.Bytes() == Bytes(); }
  // The key type's name ("secp256k1", "ed25519", ...).
  virtual std::string Type() const { return {}; }
  // Whether `sig` is a valid signature of `msg`; never an error.
  virtual bool VerifySignature(core::BytesView msg, core::BytesView sig) const {
    (void)msg;
    (void)sig;
    return false;
  }
  // The key's text form.
  virtual std::string String() const { return Type(); }
};

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_PUBKEY_H_
