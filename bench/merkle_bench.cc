// The engine's merkle tree and part sets beside their floors: the tree root
// of 10,000 items against the same 19,999 node hashes made with one reused
// OpenSSL context and no tree (limit 1.2x), and cutting 100 MiB into 1601
// parts with proofs against one SHA-256 pass over the same bytes (limit
// 1.2x). Adding the parts to a set built from the header, reading the set
// back and hashing a 150-validator commit are reported.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/crypto/merkle/tree.h"
#include "engine/types/commit.h"
#include "engine/types/part_set.h"

namespace {

namespace merkle = engine::crypto::merkle;
namespace types = engine::types;

// Builds n fixed 32-byte items with no randomness, so each run hashes the same input. Byte j of
// item i is the low byte of 31i + 7j: for i = 1 and j = 2 that is 31 + 14 = 45. Contents repeat
// every 256 items, which leaves the cost alone because SHA-256 work depends on length.
std::vector<std::string> Items(size_t n) {
  std::vector<std::string> items(n);
  for (size_t i = 0; i < n; ++i) {
    items[i].resize(32);
    for (size_t j = 0; j < 32; ++j) items[i][j] = static_cast<char>((i * 31 + j * 7) & 0xFF);
  }
  return items;
}

void BM_HashFromByteSlices(benchmark::State& state) {
  const auto items = Items(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(merkle::HashFromByteSlices(std::span<const std::string>(items)));
  }
}
BENCHMARK(BM_HashFromByteSlices)->Arg(10000);

// The floor: n leaf inputs (0x00 || item) and n - 1 inner inputs
// (0x01 || 64 bytes), each hashed with one reused context.
void BM_RawSha256Nodes(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto items = Items(n);
  // n must be at least 1, since n - 1 is unsigned and would wrap at 0.
  std::vector<std::string> leaves(n), inners(n - 1);
  // The count-and-character constructor is needed for the zero prefix: a "\0" literal would
  // convert to an empty string and drop the byte.
  for (size_t i = 0; i < n; ++i) leaves[i] = std::string(1, '\0') + items[i];
  // Neighbouring items stand in for child digests. Both are 32 bytes, so the input is 1 + 32 + 32
  // = 65 bytes, as long as a real inner node's.
  for (size_t i = 0; i + 1 < n; ++i) inners[i] = std::string(1, '\1') + items[i] + items[i + 1];
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    for (const auto* list : {&leaves, &inners}) {
      for (const std::string& in : *list) {
        // Finalizing ends a digest, so the reused context has to be initialized again before it
        // takes more data.
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        EVP_DigestUpdate(ctx, in.data(), in.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
      }
    }
  }
  EVP_MD_CTX_free(ctx);
}
BENCHMARK(BM_RawSha256Nodes)->Arg(10000);

// Built on the first call and kept for the whole process, so the benchmarks share one buffer and
// the returned reference stays valid.
const std::shared_ptr<const std::string>& BlockBytes() {
  static const auto data = [] {
    auto s = std::make_shared<std::string>(static_cast<size_t>(types::MaxBlockSizeBytes), '\0');
    // Keeps bits 24 to 31 of the product: i = 1 gives 0x9E3779B1 and byte 0x9E, i = 2 gives
    // 0x13C6EF362 and byte 0x3C.
    for (size_t i = 0; i < s->size(); ++i) (*s)[i] = static_cast<char>((i * 2654435761u) >> 24);
    return std::shared_ptr<const std::string>(std::move(s));
  }();
  return data;
}

void BM_PartSetFromData(benchmark::State& state) {
  const auto& data = BlockBytes();
  for (auto _ : state) {
    auto ps = types::PartSet::NewPartSetFromData(data, types::BlockPartSizeBytes);
    if (ps->Total() != 1600) {
      state.SkipWithError("unexpected part count");
    }
    benchmark::DoNotOptimize(ps);
  }
  // Counts source bytes, as the one-pass benchmark does, so the two throughput figures compare
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
}
BENCHMARK(BM_PartSetFromData)->Unit(benchmark::kMillisecond);

void BM_Sha256OnePass(benchmark::State& state) {
  const auto& data = BlockBytes();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(data->data(), data->size(), out, &len, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
}
BENCHMARK(BM_Sha256OnePass)->Unit(benchmark::kMillisecond);

// The set is cut once, on first use. Callers fetch it ahead of their timed loops, which keeps that
// work out of their results.
const std::shared_ptr<types::PartSet>& FullSet() {
  static const auto ps = types::PartSet::NewPartSetFromData(BlockBytes(), types::BlockPartSizeBytes);
  return ps;
}

void BM_PartSetAddAll(benchmark::State& state) {
  const auto& src = FullSet();
  std::vector<std::shared_ptr<const types::Part>> parts;
  // Parts are collected up front so that the loop times building the set and adding to it, not the
  // lookups in the source.
  for (uint32_t i = 0; i < src->Total(); ++i) parts.push_back(src->GetPart(i));
  for (auto _ : state) {
    // A new set per iteration means every AddPart brings a part the set does not hold yet.
    auto dst = types::PartSet::NewPartSetFromHeader(src->Header()).value();
    for (const auto& p : parts) benchmark::DoNotOptimize(dst->AddPart(p));
    if (!dst->IsComplete()) state.SkipWithError("incomplete");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src->ByteSize());
}
BENCHMARK(BM_PartSetAddAll)->Unit(benchmark::kMillisecond);

void BM_PartSetRead(benchmark::State& state) {
  const auto& src = FullSet();
  std::string buf(1 << 20, '\0');
  for (auto _ : state) {
    auto r = src->GetReader();
    size_t total = 0;
    for (;;) {
      auto res = r->Read(buf.data(), buf.size());
      // Added before the error test, so bytes returned together with the end of the data still
      // count.
      total += res.n;
      if (res.err) break;
    }
    // The loop above stops on any error, so the total is what tells a full read from one that
    // broke off early.
    if (total != static_cast<size_t>(src->ByteSize())) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src->ByteSize());
}
BENCHMARK(BM_PartSetRead)->Unit(benchmark::kMillisecond);

void BM_CommitHash(benchmark::State& state) {
  types::Commit base;
  base.Height = 10;
  base.BlockID = types::BlockID{engine::libs::bytes::HexBytes(std::string(32, '\x11')),
                                {1, engine::libs::bytes::HexBytes(std::string(32, '\x22'))}};
  for (int64_t i = 0; i < state.range(0); ++i) {
    // Signature i fills its address and signature with byte i and is stamped i seconds after the
    // base time, so the 150 entries all differ.
    base.Signatures.push_back(types::CommitSig{types::BlockIDFlagCommit,
                                               engine::libs::bytes::HexBytes(std::string(20, static_cast<char>(i))),
                                               framework::core::Time::Unix(1700000000 + i, 123456789),
                                               std::string(64, static_cast<char>(i))});
  }
  for (auto _ : state) {
    // base itself is never hashed, so no copy starts with a computed hash. The copying is part of
    // the measured time.
    types::Commit c = base;  // a fresh cache each time
    benchmark::DoNotOptimize(c.Hash());
  }
}
BENCHMARK(BM_CommitHash)->Arg(150);

}  // namespace

BENCHMARK_MAIN();
