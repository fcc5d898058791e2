// BlockID: a block's header hash together with the header of the part set
// that carries its bytes. The zero BlockID (no hash, no parts) stands for
// no block: a vote for nil, the LastBlockID of the first height.
#ifndef ENGINE_TYPES_BLOCK_ID_H_
#define ENGINE_TYPES_BLOCK_ID_H_

#include <optional>
#include <string>
#include <utility>

#include "engine/types/part_set.h"

namespace olvenar::types {
class BlockID;
}  // namespace olvenar::types

namespace engine::types {

struct BlockID {
  HexBytes Hash;
  ::engine::types::PartSetHeader PartSetHeader;

  bool Equals(const BlockID& o) const { return Hash == o.Hash && PartSetHeader.Equals(o.PartSetHeader); }
  // The hash bytes followed by the part-set header's protobuf encoding: a
  // map key per block. Empty for the zero BlockID.
  std::string Key() const;
  // "wrong Hash", or "wrong PartSetHeader: <cause>".
  Error ValidateBasic() const;
  bool IsZero() const { return Hash.empty() && PartSetHeader.IsZero(); }
  // A 32-byte hash, at least one part and a 32-byte part-set hash.
  bool IsComplete() const;
  // "<HASH>:<part-set header>"
  std::string String() const;
  // part_set_header always set, so that a zero BlockID encodes as 12 00.
  olvenar::types::BlockID ToProto() const;

  static auto JSONFields() {
    return std::tuple{engine::libs::json::Field("hash", &BlockID::Hash),
                      engine::libs::json::Field("parts", &BlockID::PartSetHeader)};
  }
  bool operator==(const BlockID&) const = default;
};

// "nil BlockID" for an absent record; a part-set header that does not
// convert gives its error and no value; otherwise the BlockID with the
// result of its ValidateBasic.
std::pair<std::optional<BlockID>, Error> BlockIDFromProto(const olvenar::types::BlockID* pb);
// The same, taking the hashes out of `pb` instead of copying them.
std::pair<std::optional<BlockID>, Error> BlockIDFromProto(olvenar::types::BlockID&& pb);

// On protobuf records: total 0 and an empty hash / an empty hash with such a
// part-set header.
bool ProtoPartSetHeaderIsZero(const olvenar::types::PartSetHeader& pb);
bool ProtoBlockIDIsNil(const olvenar::types::BlockID& pb);

}  // namespace engine::types

#endif  // ENGINE_TYPES_BLOCK_ID_H_
