// Stored engine states from disk: any bytes read as olvenar.state.State go
// through the conversion, the encoding, the copy and block making without
// aborting, and a converted state encodes to bytes that read back the same.
#include <string>

#include "engine/state/state.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/state/types.pb.h"
#include "olvenar/types/block.pb.h"

namespace state = engine::state;
namespace types = engine::types;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  olvenar::state::State pb;
  if (!pb.ParseFromString(std::string(fuzz::AsView(data, size)))) return 0;
  auto s = state::StateFromProto(&pb);
  if (!s) return 0;
  const std::string bytes = s->Bytes();
  olvenar::state::State again_pb;
  FUZZ_CHECK(again_pb.ParseFromString(bytes));
  auto again = state::StateFromProto(&again_pb);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->Bytes() == bytes);
  const state::State copy = s->Copy();
  FUZZ_CHECK(copy.Equals(*s));

  // A block on the state, carrying a commit of every last validator.
  if (s->LastBlockHeight == INT64_MAX) return 0;
  auto commit = std::make_shared<types::Commit>();
  commit->Height = s->LastBlockHeight;
  commit->BlockID = s->LastBlockID;
  for (const auto& v : s->LastValidators->Validators) {
    types::CommitSig sig;
    sig.BlockIDFlag = types::BlockIDFlagCommit;
    sig.ValidatorAddress = types::HexBytes(v->Address.Bytes());
    sig.Timestamp = s->LastBlockTime;
    sig.Signature = std::string(64, 's');
    commit->Signatures.push_back(sig);
  }
  types::HexBytes proposer;
  if (s->Validators->Size() > 0) proposer = types::HexBytes(s->Validators->Validators[0]->Address.Bytes());
  auto block = copy.MakeBlock(s->LastBlockHeight + 1, {}, commit, {}, proposer);
  if (block) {
    (void)(*block)->Hash();
    FUZZ_CHECK((*block)->ToProto().has_value());
  }
  return 0;
}
