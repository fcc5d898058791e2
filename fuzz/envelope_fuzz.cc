// Reactor envelopes from the wire: every envelope decodes and unwraps
// without fault, Unwrap fails exactly for an empty one-of, and the
// signature-count stub never counts fewer signatures than the full decoder.
#include <memory>
#include <string>

#include "engine/proto/olvenar/envelope.h"
#include "engine/proto/olvenar/sigcount.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"

namespace env = engine::proto::olvenar;

template <typename M>
void checkEnvelope(const uint8_t* data, size_t size) {
  M m;
  if (!m.ParseFromArray(data, static_cast<int>(size))) return;
  auto inner = env::Unwrap(m);
  const auto* refl = m.GetReflection();
  const bool set = refl->GetOneofFieldDescriptor(m, m.GetDescriptor()->oneof_decl(0)) != nullptr;
  FUZZ_CHECK(inner.has_value() == set);
  if (inner) {
    // Re-wrapping a copy of the inner message gives an equal envelope.
    std::unique_ptr<google::protobuf::Message> copy((*inner)->New());
    copy->CopyFrom(**inner);
    auto again = env::WrapAny(std::move(copy));
    M known = m;
    known.GetReflection()->MutableUnknownFields(&known)->Clear();
    FUZZ_CHECK(again->SerializeAsString() == known.SerializeAsString());
  } else {
    FUZZ_CHECK(inner.error().Message().ends_with(": <nil>"));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkEnvelope<env::cs::Message>(data, size);
  checkEnvelope<env::mp::Message>(data, size);
  checkEnvelope<env::bs::Message>(data, size);
  checkEnvelope<env::ss::Message>(data, size);
  checkEnvelope<env::p2p::Message>(data, size);

  env::SigCountMessage stub;
  const bool stub_ok = stub.Unmarshal(fuzz::AsView(data, size)).IsAbsent();
  env::bs::Message full;
  // The stub merges every occurrence of its fields, while the one-of keeps
  // only what follows its last switch: the stub never counts fewer
  // signatures than the full decoder, so screening by it is safe.
  if (stub_ok && full.ParseFromArray(data, static_cast<int>(size)) && full.has_block_response()) {
    FUZZ_CHECK(stub.BlockResponse.has_value());
    const auto& br = full.block_response();
    if (br.has_block() && br.block().has_last_commit()) {
      FUZZ_CHECK(stub.BlockResponse->Block && stub.BlockResponse->Block->LastCommit);
      FUZZ_CHECK(stub.BlockResponse->Block->LastCommit->Signatures.size() >=
                 static_cast<size_t>(br.block().last_commit().signatures_size()));
    }
    if (br.has_ext_commit()) {
      FUZZ_CHECK(stub.BlockResponse->ExtCommit.has_value());
      FUZZ_CHECK(stub.BlockResponse->ExtCommit->ExtendedSignatures.size() >=
                 static_cast<size_t>(br.ext_commit().extended_signatures_size()));
    }
  }
  return 0;
}
