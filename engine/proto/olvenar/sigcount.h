// The signature-counting stub of the block-sync channel: decodes the bytes
// of a block-sync envelope keeping nothing but the number of commit
// signatures of a block response, so that an oversized response can be
// refused before it is decoded in full.
//
// The stub mirrors the field numbers on the path to the signatures
// (Message.block_response 3, BlockResponse.block 1 and ext_commit 2,
// Block.last_commit 4, Commit.signatures 4, ExtendedCommit
// .extended_signatures 4); every other field is skipped by its wire type.
// Signature entries must be length-delimited ("proto: wrong wireType = %d
// for field Signatures" / "... ExtendedSignatures"); their content is not
// looked at. Repeated occurrences of a field merge, as protobuf decoding does.
#ifndef ENGINE_PROTO_OLVENAR_SIGCOUNT_H_
#define ENGINE_PROTO_OLVENAR_SIGCOUNT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errors/errors.h"

namespace engine::proto::olvenar {

using framework::errors::Error;

// A signature entry with no content: decoding consumes it, encoding writes
// nothing.
struct NoSig {
  std::string Marshal() const { return std::string(); }
  size_t MarshalTo(char*) const { return 0; }
  size_t MarshalToSizedBuffer(char*, size_t) const { return 0; }
  size_t Size() const { return 0; }
  Error Unmarshal(std::string_view) { return Error(); }
};

struct SigCountCommit {
  std::vector<NoSig> Signatures;
  Error Unmarshal(std::string_view b);
};

struct SigCountExtendedCommit {
  std::vector<NoSig> ExtendedSignatures;
  Error Unmarshal(std::string_view b);
};

struct SigCountBlock {
  std::optional<SigCountCommit> LastCommit;
  Error Unmarshal(std::string_view b);
};

struct SigCountBlockResponse {
  std::optional<SigCountBlock> Block;
  std::optional<SigCountExtendedCommit> ExtCommit;
  Error Unmarshal(std::string_view b);
};

struct SigCountMessage {
  std::optional<SigCountBlockResponse> BlockResponse;
  Error Unmarshal(std::string_view b);
};

}  // namespace engine::proto::olvenar

#endif  // ENGINE_PROTO_OLVENAR_SIGCOUNT_H_
