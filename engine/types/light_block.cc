/*
 * Checks, prints and converts signed headers and light blocks. Validation starts at
 * LightBlock::ValidateBasic, which has the signed header check its header and commit, then checks
 * the validator set, and last compares the set's hash with the one the header names. Objects built
 * from protobuf may still lack a member, so ValidateBasic has to run before members are used
 * without a null check. It adds a prefix to inner errors and keeps them as the cause, while the
 * conversions pass them on unchanged.
 */
#include "engine/types/light_block.h"

#include <fmt/format.h>

#include "olvenar/types/light_block.pb.h"
#include "olvenar/types/types.pb.h"
#include "olvenar/types/validator.pb.h"

namespace engine::types {

namespace fe = framework::errors;

namespace {

// Length of the UTF-8 sequence starting at s[i] and its code point; 0 for an
// invalid or truncated sequence.
size_t DecodeRune(std::string_view s, size_t i, uint32_t& cp) {
  // Bytes are read as unsigned, since a plain char may be negative and would spoil the comparisons
  // and shifts. The caller must pass i < s.size(), because the lead byte is read before any length
  // check.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n;
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this many bytes; it serves to reject overlong
    // forms below. C0 80, for example, decodes to 0, which is under 0x80.
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    // A continuation byte (80 to BF) or F8 and above cannot start a sequence.
    return 0;
  }
  // Has to come before the loop, which reads up to s[i + n - 1].
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, values past the Unicode range and surrogates count as invalid even though
  // their bit patterns fit. ED A0 80 decodes to 0xD800 and is refused here.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string QuoteString(std::string_view s) {
  std::string out = "\"";
  // No step in the loop header: an invalid byte advances by 1, a valid sequence by its length.
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t n = DecodeRune(s, i, cp);
    if (n == 0) {
      // Only one byte is consumed, so decoding resumes at the very next one. A cut E2 82 fails
      // twice and gives \xe2\x82.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          out += fmt::format("\\x{:02x}", cp);
        } else if (cp >= 0x80 && cp < 0xA0) {
          out += fmt::format("\\u{:04x}", cp);
        } else {
          // Copies the original bytes, so text such as C3 A9 stays readable.
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

// ---- SignedHeader ----------------------------------------------------------

Error SignedHeader::ValidateBasic(std::string_view chain_id) const {
  // The null checks come first because every later step dereferences both members.
  if (Header == nullptr) return fe::New("missing header");
  if (Commit == nullptr) return fe::New("missing commit");
  if (Error err = Header->ValidateBasic()) return fe::WithCause("invalid header: " + err.Message(), err);
  if (Error err = Commit->ValidateBasic()) return fe::WithCause("invalid commit: " + err.Message(), err);
  if (Header->ChainID != chain_id) {
    // Both IDs are quoted so that a line break or control character in them cannot distort the
    // error text.
    return fe::Newf("header belongs to another chain {}, not {}", QuoteString(Header->ChainID), QuoteString(chain_id));
  }
  // Compared before the hashes, so a commit of another height gets this clearer message and not a
  // hash mismatch.
  if (Commit->Height != Header->Height) {
    return fe::Newf("header and commit height mismatch: {} vs {}", Header->Height, Commit->Height);
  }
  // Recomputed from the header's fields. A header without a ValidatorsHash hashes to empty and so
  // cannot match a commit that names a block.
  const HexBytes hhash = Header->Hash();
  if (hhash != Commit->BlockID.Hash) {
    return fe::Newf("commit signs block {}, header is block {}", Commit->BlockID.Hash.String(), hhash.String());
  }
  return {};
}

std::string SignedHeader::StringIndented(std::string_view indent) const {
  const std::string inner = std::string(indent) + "  ";
  // The first line gets no indent, since the caller has already placed it. The commit's printer is
  // called by its full name because this member function hides the free overloads.
  return fmt::format("SignedHeader{{\n{}  {}\n{}  {}\n{}}}", indent,
                     Header ? Header->StringIndented(inner) : "nil-Header", indent,
                     ::engine::types::StringIndented(Commit.get(), inner), indent);
}

Result<olvenar::types::SignedHeader> SignedHeader::ToProto() const {
  olvenar::types::SignedHeader pb;
  // An absent member stays unset in the message, which lets the reverse conversion restore it as
  // null.
  if (Header) {
    auto h = Header->ToProto();
    if (!h) return fe::Fail(h.error());
    *pb.mutable_header() = std::move(*h);
  }
  if (Commit) {
    auto c = Commit->ToProto();
    if (!c) return fe::Fail(c.error());
    *pb.mutable_commit() = std::move(*c);
  }
  return pb;
}

std::string StringIndented(const SignedHeader* sh, std::string_view indent) {
  return sh ? sh->StringIndented(indent) : "nil-SignedHeader";
}

std::pair<SignedHeaderPtr, Error> SignedHeaderFromProto(const olvenar::types::SignedHeader* pb) {
  if (pb == nullptr) return {nullptr, fe::New("nil SignedHeader")};
  auto sh = std::make_shared<SignedHeader>();
  // The presence test matters: the getter of an unset field returns a default message, which would
  // be judged as a real header and fail.
  if (pb->has_header()) {
    auto [h, err] = HeaderFromProto(&pb->header());
    // Must precede *h: a failed conversion yields no header. A header that converts but breaks its
    // own rules is dropped here too.
    if (err) return {nullptr, err};
    sh->Header = std::make_shared<Header>(std::move(*h));
  }
  if (pb->has_commit()) {
    auto [c, err] = CommitFromProto(&pb->commit());
    if (err) return {nullptr, err};
    sh->Commit = std::move(c);
  }
  return {std::move(sh), {}};
}

// ---- LightBlock ------------------------------------------------------------

Error LightBlock::ValidateBasic(std::string_view chain_id) const {
  if (SignedHeader == nullptr) return fe::New("missing signed header");
  if (ValidatorSet == nullptr) return fe::New("missing validator set");
  if (Error err = SignedHeader->ValidateBasic(chain_id)) {
    return fe::WithCause("invalid signed header: " + err.Message(), err);
  }
  // Runs before the hash comparison, so an empty set is reported as such and not as a mismatch.
  if (Error err = ValidatorSet->ValidateBasic()) {
    return fe::WithCause("invalid validator set: " + err.Message(), err);
  }
  // The signed header's check guarantees its header is present.
  const HexBytes set_hash(ValidatorSet->Hash());
  // Closes the chain: the commit names the header's hash, that hash covers ValidatorsHash, and
  // ValidatorsHash must be the hash of this set.
  if (SignedHeader->Header->ValidatorsHash != set_hash) {
    return fe::Newf("expected validator hash of header to match validator set hash ({} != {})",
                    SignedHeader->Header->ValidatorsHash.String(), set_hash.String());
  }
  return {};
}

std::string LightBlock::StringIndented(std::string_view indent) const {
  const std::string inner = std::string(indent) + "  ";
  return fmt::format("LightBlock{{\n{}  {}\n{}  {}\n{}}}", indent,
                     ::engine::types::StringIndented(SignedHeader.get(), inner), indent,
                     ::engine::types::StringIndented(ValidatorSet.get(), inner), indent);
}

Result<olvenar::types::LightBlock> LightBlock::ToProto() const {
  olvenar::types::LightBlock pb;
  if (SignedHeader) {
    auto sh = SignedHeader->ToProto();
    if (!sh) return fe::Fail(sh.error());
    *pb.mutable_signed_header() = std::move(*sh);
  }
  if (ValidatorSet) {
    auto vs = ValidatorSet->ToProto();
    if (!vs) return fe::Fail(vs.error());
    *pb.mutable_validator_set() = std::move(*vs);
  }
  return pb;
}

std::string StringIndented(const LightBlock* lb, std::string_view indent) {
  return lb ? lb->StringIndented(indent) : "nil-LightBlock";
}

Result<std::unique_ptr<olvenar::types::LightBlock>> LightBlockToProto(const LightBlock* lb) {
  // Success with a null pointer, so a caller must test the pointer as well as the result.
  if (lb == nullptr) return std::unique_ptr<olvenar::types::LightBlock>();
  auto pb = lb->ToProto();
  if (!pb) return fe::Fail(pb.error());
  return std::make_unique<olvenar::types::LightBlock>(std::move(*pb));
}

std::pair<LightBlockPtr, Error> LightBlockFromProto(const olvenar::types::LightBlock* pb) {
  if (pb == nullptr) return {nullptr, fe::New("nil light block")};
  // A message with just one member is let through; ValidateBasic reports the missing one.
  if (!pb->has_signed_header() && !pb->has_validator_set()) return {nullptr, fe::New("empty light block")};
  auto lb = std::make_shared<LightBlock>();
  if (pb->has_signed_header()) {
    auto [sh, err] = SignedHeaderFromProto(&pb->signed_header());
    if (err) return {nullptr, err};
    lb->SignedHeader = std::move(sh);
  }
  if (pb->has_validator_set()) {
    auto [vs, err] = ValidatorSetFromProto(&pb->validator_set());
    if (err) return {nullptr, err};
    lb->ValidatorSet = std::move(vs);
  }
  return {std::move(lb), {}};
}

}  // namespace engine::types
