/*
 * Builds, hashes, checks, encodes and decodes blocks. MakeBlock and Block::Hash both go through
 * fillHeader, which derives the header's content hashes. MakePartSet writes the protobuf bytes by
 * hand through EncodeBlock, while Size adds up the same lengths without writing them. Decoding
 * takes the reverse path: the transactions are converted or moved first, then blockFromProto
 * assembles the other members and ends with ValidateBasic. Hashes are computed on first use and
 * kept in the objects, with an empty value meaning not yet computed.
 */
#include "engine/types/block.h"

#include <memory>
#include <span>

#include <fmt/format.h>

#include "engine/crypto/crypto.h"
#include "engine/crypto/merkle/tree.h"
#include "framework/errors/panic.h"
#include "olvenar/types/block.pb.h"
#include "olvenar/types/evidence.pb.h"
#include "olvenar/types/types.pb.h"

namespace engine::types {

namespace fe = framework::errors;

namespace {

// The debug forms list at most this many items.
constexpr size_t kMaxListed = 20;

// Writes seven bits per byte, lowest group first, with the high bit set on every byte but the
// last. For 300 the loop emits 0xAC (low bits 0x2C plus 0x80), then the final push adds 0x02.
void AppendVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Must count exactly the bytes AppendVarint writes, because length prefixes are computed from it
// before the data is written. Zero takes one byte, 127 one, 128 two.
size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) v >>= 7, ++n;
  return n;
}

// Encoded size of the Data message of `txs` (each transaction a field-1
// bytes entry).
size_t DataSize(const Txs& txs) {
  size_t n = 0;
  // Tag byte, length prefix, then content. A 200-byte transaction adds 1 + 2 + 200 = 203, and an
  // empty one still adds 2.
  for (const auto& tx : txs) n += 1 + VarintSize(tx.size()) + tx.size();
  return n;
}

// The members of a block's encoding other than the transactions, each
// converted once.
struct BlockParts {
  std::string header, evidence, commit;
  // Kept apart from the string because a commit that encodes to no bytes is still written as a
  // present field, while a null one is left out.
  bool has_commit = false;
};

// Stops at the first member that fails to convert, in the order header, evidence, commit.
// EncodeBlock and Size share it, so they see the same member bytes and fail on the same blocks.
Result<BlockParts> EncodeMembers(const Block& b) {
  BlockParts p;
  auto h = b.Header.ToProto();
  if (!h) return fe::Fail(h.error());
  p.header = h->SerializeAsString();
  auto ev = b.Evidence.ToProto();
  if (!ev) return fe::Fail(ev.error());
  p.evidence = ev->SerializeAsString();
  if (b.LastCommit) {
    auto c = b.LastCommit->ToProto();
    if (!c) return fe::Fail(c.error());
    p.commit = c->SerializeAsString();
    p.has_commit = true;
  }
  return p;
}

// One tag byte is enough only for field numbers up to 15; the block uses 1 to 4. A 300-byte member
// takes 1 + 2 + 300 = 303.
size_t FieldSize(size_t len) { return 1 + VarintSize(len) + len; }

// The block's protobuf bytes as the generated code writes them (fields in
// number order, header, data and evidence always present), without first
// copying every transaction into a message.
Result<std::string> EncodeBlock(const Block& b) {
  auto p = EncodeMembers(b);
  if (!p) return fe::Fail(p.error());
  // The length prefix of the data field comes before its transactions, so the total has to be
  // known before the first one is written.
  const size_t data_size = DataSize(b.Data.Txs);
  std::string out;
  // The sum is the exact final length, so the appends below never reallocate. A new field must be
  // added here, in the writes below and in Size.
  out.reserve(FieldSize(p->header.size()) + FieldSize(data_size) + FieldSize(p->evidence.size()) +
              (p->has_commit ? FieldSize(p->commit.size()) : 0));
  // A tag is the field number shifted left by three, plus wire type 2 for length-delimited data:
  // field 1 gives 0x0a, field 2 0x12, field 3 0x1a and field 4 0x22.
  out.push_back('\x0a');
  AppendVarint(out, p->header.size());
  out += p->header;
  out.push_back('\x12');
  AppendVarint(out, data_size);
  for (const auto& tx : b.Data.Txs) {
    out.push_back('\x0a');
    AppendVarint(out, tx.size());
    out += tx.Bytes();
  }
  out.push_back('\x1a');
  AppendVarint(out, p->evidence.size());
  out += p->evidence;
  if (p->has_commit) {
    out.push_back('\x22');
    AppendVarint(out, p->commit.size());
    out += p->commit;
  }
  return out;
}

