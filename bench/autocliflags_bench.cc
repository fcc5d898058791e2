// The AutoCLI flags against their floor:
//   BM_BinderMsgSend     the bank's MsgSend built by its binder from the
//                        arguments from-address, to-address and "1000stake"
//                        (positional address holders, the varargs coin list,
//                        the signer argument): the positional flags set, the
//                        bindings read, the fields set through reflection
//   BM_DirectMsgSend     the same texts through the same address codec and
//                        coin parser, set on the generated message with its
//                        setters (set_from_address, set_to_address, and
//                        add_amount's set_denom and set_amount)
//   BM_AddMessageFlags   the flags of the application's largest request
//                        (staking's MsgCreateValidator) registered on a new
//                        flag set
#include <benchmark/benchmark.h>
#include <google/protobuf/descriptor.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/autocli/flag/builder.h"
#include "framework/autocli/internal/coins.h"
#include "framework/x/auth/codec/bech32_codec.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/bank/v1beta1/tx.pb.h"
#include "halvoro/staking/v1beta1/tx.pb.h"

namespace {

namespace af = framework::autocli::flag;
namespace bank = halvoro::bank::v1beta1;

const std::string kFrom = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an";
const std::string kTo = "halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9";

std::shared_ptr<af::Builder> newBuilder() {
  auto b = std::make_shared<af::Builder>();
  b->TypeResolver = framework::autocli::internal::GlobalTypeResolver();
  b->FileResolver = google::protobuf::DescriptorPool::generated_pool();
  b->AddressCodec = framework::x::auth::codec_::NewBech32Codec("halvoro");
  b->ValidatorAddressCodec = framework::x::auth::codec_::NewBech32Codec("halvorovaloper");
  b->ConsensusAddressCodec = framework::x::auth::codec_::NewBech32Codec("halvorovalcons");
  return b;
}

void BM_BinderMsgSend(benchmark::State& state) {
  auto builder = newBuilder();
  framework::cli::FlagSet flags;
  halvoro::autocli::v1::RpcCommandOptions o;
  o.add_positional_args()->set_proto_field("from_address");
  o.add_positional_args()->set_proto_field("to_address");
  o.add_positional_args()->set_proto_field("amount");
  o.mutable_positional_args(2)->set_varargs(true);
  auto binder = builder->AddMessageFlags(std::make_shared<af::CtxSlot>(), flags,
                                         bank::MsgSend::default_instance(), o);
  if (!binder) {
    state.SkipWithError(binder.error().Message().c_str());
    return;
  }
  const std::vector<std::string> args{kFrom, kTo, "1000stake"};
  for (auto _ : state) {
    framework::errors::Error err;
    auto msg = (*binder)->BuildMessage(args, err);
    if (err) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(msg);
  }
}
BENCHMARK(BM_BinderMsgSend);

void BM_DirectMsgSend(benchmark::State& state) {
  auto codec = framework::x::auth::codec_::NewBech32Codec("halvoro");
  for (auto _ : state) {
    auto from = codec->StringToBytes(kFrom);
    auto to = codec->StringToBytes(kTo);
    auto coin = framework::autocli::internal::ParseCoin("1000stake");
    if (!from || !to || !coin) {
      state.SkipWithError("parse");
      return;
    }
    auto msg = std::make_unique<bank::MsgSend>();
    msg->set_from_address(kFrom);
    msg->set_to_address(kTo);
    auto* amount = msg->add_amount();
    amount->set_denom(coin->denom());
    amount->set_amount(coin->amount());
    benchmark::DoNotOptimize(msg);
  }
}
BENCHMARK(BM_DirectMsgSend);

void BM_AddMessageFlags(benchmark::State& state) {
  auto builder = newBuilder();
  const auto& type = halvoro::staking::v1beta1::MsgCreateValidator::default_instance();
  for (auto _ : state) {
    framework::cli::FlagSet flags;
    halvoro::autocli::v1::RpcCommandOptions o;
    auto binder = builder->AddMessageFlags(std::make_shared<af::CtxSlot>(), flags, type, o);
    if (!binder) {
      state.SkipWithError(binder.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(binder);
  }
}
BENCHMARK(BM_AddMessageFlags);

}  // namespace

BENCHMARK_MAIN();
