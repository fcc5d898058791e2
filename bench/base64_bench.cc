// The shared base64 helper against its floor, OpenSSL's block coder
// (EVP_EncodeBlock, EVP_DecodeBlock: no padding or error checks beyond the
// alphabet), for a signature (64 bytes), a transaction (1 KiB) and a block
// part (64 KiB).
#include <string>

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include "framework/core/base64.h"

namespace {

// Gives the same bytes for the same n. As 131 is odd, any 256 consecutive positions cover all byte
// values; the sequence starts 7, 138, 13.
std::string Bytes(size_t n) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i * 131 + 7);
  return b;
}

void BM_Base64Encode(benchmark::State& state) {
  const std::string in = Bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // A new string per iteration puts its allocation into the time, as in the OpenSSL counterpart.
    std::string out;
    framework::core::AppendBase64(out, in);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(64)->Arg(1024)->Arg(65536);

void BM_OpenSSLEncodeBlock(benchmark::State& state) {
  const std::string in = Bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // EVP_EncodeBlock also writes a terminating NUL, which its return value leaves out. For 64
    // bytes the text is 88 characters: the buffer holds 89 and is then cut to 88.
    std::string out(framework::core::Base64EncodedLen(in.size()) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    out.resize(static_cast<size_t>(n));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSSLEncodeBlock)->Arg(64)->Arg(1024)->Arg(65536);

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = framework::core::Base64Encode(Bytes(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    auto out = framework::core::Base64Decode(text);
    benchmark::DoNotOptimize(out);
  }
  // Throughput counts decoded bytes, not text length, so it can be compared with the encoders'
  // figures.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Arg(64)->Arg(1024)->Arg(65536);

void BM_OpenSSLDecodeBlock(benchmark::State& state) {
  const std::string text = framework::core::Base64Encode(Bytes(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    // Four characters give three bytes. EVP_DecodeBlock counts padding as output too, so a padded
    // 88-character text for 64 bytes fills 66.
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSSLDecodeBlock)->Arg(64)->Arg(1024)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
