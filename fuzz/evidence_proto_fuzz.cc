// Evidence and light blocks from peers: conversion, checks, hashes,
// misbehaviour records and text forms (logged for bad evidence too) must
// hold for any record, and converted evidence written again hashes the same.
#include <string>

#include "engine/types/evidence.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/evidence.pb.h"
#include "olvenar/types/light_block.pb.h"

namespace types = engine::types;

namespace {

void Evidence(std::string_view wire) {
  olvenar::types::Evidence pb;
  if (!pb.ParseFromString(std::string(wire))) return;
  auto [ev, err] = types::EvidenceFromProto(&pb);
  if (!ev) return;
  // Evidence that failed its check is still printed in the error.
  (void)types::NewErrInvalidEvidence(ev, err).Message();
  (void)ev->ValidateBasic();
  (void)ev->Height();
  (void)ev->Time();
  (void)ev->ACI();
  const auto hash = ev->Hash();
  FUZZ_CHECK(hash.size() == 32);
  const auto bytes = ev->Bytes();
  auto written = types::EvidenceToProto(ev.get());
  FUZZ_CHECK(written.has_value());
  auto [again, err2] = types::EvidenceFromProto(&*written);
  FUZZ_CHECK(again != nullptr);
  FUZZ_CHECK(again->Hash() == hash && again->Bytes() == bytes);
  FUZZ_CHECK(static_cast<bool>(err) == static_cast<bool>(err2));
  types::EvidenceList list{ev, again};
  FUZZ_CHECK(list.Has(*ev));
  FUZZ_CHECK(list.Hash().size() == 32);
  (void)list.String();
}

void LightBlock(std::string_view wire) {
  olvenar::types::LightBlock pb;
  if (!pb.ParseFromString(std::string(wire))) return;
  auto [lb, err] = types::LightBlockFromProto(&pb);
  if (!lb) return;
  (void)lb->ValidateBasic("test-chain");
  (void)lb->ValidateBasic(lb->ChainID());
  (void)lb->String();
  (void)lb->Hash();
  auto written = lb->ToProto();
  FUZZ_CHECK(written.has_value());
  auto [again, err2] = types::LightBlockFromProto(&*written);
  FUZZ_CHECK(again != nullptr && !err2 && again->Hash() == lb->Hash());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses the record; the rest is its encoding.
  if (size == 0) return 0;
  const std::string_view wire = fuzz::AsView(data + 1, size - 1);
  if (data[0] & 1) {
    LightBlock(wire);
  } else {
    Evidence(wire);
  }
  return 0;
}
