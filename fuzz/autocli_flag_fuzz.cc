// Command-line texts through the AutoCLI flags: the first byte picks a
// request flag (coins, decimals, durations, timestamps, enumerations,
// addresses, public keys, JSON messages, binary, lists, maps), the rest is
// one occurrence; then the request is built. Each gives an error or a
// value, never a crash.
#include <google/protobuf/descriptor.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/autocli/flag/builder.h"
#include "framework/autocli/internal/coins.h"
#include "framework/x/auth/codec/bech32_codec.h"
#include "fuzz/fuzz_check.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/bank/v1beta1/query.pb.h"
#include "testpb/autocli.pb.h"

namespace af = framework::autocli::flag;

namespace {

struct Fixture {
  af::Builder builder;
  Fixture() {
    builder.TypeResolver = framework::autocli::internal::GlobalTypeResolver();
    builder.FileResolver = google::protobuf::DescriptorPool::generated_pool();
    builder.AddressCodec = framework::x::auth::codec_::NewBech32Codec("halvoro");
    builder.ValidatorAddressCodec = framework::x::auth::codec_::NewBech32Codec("halvorovaloper");
    builder.ConsensusAddressCodec = framework::x::auth::codec_::NewBech32Codec("halvorovalcons");
  }
};

// The request's flags, and the file-reading ones left out: a text naming a
// device would be read whole.
const std::vector<std::string>& flagNames() {
  static const auto* names = new std::vector<std::string>{
      "a-coin",   "a-dec-coin", "a-dec",  "duration",     "timestamp",     "an-enum",         "an-address",
      "a-validator-address",    "a-consensus-address",    "a-pubkey",      "strings",         "uint32-s",
      "int64-s",  "bools",      "int32-s", "coins",       "enums",         "str-map",         "int32-str-map",
      "uint32-str-map",         "coin-map", "fixed64-str-map", "str-int64-map", "bool-uint64-map", "an-int32",
      "a-uint64", "a-bool",     "page-limit", "messages", "a-message",     "bz",
  };
  return *names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* f = new Fixture();
  if (size == 0) return 0;
  const std::string text(fuzz::AsView(data + 1, size - 1));
  const auto& names = flagNames();
  const std::string& name = names[data[0] % names.size()];
  // Binary and JSON flags read files; keep the fuzzer off the file system.
  if ((name == "bz" || name == "messages" || name == "a-message") &&
      (text.ends_with(".json") || text.find('/') != std::string::npos || text.find('\0') != std::string::npos ||
       std::filesystem::exists(text))) {
    return 0;
  }

  (void)framework::autocli::internal::ParseCoin(text);
  (void)framework::autocli::internal::ParseDecCoin(text);

  framework::cli::FlagSet flags;
  halvoro::autocli::v1::RpcCommandOptions options;
  auto slot = std::make_shared<af::CtxSlot>();
  auto binder = f->builder.AddMessageFlags(slot, flags, testpb::autocli::EchoRequest::default_instance(), options);
  FUZZ_CHECK(binder.has_value());
  framework::cli::Flag* flag = flags.Lookup(name);
  FUZZ_CHECK(flag != nullptr);
  if (auto err = framework::cli::SetFlagFromText(*flag, text)) return 0;
  (void)flag->Value->String();
  framework::errors::Error err;
  auto msg = (*binder)->BuildMessage({}, err);
  FUZZ_CHECK(msg != nullptr);
  if (!err) (void)msg->ShortDebugString();

  // The same text as a positional argument of a real request.
  framework::cli::FlagSet qflags;
  halvoro::autocli::v1::RpcCommandOptions q;
  q.add_positional_args()->set_proto_field("address");
  auto qb = f->builder.AddMessageFlags(slot, qflags,
                                       halvoro::bank::v1beta1::QueryAllBalancesRequest::default_instance(), q);
  FUZZ_CHECK(qb.has_value());
  framework::errors::Error qerr;
  (void)(*qb)->BuildMessage({text}, qerr);
  return 0;
}
