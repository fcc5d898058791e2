// Consensus envelopes from peers: MsgFromProto never aborts, everything it
// accepts converts back with MsgToProto, and that round trip is stable
// (the bytes written decode to a message that writes the same bytes).
#include <memory>
#include <string>

#include "engine/consensus/msgs.h"
#include "engine/proto/olvenar/envelope.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/consensus/types.pb.h"

namespace cs = engine::consensus;
namespace env = engine::proto::olvenar;

namespace {

// The envelope bytes of an accepted message.
std::string Rewrite(const cs::Message& m) {
  auto inner = cs::MsgToProto(&m);
  FUZZ_CHECK(inner.has_value());
  return env::WrapAny(std::move(*inner))->SerializeAsString();
}

cs::Result<cs::MessagePtr> Read(const std::string& bytes) {
  ::olvenar::consensus::Message e;
  FUZZ_CHECK(e.ParseFromString(bytes));
  auto inner = env::Unwrap(e);
  FUZZ_CHECK(inner.has_value());
  return cs::MsgFromProto(*inner);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ::olvenar::consensus::Message e;
  if (!e.ParseFromArray(data, static_cast<int>(size))) return 0;
  auto inner = env::Unwrap(e);
  if (!inner) return 0;
  auto m = cs::MsgFromProto(*inner);
  if (!m) {
    FUZZ_CHECK(!m.error().Message().empty());
    return 0;
  }
  FUZZ_CHECK(!(*m)->ValidateBasic());
  (void)(*m)->String();
  const std::string once = Rewrite(**m);
  auto again = Read(once);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(Rewrite(**again) == once);
  FUZZ_CHECK((*again)->String() == (*m)->String());
  return 0;
}
