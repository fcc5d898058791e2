// The engine's base libraries against their floors: a written log line
// against write(2) of the same bytes, delimited frames against the generated
// protobuf code alone; the filtered and nop loggers and the engine JSON of a
// 150-validator genesis are reported.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/json/json.h"
#include "engine/libs/log/filter.h"
#include "engine/libs/log/ov_logger.h"
#include "engine/libs/protoio/io.h"
#include "olvenar/crypto/proof.pb.h"

namespace {

namespace log = engine::libs::log;
namespace json = engine::libs::json;
namespace protoio = engine::libs::protoio;
using engine::libs::bytes::HexBytes;

// Built once, so creating the hash is not part of any timing.
const HexBytes kHash(std::string(32, '\xab'));

// The written, raw and nop benchmarks share this one call, so they all handle the same message and
// fields.
void LogSample(log::Logger& l) {
  l.Info("Committed state", {"height", int64_t{1234567}, "txs", 42, "hash", kHash, "peer", "node-7@10.0.0.7:26656"});
}

int DevNull() {
  // The static is initialized on the first call, and the descriptor stays open for the life of the
  // process. Writes to /dev/null are discarded by the kernel, so the loops pay for the system call
  // and not for a disk.
  static const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

void BM_LogWrittenLine(benchmark::State& state) {
  // The writers nest: the descriptor at the bottom, the locking writer around it, the logger on
  // top. The chain is built before the loop, so only formatting and writing are timed.
  auto l = log::NewOVLogger(log::NewSyncWriter(log::NewFdWriter(DevNull())))->With({"module", "state"});
  for (auto _ : state) LogSample(*l);
}
BENCHMARK(BM_LogWrittenLine);

void BM_RawWriteLine(benchmark::State& state) {
  auto buf = std::make_shared<log::BufferWriter>();
  // Formats the line once into memory, with the same module field as BM_LogWrittenLine. The two
  // loggers have to carry the same fields, or the loops would write different amounts of bytes.
  LogSample(*log::NewOVLogger(buf)->With({"module", "state"}));
  const std::string line = buf->Contents();
  for (auto _ : state) benchmark::DoNotOptimize(write(DevNull(), line.data(), line.size()));
}
BENCHMARK(BM_RawWriteLine);

void BM_LogFilteredOut(benchmark::State& state) {
  auto l = log::NewFilter(log::NewOVLogger(log::NewSyncWriter(log::NewFdWriter(DevNull()))), {log::AllowInfo()});
  for (auto _ : state) {
    // Written out here and not through LogSample, because that one logs at info level and would
    // pass the filter. The caller still builds the field list for a line that is then dropped, so
    // that cost is included.
    l->Debug("Committed state", {"height", int64_t{1234567}, "txs", 42, "hash", kHash, "peer", "node-7@10.0.0.7:26656"});
  }
}
BENCHMARK(BM_LogFilteredOut);

void BM_NopLog(benchmark::State& state) {
  auto l = log::NewNopLogger();
  for (auto _ : state) LogSample(*l);
}
BENCHMARK(BM_NopLog);

// A merkle proof of 30 aunts: about 1 KiB on the wire.
olvenar::crypto::Proof KiBMessage() {
  olvenar::crypto::Proof p;
  p.set_total(1 << 30);
  p.set_index(123456789);
  p.set_leaf_hash(std::string(32, '\x11'));
  // Each aunt is 32 copies of its index. Together with the leaf hash that makes 31 * 32 = 992
  // bytes of hash data, and the rest of the size is the two integers and the field framing.
  for (int i = 0; i < 30; ++i) p.add_aunts(std::string(32, static_cast<char>(i)));
  return p;
}

// Keeps the last frame only, as a stream into memory would.
class MemOut final : public protoio::OutStream {
 public:
  framework::errors::Error Write(std::string_view d) override {
    // assign replaces the old content and can reuse its buffer, so memory does not grow with the
    // iterations.
    s.assign(d);
    return {};
  }
  std::string s;
};

void BM_WriteMsgDelimited(benchmark::State& state) {
  const auto msg = KiBMessage();
  // The writer keeps a pointer to out, so out is declared first and outlives it.
  MemOut out;
  auto w = protoio::NewDelimitedWriter(&out);
  for (auto _ : state) benchmark::DoNotOptimize(w->WriteMsg(msg).n);
  // After the loop out.s holds the last frame, length prefix included, and every frame has the
  // same size because the message does not change.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.s.size()));
}
BENCHMARK(BM_WriteMsgDelimited);

// The floor for BM_WriteMsgDelimited: the same message without a length prefix or an output
// stream. The string is reused between iterations.
void BM_ProtobufSerialize(benchmark::State& state) {
  const auto msg = KiBMessage();
  std::string s;
  for (auto _ : state) {
    msg.SerializeToString(&s);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ProtobufSerialize);

void BM_ReadMsgDelimited(benchmark::State& state) {
  const std::string frame = protoio::MarshalDelimited(KiBMessage()).value();
  olvenar::crypto::Proof msg;
  for (auto _ : state) {
    // Reading consumes the stream, so it and the reader are rebuilt for each iteration and their
    // setup is part of the timing. The message is reused, which lets protobuf keep its allocated
    // fields.
    protoio::StringInStream in(frame);
    protoio::Reader r(&in, 1 << 20);
    benchmark::DoNotOptimize(r.ReadMsg(msg).n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_ReadMsgDelimited);

// The floor for BM_ReadMsgDelimited: the body alone, parsed into a reused message.
void BM_ProtobufParse(benchmark::State& state) {
  const std::string body = KiBMessage().SerializeAsString();
  olvenar::crypto::Proof msg;
  for (auto _ : state) benchmark::DoNotOptimize(msg.ParseFromString(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ProtobufParse);

// ---- engine JSON of a genesis document --------------------------------------

struct PubKey {
  // Makes the base polymorphic. GenesisValidator holds its key through a pointer to this base, so
  // the JSON code has to find the concrete type at run time.
  virtual ~PubKey() = default;
};
struct PubKeyEd25519 final : PubKey {
  std::array<uint8_t, 32> key{};
  // Pairs each JSON name with a member pointer, which is how the library reaches the fields of a
  // plain struct.
  static auto JSONFields() { return std::tuple{json::Field("key", &PubKeyEd25519::key)}; }
};

struct GenesisValidator {
  HexBytes address;
  std::shared_ptr<const PubKey> pub_key;
  int64_t power = 0;
  std::string name;
  static auto JSONFields() {
    return std::tuple{json::Field("address", &GenesisValidator::address),
                      json::Field("pub_key", &GenesisValidator::pub_key),
                      json::Field("power", &GenesisValidator::power), json::Field("name", &GenesisValidator::name)};
  }
};

struct Genesis {
  framework::core::Time genesis_time;
  std::string chain_id;
  int64_t initial_height = 0;
  std::vector<GenesisValidator> validators;
  HexBytes app_hash;
  static auto JSONFields() {
    // app_hash is left out of the text when empty. MakeGenesis does not set it, so it does not
    // appear in the benchmark's document.
    return std::tuple{json::Field("genesis_time", &Genesis::genesis_time), json::Field("chain_id", &Genesis::chain_id),
                      json::Field("initial_height", &Genesis::initial_height),
                      json::Field("validators", &Genesis::validators),
                      json::Field("app_hash", &Genesis::app_hash, json::kOmitEmpty)};
  }
};

Genesis MakeGenesis() {
  // MakeGenesis is called by both JSON benchmarks, and by each of their repeated runs, but the
  // static initializer registers the key type only once per process.
  static const bool once = [] {
    json::RegisterType<PubKeyEd25519>("olvenar/PubKeyEd25519");
    return true;
  }();
  (void)once;
  Genesis g;
  g.genesis_time = framework::core::Time::Date(2024, 3, 5, 6, 7, 8, 123456789);
  g.chain_id = "quorvane-bench-1";
  g.initial_height = 1;
  for (int i = 0; i < 150; ++i) {
    GenesisValidator v;
    // Address and key are filled with the validator's index, 0 to 149, so all 150 entries differ
    // while the document is the same in each run.
    v.address = HexBytes(std::string(20, static_cast<char>(i)));
    auto k = std::make_shared<PubKeyEd25519>();
    k->key.fill(static_cast<uint8_t>(i));
    v.pub_key = k;
    v.power = 1000 + i;
    v.name = "validator-" + std::to_string(i);
    g.validators.push_back(std::move(v));
  }
  return g;
}

void BM_EngineJSONMarshalGenesis(benchmark::State& state) {
  const Genesis g = MakeGenesis();
  size_t n = 0;
  for (auto _ : state) {
    auto out = json::MarshalIndent(g, "", "  ");
    // The output has the same length each time, so the last n is enough to compute the byte rate.
    n = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_EngineJSONMarshalGenesis);

void BM_EngineJSONUnmarshalGenesis(benchmark::State& state) {
  // Building the text also registers the key type, which has to happen before the first Unmarshal
  // can turn pub_key back into a concrete key.
  const std::string text = json::MarshalIndent(MakeGenesis(), "", "  ").value();
  for (auto _ : state) {
    // A new object for each iteration, so no state carries over. Allocating and freeing its 150
    // validators is part of the timing.
    Genesis g;
    benchmark::DoNotOptimize(json::Unmarshal(text, &g));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EngineJSONUnmarshalGenesis);

}  // namespace

BENCHMARK_MAIN();