// The first entry gets no prefix because the callers' format strings already indent it. Each later
// one starts on a new line, two spaces deeper than `indent`.
std::string JoinEntries(const std::vector<std::string>& entries, std::string_view indent) {
  const std::string sep = fmt::format("\n{}  ", indent);
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += sep;
    out += entries[i];
  }
  return out;
}

}  // namespace

// ---- Data ------------------------------------------------------------------

HexBytes Data::Hash() const {
  // Writes a mutable field from a const method and takes no lock of its own. Within a block,
  // ValidateBasic and fillHeader reach it with the block's mutex held.
  if (hash_.empty()) hash_ = HexBytes(Txs.Hash());
  return hash_;
}

std::string Data::StringIndented(std::string_view indent) const {
  std::vector<std::string> entries;
  for (size_t i = 0; i < Txs.size() && i < kMaxListed; ++i) {
    entries.push_back(fmt::format("{} ({} bytes)", HexBytes(Txs[i].Hash()).String(), Txs[i].size()));
  }
  if (Txs.size() > kMaxListed) entries.push_back(fmt::format("... ({} total)", Txs.size()));
  return fmt::format("Data{{\n{}  {}\n{}}}#{}", indent, JoinEntries(entries, indent), indent, hash_.String());
}

olvenar::types::Data Data::ToProto() const {
  olvenar::types::Data pb;
  pb.mutable_txs()->Reserve(static_cast<int>(Txs.size()));
  for (const auto& tx : Txs) pb.add_txs(tx.Bytes());
  return pb;
}

namespace {

struct DataJSON {
  std::vector<std::string> txs;
  static auto JSONFields() { return std::tuple{engine::libs::json::BytesField("txs", &DataJSON::txs)}; }
};

struct EvidenceJSON {
  std::vector<EvidencePtr> evidence;
  static auto JSONFields() { return std::tuple{engine::libs::json::Field("evidence", &EvidenceJSON::evidence)}; }
};

}  // namespace

std::string Data::MarshalJSON() const {
  DataJSON j;
  j.txs.reserve(Txs.size());
  for (const auto& tx : Txs) j.txs.push_back(tx.Bytes());
  // Byte strings always encode.
  return *engine::libs::json::Marshal(j);
}

Error Data::UnmarshalJSON(std::string_view input) {
  DataJSON j;
  if (Error err = engine::libs::json::Unmarshal(input, &j)) return err;
  ::engine::types::Txs txs;
  txs.reserve(j.txs.size());
  for (auto& tx : j.txs) txs.emplace_back(std::move(tx));
  // Assigned only after the whole input has decoded, so a failed parse leaves the old transactions
  // and their hash in place.
  Txs = std::move(txs);
  // The cached hash belonged to the replaced transactions; without this reset Hash would go on
  // returning it.
  hash_ = HexBytes();
  return {};
}

Result<std::string> EvidenceData::MarshalJSON() const {
  return engine::libs::json::Marshal(EvidenceJSON{std::vector<EvidencePtr>(Evidence.begin(), Evidence.end())});
}

Error EvidenceData::UnmarshalJSON(std::string_view input) {
  EvidenceJSON j;
  if (Error err = engine::libs::json::Unmarshal(input, &j)) return err;
  Evidence = EvidenceList(j.evidence.begin(), j.evidence.end());
  hash_ = HexBytes();
  // Zero marks the size as not computed, so ByteSize measures the new list on its next call.
  byte_size_ = 0;
  return {};
}

Data DataFromProto(const olvenar::types::Data& pb) {
  Data d;
  d.Txs.reserve(static_cast<size_t>(pb.txs_size()));
  for (const auto& tx : pb.txs()) d.Txs.emplace_back(tx);
  return d;
}

// ---- EvidenceData ----------------------------------------------------------

