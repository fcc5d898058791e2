// PubKey: the public-key interface, as far as addresses use it.
//
// The key types themselves live with the keyring; addresses need only the
// address bytes a key derives.
#ifndef FRAMEWORK_TYPES_PUBKEY_H_
#define FRAMEWORK_TYPES_PUBKEY_H_

#include "framework/core/bytes.h"

namespace framework::types {

class PubKey {
 public:
  virtual ~PubKey() = default;
  // The key's own address bytes.
  virtual core::Bytes Address() const = 0;
};

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_PUBKEY_H_
