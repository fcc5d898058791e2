// CommitID: the version and hash of one commit of a store.
#ifndef FRAMEWORK_STORE_TYPES_COMMIT_ID_H_
#define FRAMEWORK_STORE_TYPES_COMMIT_ID_H_

#include <cstdint>
#include <string>

#include "framework/core/bytes.h"

namespace framework::store::types {

struct CommitID {
  int64_t Version = 0;
  core::Bytes Hash;

  bool operator==(const CommitID&) const = default;

  // True when Version is 0 and Hash is empty.
  bool IsZero() const { return Version == 0 && Hash.empty(); }

  // "CommitID{<hash>:<version>}": the hash as decimal byte values in
  // brackets separated by blanks, the version in upper-case hexadecimal,
  // e.g. "CommitID{[1 171]:1A}". The order and radixes are a log format.
  std::string String() const;
};

}  // namespace framework::store::types

#endif  // FRAMEWORK_STORE_TYPES_COMMIT_ID_H_
