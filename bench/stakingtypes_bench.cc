// The validator record's share arithmetic beside its bare arithmetic, the
// power-index key and decoding a stored validator.
//
// BM_AddTokensFromDel   a delegation on a validator with 10^12 tokens and
//                       shares after a 1% slash: shares issued, record copied
// BM_BareShareQuotient  its floor: the same LegacyDec multiplication,
//                       truncating quotient and two additions on values
//                       already held, no record
// BM_PowerIndexKey      the 0x23 key of a bonded validator (bech32 operator)
// BM_ValidatorDecode    a stored validator decoded, its key unpacked
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "framework/codec/proto_codec.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/crypto/codec/codec.h"
#include "framework/crypto/keys/keys.h"
#include "framework/types/address.h"
#include "framework/types/config.h"
#include "framework/types/helpers.h"
#include "framework/x/auth/codec/bech32_codec.h"
#include "framework/x/staking/types/keys.h"
#include "framework/x/staking/types/validator.h"

namespace {

namespace st = framework::x::staking::types;
namespace math = framework::math;

st::Validator Slashed() {
  auto key = framework::crypto::keys::NewPubKey(framework::crypto::keys::kEd25519, std::string(32, '\x07'));
  st::Validator v = st::NewValidator(framework::types::ValAddress(std::string(20, '\x01')).String(), key,
                                     st::NewDescription("validator-one", "keybase", "example.org", "ops@x", "details"))
                        .value();
  v.Status = st::Bonded;
  v.Tokens = math::NewInt(990000000000);  // 10^12 less a 1% slash
  v.DelegatorShares = math::LegacyNewDec(1000000000000);
  v.Commission = st::NewCommission(math::LegacyNewDecWithPrec(1, 1), math::LegacyNewDecWithPrec(2, 1),
                                   math::LegacyNewDecWithPrec(1, 2));
  return v;
}

void BM_AddTokensFromDel(benchmark::State& state) {
  const st::Validator v = Slashed();
  const math::Int amount = math::NewInt(123456789);
  for (auto _ : state) {
    auto r = v.AddTokensFromDel(amount);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AddTokensFromDel);

void BM_BareShareQuotient(benchmark::State& state) {
  const st::Validator v = Slashed();
  const math::Int tokens = v.Tokens;
  const math::LegacyDec shares = v.DelegatorShares;
  const math::Int amount = math::NewInt(123456789);
  for (auto _ : state) {
    math::LegacyDec issued = shares.MulInt(amount).QuoInt(tokens);
    math::Int t = tokens.Add(amount);
    math::LegacyDec s = shares.Add(issued);
    benchmark::DoNotOptimize(issued);
    benchmark::DoNotOptimize(t);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_BareShareQuotient);

void BM_PowerIndexKey(benchmark::State& state) {
  const st::Validator v = Slashed();
  const auto codec = framework::x::auth::codec_::NewBech32Codec(std::string(framework::types::Bech32PrefixValAddr));
  const math::Int& reduction = framework::types::DefaultPowerReduction();
  for (auto _ : state) {
    auto key = st::GetValidatorsByPowerIndexKey(v, reduction, *codec);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_PowerIndexKey);

void BM_ValidatorDecode(benchmark::State& state) {
  auto reg = framework::codec::types::NewInterfaceRegistry();
  framework::crypto::codec::RegisterInterfaces(*reg);
  const framework::codec::ProtoCodec cdc(reg);
  const std::string bytes = st::MustMarshalValidator(Slashed());
  for (auto _ : state) {
    auto v = st::UnmarshalValidator(cdc, bytes);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ValidatorDecode);

}  // namespace

BENCHMARK_MAIN();
