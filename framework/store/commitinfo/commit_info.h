// The commit records of the root multistore. The hash of a CommitInfo is the
// application hash: consensus-critical, it depends only on the set of
// (store name, store hash) pairs, never on list order, versions or time.
#ifndef FRAMEWORK_STORE_COMMITINFO_COMMIT_INFO_H_
#define FRAMEWORK_STORE_COMMITINFO_COMMIT_INFO_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/store/commitinfo/proof_op.h"
#include "framework/store/types/commit_id.h"

namespace framework::store::commitinfo {

using errors::Result;

// A point in time as protobuf holds it: seconds since the Unix epoch and
// nanoseconds in [0, 1e9).
struct Timestamp {
  int64_t Seconds = 0;
  int32_t Nanos = 0;
  bool operator==(const Timestamp&) const = default;
};

struct StoreInfo {
  std::string Name;  // the name of the store's key
  types::CommitID CommitId;

  const core::Bytes& GetHash() const { return CommitId.Hash; }
  bool operator==(const StoreInfo&) const = default;
};

struct CommitInfo {
  int64_t Version = 0;
  std::vector<StoreInfo> StoreInfos;
  ::framework::store::commitinfo::Timestamp Timestamp;

  // The application hash: the root of the merkle map of the store hashes,
  // or SHA-256 of the empty string for no stores. A later entry with a
  // name already listed replaces the earlier. Panics with "key is nil" for
  // an empty store name.
  core::Bytes Hash() const;

  // Version and Hash.
  types::CommitID CommitID() const;

  // The "ics23:simple" proof that the named store's hash is in Hash().
  // Error for a store the commit does not list: "ProofOp for <name> but not
  // registered store name".
  Result<::framework::store::commitinfo::ProofOp> ProofOp(std::string_view storeName) const;

  // name -> store hash, the last entry of a name winning.
  std::map<std::string, core::Bytes> toMap() const;

  bool operator==(const CommitInfo&) const = default;
};

// The proof op of one name of a map of store hashes. Errors: "ProofOp for
// <name> but not registered store name", "could not convert simple proof to
// existence proof: <cause>".
Result<ProofOp> ProofOpFromMap(const std::map<std::string, core::Bytes>& cmap, std::string_view storeName);

// The protobuf form "halvoro.store.v1beta1.CommitInfo" and back. Decoding
// fails with "failed to decode commit info" for malformed bytes and with
// "invalid commit info timestamp" for a time outside years 1 to 9999.
core::Bytes Marshal(const CommitInfo& ci);
Result<CommitInfo> UnmarshalCommitInfo(core::BytesView data);

}  // namespace framework::store::commitinfo

#endif  // FRAMEWORK_STORE_COMMITINFO_COMMIT_INFO_H_
