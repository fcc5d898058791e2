/*
 * Converts the governance genesis between its protobuf record and a form that holds the proposals
 * apart, and checks a record for consistency. FromProto splits the proposals off, UnpackInterfaces
 * then resolves the messages inside them, and ToProto joins both halves again. ValidateGenesis
 * reads the protobuf form alone, so it needs no unpacking first.
 */
#include "framework/x/gov/types/v1/genesis.h"

#include <set>
#include <string>
#include <utility>

#include "framework/x/gov/types/packed_list.h"
#include "framework/x/gov/types/v1/params.h"
#include "framework/x/gov/types/v1beta1/content.h"

namespace framework::x::gov::types::v1 {

using v1beta1::CompactText;

errors::Error GenesisState::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  return UnpackEach(Proposals, unpacker);
}

gpb::GenesisState GenesisState::ToProto() const {
  gpb::GenesisState g = Record;
  // Proposals is the only source for this field; entries left in Record would otherwise go out as
  // well.
  g.clear_proposals();
  AppendProtos(Proposals, g.mutable_proposals());
  return g;
}

GenesisState GenesisState::FromProto(gpb::GenesisState p) {
  GenesisState out;
  // Has to precede the move below, which gives p away.
  out.Proposals = TakeFromProtos<Proposal>(p.mutable_proposals());
  out.Record = std::move(p);
  return out;
}

errors::Error ValidateGenesis(const gpb::GenesisState& g) {
  if (g.starting_proposal_id() == 0) return errors::New("starting proposal id must be greater than 0");
  // Filled completely before the deposits and votes, which are looked up in it.
  std::set<uint64_t> ids;
  for (const auto& p : g.proposals()) {
    if (!ids.insert(p.id()).second) return errors::Newf("duplicate proposal id: {}", p.id());
  }
  // Keyed by proposal and address: (1, a) and (2, a) may both stand, a second (1, a) may not.
  std::set<std::pair<uint64_t, std::string>> seen;
  for (const auto& d : g.deposits()) {
    if (!ids.contains(d.proposal_id())) {
      return errors::Newf("deposit {} has non-existent proposal id: {}", CompactText(d), d.proposal_id());
    }
    if (!seen.emplace(d.proposal_id(), d.depositor()).second) return errors::Newf("duplicate deposit: {}", CompactText(d));
  }
  // Without this, a depositor who also voted on the same proposal would be reported as a duplicate
  // vote.
  seen.clear();
  for (const auto& v : g.votes()) {
    if (!ids.contains(v.proposal_id())) {
      return errors::Newf("vote {} has non-existent proposal id: {}", CompactText(v), v.proposal_id());
    }
    if (!seen.emplace(v.proposal_id(), v.voter()).second) return errors::Newf("duplicate vote: {}", CompactText(v));
  }
  // An absent message reads as a default one, which would fail later with a misleading minimum
  // deposit error.
  if (!g.has_params()) return errors::New("params cannot be nil");
  return ValidateBasic(g.params());
}

}  // namespace framework::x::gov::types::v1
