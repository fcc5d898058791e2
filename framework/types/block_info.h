// What the consensus engine tells the application about the block being
// executed, as modules read it: the block information interface (evidence,
// last commit, proposer, validators hash; implemented by the application
// engine) and the header information record.
//
// The ACI records are only forward-declared (include
// "olvenar/aci/types.pb.h" to read them).
#ifndef FRAMEWORK_TYPES_BLOCK_INFO_H_
#define FRAMEWORK_TYPES_BLOCK_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/types/time.h"

namespace olvenar::aci {
class CommitInfo;
class Misbehavior;
}  // namespace olvenar::aci

namespace framework::types {

// A read interface; results stay valid while the object lives.
class BlockInfo {
 public:
  virtual ~BlockInfo() = default;
  virtual const std::vector<olvenar::aci::Misbehavior>& GetEvidence() const = 0;
  virtual const olvenar::aci::CommitInfo& GetLastCommit() const = 0;
  virtual const core::Bytes& GetProposerAddress() const = 0;
  virtual const core::Bytes& GetValidatorsHash() const = 0;
};

// The header information record; Time is held in UTC inside a Context.
struct HeaderInfo {
  int64_t Height = 0;
  core::Bytes Hash;
  types::Time Time;
  std::string ChainID;
  core::Bytes AppHash;

  friend bool operator==(const HeaderInfo&, const HeaderInfo&) = default;
};

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_BLOCK_INFO_H_
