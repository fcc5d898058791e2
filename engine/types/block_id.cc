/*
 * Converts a block identifier to its map key, text and protobuf forms, checks it, and reads it
 * back from protobuf. Both readers settle the part-set header first and return no value if it
 * fails; only then do they build the identifier and run ValidateBasic on it, so a bad block hash
 * yields a value and an error together.
 */
#include "engine/types/block_id.h"

#include <fmt/format.h>

#include "engine/types/proto_take.h"
#include "olvenar/types/types.pb.h"

namespace engine::types {

namespace fe = framework::errors;

std::string BlockID::Key() const {
  if (IsZero()) return {};
  return Hash.Bytes() + PartSetHeader.ToProto().SerializeAsString();
}

Error BlockID::ValidateBasic() const {
  // An empty hash passes, as the zero BlockID needs; one of 31 bytes fails. The cause is dropped
  // for this fixed text.
  if (ValidateHash(Hash.Bytes())) return fe::New("wrong Hash");
  if (Error err = PartSetHeader.ValidateBasic()) return fe::Newf("wrong PartSetHeader: {}", err.Message());
  return {};
}

bool BlockID::IsComplete() const {
  return Hash.size() == crypto::merkle::kHashSize && PartSetHeader.Total > 0 &&
         PartSetHeader.Hash.size() == crypto::merkle::kHashSize;
}

std::string BlockID::String() const { return fmt::format("{}:{}", Hash.String(), PartSetHeader.String()); }

olvenar::types::BlockID BlockID::ToProto() const {
  olvenar::types::BlockID pb;
  pb.set_hash(Hash.Bytes());
  *pb.mutable_part_set_header() = PartSetHeader.ToProto();
  return pb;
}

std::pair<std::optional<BlockID>, Error> BlockIDFromProto(const olvenar::types::BlockID* pb) {
  if (pb == nullptr) return {std::nullopt, fe::New("nil BlockID")};
  auto [psh, err] = PartSetHeaderFromProto(&pb->part_set_header());
  if (err) return {std::nullopt, err};
  BlockID id{HexBytes(pb->hash()), std::move(*psh)};
  // Checked before the return moves id away; inside the braces after the move it would look at an
  // emptied value.
  Error verr = id.ValidateBasic();
  return {std::move(id), verr};
}

std::pair<std::optional<BlockID>, Error> BlockIDFromProto(olvenar::types::BlockID&& pb) {
  PartSetHeader psh{pb.part_set_header().total(), HexBytes()};
  // Asking first matters: the mutable accessor would create an absent header inside pb.
  if (pb.has_part_set_header()) {
    auto& psh_pb = *pb.mutable_part_set_header();
    psh.Hash = HexBytes(TakeString(psh_pb.hash(), [&] { return psh_pb.mutable_hash(); }));
  }
  if (Error err = psh.ValidateBasic()) return {std::nullopt, err};
  BlockID id{HexBytes(TakeString(pb.hash(), [&] { return pb.mutable_hash(); })), std::move(psh)};
  Error verr = id.ValidateBasic();
  return {std::move(id), verr};
}

bool ProtoPartSetHeaderIsZero(const olvenar::types::PartSetHeader& pb) { return pb.total() == 0 && pb.hash().empty(); }

bool ProtoBlockIDIsNil(const olvenar::types::BlockID& pb) {
  return pb.hash().empty() && ProtoPartSetHeaderIsZero(pb.part_set_header());
}

}  // namespace engine::types
