// Block parts from the wire (olvenar.types.Part): conversion and checks,
// then adding the part to a set, must hold for any record; a refused part
// leaves the set as it was.
#include <memory>
#include <string>

#include "engine/crypto/merkle/hash.h"
#include "engine/types/part_set.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/types/types.pb.h"

namespace types = engine::types;

namespace {

void AddAndCheck(types::PartSet& set, const std::shared_ptr<const types::Part>& part) {
  const uint32_t count = set.Count();
  const int64_t size = set.ByteSize();
  auto [added, err] = set.AddPart(part);
  FUZZ_CHECK(!(added && err));
  if (!added) {
    FUZZ_CHECK(set.Count() == count && set.ByteSize() == size);
    return;
  }
  FUZZ_CHECK(set.Count() == count + 1);
  FUZZ_CHECK(set.GetPart(part->Index) == part);
  FUZZ_CHECK(set.BitArray()->GetIndex(part->Index));
  if (set.IsComplete()) {
    auto r = set.GetReader();
    std::string buf(4096, '\0');
    while (!r->Read(buf.data(), buf.size()).err) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  olvenar::types::Part pb;
  if (!pb.ParseFromString(std::string(fuzz::AsView(data, size)))) return 0;

  auto [part, err] = types::PartFromProto(&pb);
  if (!part) return 0;
  (void)part->String();
  auto written = types::PartToProto(&*part);
  FUZZ_CHECK(written.has_value());
  auto again = types::PartFromProto(&*written);
  FUZZ_CHECK(again.first.has_value() && again.first->Bytes.view() == part->Bytes.view() &&
             again.first->Proof == part->Proof && static_cast<bool>(again.second) == static_cast<bool>(err));

  auto shared = std::make_shared<const types::Part>(std::move(*part));
  // A set of two parts made from data: the part is foreign to it.
  auto made = types::PartSet::NewPartSetFromData(std::string(types::BlockPartSizeBytes + 7, 'q'),
                                                 types::BlockPartSizeBytes);
  AddAndCheck(*made, shared);
  FUZZ_CHECK(made->Count() == 2);

  // A set whose header the part's own proof leads to, so that verification
  // runs to its end.
  auto root = shared->Proof.computeRootHash();
  const int64_t total = shared->Proof.Total;
  if (root.has_value() && total >= 1 && total <= types::MaxBlockPartsCount) {
    auto set = types::PartSet::NewPartSetFromHeader(
        types::PartSetHeader{static_cast<uint32_t>(total), engine::libs::bytes::HexBytes(*root)});
    FUZZ_CHECK(set.has_value());
    AddAndCheck(**set, shared);
    AddAndCheck(**set, shared);  // a second time changes nothing
  }
  return 0;
}
