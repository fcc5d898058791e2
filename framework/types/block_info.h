// What the consensus engine tells the application about the block being
// executed, as modules read it: the block information interfaces (evidence,
// last commit, proposer, validators hash; implemented by the application
// engine's views over the engine's records) and the header information
// record.
//
// Views are immutable; what they return stays valid while the view lives.
// Get is defined for 0 <= i < Len.
#ifndef FRAMEWORK_TYPES_BLOCK_INFO_H_
#define FRAMEWORK_TYPES_BLOCK_INFO_H_

#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/bytes.h"
#include "framework/types/time.h"

namespace framework::types {

// Named apart from the ACI records of the same names.
namespace blockinfo {

class Validator {
 public:
  virtual ~Validator() = default;
  virtual core::BytesView Address() const = 0;
  virtual int64_t Power() const = 0;
};

class VoteInfo {
 public:
  virtual ~VoteInfo() = default;
  // The engine's block-id flag value (2: voted for the block).
  virtual int32_t GetBlockIDFlag() const = 0;
  virtual std::unique_ptr<const blockinfo::Validator> Validator() const = 0;
};

class VoteInfos {
 public:
  virtual ~VoteInfos() = default;
  virtual std::unique_ptr<const VoteInfo> Get(size_t i) const = 0;
  virtual size_t Len() const = 0;
};

class CommitInfo {
 public:
  virtual ~CommitInfo() = default;
  virtual int32_t Round() const = 0;
  virtual std::unique_ptr<const VoteInfos> Votes() const = 0;
};

class Evidence {
 public:
  virtual ~Evidence() = default;
  virtual int64_t Height() const = 0;
  virtual types::Time Time() const = 0;
  virtual int64_t TotalVotingPower() const = 0;
  // The engine's misbehaviour type value (1: duplicate vote).
  virtual int32_t Type() const = 0;
  virtual std::unique_ptr<const blockinfo::Validator> Validator() const = 0;
};

class EvidenceList {
 public:
  virtual ~EvidenceList() = default;
  virtual std::unique_ptr<const Evidence> Get(size_t i) const = 0;
  virtual size_t Len() const = 0;
};

class BlockInfo {
 public:
  virtual ~BlockInfo() = default;
  virtual std::unique_ptr<const EvidenceList> GetEvidence() const = 0;
  virtual std::unique_ptr<const CommitInfo> GetLastCommit() const = 0;
  virtual core::BytesView GetProposerAddress() const = 0;
  virtual core::BytesView GetValidatorsHash() const = 0;
};

}  // namespace blockinfo

using BlockInfo = blockinfo::BlockInfo;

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
