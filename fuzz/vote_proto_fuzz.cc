// Votes and proposals from the wire: conversion, checks, text forms, sign
// bytes and adding to a vote set must hold for any record, and a record that
// converts must convert back unchanged.
#include <memory>
#include <string>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/types/proposal.h"
#include "engine/types/vote.h"
#include "engine/types/vote_set.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/types/types.pb.h"

namespace types = engine::types;

namespace {

types::ValidatorSetPtr FixedSet() {
  std::vector<types::ValidatorPtr> vals;
  for (int i = 1; i <= 4; ++i)
    vals.push_back(types::NewValidator(
        std::make_shared<engine::crypto::ed25519::PubKey>(std::string(32, static_cast<char>(i))), 1));
  return *types::NewValidatorSet(vals);
}

void Vote(std::string_view wire) {
  static auto vals = FixedSet();
  olvenar::types::Vote pb;
  if (!pb.ParseFromString(std::string(wire))) return;
  auto v = types::VoteFromProto(&pb);
  if (!v) return;
  auto vote = *v;
  auto back = vote->ToProto();
  auto again = types::VoteFromProto(&back);
  FUZZ_CHECK(again.has_value() && (*again)->ToProto().SerializeAsString() == back.SerializeAsString());
  (void)types::VoteSignBytes("fuzz-chain", back);
  (void)types::VoteExtensionSignBytes("fuzz-chain", back);
  if (vote->ValidateBasic().IsAbsent()) {
    (void)vote->String();
    (void)types::VoteCommitSig(vote.get());
    (void)vote->VerifyVoteAndExtension("fuzz-chain", *vals->Validators[0]->PubKey);
  }
  // A vote set checks every vote itself, validated or not.
  if (vote->Height != 0) {
    auto vs = types::NewExtendedVoteSet("fuzz-chain", vote->Height, vote->Round, vote->Type, vals);
    (void)vs->AddVote(vote);
    (void)vs->SetPeerMaj23("peer", vote->BlockID);
    (void)vs->AddVote(vote);
  }
}

void Proposal(std::string_view wire) {
  olvenar::types::Proposal pb;
  if (!pb.ParseFromString(std::string(wire))) return;
  auto [p, err] = types::ProposalFromProto(&pb);
  if (!p) return;
  auto back = p->ToProto();
  (void)types::ProposalSignBytes("fuzz-chain", back);
  (void)p->ValidateBlockSize(-1);
  (void)p->ValidateBlockSize(0);
  if (err.IsAbsent()) (void)p->String();
  auto [again, err2] = types::ProposalFromProto(&back);
  FUZZ_CHECK(again && err.IsAbsent() == err2.IsAbsent());
  FUZZ_CHECK(again->ToProto().SerializeAsString() == back.SerializeAsString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses the record; the rest is its encoding.
  if (size == 0) return 0;
  const std::string_view wire = fuzz::AsView(data + 1, size - 1);
  if (data[0] & 1) {
    Proposal(wire);
  } else {
    Vote(wire);
  }
  return 0;
}
