/*
 * Builds the `snapshots` command tree and does the archive work behind dump and load. List, dump,
 * load and delete open the snapshot store directly, while restore and export build the whole
 * application through the creator and use its snapshot manager. DumpArchive writes the marshalled
 * record as the first tar entry, followed by the chunks named by index. LoadArchive expects that
 * same order: it reads on the calling thread and hands each chunk through a channel to a second
 * thread that runs the store's Save. A load succeeds only if the record the store returns equals
 * the archived one.
 */
#include "framework/client/snapshot/cmd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "framework/baseapp/baseapp.h"
#include "framework/client/snapshot/archive.h"
#include "framework/core/logger.h"
#include "framework/server/context.h"
#include "framework/server/options.h"
#include "framework/store/snapshots/chunk.h"
#include "framework/store/snapshots/io.h"
#include "framework/store/snapshots/manager.h"
#include "framework/store/snapshots/store.h"
#include "framework/store/snapshots/types/snapshot.h"

namespace framework::client::snapshot {

namespace ss = store::snapshots;

namespace {

// Name of the entry that holds the record. Chunk entries have decimal index names, so the two
// kinds cannot clash.
constexpr char kSnapshotEntry[] = "_snapshot";
constexpr size_t kCopyBuffer = 1 << 20;

// Marks the chunk queue of a load whose reading failed: the save stops at it.
const errors::Error kArchiveReadAborted = errors::New("archive reading failed");

// Parses the whole text as base 10 into 64 bits and narrows to T only after the range check. For T
// = uint32_t, 4294967296 parses fine but exceeds the maximum by one, so it is reported as out of
// range instead of wrapping to 0.
template <typename T>
errors::Result<T> parseUint(const std::string& text) {
  uint64_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v, 10);
  // "12x" stops with p at the x and is a syntax error. A number too large even for 64 bits still
  // has all its digits consumed, so p equals end and it falls through to the range check below.
  if (text.empty() || p != end || ec == std::errc::invalid_argument || text.front() == '-' || text.front() == '+') {
    return errors::Fail(errors::Newf("strconv.ParseUint: parsing {:?}: invalid syntax", text));
  }
  if (ec == std::errc::result_out_of_range || v > std::numeric_limits<T>::max()) {
    return errors::Fail(errors::Newf("strconv.ParseUint: parsing {:?}: value out of range", text));
  }
  return static_cast<T>(v);
}

struct HeightFormat {
  uint64_t height = 0;
  uint32_t format = 0;
};

// The height first, then the format.
errors::Result<HeightFormat> parseHeightFormat(const std::vector<std::string>& args) {
  // The arguments are indexed without a length check: the commands that call this declare
  // ExactArgs(2).
  auto h = parseUint<uint64_t>(args[0]);
  if (!h) return errors::Fail(h.error());
  auto f = parseUint<uint32_t>(args[1]);
  if (!f) return errors::Fail(f.error());
  return HeightFormat{*h, *f};
}

std::shared_ptr<server::ViperAppOptions> appOptions(cli::Command& cmd) {
  return std::make_shared<server::ViperAppOptions>(server::GetServerContextFromCmd(cmd)->Viper);
}

errors::Result<std::unique_ptr<ss::Store>> openStore(cli::Command& cmd) {
  return server::GetSnapshotStore(*appOptions(cmd));
}

// Falls back to a logger that discards everything when the configured one cannot be made, so a
// logging problem does not stop the command.
std::shared_ptr<core::Logger> commandLogger(cli::Command& cmd) {
  if (auto logger = server::CreateSDKLogger(*server::GetServerContextFromCmd(cmd), cmd.OutOrStdout())) return *logger;
  return core::NewNopLogger();
}

// The application over the home's database, as restore and export use it.
errors::Result<std::shared_ptr<server::types::Application>> newApp(cli::Command& cmd,
                                                                  const server::types::AppCreator& appCreator) {
  auto svr = server::GetServerContextFromCmd(cmd);
  auto opts = appOptions(cmd);
  auto db = server::OpenDB(svr->Config.Base.RootDir, server::GetAppDBBackend(*opts));
  if (!db) return errors::Fail(db.error());
  auto app = appCreator(commandLogger(cmd), std::shared_ptr<store::db::DB>(std::move(*db)), opts);
  // Checked once here, so that restore and export can follow Base() and SnapshotManager() without
  // tests of their own.
  if (!app || !app->Base() || !app->Base()->SnapshotManager()) {
    return errors::Fail(errors::New("the application has no snapshot manager"));
  }
  return app;
}

std::unique_ptr<cli::Command> command(std::string use, std::string short_text, cli::ArgsFunc args) {
  auto c = std::make_unique<cli::Command>();
  c->Use = std::move(use);
  c->Short = std::move(short_text);
  c->Args = std::move(args);
  return c;
}

// A reader over one chunk's bytes.
class BytesReader final : public ss::ReadCloser {
 public:
  explicit BytesReader(core::Bytes b) : b_(std::move(b)) {}
  // Hands out the next min(n, remaining) bytes. The end is reported by a call of its own, never
  // together with data: ten bytes read with n = 4 give 4, 4, 2 and then ErrEOF. An empty chunk
  // gives ErrEOF at once.
  errors::Result<size_t> Read(char* buf, size_t n) override {
    if (closed_) return errors::Fail(errors::New("read of a closed chunk"));
    if (pos_ == b_.size()) return errors::Fail(ss::types::ErrEOF);
    n = std::min(n, b_.size() - pos_);
    std::memcpy(buf, b_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // Only sets the flag that makes later reads fail; the bytes are freed with the object. Closing
  // twice is harmless.
  errors::Error Close() override {
    closed_ = true;
    return {};
  }

 private:
  core::Bytes b_;
  size_t pos_ = 0;
  bool closed_ = false;
};

// Owns one descriptor and closes it at the end of the scope, which covers the early returns below.
// A value of -1 means that nothing is owned.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads errno, so it has to be called straight after the failed system call, before another call
// can change the value.
errors::Error sysError(const std::string& what, const std::string& path) {
  return errors::Newf("{} {}: {}", what, path, std::strerror(errno));
}

// Judges the size stated in the entry's header, so it must run before ReadAll brings the content
// into memory. An entry of exactly the limit passes.
errors::Error checkEntrySize(const ArchiveReader::Entry& e) {
  if (e.Size <= kMaxArchiveEntryBytes) return {};
  return errors::Newf("invalid archive, entry {} holds {} bytes, more than {}", e.Name, e.Size, kMaxArchiveEntryBytes);
}

}  // namespace

// Looks up and marshals the record before the output is opened, so asking for an unknown snapshot
// neither creates a file nor truncates an existing one.
errors::Error DumpArchive(ss::Store& store, uint64_t height, uint32_t format, const std::string& path) {
  auto snapshot = store.Get(height, format);
  if (!snapshot) return snapshot.error();
  // A successful lookup with an empty value means that there is no such snapshot, which is
  // distinct from a failed lookup.
  if (!*snapshot) return errors::New("snapshot doesn't exist");
  const core::Bytes record = ss::types::MarshalSnapshot(**snapshot);

  Fd out{::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (out.fd < 0) return sysError("open", path);
  // Declared after `out`, so on an early return the writer is destroyed while its descriptor is
  // still open.
  auto w = ArchiveWriter::Open(out.fd);
  if (!w) return w.error();
  if (auto err = (*w)->WriteHeader(kSnapshotEntry, record.size())) {
    return errors::WithCause("failed to write snapshot header to tar: " + err.Message(), err);
  }
  if (auto err = (*w)->WriteData(record)) return errors::WithCause("failed to write snapshot to tar: " + err.Message(), err);

  std::string buf(kCopyBuffer, '\0');
  for (uint32_t i = 0; i < (*snapshot)->Chunks; ++i) {
    const std::string chunkPath = store.PathChunk(height, format, i);
    // Scoped to one pass of the loop, so at most one chunk file is open at a time.
    Fd in{::open(chunkPath.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
      auto err = sysError("open", chunkPath);
      return errors::WithCause(fmt::format("failed to open chunk file {}: {}", chunkPath, err.Message()), err);
    }
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) {
      auto err = sysError("stat", chunkPath);
      return errors::WithCause(fmt::format("failed to stat chunk file {}: {}", chunkPath, err.Message()), err);
    }
    // A tar header comes before its data and states the length, so the size has to be known from
    // fstat before the first byte is copied.
    if (auto err = (*w)->WriteHeader(std::to_string(i), static_cast<uint64_t>(st.st_size))) {
      return errors::WithCause("failed to write chunk header to tar: " + err.Message(), err);
    }
    // Streamed: the chunk is never held whole. Exactly the size the header
    // states goes in, so a file that changes meanwhile cannot break the tar.
    uint64_t left = static_cast<uint64_t>(st.st_size);
    // read may return less than asked, so `left` falls by what was really copied. A file of
    // 2621440 bytes takes at least three reads: two of 1048576 and one of 524288. An empty file
    // skips the loop and leaves an entry with only a header.
    while (left > 0) {
      const ssize_t n = ::read(in.fd, buf.data(), std::min<uint64_t>(buf.size(), left));
      if (n < 0 && errno == EINTR) continue;
      errors::Error err;
      if (n < 0) err = sysError("read", chunkPath);
      if (n == 0) err = errors::Newf("read {}: file shrank while it was archived", chunkPath);
      // Reached without an error only when n is positive, so the conversion to size_t cannot turn
      // a -1 into a huge length.
      if (!err) err = (*w)->WriteData(std::string_view(buf.data(), static_cast<size_t>(n)));
      if (err) return errors::WithCause("failed to write chunk to tar: " + err.Message(), err);
      left -= static_cast<uint64_t>(n);
    }
  }
  // The tar stream lies inside the gzip stream, so it has to be ended first; its closing bytes
  // still pass through the compressor.
  if (auto err = (*w)->CloseTar()) return errors::WithCause("failed to close tar writer: " + err.Message(), err);
  if (auto err = (*w)->CloseGzip()) return errors::WithCause("failed to close gzip writer: " + err.Message(), err);
  // Ownership is taken from `out` before the explicit close, so its destructor cannot close the
  // same number again. Closing by hand lets a write error that surfaces only at close be reported.
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return sysError("close", path);
  return {};
}

// Reads the record first, because the height, the format and the number of chunks to expect come
// from it; the saving thread starts only after that. Once the thread has ended, a read error takes
// precedence over a failed save, and a failed save over a record that differs.
errors::Error LoadArchive(ss::Store& store, const std::string& path, std::ostream& log) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    auto err = sysError("open", path);
    return errors::WithCause("failed to open archive file: " + err.Message(), err);
  }
  auto reader = ArchiveReader::Open(file.fd);
  if (!reader) return errors::WithCause("failed to create gzip reader: " + reader.error().Message(), reader.error());
  ArchiveReader& tar = **reader;

