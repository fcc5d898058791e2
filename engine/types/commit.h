// Commits: the precommit signatures that decided a block, one slot per
// validator of the height's validator set, and the extended form that also
// carries each slot's vote extension.
//
// Commits have no lock: the cached hash and bit array are filled by the
// first caller, so a commit shared between threads is hashed first or used
// under its holder's lock.
#ifndef ENGINE_TYPES_COMMIT_H_
#define ENGINE_TYPES_COMMIT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/libs/bits/bit_array.h"
#include "engine/types/block_id.h"
#include "framework/core/time.h"

namespace olvenar::types {
class Commit;
class CommitSig;
class ExtendedCommit;
class ExtendedCommitSig;
}  // namespace olvenar::types

namespace engine::types {

enum BlockIDFlag : uint8_t {
  BlockIDFlagAbsent = 1,
  BlockIDFlagCommit = 2,
  BlockIDFlagNil = 3,
};

inline constexpr int64_t MaxVoteExtensionSize = 1048576;

struct CommitSig {
  uint8_t BlockIDFlag = 0;
  HexBytes ValidatorAddress;
  framework::core::Time Timestamp;
  std::string Signature;

  // The block this slot voted for: commit_block_id for a commit slot, the
  // zero BlockID for absent and nil; any other flag aborts.
  ::engine::types::BlockID BlockID(const ::engine::types::BlockID& commit_block_id) const;
  Error ValidateBasic() const;
  // "CommitSig{<sig>by <addr> on <flag> @ <time>}" with 6-byte fingerprints.
  std::string String() const;
  // Fails only for a timestamp outside years 1 to 9999.
  Result<olvenar::types::CommitSig> ToProto() const;
  // Fills this slot (flag = low 8 bits of the enum value) and validates it.
  // A timestamp outside years 1 to 9999 or with nanos outside [0, 1e9) is
  // refused and leaves the slot unchanged.
  Error FromProto(const olvenar::types::CommitSig& pb);

  // Engine JSON decoding, like FromProto, refuses a timestamp outside years
  // 1 to 9999, which the hash could not encode.
  Error CheckDecodedJSON() const;
  // The signature in base64, the address in hex.
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("block_id_flag", &CommitSig::BlockIDFlag),
                      json::Field("validator_address", &CommitSig::ValidatorAddress),
                      json::Field("timestamp", &CommitSig::Timestamp), json::BytesField("signature", &CommitSig::Signature)};
  }

  bool operator==(const CommitSig&) const = default;
};

struct ExtendedCommitSig {
  CommitSig Sig;
  std::string Extension;
  std::string ExtensionSignature;

  Error ValidateBasic() const;
  // Whether the extension fields fit what the height requires.
  Error EnsureExtension(bool ext_enabled) const;
  std::string String() const;
  Result<olvenar::types::ExtendedCommitSig> ToProto() const;
  Error FromProto(const olvenar::types::ExtendedCommitSig& pb);

  bool operator==(const ExtendedCommitSig&) const = default;
};

CommitSig NewCommitSigAbsent();
ExtendedCommitSig NewExtendedCommitSigAbsent();

class ExtendedCommit;

class Commit {
 public:
  int64_t Height = 0;
  int32_t Round = 0;
  ::engine::types::BlockID BlockID;
  std::vector<CommitSig> Signatures;

  std::shared_ptr<Commit> Clone() const;
  int64_t Size() const { return static_cast<int64_t>(Signatures.size()); }
  Error ValidateBasic() const;
  // The merkle root over the slots' protobuf encodings (height, round and
  // block ID do not enter it); cached. Aborts for a slot whose timestamp
  // cannot be encoded, which no decoded commit carries.
  HexBytes Hash() const;
  std::shared_ptr<ExtendedCommit> WrappedExtendedCommit() const;
  std::string StringIndented(std::string_view indent) const;
  Result<olvenar::types::Commit> ToProto() const;

  // The cached hash is not part of it; decoding clears it.
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("height", &Commit::Height), json::Field("round", &Commit::Round),
                      json::Field("block_id", &Commit::BlockID), json::Field("signatures", &Commit::Signatures)};
  }
  // Forgets the cached hash (for a commit whose slots were replaced).
  void ClearCaches() { hash_ = HexBytes(); }

 private:
  mutable HexBytes hash_;
};

class ExtendedCommit {
 public:
  int64_t Height = 0;
  int32_t Round = 0;
  ::engine::types::BlockID BlockID;
  std::vector<ExtendedCommitSig> ExtendedSignatures;

  std::shared_ptr<ExtendedCommit> Clone() const;
  std::shared_ptr<Commit> ToCommit() const;
  Error EnsureExtensions(bool ext_enabled) const;
  Error ValidateBasic() const;
  Result<olvenar::types::ExtendedCommit> ToProto() const;

  // Bit i set for every slot that is not absent; absent (and not cached)
  // without slots.
  engine::libs::bits::BitArrayPtr BitArray() const;
  int64_t GetHeight() const { return Height; }
  int32_t GetRound() const { return Round; }
  bool IsCommit() const { return !ExtendedSignatures.empty(); }
  int64_t Size() const { return static_cast<int64_t>(ExtendedSignatures.size()); }
  int32_t Type() const;  // precommit

 private:
  mutable engine::libs::bits::BitArrayPtr bit_array_;
};

// Null-tolerant forms.
int64_t Size(const Commit* c);                                    // 0
HexBytes Hash(const Commit* c);                                   // empty
std::string StringIndented(const Commit* c, std::string_view indent);  // "nil-Commit"
int64_t Size(const ExtendedCommit* c);                            // 0

// "nil Commit" for an absent record; a block ID or slot that does not
// convert gives its error and no commit; otherwise the commit with the
// result of its ValidateBasic.
std::pair<std::shared_ptr<Commit>, Error> CommitFromProto(const olvenar::types::Commit* pb);
std::pair<std::shared_ptr<ExtendedCommit>, Error> ExtendedCommitFromProto(const olvenar::types::ExtendedCommit* pb);

}  // namespace engine::types

#endif  // ENGINE_TYPES_COMMIT_H_
