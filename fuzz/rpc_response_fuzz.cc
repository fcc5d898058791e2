// Answers from a node the client does not trust: arbitrary bytes as a
// single answer and as a batch answer, decoded into every result record.
// Decoding fails with an error, never an abort; a success always carries an
// integer identifier that matched.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rpc/client/client.h"
#include "engine/rpc/jsonrpc/client/http_json_client.h"
#include "fuzz/fuzz_check.h"

namespace jc = engine::rpc::jsonrpc::client;
namespace jt = engine::rpc::jsonrpc::types;
namespace rc = engine::rpc::client;

namespace {

// Puts the same bytes through both decoders with T as the expected result type. A refusal by
// either one is a normal outcome, so the checks apply to successes alone.
template <typename T>
void DecodeAs(std::string_view body) {
  jc::TypedResult<T> one;
  const framework::errors::Error err = jc::unmarshalResponseBytes(body, jt::JSONRPCID::Int(0), one);
  if (!err) {
    // Parses the body a second time, apart from the typed decoder, so that a success is held
    // against the envelope itself: no error member, and the integer 0 that was asked for. A body
    // carrying id 7 must therefore have failed above.
    auto resp = jt::ParseRPCResponse(body);
    FUZZ_CHECK(resp.has_value() && !resp->Error && resp->ID == jt::JSONRPCID::Int(0));
  }
  // One slot for each of the identifiers 0 and 1 below, freshly allocated so that nothing from the
  // single decode carries over.
  std::vector<jc::ResultObjectRef> results{std::make_shared<jc::TypedResult<T>>(),
                                           std::make_shared<jc::TypedResult<T>>()};
  auto batch = jc::unmarshalResponseBytesArray(body, {jt::JSONRPCID::Int(0), jt::JSONRPCID::Int(1)}, results);
  // Two identifiers are expected, but one result is accepted as well; a success with none, or with
  // three, stops the run.
  if (batch) FUZZ_CHECK(batch->size() == 1 || batch->size() == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initialiser runs on the first input only, ahead of the first decode.
  static const bool registered = [] {
    engine::rpc::core::types::RegisterResultJSONTypes();
    return true;
  }();
  (void)registered;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  DecodeAs<rc::ResultStatus>(body);
  DecodeAs<rc::ResultACIInfo>(body);
  DecodeAs<rc::ResultACIQuery>(body);
  DecodeAs<rc::ResultBlock>(body);
  DecodeAs<rc::ResultBlockchainInfo>(body);
  DecodeAs<rc::ResultBlockResults>(body);
  DecodeAs<rc::ResultBlockSearch>(body);
  DecodeAs<rc::ResultBroadcastEvidence>(body);
  DecodeAs<rc::ResultBroadcastTx>(body);
  DecodeAs<rc::ResultBroadcastTxCommit>(body);
  DecodeAs<rc::ResultCheckTx>(body);
  DecodeAs<rc::ResultCommit>(body);
  DecodeAs<rc::ResultConsensusParams>(body);
  DecodeAs<rc::ResultConsensusState>(body);
  DecodeAs<rc::ResultDumpConsensusState>(body);
  DecodeAs<rc::ResultEvent>(body);
  DecodeAs<rc::ResultGenesis>(body);
  DecodeAs<rc::ResultGenesisChunk>(body);
  DecodeAs<rc::ResultHeader>(body);
  DecodeAs<rc::ResultHealth>(body);
  DecodeAs<rc::ResultNetInfo>(body);
  DecodeAs<rc::ResultTx>(body);
  DecodeAs<rc::ResultTxSearch>(body);
  DecodeAs<rc::ResultUnconfirmedTxs>(body);
  DecodeAs<rc::ResultValidators>(body);
  return 0;
}