HexBytes EvidenceData::Hash() const {
  if (hash_.empty()) hash_ = HexBytes(Evidence.Hash());
  return hash_;
}

int64_t EvidenceData::ByteSize() const {
  // An empty list returns 0 without any conversion. For other lists, 0 means the size still has to
  // be measured.
  if (byte_size_ == 0 && !Evidence.empty()) {
    auto pb = ToProto();
    if (!pb) throw fe::Panic(fmt::format("evidence list cannot be encoded: {}", pb.error().Message()));
    byte_size_ = static_cast<int64_t>(pb->ByteSizeLong());
  }
  return byte_size_;
}

std::string EvidenceData::StringIndented(std::string_view indent) const {
  std::vector<std::string> entries;
  for (size_t i = 0; i < Evidence.size() && i < kMaxListed; ++i) {
    // A null item is printed as a placeholder, so a malformed block can still be shown in a log.
    entries.push_back("Evidence:" + (Evidence[i] ? Evidence[i]->String() : std::string("<nil>")));
  }
  if (Evidence.size() > kMaxListed) entries.push_back(fmt::format("... ({} total)", Evidence.size()));
  return fmt::format("EvidenceData{{\n{}  {}\n{}}}#{}", indent, JoinEntries(entries, indent), indent,
                     hash_.String());
}

Result<olvenar::types::EvidenceList> EvidenceData::ToProto() const {
  olvenar::types::EvidenceList pb;
  pb.mutable_evidence()->Reserve(static_cast<int>(Evidence.size()));
  for (const auto& ev : Evidence) {
    auto e = EvidenceToProto(ev.get());
    if (!e) return fe::Fail(e.error());
    *pb.add_evidence() = std::move(*e);
  }
  return pb;
}

Error EvidenceData::FromProto(const olvenar::types::EvidenceList* pb) {
  if (pb == nullptr) return fe::New("nil evidenceData");
  // Items are collected in a local list and moved into place only once all have converted.
  EvidenceList list;
  list.reserve(static_cast<size_t>(pb->evidence_size()));
  for (const auto& e : pb->evidence()) {
    auto [ev, err] = EvidenceFromProto(&e);
    if (err) return err;
    list.push_back(std::move(ev));
  }
  Evidence = std::move(list);
  // The message is already at hand, so measuring it here spares ByteSize a conversion back to
  // protobuf.
  byte_size_ = static_cast<int64_t>(pb->ByteSizeLong());
  return {};
}

// ---- Block -----------------------------------------------------------------

BlockPtr MakeBlock(int64_t height, Txs txs, std::shared_ptr<Commit> last_commit, EvidenceList evidence) {
  auto b = std::make_shared<Block>();
  b->Header.Version = Consensus{BlockProtocol, 0};
  b->Header.Height = height;
  b->Data.Txs = std::move(txs);
  b->Evidence.Evidence = std::move(evidence);
  b->LastCommit = std::move(last_commit);
  // fillHeader expects the mutex to be held. It runs last because it hashes the transactions,
  // evidence and commit assigned above.
  std::lock_guard<std::mutex> lock(b->mtx_);
  b->fillHeader();
  return b;
}

// A mutex cannot be moved, so the new block gets its own, and neither block is locked here. The
// cached header hash travels along with the content it was computed from.
Block::Block(Block&& o) noexcept
    : Header(std::move(o.Header)),
      Data(std::move(o.Data)),
      Evidence(std::move(o.Evidence)),
      LastCommit(std::move(o.LastCommit)),
      verified_hash_(std::move(o.verified_hash_)) {}

// Both mutexes stay with their blocks and neither is taken, so no other thread may be using either
// block during the assignment.
Block& Block::operator=(Block&& o) noexcept {
  Header = std::move(o.Header);
  Data = std::move(o.Data);
  Evidence = std::move(o.Evidence);
  LastCommit = std::move(o.LastCommit);
  verified_hash_ = std::move(o.verified_hash_);
  return *this;
}

