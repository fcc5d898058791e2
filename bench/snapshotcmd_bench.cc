// The snapshot archive commands against their floor:
//   BM_SnapshotDumpCmd  `snapshots dump` of a stored snapshot of 8 chunks of
//                       4 MiB into an archive file, the command run through
//                       its root as the program runs it (the store opened,
//                       the record read, each chunk file opened and streamed)
//   BM_BareTarGzip      the same chunk files streamed through libarchive's
//                       ustar writer into zlib at level 1 and onto a file,
//                       with nothing around them
//   BM_SnapshotLoadCmd  `snapshots load` of that archive into an empty
//                       store: the reader and the writer task, the chunks
//                       written, synced and hashed (the snapshot is deleted
//                       again outside the timing)
// The chunk bytes are random, as the compressed chunks of a real snapshot
// are, so the compression is the work on both sides of the floor.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/cli/command.h"
#include "framework/client/snapshot/cmd.h"
#include "framework/server/context.h"
#include "framework/server/options.h"
#include "framework/server/types/app_options.h"
#include "framework/store/snapshots/chunk.h"
#include "framework/store/snapshots/store.h"

namespace {

namespace fs = std::filesystem;
namespace ss = framework::store::snapshots;
namespace snapshot = framework::client::snapshot;

constexpr uint64_t kHeight = 100;
constexpr uint32_t kFormat = 3;
constexpr int kChunks = 8;
constexpr size_t kChunkSize = 4 << 20;

fs::path home(const std::string& name) {
  static const fs::path base = fs::temp_directory_path() / ("qv-snapshotcmd-bench-" + std::to_string(::getpid()));
  return base / name;
}

std::unique_ptr<ss::Store> openStore(const fs::path& h) {
  framework::server::types::MapAppOptions opts;
  opts.Set("home", h.string());
  auto s = framework::server::GetSnapshotStore(opts);
  if (!s) throw std::runtime_error(s.error().Message());
  return std::move(*s);
}

// The source home with its stored snapshot, made once.
const fs::path& source() {
  static const fs::path src = [] {
    const fs::path h = home("src");
    fs::remove_all(h);
    fs::create_directories(h / "data");
    auto store = openStore(h);
    std::mt19937_64 rng(7);
    auto ch = std::make_shared<ss::ChunkChan>(0);
    std::thread producer([&] {
      for (int i = 0; i < kChunks; ++i) {
        std::string bytes(kChunkSize, '\0');
        for (size_t j = 0; j + 8 <= bytes.size(); j += 8) {
          const uint64_t v = rng();
          std::memcpy(bytes.data() + j, &v, 8);
        }
        ch->Send(snapshot::NewChunkReader(std::move(bytes)));
      }
      ch->Close();
    });
    auto saved = store->Save(kHeight, kFormat, ch);
    producer.join();
    if (!saved) throw std::runtime_error(saved.error().Message());
    return h;
  }();
  return src;
}

// `snapshots <args...>` under a root whose server context is rooted at `h`.
framework::errors::Error runCmd(const fs::path& h, std::vector<std::string> args) {
  framework::cli::Command root;
  root.Use = "root";
  root.SilenceErrors = true;
  root.SilenceUsage = true;
  framework::server::CreateExecuteContext(root);
  auto svr = framework::server::GetServerContextFromCmd(root);
  svr->Config.SetRoot(h.string());
  svr->Viper->Set("home", h.string());
  root.AddCommand(snapshot::Cmd(nullptr));
  std::ostringstream out;
  root.SetOut(&out);
  root.SetErr(&out);
  args.insert(args.begin(), "snapshots");
  return root.ExecuteArgs(args);
}

void BM_SnapshotDumpCmd(benchmark::State& state) {
  const fs::path& src = source();
  const std::string out = (home("out") / "dump.tar.gz").string();
  fs::create_directories(home("out"));
  for (auto _ : state) {
    if (auto err = runCmd(src, {"dump", std::to_string(kHeight), std::to_string(kFormat), "-o", out})) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kChunks * kChunkSize));
}
BENCHMARK(BM_SnapshotDumpCmd)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Bare {
  int fd = -1;
  z_stream z{};
  std::vector<unsigned char> buf = std::vector<unsigned char>(64 * 1024);
  void out(const void* data, size_t n, int flush) {
    z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      const size_t have = buf.size() - z.avail_out;
      if (::write(fd, buf.data(), have) != static_cast<ssize_t>(have)) throw std::runtime_error("write");
    } while (z.avail_out == 0);
  }
  static la_ssize_t onWrite(struct archive*, void* client, const void* data, size_t n) {
    static_cast<Bare*>(client)->out(data, n, Z_NO_FLUSH);
    return static_cast<la_ssize_t>(n);
  }
};

void BM_BareTarGzip(benchmark::State& state) {
  const fs::path& src = source();
  auto store = openStore(src);
  std::vector<std::string> paths;
  for (int i = 0; i < kChunks; ++i) paths.push_back(store->PathChunk(kHeight, kFormat, static_cast<uint32_t>(i)));
  store.reset();
  const std::string out = (home("out") / "bare.tar.gz").string();
  fs::create_directories(home("out"));
  std::vector<char> copy(1 << 20);
  for (auto _ : state) {
    Bare b;
    b.fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    deflateInit2(&b.z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    struct archive* a = archive_write_new();
    archive_write_set_format_ustar(a);
    archive_write_add_filter_none(a);
    archive_write_open2(a, &b, nullptr, &Bare::onWrite, nullptr, nullptr);
    for (int i = 0; i < kChunks; ++i) {
      const int in = ::open(paths[static_cast<size_t>(i)].c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      ::fstat(in, &st);
      struct archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, std::to_string(i).c_str());
      archive_entry_set_size(e, st.st_size);
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      archive_write_header(a, e);
      archive_entry_free(e);
      ssize_t n;
      while ((n = ::read(in, copy.data(), copy.size())) > 0) archive_write_data(a, copy.data(), static_cast<size_t>(n));
      ::close(in);
    }
    archive_write_close(a);
    archive_write_free(a);
    b.out(nullptr, 0, Z_FINISH);
    deflateEnd(&b.z);
    ::close(b.fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kChunks * kChunkSize));
}
BENCHMARK(BM_BareTarGzip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotLoadCmd(benchmark::State& state) {
  const fs::path& src = source();
  const std::string archive = (home("out") / "load.tar.gz").string();
  fs::create_directories(home("out"));
  if (auto err = runCmd(src, {"dump", std::to_string(kHeight), std::to_string(kFormat), "-o", archive})) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  const fs::path dst = home("dst");
  fs::remove_all(dst);
  fs::create_directories(dst / "data");
  for (auto _ : state) {
    if (auto err = runCmd(dst, {"load", archive})) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    state.PauseTiming();
    if (auto err = runCmd(dst, {"delete", std::to_string(kHeight), std::to_string(kFormat)})) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kChunks * kChunkSize));
}
BENCHMARK(BM_SnapshotLoadCmd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(home(""));
  return 0;
}
