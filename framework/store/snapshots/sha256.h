// Incremental SHA-256 (OpenSSL) for chunk and snapshot hashes.
#ifndef FRAMEWORK_STORE_SNAPSHOTS_SHA256_H_
#define FRAMEWORK_STORE_SNAPSHOTS_SHA256_H_

#include "framework/core/bytes.h"

namespace framework::store::snapshots {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Reset();
  void Update(core::BytesView data);
  // The digest of everything since the last Reset; the state is unchanged.
  core::Bytes Sum() const;

 private:
  void* ctx_;  // EVP_MD_CTX, kept out of this header
};

core::Bytes Sha256Sum(core::BytesView data);

}  // namespace framework::store::snapshots

#endif  // FRAMEWORK_STORE_SNAPSHOTS_SHA256_H_