// The caller must hold mtx_. Hashes already present are kept, even if they disagree with the
// contents; for a decoded block, ValidateBasic is what detects the mismatch.
void Block::fillHeader() {
  if (Header.LastCommitHash.empty()) Header.LastCommitHash = ::engine::types::Hash(LastCommit.get());
  if (Header.DataHash.empty()) Header.DataHash = Data.Hash();
  if (Header.EvidenceHash.empty()) Header.EvidenceHash = Evidence.Hash();
}

HexBytes Block::Hash() {
  std::lock_guard<std::mutex> lock(mtx_);
  // Tested before the cache, so a block whose commit was removed yields an empty hash even if one
  // was cached earlier.
  if (LastCommit == nullptr) return {};
  if (!verified_hash_.empty()) return verified_hash_;
  fillHeader();
  HexBytes h = Header.Hash();
  // An empty result is not stored, so a later call tries again, for example after the rest of the
  // header has been populated.
  if (!h.empty()) verified_hash_ = h;
  return h;
}

void Block::ClearCaches() {
  std::lock_guard<std::mutex> lock(mtx_);
  // Only the header hash is dropped. Derived hashes already in the header, and those cached in
  // Data and Evidence, stay as they are and feed the next Hash call.
  verified_hash_ = HexBytes();
}

bool Block::HashesTo(std::string_view hash) {
  // Hash returns empty for a block without a last commit, so without this test an empty argument
  // would match such a block.
  if (hash.empty()) return false;
  return Hash().Bytes() == hash;
}

Error Block::ValidateBasic() const {
  // Needed although the method is const: the Hash calls below may fill caches, and Hash on another
  // thread may be filling the header.
  std::lock_guard<std::mutex> lock(mtx_);
  if (Error err = Header.ValidateBasic()) return fe::WithCause("invalid header: " + err.Message(), err);
  // Has to come before the commit is dereferenced in the checks below.
  if (LastCommit == nullptr) return fe::New("nil LastCommit");
  if (Error err = LastCommit->ValidateBasic()) return fe::Newf("wrong LastCommit: {}", err.Message());
  if (const HexBytes h = LastCommit->Hash(); h != Header.LastCommitHash) {
    return fe::Newf("wrong Header.LastCommitHash. Expected {}, got {}", h.String(), Header.LastCommitHash.String());
  }
  if (const HexBytes h = Data.Hash(); h != Header.DataHash) {
    return fe::Newf("wrong Header.DataHash. Expected {}, got {}", h.String(), Header.DataHash.String());
  }
  for (size_t i = 0; i < Evidence.Evidence.size(); ++i) {
    const auto& ev = Evidence.Evidence[i];
    // A null entry becomes an ordinary error with its zero-based index, so the second item is
    // reported as #1.
    Error err = ev ? ev->ValidateBasic() : fe::New("nil evidence");
    if (err) return fe::Newf("invalid evidence (#{}): {}", i, err.Message());
  }
  if (const HexBytes h = Evidence.Hash(); h != Header.EvidenceHash) {
    return fe::Newf("wrong Header.EvidenceHash. Expected {}, got {}", Header.EvidenceHash.String(), h.String());
  }
  return {};
}

Result<std::shared_ptr<PartSet>> Block::MakePartSet(uint32_t part_size) {
  if (part_size == 0) return fe::Fail(fe::New("part size must be positive"));
  // Keeps Hash from filling header fields while they are being encoded. The derived hashes are not
  // filled here, so the bytes carry the header as it stands.
  std::lock_guard<std::mutex> lock(mtx_);
  auto bytes = EncodeBlock(*this);
  if (!bytes) return fe::Fail(bytes.error());
  // The encoded string is moved into shared ownership, which avoids a second copy of the whole
  // block.
  return PartSet::NewPartSetFromData(std::make_shared<const std::string>(std::move(*bytes)), part_size);
}

// Converts the header, evidence and commit but only measures the transactions. The sum mirrors the
// reservation in EncodeBlock.
int64_t Block::Size() const {
  auto p = EncodeMembers(*this);
  if (!p) return 0;
  return static_cast<int64_t>(FieldSize(p->header.size()) + FieldSize(DataSize(Data.Txs)) +
                              FieldSize(p->evidence.size()) + (p->has_commit ? FieldSize(p->commit.size()) : 0));
}

