// Commits and extended commits from the wire: conversion, checks and the
// commit hash must hold for any record. A decoded commit never carries a
// timestamp the hash cannot encode, so Hash must not abort.
#include <string>

#include "engine/types/commit.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/types/types.pb.h"

namespace types = engine::types;

namespace {

void Commit(std::string_view wire) {
  olvenar::types::Commit pb;
  if (!pb.ParseFromString(std::string(wire))) return;
  auto [c, err] = types::CommitFromProto(&pb);
  if (!c) return;
  const auto hash = c->Hash();
  FUZZ_CHECK(hash.size() == 32);
  (void)c->StringIndented("  ");
  auto written = c->ToProto();
  FUZZ_CHECK(written.has_value());
  auto [again, err2] = types::CommitFromProto(&*written);
  FUZZ_CHECK(again && again->Hash() == hash && static_cast<bool>(err) == static_cast<bool>(err2));
  auto wrapped = c->WrappedExtendedCommit();
  FUZZ_CHECK(wrapped->ToCommit()->Hash() == hash);
}

void Extended(std::string_view wire) {
  olvenar::types::ExtendedCommit pb;
  if (!pb.ParseFromString(std::string(wire))) return;
  auto [ec, err] = types::ExtendedCommitFromProto(&pb);
  if (!ec) return;
  (void)ec->EnsureExtensions(true);
  (void)ec->EnsureExtensions(false);
  auto bits = ec->BitArray();
  FUZZ_CHECK(engine::libs::bits::Size(bits.get()) == ec->Size());
  for (const auto& s : ec->ExtendedSignatures) (void)s.String();
  auto c = ec->ToCommit();
  FUZZ_CHECK(c->Hash().size() == 32);
  auto written = ec->ToProto();
  FUZZ_CHECK(written.has_value());
  auto again = types::ExtendedCommitFromProto(&*written);
  FUZZ_CHECK(again.first && again.first->ToCommit()->Hash() == c->Hash());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses the record; the rest is its encoding.
  if (size == 0) return 0;
  const std::string_view wire = fuzz::AsView(data + 1, size - 1);
  if (data[0] & 1) {
    Extended(wire);
  } else {
    Commit(wire);
  }
  return 0;
}