  auto first = tar.Next();
  // An archive without entries ends normally at the first Next. Turning that into an error lets it
  // share the message below.
  if (first && !*first) first = errors::Fail(errors::New("EOF"));
  if (!first) return errors::WithCause("failed to read snapshot file header: " + first.error().Message(), first.error());
  if ((*first)->Name != kSnapshotEntry) {
    return errors::Newf("invalid archive, expect file: snapshot, got: {}", (*first)->Name);
  }
  if (auto err = checkEntrySize(**first)) return err;
  auto recordBytes = tar.ReadAll();
  if (!recordBytes) {
    return errors::WithCause("failed to read snapshot file: " + recordBytes.error().Message(), recordBytes.error());
  }
  auto record = ss::types::UnmarshalSnapshot(*recordBytes);
  if (!record) return errors::WithCause("failed to unmarshal snapshot: " + record.error().Message(), record.error());

  // With capacity 0 no chunks queue up, so reading cannot run ahead of saving and memory use does
  // not grow with the number of chunks.
  auto chunks = std::make_shared<ss::ChunkChan>(0);
  // Set only by the writer thread and read only after join, so it needs no lock. It stays empty
  // when the save fails.
  std::optional<ss::types::Snapshot> saved;
  // The thread borrows locals of this function by reference. That holds because each return below
  // comes after join; a new return inside the reading loop would break it.
  std::thread writer([&] {
    auto r = store.Save(record->Height, record->Format, chunks);
    if (r) {
      saved = std::move(*r);
      return;
    }
    // Only the abort mark leads to this removal. Other failures must leave the files alone: if the
    // store already holds this height and format, they belong to the stored snapshot.
    if (errors::Is(r.error(), kArchiveReadAborted)) {
      // The chunk files of this save go with it; the record was never written.
      (void)ss::RemoveAll(store.pathSnapshot(record->Height, record->Format));
      (void)ss::RemoveDir(store.pathHeight(record->Height));
      return;
    }
    // Written from the writer thread. The reading loop does not touch `log`, so the two threads do
    // not share it.
    log << "failed to save snapshot " << r.error().Message() << "\n";
  });