std::string Block::StringIndented(std::string_view indent) {
  const std::string inner = std::string(indent) + "  ";
  // Hash locks the mutex itself, so this must not be called by code that already holds it.
  return fmt::format("Block{{\n{}  {}\n{}  {}\n{}  {}\n{}  {}\n{}}}#{}", indent, Header.StringIndented(inner), indent,
                     Data.StringIndented(inner), indent, Evidence.StringIndented(inner), indent,
                     ::engine::types::StringIndented(LastCommit.get(), inner), indent, Hash().String());
}

std::string Block::StringShort() { return fmt::format("Block#{}", Hash().String()); }

// Copies every transaction into the message. EncodeBlock has to produce the same bytes, so a
// change to the fields here must be made there too.
Result<olvenar::types::Block> Block::ToProto() const {
  olvenar::types::Block pb;
  auto h = Header.ToProto();
  if (!h) return fe::Fail(h.error());
  *pb.mutable_header() = std::move(*h);
  *pb.mutable_data() = Data.ToProto();
  auto ev = Evidence.ToProto();
  if (!ev) return fe::Fail(ev.error());
  *pb.mutable_evidence() = std::move(*ev);
  if (LastCommit) {
    auto c = LastCommit->ToProto();
    if (!c) return fe::Fail(c.error());
    *pb.mutable_last_commit() = std::move(*c);
  }
  return pb;
}

Error ValidateBasic(const Block* b) { return b ? b->ValidateBasic() : fe::New("nil block"); }
HexBytes Hash(Block* b) { return b ? b->Hash() : HexBytes(); }
bool HashesTo(Block* b, std::string_view hash) { return b ? b->HashesTo(hash) : false; }
Result<std::shared_ptr<PartSet>> MakePartSet(Block* b, uint32_t part_size) {
  if (b == nullptr) return fe::Fail(fe::New("nil block"));
  return b->MakePartSet(part_size);
}
int64_t Size(const Block* b) { return b ? b->Size() : 0; }
std::string StringIndented(Block* b, std::string_view indent) { return b ? b->StringIndented(indent) : "nil-Block"; }
std::string StringShort(Block* b) { return b ? b->StringShort() : "nil-Block"; }
Result<olvenar::types::Block> BlockToProto(const Block* b) {
  if (b == nullptr) return fe::Fail(fe::New("nil Block"));
  return b->ToProto();
}

namespace {

// Everything but the transactions, which the callers fill.
std::pair<BlockPtr, Error> blockFromProto(const olvenar::types::Block* pb, Data data) {
  if (pb == nullptr) return {nullptr, fe::New("nil block")};
  // A block written without its always-present members reads as empty
  // ones, as the canonical writer's peers read it.
  auto [h, herr] = HeaderFromProto(&pb->header());
  if (herr) return {nullptr, herr};
  auto b = std::make_shared<Block>();
  b->Header = std::move(*h);
  b->Data = std::move(data);
  if (Error err = b->Evidence.FromProto(&pb->evidence())) return {nullptr, err};
  if (pb->has_last_commit()) {
    auto [c, cerr] = CommitFromProto(&pb->last_commit());
    if (cerr) return {nullptr, cerr};
    b->LastCommit = std::move(c);
  }
  // Without a last commit in the message, LastCommit stays null and this reports it. The block is
  // returned even when the check fails, so callers must test the error and not just the pointer.
  Error verr = b->ValidateBasic();
  return {std::move(b), verr};
}

}  // namespace

std::pair<BlockPtr, Error> BlockFromProto(const olvenar::types::Block* pb) {
  // The null test comes first because pb->data() would dereference the pointer; blockFromProto
  // then reports the missing message.
  return blockFromProto(pb, pb ? DataFromProto(pb->data()) : Data{});
}

std::pair<BlockPtr, Error> BlockFromProto(olvenar::types::Block&& pb) {
  Data d;
  auto* txs = pb.mutable_data()->mutable_txs();
  d.Txs.reserve(static_cast<size_t>(txs->size()));
  // Leaves the strings in `pb` moved-from, so its data must not be read afterwards. blockFromProto
  // reads only the header, evidence and last commit from it.
  for (auto& tx : *txs) d.Txs.emplace_back(std::move(tx));
  return blockFromProto(&pb, std::move(d));
}

}  // namespace engine::types
