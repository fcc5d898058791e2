// Governance records: a stored proposal decoded through the codec and the
// interface registry beside the same bytes parsed straight into the
// generated types; the default parameters through their checks.
#include <benchmark/benchmark.h>

#include "framework/codec/proto_codec.h"
#include "framework/types/coin.h"
#include "framework/types/tx/tx.h"
#include "framework/x/gov/types/v1/codec.h"
#include "framework/x/gov/types/v1/msgs.h"
#include "framework/x/gov/types/v1/params.h"
#include "framework/x/gov/types/v1beta1/codec.h"

namespace {

namespace gov = framework::x::gov::types;
namespace gpb = ::halvoro::gov::v1;

constexpr char kAddr[] = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an";

// Input shared by the two decode benchmarks: one proposal holding a vote, a deposit and a wrapped
// text proposal, kept in serialized form beside the codec that reads it back.
struct Fixture {
  std::shared_ptr<framework::codec::types::InterfaceRegistry> reg;
  framework::codec::ProtoCodec cdc;
  std::string bytes;

  Fixture() {
    reg = framework::codec::types::NewInterfaceRegistry();
    reg->RegisterInterface("halvoro.base.v1beta1.Msg", framework::types::tx::MsgInterface());
    // The text proposal built below comes from v1beta1 while the messages around it are v1 types,
    // so the registry receives both packages before the codec is made from it.
    gov::v1beta1::RegisterInterfaces(*reg);
    gov::v1::RegisterInterfaces(*reg);
    cdc = framework::codec::ProtoCodec(reg);
    const auto addr = framework::types::AccAddressFromBech32(kAddr).value();
    auto vote = std::make_shared<gpb::MsgVote>(gov::v1::NewMsgVote(addr, 7, gpb::VOTE_OPTION_YES, "because"));
    auto deposit = std::make_shared<gpb::MsgDeposit>(gov::v1::NewMsgDeposit(
        addr, 7, framework::types::NewCoins(framework::types::NewInt64Coin("stake", 1000000))));
    auto exec = gov::v1::NewLegacyContent(
                    gov::v1beta1::NewTextProposal("Raise the block size", "A longer description of the change."),
                    kAddr)
                    .value();
    auto exec_msg = std::make_shared<gpb::MsgExecLegacyContent>(exec->Record());
    // Fixed times, 172800 seconds or two days apart, keep the input independent of the clock.
    auto p = gov::v1::NewProposal({vote, deposit, exec_msg}, 7, framework::core::Time::Unix(1700000000, 0),
                                  framework::core::Time::Unix(1700172800, 0), "ipfs://meta", "Title", "Summary",
                                  addr, false)
                 .value();
    bytes = p.ToProto().SerializeAsString();
  }
};

const Fixture& F() {
  // Built on the first call and never deleted, so the reference stays valid until the process
  // ends. Callers fetch it before their loop, which keeps construction out of the measurement.
  static const Fixture* f = new Fixture();
  return *f;
}

void BM_ProposalDecode(benchmark::State& state) {
  const Fixture& f = F();
  for (auto _ : state) {
    auto p = gov::v1::UnmarshalProposal(f.cdc, framework::core::BytesView(f.bytes));
    if (!p) state.SkipWithError("decode");
    // Unpacking is part of the measured work, since the bare version also ends with a list of
    // typed messages. Three is the number the fixture packs, so the two must change together.
    auto msgs = p->GetMsgs();
    if (!msgs || msgs->size() != 3) state.SkipWithError("msgs");
    benchmark::DoNotOptimize(msgs);
  }
}
BENCHMARK(BM_ProposalDecode);

// Does without codec and registry: each message's type is picked by comparing its URL with
// literals.
void BM_ProposalDecodeBare(benchmark::State& state) {
  const Fixture& f = F();
  for (auto _ : state) {
    gpb::Proposal wire;
    if (!wire.ParseFromString(f.bytes)) state.SkipWithError("decode");
    std::vector<std::shared_ptr<google::protobuf::Message>> msgs;
    for (const auto& a : wire.messages()) {
      std::shared_ptr<google::protobuf::Message> m;
      if (a.type_url() == "/halvoro.gov.v1.MsgVote") {
        m = std::make_shared<gpb::MsgVote>();
      } else if (a.type_url() == "/halvoro.gov.v1.MsgDeposit") {
        m = std::make_shared<gpb::MsgDeposit>();
      } else {
        // Any other URL is taken for the third kind, which holds only while the fixture packs no
        // fourth type.
        m = std::make_shared<gpb::MsgExecLegacyContent>();
      }
      if (!m->ParseFromString(a.value())) state.SkipWithError("message");
      msgs.push_back(std::move(m));
    }
    benchmark::DoNotOptimize(msgs);
  }
}
BENCHMARK(BM_ProposalDecodeBare);

void BM_ParamsValidateBasic(benchmark::State& state) {
  // Made once before the loop, so that only the checks are timed.
  const gpb::Params p = gov::v1::DefaultParams();
  for (auto _ : state) {
    auto err = gov::v1::ValidateBasic(p);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_ParamsValidateBasic);

}  // namespace

BENCHMARK_MAIN();
