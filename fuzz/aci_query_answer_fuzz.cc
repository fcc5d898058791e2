// A node's answer to a query is outside input to the client: whatever code,
// log, value and height the engine RPC hands back, a query through the
// client Context's ACI path gives an error or a decoded reply with the
// answer's height in its header, never an abort.
// Input: one byte (bit 7 set: an application error whose code is bits 0 to
// 5; bit 6 picks the reply type: a bank balance, or an account holding a
// packed value), eight bytes of height (little-endian, missing bytes 0), one
// byte of log length, the log, then the value.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "framework/client/context.h"
#include "framework/client/zarv_rpc_test_util.h"
#include "framework/codec/proto_codec.h"
#include "framework/errors/status.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "halvoro/auth/v1beta1/query.pb.h"
#include "halvoro/bank/v1beta1/query.pb.h"
#include "olvenar/aci/types.pb.h"

namespace {

namespace client = ::framework::client;

// Hands back the answer the input describes.
class FakeNode final : public client::testutil::UnimplementedZarvRPC {
 public:
  Result<ResultACIQuery> ACIQueryWithOptions(const RequestContextRef&, const std::string&, const HexBytes&,
                                             ACIQueryOptions) override {
    ResultACIQuery r;
    r.Response.Msg = answer;
    return r;
  }
  olvenar::aci::ResponseQuery answer;
};

struct Fixture {
  std::shared_ptr<FakeNode> node = std::make_shared<FakeNode>();
  client::Context ctx;
};

Fixture& TheFixture() {
  static Fixture* f = [] {
    auto* out = new Fixture;
    auto registry = framework::codec::types::NewInterfaceRegistry();
    out->ctx.Client = out->node;
    out->ctx.Codec = framework::codec::ProtoCodec(registry);
    out->ctx.InterfaceRegistry = registry;
    return out;
  }();
  return *f;
}

uint32_t StatusOf(uint32_t code) {
  switch (code) {
    case 18:
      return 3;  // InvalidArgument
    case 4:
      return 16;  // Unauthenticated
    case 22:
      return 5;  // NotFound
    default:
      return 2;  // Unknown
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = TheFixture();
  if (size < 1) return 0;
  const uint8_t head = data[0];
  const uint32_t code = (head & 0x80) != 0 ? head & 0x3f : 0;
  const bool account = (head & 0x40) != 0;
  size_t at = 1;
  uint64_t raw_height = 0;
  const size_t height_bytes = std::min<size_t>(8, size - at);
  for (size_t i = 0; i < height_bytes; ++i) raw_height |= uint64_t{data[at + i]} << (8 * i);
  at += height_bytes;
  int64_t height = 0;
  std::memcpy(&height, &raw_height, sizeof height);
  size_t log_len = 0;
  if (at < size) {
    const size_t want = data[at];
    ++at;
    log_len = std::min<size_t>(want, size - at);
  }
  const std::string log(reinterpret_cast<const char*>(data + at), log_len);
  at += log_len;
  const std::string value(reinterpret_cast<const char*>(data + at), size - at);

  f.node->answer.Clear();
  f.node->answer.set_code(code);
  f.node->answer.set_log(log);
  f.node->answer.set_value(value);
  f.node->answer.set_height(height);

  client::Metadata header;
  client::CallOptions opts;
  opts.Header = &header;
  halvoro::bank::v1beta1::QueryBalanceRequest balance_req;
  balance_req.set_address("addr");
  balance_req.set_denom("stake");
  halvoro::auth::v1beta1::QueryAccountRequest account_req;
  account_req.set_address("addr");
  halvoro::bank::v1beta1::QueryBalanceResponse balance;
  halvoro::auth::v1beta1::QueryAccountResponse acc;
  const framework::errors::Error err =
      account ? f.ctx.Invoke(framework::core::Background(), "/halvoro.auth.v1beta1.Query/Account", &account_req,
                             &acc, opts)
              : f.ctx.Invoke(framework::core::Background(), "/halvoro.bank.v1beta1.Query/Balance", &balance_req,
                             &balance, opts);
  if (code != 0) {
    // An application error is a status of its code, with the log as message.
    FUZZ_CHECK(err);
    const framework::errors::GrpcStatus st = framework::errors::GRPCStatusOf(err);
    FUZZ_CHECK(st.code == StatusOf(code));
    FUZZ_CHECK(st.message == log);
    FUZZ_CHECK(header.empty());
    return 0;
  }
  if (err) {
    // Only the value can be wrong: it did not decode.
    FUZZ_CHECK(!err.Message().empty());
    FUZZ_CHECK(header.empty());
    return 0;
  }
  FUZZ_CHECK(header.size() == 1);
  FUZZ_CHECK(header.begin()->first == "x-halvoro-block-height");
  FUZZ_CHECK(header.begin()->second == std::to_string(height));
  // What decoded reads back as itself.
  const std::string again = account ? acc.SerializeAsString() : balance.SerializeAsString();
  halvoro::bank::v1beta1::QueryBalanceResponse balance2;
  halvoro::auth::v1beta1::QueryAccountResponse acc2;
  FUZZ_CHECK(account ? acc2.ParseFromString(again) : balance2.ParseFromString(again));
  FUZZ_CHECK(again == (account ? acc2.SerializeAsString() : balance2.SerializeAsString()));
  return 0;
}
