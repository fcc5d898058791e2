// Blocks through the event bus's road, beside their floors.
//
// BM_BlockRoundTrip: a block of 10,000 transactions of 1 KiB made, hashed,
// cut into parts, read back from the parts and converted from protobuf, as
// a proposer and a receiving validator do between them.
// BM_RawBlockProtoRoundTrip: the generated code's serialize and parse of
// the same Block message plus one SHA-256 pass over its bytes.
// Target: BM_BlockRoundTrip <= 3x BM_RawBlockProtoRoundTrip.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/crypto/crypto.h"
#include "engine/libs/protoio/io.h"
#include "engine/types/block.h"
#include "olvenar/types/block.pb.h"

namespace {

namespace types = engine::types;

constexpr int kBlockTxs = 10000;
constexpr size_t kTxSize = 1024;

types::Txs BlockTxs() {
  types::Txs txs;
  txs.reserve(kBlockTxs);
  for (int i = 0; i < kBlockTxs; ++i) {
    std::string b(kTxSize, static_cast<char>(i));
    b.replace(0, 8, std::to_string(10000000 + i));
    txs.emplace_back(std::move(b));
  }
  return txs;
}

// A commit of four signing validators for the previous block.
std::shared_ptr<types::Commit> LastCommit() {
  auto c = std::make_shared<types::Commit>();
  c->Height = 9;
  c->BlockID.Hash = engine::libs::bytes::HexBytes(std::string(32, 'h'));
  c->BlockID.PartSetHeader = {1, engine::libs::bytes::HexBytes(std::string(32, 'p'))};
  for (int i = 0; i < 4; ++i) {
    types::CommitSig s;
    s.BlockIDFlag = types::BlockIDFlagCommit;
    s.ValidatorAddress = engine::libs::bytes::HexBytes(std::string(20, static_cast<char>('a' + i)));
    s.Timestamp = framework::core::Time::Unix(1700000000, i);
    s.Signature = std::string(64, 's');
    c->Signatures.push_back(std::move(s));
  }
  return c;
}

types::BlockPtr NewBlock(types::Txs txs) {
  auto b = types::MakeBlock(10, std::move(txs), LastCommit(), {});
  b->Header.Populate(types::Consensus{types::BlockProtocol, 0}, "bench-chain",
                     framework::core::Time::Unix(1700000000, 0), LastCommit()->BlockID,
                     engine::libs::bytes::HexBytes(std::string(32, 'v')),
                     engine::libs::bytes::HexBytes(std::string(32, 'v')),
                     engine::libs::bytes::HexBytes(std::string(32, 'k')),
                     engine::libs::bytes::HexBytes(std::string(32, 'a')),
                     engine::libs::bytes::HexBytes(std::string(32, 'r')),
                     engine::libs::bytes::HexBytes(std::string(20, 'a')));
  return b;
}

void BM_BlockRoundTrip(benchmark::State& state) {
  const types::Txs txs = BlockTxs();
  std::string buf;
  for (auto _ : state) {
    // The transactions come from the mempool: handing them over is not
    // part of the block's own work.
    state.PauseTiming();
    types::Txs copy = txs;
    state.ResumeTiming();

    auto block = NewBlock(std::move(copy));
    benchmark::DoNotOptimize(block->Hash());
    auto parts = block->MakePartSet(types::BlockPartSizeBytes);
    if (!parts) state.SkipWithError("MakePartSet failed");

    auto reader = (*parts)->GetReader();
    buf.resize(static_cast<size_t>((*parts)->ByteSize()));
    size_t n = 0;
    for (;;) {
      auto r = reader->Read(buf.data() + n, buf.size() - n);
      n += r.n;
      if (r.err) break;
    }
    olvenar::types::Block pb;
    if (n != buf.size() || !pb.ParseFromString(buf)) state.SkipWithError("parse failed");
    auto [back, err] = types::BlockFromProto(std::move(pb));
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(back->Hash());
  }
  state.SetBytesProcessed(state.iterations() * kBlockTxs * static_cast<int64_t>(kTxSize));
}
BENCHMARK(BM_BlockRoundTrip)->Unit(benchmark::kMillisecond);

void BM_RawBlockProtoRoundTrip(benchmark::State& state) {
  const olvenar::types::Block msg = *NewBlock(BlockTxs())->ToProto();
  for (auto _ : state) {
    std::string bytes = msg.SerializeAsString();
    benchmark::DoNotOptimize(engine::crypto::Sha256(bytes));
    olvenar::types::Block back;
    if (!back.ParseFromString(bytes)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(state.iterations() * kBlockTxs * static_cast<int64_t>(kTxSize));
}
BENCHMARK(BM_RawBlockProtoRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
