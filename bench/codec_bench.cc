// The codec's decode path: the unknown-field walk beside a plain parse of
// the same bytes, cached signer lookups beside the address decode they
// contain, and unpacking a packed message.
//
// BM_RejectUnknownFields/N  lenient walk of a body of N send-shaped messages
// BM_ProtoParse/N           ParseFromString of that body, then of each
//                           packed message into its type (the walk's limit)
// BM_GetSignersCached       signers of a send, function already cached
// BM_Bech32Decode           the one address decode inside that lookup
// BM_UnpackAny              unpacking a packed send without a cached value
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "framework/codec/types/interface_registry.h"
#include "framework/codec/unknownproto/unknownproto.h"
#include "framework/types/address.h"
#include "halvoro/tx/v1beta1/tx.pb.h"
#include "testpb/testpb.pb.h"

namespace {

namespace ct = framework::codec::types;
namespace signing = framework::x::tx::signing;

// BM_UnpackAny asks for this same interface type under which Registry() registers MsgSend, so the
// lookup finds that registration.
const ct::InterfaceType kMsg("types.Msg");

// Adapts the framework's bech32 codec to the interface the signing options take. Both directions
// forward unchanged, so a benchmark calling through the interface pays only a virtual call on top
// of the codec's own work.
class Bech32 final : public signing::AddressCodec {
 public:
  explicit Bech32(std::string prefix) : c_(std::move(prefix)) {}
  framework::errors::Result<std::string> BytesToString(std::string_view b) const override {
    return c_.BytesToString(b);
  }
  framework::errors::Result<std::string> StringToBytes(std::string_view t) const override {
    return c_.StringToBytes(t);
  }

 private:
  framework::types::Bech32Codec c_;
};

// The lambda runs once, on the first call, and later calls copy the same shared pointer. The
// static copy keeps the registry alive for the rest of the run, which is why callers may hold
// references obtained through the temporary pointer returned here.
std::shared_ptr<ct::InterfaceRegistry> Registry() {
  static const auto reg = [] {
    ct::InterfaceRegistryOptions o;
    o.ProtoFiles = &signing::GlobalFiles();
    o.SigningOptions.AddressCodec = std::make_shared<Bech32>("halvoro");
    o.SigningOptions.ValidatorAddressCodec = std::make_shared<Bech32>("halvorovaloper");
    auto r = ct::NewInterfaceRegistryWithOptions(std::move(o)).value();
    r->RegisterInterface("halvoro.base.v1beta1.Msg", kMsg, {testpb::MsgSend::default_instance()});
    return r;
  }();
  return reg;
}

// Encodes 20 copies of `fill` with the registry's account codec, so the text carries the "halvoro"
// prefix and the same codec can decode it again.
std::string Address(char fill) {
  return Registry()->SigningContext().GetAddressCodec().BytesToString(std::string(20, fill)).value();
}

testpb::MsgSend Send() {
  testpb::MsgSend s;
  s.set_from_address(Address('\x01'));
  s.set_to_address(Address('\x02'));
  auto* c = s.add_amount();
  c->set_denom("stake");
  c->set_amount("1000000");
  return s;
}

// Serialises one send and reuses its bytes for each of the `n` entries: Body(50) holds 50
// identical packed messages and one memo. The type URL must name the registered message for the
// walk to descend into the value.
std::string Body(int n) {
  halvoro::tx::v1beta1::TxBody body;
  const std::string send = Send().SerializeAsString();
  for (int i = 0; i < n; ++i) {
    auto* a = body.add_messages();
    a->set_type_url("/testpb.MsgSend");
    a->set_value(send);
  }
  body.set_memo("benchmark");
  return body.SerializeAsString();
}

void BM_RejectUnknownFields(benchmark::State& state) {
  const std::string bytes = Body(static_cast<int>(state.range(0)));
  const auto& reg = *Registry();
  for (auto _ : state) {
    // The body holds only known fields, so the walk runs to its end instead of stopping early at a
    // rejection.
    auto r = framework::codec::unknownproto::RejectUnknownFields(bytes, halvoro::tx::v1beta1::TxBody::default_instance(),
                                                                 true, reg);
    if (!r) state.SkipWithError(r.error().Message().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Counts the encoded body once per iteration, by the same formula as BM_ProtoParse, so the two
  // byte rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_RejectUnknownFields)->Arg(1)->Arg(50);

void BM_ProtoParse(benchmark::State& state) {
  const std::string bytes = Body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    halvoro::tx::v1beta1::TxBody body;
    if (!body.ParseFromString(bytes)) state.SkipWithError("parse");
    // Parsing the body leaves each packed value as plain bytes. The second parse covers the nested
    // fields that the walk also visits.
    for (const auto& a : body.messages()) {
      testpb::MsgSend m;
      if (!m.ParseFromString(a.value())) state.SkipWithError("parse");
      benchmark::DoNotOptimize(m);
    }
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ProtoParse)->Arg(1)->Arg(50);

void BM_GetSignersCached(benchmark::State& state) {
  const auto& ctx = Registry()->SigningContext();
  const testpb::MsgSend send = Send();
  // This untimed call fills the signer function cache before the loop and reports a failure that
  // the loop itself doesn't check for.
  if (!ctx.GetSigners(send)) state.SkipWithError("signers");
  for (auto _ : state) {
    auto r = ctx.GetSigners(send);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GetSignersCached);

void BM_Bech32Decode(benchmark::State& state) {
  const auto& codec = Registry()->SigningContext().GetAddressCodec();
  // The same text that Send() puts in the from address, so the decode works on equal input.
  const std::string addr = Address('\x01');
  for (auto _ : state) {
    auto r = codec.StringToBytes(addr);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Bech32Decode);

void BM_UnpackAny(benchmark::State& state) {
  const auto& reg = *Registry();
  ct::Any packed;
  packed.TypeUrl = "/testpb.MsgSend";
  packed.Value = Send().SerializeAsString();
  for (auto _ : state) {
    // UnpackAny gets a fresh copy each time, so nothing it may store in the value carries over to
    // the next iteration. The copy of both strings is part of the measured time.
    ct::Any a = packed;
    auto err = reg.UnpackAny(a, kMsg);
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_UnpackAny);

}  // namespace

BENCHMARK_MAIN();
