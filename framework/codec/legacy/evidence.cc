/*
 * Walks the engine's duplicate-vote evidence field by field, with the same code for encoding and
 * decoding. Each nested record gets a short-lived adapter that refers to the engine record without
 * owning it, so a decoded value lands straight in that record. The order of the visitor calls is
 * the wire order: in a vote, "type" comes out as binary field 1 and "block_id" as field 4, so
 * moving a line changes the encoding.
 */
#include "framework/codec/legacy/evidence.h"

#include <optional>
#include <string>

namespace framework::codec::legacy {

namespace {

namespace et = engine::types;
using engine::libs::bytes::HexBytes;

// Visits a hex-text byte field held as HexBytes (immutable, so decoding
// assigns a new value).
void VisitHex(lodex::Visitor& v, std::string_view name, HexBytes& field) {
  // The visitor works on a copy, which encoding then drops.
  core::Bytes b = field.Bytes();
  v.HexBytes(name, b);
  if (v.Decoding()) field = HexBytes(std::move(b));
}

class PartSetHeaderFields final : public lodex::Object {
 public:
  explicit PartSetHeaderFields(et::PartSetHeader& h) : h_(h) {}
  void LodexFields(lodex::Visitor& v) override {
    v.Uint32("total", h_.Total);
    VisitHex(v, "hash", h_.Hash);
  }

 private:
  et::PartSetHeader& h_;
};

class BlockIDFields final : public lodex::Object {
 public:
  explicit BlockIDFields(et::BlockID& id) : id_(id) {}
  void LodexFields(lodex::Visitor& v) override {
    VisitHex(v, "hash", id_.Hash);
    PartSetHeaderFields parts(id_.PartSetHeader);
    v.Record("parts", parts);
  }

 private:
  et::BlockID& id_;
};

class VoteFields final : public lodex::Object {
 public:
  explicit VoteFields(et::Vote& vote) : vote_(vote) {}
  void LodexFields(lodex::Visitor& v) override {
    v.Int32("type", vote_.Type);
    v.Int64("height", vote_.Height);
    v.Int32("round", vote_.Round);
    BlockIDFields id(vote_.BlockID);
    v.Record("block_id", id);
    v.Time("timestamp", vote_.Timestamp);
    VisitHex(v, "validator_address", vote_.ValidatorAddress);
    v.Int32("validator_index", vote_.ValidatorIndex);
    v.Bytes("signature", vote_.Signature);
    v.Bytes("extension", vote_.Extension);
    v.Bytes("extension_signature", vote_.ExtensionSignature);
  }

 private:
  et::Vote& vote_;
};

// An absent vote is left out (null in JSON); a present one decodes into a
// new vote.
void VisitVote(lodex::Visitor& v, std::string_view name, et::VotePtr& vote) {
  // Declared outside the callback because the visitor is handed a reference to the adapter inside
  // it, which must live until Optional returns.
  std::optional<VoteFields> fields;
  if (vote) fields.emplace(*vote);
  v.Optional(name, fields ? &*fields : nullptr, [&]() -> lodex::Object& {
    vote = std::make_shared<et::Vote>();
    // The adapter binds to the vote it is given, so it is rebuilt after the pointer is replaced;
    // the old adapter would still refer to the former vote.
    fields.emplace(*vote);
    return *fields;
  });
}

}  // namespace

void LodexDuplicateVoteEvidence::LodexFields(lodex::Visitor& v) {
  // The pointer is public and may have been set to null, so an empty record is put in before it is
  // dereferenced.
  if (!Evidence) Evidence = std::make_shared<et::DuplicateVoteEvidence>();
  auto& ev = *Evidence;
  VisitVote(v, "vote_a", ev.VoteA);
  VisitVote(v, "vote_b", ev.VoteB);
  v.Int64("TotalVotingPower", ev.TotalVotingPower);
  v.Int64("ValidatorPower", ev.ValidatorPower);
  v.Time("Timestamp", ev.Timestamp);
}

void RegisterEvidences(LegacyLodex& cdc) {
  cdc.RegisterInterface<et::Evidence>("Evidence");
  cdc.RegisterConcrete(lodex::Concrete<LodexDuplicateVoteEvidence>("DuplicateVoteEvidence"), "olvenar/DuplicateVoteEvidence");
}

}  // namespace framework::codec::legacy
