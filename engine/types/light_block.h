// Signed headers (a header with the commit that decided it) and light
// blocks (a signed header with the validator set its header names): what a
// light client keeps instead of full blocks, and the conflicting block of
// light-client-attack evidence.
//
// Both are read-only once built and shared between threads without locks;
// the header, commit and validator set they point to follow their own rules.
#ifndef ENGINE_TYPES_LIGHT_BLOCK_H_
#define ENGINE_TYPES_LIGHT_BLOCK_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/types/commit.h"
#include "engine/types/header.h"
#include "engine/types/validator_set.h"

namespace olvenar::types {
class LightBlock;
class SignedHeader;
}  // namespace olvenar::types

namespace engine::types {

struct SignedHeader;
struct LightBlock;
using SignedHeaderPtr = std::shared_ptr<SignedHeader>;
using LightBlockPtr = std::shared_ptr<LightBlock>;

struct SignedHeader {
  std::shared_ptr<::engine::types::Header> Header;
  std::shared_ptr<::engine::types::Commit> Commit;

  // True only when both members are absent.
  bool IsEmpty() const { return Header == nullptr && Commit == nullptr; }
  // Internal consistency against the chain; the commit's signatures are not
  // verified here.
  Error ValidateBasic(std::string_view chain_id) const;
  std::string String() const { return StringIndented(""); }
  // Absent members print "nil-Header" and "nil-Commit".
  std::string StringIndented(std::string_view indent) const;
  // Each present member converted; fails only for a header whose time
  // cannot be encoded.
  Result<olvenar::types::SignedHeader> ToProto() const;

  // The header's fields, 0 or empty without a header.
  int64_t Height() const { return Header ? Header->Height : 0; }
  std::string ChainID() const { return Header ? Header->ChainID : std::string(); }
  HexBytes Hash() const { return Header ? Header->Hash() : HexBytes(); }

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("header", &SignedHeader::Header), json::Field("commit", &SignedHeader::Commit)};
  }
};

struct LightBlock {
  SignedHeaderPtr SignedHeader;
  ValidatorSetPtr ValidatorSet;

  Error ValidateBasic(std::string_view chain_id) const;
  std::string String() const { return StringIndented(""); }
  // An absent signed header prints "nil-SignedHeader", an absent set
  // "nil-ValidatorSet".
  std::string StringIndented(std::string_view indent) const;
  // The validator set's conversion error, as is.
  Result<olvenar::types::LightBlock> ToProto() const;

  int64_t Height() const { return SignedHeader ? SignedHeader->Height() : 0; }
  std::string ChainID() const { return SignedHeader ? SignedHeader->ChainID() : std::string(); }
  // The header hash: the block's hash; empty without a header.
  HexBytes Hash() const { return SignedHeader ? SignedHeader->Hash() : HexBytes(); }
  // The header or null.
  const ::engine::types::Header* HeaderOrNull() const {
    return SignedHeader ? SignedHeader->Header.get() : nullptr;
  }

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("signed_header", &LightBlock::SignedHeader),
                      json::Field("validator_set", &LightBlock::ValidatorSet)};
  }
};

// Null-tolerant forms: "nil-SignedHeader", "nil-LightBlock".
std::string StringIndented(const SignedHeader* sh, std::string_view indent);
std::string StringIndented(const LightBlock* lb, std::string_view indent);

// "nil SignedHeader" for an absent record; the header's or the commit's
// conversion or check error as is, and no signed header. Nothing else is
// checked.
std::pair<SignedHeaderPtr, Error> SignedHeaderFromProto(const olvenar::types::SignedHeader* pb);

// An absent light block gives an absent message and no error.
Result<std::unique_ptr<olvenar::types::LightBlock>> LightBlockToProto(const LightBlock* lb);

// "nil light block" for an absent record and "empty light block" for one
// with neither member (nothing could be shown or checked of it); the first
// member's error as is. Callers run ValidateBasic.
std::pair<LightBlockPtr, Error> LightBlockFromProto(const olvenar::types::LightBlock* pb);

// A string in double quotes with escapes for quotes, backslashes, control
// characters and invalid UTF-8 (the %q form of error texts).
std::string QuoteString(std::string_view s);

}  // namespace engine::types

#endif  // ENGINE_TYPES_LIGHT_BLOCK_H_