  errors::Error readErr;
  for (uint32_t i = 0; i < record->Chunks; ++i) {
    auto entry = tar.Next();
    if (!entry) {
      // Kept and not returned at once, since the writer thread still has to be stopped and joined.
      readErr = entry.error();
      break;
    }
    if (!*entry) break;  // fewer chunks than the record says: the comparison below refuses it
    // Chunks are sent without their index, so the order in the archive is the order in which they
    // are saved. An archive with entries 0 and 2 fails at i = 1.
    if ((*entry)->Name != std::to_string(i)) {
      readErr = errors::Newf("invalid archive, expect file: {}, got: {}", i, (*entry)->Name);
      break;
    }
    if (auto err = checkEntrySize(**entry)) {
      readErr = err;
      break;
    }
    auto data = tar.ReadAll();
    if (!data) {
      readErr = errors::WithCause("failed to read chunk file: " + data.error().Message(), data.error());
      break;
    }
    // Waits until the writer takes it.
    (void)chunks->Send(NewChunkReader(std::move(*data)));
  }
  if (readErr) {
    // The save stops at the mark instead of completing with the chunks so
    // far; its task is awaited, so nothing is left running or on disk.
    (void)chunks->Send(std::make_unique<ss::ErrorReader>(kArchiveReadAborted));
  }
  // Tells the save that no more chunks will come. It has to follow the last Send and precede join,
  // or the save would keep waiting for a chunk and join would not return.
  chunks->Close();
  writer.join();
  // Tested before `saved`, which is empty after an aborted save too; the other order would hide
  // the real cause behind the general message.
  if (readErr) return readErr;
  if (!saved) return errors::New("failed to save snapshot");
  // By now the store has accepted the snapshot, so a mismatch has to be deleted again. If the
  // record states 3 chunks and the archive ends after 2, the save completes with 2 and is refused
  // here.
  if (*saved != *record) {
    (void)store.Delete(saved->Height, saved->Format);
    return errors::New("invalid archive, the saved snapshot is not equal to the original one");
  }
  return {};
}

std::unique_ptr<ss::ReadCloser> NewChunkReader(std::string bytes) {
  return std::make_unique<BytesReader>(std::move(bytes));
}

std::unique_ptr<cli::Command> ListSnapshotsCmd() {
  // Arguments are accepted and ignored.
  auto c = command("list", "List local snapshots", cli::ArbitraryArgs());
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>&) -> errors::Error {
    auto store = openStore(cmd);
    if (!store) return store.error();
    auto list = (*store)->List();
    if (!list) return errors::WithCause("failed to list snapshots: " + list.error().Message(), list.error());
    for (const auto& s : *list) {
      cmd.OutOrStdout() << fmt::format("height: {} format: {} chunks: {}\n", s.Height, s.Format, s.Chunks);
    }
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> RestoreSnapshotCmd(server::types::AppCreator appCreator) {
  auto c = command("restore <height> <format>", "Restore app state from local snapshot", cli::ExactArgs(2));
  c->Long = "Restore app state from local snapshot";
  c->RunE = [appCreator = std::move(appCreator)](cli::Command& cmd, const std::vector<std::string>& args) -> errors::Error {
    // The arguments are parsed before newApp, so a malformed height or format fails without
    // opening the database.
    auto hf = parseHeightFormat(args);
    if (!hf) return hf.error();
    auto app = newApp(cmd, appCreator);
    if (!app) return app.error();
    return (*app)->Base()->SnapshotManager()->RestoreLocalSnapshot(hf->height, hf->format);
  };
  return c;
}

std::unique_ptr<cli::Command> ExportSnapshotCmd(server::types::AppCreator appCreator) {
  auto c = command("export", "Export app state to snapshot store", cli::NoArgs());
  c->Flags().Int("height", "", 0, "Height to export, default to latest state height");
  c->RunE = [appCreator = std::move(appCreator)](cli::Command& cmd, const std::vector<std::string>&) -> errors::Error {
    int64_t height = cmd.Flags().GetInt("height").value_or(0);
    auto app = newApp(cmd, appCreator);
    if (!app) return app.error();
    // Zero stands for the latest committed height, so `--height 0` does the same as leaving the
    // flag out.
    if (height == 0) height = (*app)->Base()->CommitMultiStore()->LastCommitID().Version;
    cmd.OutOrStdout() << fmt::format("Exporting snapshot for height {}\n", height);
    auto s = (*app)->Base()->SnapshotManager()->Create(static_cast<uint64_t>(height));
    if (!s) return s.error();
    cmd.OutOrStdout() << fmt::format("Snapshot created at height {}, format {}, chunks {}\n", s->Height, s->Format,
                                     s->Chunks);
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> DumpArchiveCmd() {
  auto c = command("dump <height> <format>", "Dump the snapshot as portable archive format", cli::ExactArgs(2));
  c->Flags().String("output", "o", "", "output file");
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>& args) -> errors::Error {
    auto hf = parseHeightFormat(args);
    if (!hf) return hf.error();
    std::string output = cmd.Flags().GetString("output").value_or("");
    // Height 1200 and format 3 give 1200-3.tar.gz, relative to the current directory.
    if (output.empty()) output = fmt::format("{}-{}.tar.gz", hf->height, hf->format);
    auto store = openStore(cmd);
    if (!store) return store.error();
    return DumpArchive(**store, hf->height, hf->format, output);
  };
  return c;
}

std::unique_ptr<cli::Command> LoadArchiveCmd() {
  auto c = command("load <archive-file>", "Load a snapshot archive file (.tar.gz) into snapshot store",
                   cli::ExactArgs(1));
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>& args) -> errors::Error {
    auto store = openStore(cmd);
    if (!store) return store.error();
    // The command's output doubles as the log, so the reason for a failed save appears there while
    // the returned error stays general.
    return LoadArchive(**store, args[0], cmd.OutOrStdout());
  };
  return c;
}

std::unique_ptr<cli::Command> DeleteSnapshotCmd() {
  auto c = command("delete <height> <format>", "Delete a local snapshot", cli::ExactArgs(2));
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>& args) -> errors::Error {
    auto hf = parseHeightFormat(args);
    if (!hf) return hf.error();
    auto store = openStore(cmd);
    if (!store) return store.error();
    return (*store)->Delete(hf->height, hf->format);
  };
  return c;
}

// The creator is copied into restore and export, since each closure keeps its own. It is not
// called until one of them runs.
std::unique_ptr<cli::Command> Cmd(server::types::AppCreator appCreator) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "snapshots";
  c->Short = "Manage local snapshots";
  c->AddCommand(ListSnapshotsCmd());
  c->AddCommand(RestoreSnapshotCmd(appCreator));
  c->AddCommand(ExportSnapshotCmd(appCreator));
  c->AddCommand(DumpArchiveCmd());
  c->AddCommand(LoadArchiveCmd());
  c->AddCommand(DeleteSnapshotCmd());
  return c;
}

}  // namespace framework::client::snapshot
