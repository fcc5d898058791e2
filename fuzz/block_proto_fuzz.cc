// Blocks and block metas from the wire: conversion, checks, hashes, text
// forms and parts must hold for any record, and a converted block written
// again reads back with the same hash.
#include <string>

#include "engine/types/block.h"
#include "engine/types/block_meta.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/types/block.pb.h"

namespace types = engine::types;

namespace {

void Block(std::string_view wire) {
  olvenar::types::Block pb;
  if (!pb.ParseFromString(std::string(wire))) return;
  auto [b, err] = types::BlockFromProto(&pb);
  if (!b) return;
  (void)b->ValidateBasic();
  const auto hash = b->Hash();
  FUZZ_CHECK(hash.empty() || hash.size() == 32);
  FUZZ_CHECK(b->Hash() == hash);
  (void)b->String();
  (void)b->StringShort();
  (void)b->Evidence.ByteSize();
  (void)types::NewBlockMeta(*b, nullptr);
  auto written = b->ToProto();
  FUZZ_CHECK(written.has_value());
  FUZZ_CHECK(b->Size() == static_cast<int64_t>(written->ByteSizeLong()));
  auto ps = b->MakePartSet(types::BlockPartSizeBytes);
  FUZZ_CHECK(ps.has_value());
  FUZZ_CHECK((*ps)->ByteSize() == b->Size());
  auto [again, err2] = types::BlockFromProto(&*written);
  FUZZ_CHECK(again != nullptr);
  FUZZ_CHECK(again->Hash() == hash);
}

void Meta(std::string_view wire) {
  olvenar::types::BlockMeta pb;
  if (!pb.ParseFromString(std::string(wire))) return;
  auto m = types::BlockMetaFromTrustedProto(&pb);
  if (!m) return;
  (void)m->ValidateBasic();
  auto written = m->ToProto();
  FUZZ_CHECK(written.has_value());
  auto again = types::BlockMetaFromTrustedProto(&*written);
  FUZZ_CHECK(again && again->BlockID == m->BlockID && again->Header == m->Header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses the record; the rest is its encoding.
  if (size == 0) return 0;
  const std::string_view wire = fuzz::AsView(data + 1, size - 1);
  if (data[0] & 1) {
    Meta(wire);
  } else {
    Block(wire);
  }
  return 0;
}
