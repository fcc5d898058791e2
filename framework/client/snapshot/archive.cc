/*
 * Writes and reads a tar stream inside a gzip stream on a file descriptor. On the way out
 * libarchive passes tar records to onWrite, which deflates them and writes them to the file; on
 * the way in it asks onRead for data, which inflates what it reads from the file. Both classes
 * keep this in a heap State whose address the callbacks hold. A writer is used in the order Open,
 * WriteHeader and WriteData for each entry, CloseTar, CloseGzip; a reader calls Next before
 * ReadAll.
 */
#include "framework/client/snapshot/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace framework::client::snapshot {

namespace {

// Python's tarfile and Go's archive/tar use the same record: 20 blocks.
constexpr int kRecordSize = 10240;
constexpr size_t kBufferSize = 64 * 1024;

errors::Error writeAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      // Interrupted before anything was written, so the same bytes are tried again. A short write
      // just advances p and goes round.
      if (errno == EINTR) continue;
      return errors::Newf("write: {}", std::strerror(errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

std::string archiveError(struct archive* a) {
  const char* e = archive_error_string(a);
  return e != nullptr ? e : "unknown archive error";
}

}  // namespace

// ---- writing ---------------------------------------------------------------

struct ArchiveWriter::State {
  int fd = -1;
  z_stream z{};
  gz_header header{};
  bool zOpen = false;
  struct archive* tar = nullptr;
  std::vector<unsigned char> out = std::vector<unsigned char>(kBufferSize);
  errors::Error writeErr;  // the file's failure, behind the callback's -1

  // Deflates `n` bytes (or finishes the stream) onto the file.
  errors::Error deflateOut(const void* data, size_t n, int flush) {
    z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    z.avail_in = static_cast<uInt>(n);
    for (;;) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return errors::New("gzip: deflate failed");
      if (auto err = writeAll(fd, out.data(), out.size() - z.avail_out)) return err;
      // Without Z_FINISH a full output buffer can mean that more output is waiting, so the loop
      // goes on until a call leaves room. If the last output exactly filled the 65536 bytes and
      // nothing is pending, the next call returns Z_BUF_ERROR with the buffer untouched, which is
      // a normal end and no error. With Z_FINISH only Z_STREAM_END is the end.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return {};
    }
  }

  static la_ssize_t onWrite(struct archive*, void* client, const void* buf, size_t n) {
    auto* s = static_cast<State*>(client);
    // libarchive hands over at most a record at a time.
    if (auto err = s->deflateOut(buf, n, Z_NO_FLUSH)) {
      s->writeErr = err;
      return -1;
    }
    return static_cast<la_ssize_t>(n);
  }

  ~State() {
    // Freed first: archive_write_free closes an archive that is still open, which can call onWrite
    // and so needs z and the file descriptor.
    if (tar != nullptr) archive_write_free(tar);
    if (zOpen) deflateEnd(&z);
  }
};

ArchiveWriter::ArchiveWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}
// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
ArchiveWriter::~ArchiveWriter() = default;

errors::Result<std::unique_ptr<ArchiveWriter>> ArchiveWriter::Open(int fd) {
  auto s = std::make_unique<State>();
  s->fd = fd;
  // windowBits 15 + 16: a gzip wrapper, with the header set below.
  if (deflateInit2(&s->z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return errors::Fail(errors::New("gzip: cannot initialise the compressor"));
  }
  // From here on the destructor releases the compressor, also on the early returns below.
  s->zOpen = true;
  // zlib keeps a pointer to this struct and reads it when it writes the gzip header, so it lives
  // in State. Its values are fixed, so the header does not vary between runs.
  s->header.text = 0;
  s->header.time = 0;
  s->header.os = 255;
  s->header.extra = Z_NULL;
  s->header.name = Z_NULL;
  s->header.comment = Z_NULL;
  s->header.hcrc = 0;
  // zlib writes the extra-flags byte from the level: 4 for level 1.
  if (deflateSetHeader(&s->z, &s->header) != Z_OK) return errors::Fail(errors::New("gzip: cannot set the header"));

  s->tar = archive_write_new();
  if (s->tar == nullptr) return errors::Fail(errors::New("tar: out of memory"));
  // No libarchive filter, since the gzip layer is added in onWrite. Output is padded to whole
  // records: a single file of 100 bytes takes 512 for its header, 512 for its padded data and 1024
  // for the end blocks, 2048 in all, and is filled up to 10240.
  if (archive_write_set_format_ustar(s->tar) != ARCHIVE_OK || archive_write_add_filter_none(s->tar) != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(s->tar, kRecordSize) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(s->tar, kRecordSize) != ARCHIVE_OK) {
    return errors::Fail(errors::New("tar: " + archiveError(s->tar)));
  }
  if (archive_write_open2(s->tar, s.get(), nullptr, &State::onWrite, nullptr, nullptr) != ARCHIVE_OK) {
    return errors::Fail(errors::New("tar: " + archiveError(s->tar)));
  }
  return std::unique_ptr<ArchiveWriter>(new ArchiveWriter(std::move(s)));
}

errors::Error ArchiveWriter::WriteHeader(const std::string& name, uint64_t size) {
  struct archive_entry* e = archive_entry_new();
  if (e == nullptr) return errors::New("tar: out of memory");
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_size(e, static_cast<la_int64_t>(size));
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_uid(e, 0);
  archive_entry_set_gid(e, 0);
  archive_entry_set_mtime(e, 0, 0);
  const int rc = archive_write_header(s_->tar, e);
  archive_entry_free(e);
  if (rc != ARCHIVE_OK) return s_->writeErr ? s_->writeErr : errors::New("tar: " + archiveError(s_->tar));
  return {};
}

errors::Error ArchiveWriter::WriteData(std::string_view data) {
  while (!data.empty()) {
    const la_ssize_t n = archive_write_data(s_->tar, data.data(), data.size());
    // libarchive takes no more than the size given in the entry's header, so surplus data ends in
    // a count of 0; treating that as an error also keeps the loop from spinning.
    if (n <= 0) return s_->writeErr ? s_->writeErr : errors::New("tar: " + archiveError(s_->tar));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Has to come before CloseGzip: closing sends the last record through onWrite, which needs a
// deflate stream that is not yet finished.
errors::Error ArchiveWriter::CloseTar() {
  if (archive_write_close(s_->tar) != ARCHIVE_OK) {
    return s_->writeErr ? s_->writeErr : errors::New("tar: " + archiveError(s_->tar));
  }
  return {};
}

errors::Error ArchiveWriter::CloseGzip() { return s_->deflateOut(nullptr, 0, Z_FINISH); }

// ---- reading ---------------------------------------------------------------

struct ArchiveReader::State {
  int fd = -1;
  z_stream z{};
  bool zOpen = false;
  bool ended = false;  // the gzip stream is complete
  struct archive* tar = nullptr;
  std::vector<unsigned char> in = std::vector<unsigned char>(kBufferSize);
  std::vector<unsigned char> out = std::vector<unsigned char>(kBufferSize);
  // Set by Next and cleared by a complete ReadAll, so a second ReadAll on one entry gives empty
  // bytes.
  uint64_t entryLeft = 0;

  // Refills the input; false at the end of the file.
  errors::Result<bool> fill() {
    for (;;) {
      const ssize_t n = ::read(fd, in.data(), in.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errors::Fail(errors::Newf("read: {}", std::strerror(errno)));
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
      return n > 0;
    }
  }

  static la_ssize_t onRead(struct archive* a, void* client, const void** buf) {
    auto* s = static_cast<State*>(client);
    if (s->ended) return 0;
    s->z.next_out = s->out.data();
    s->z.avail_out = static_cast<uInt>(s->out.size());
    // A return of 0 would tell libarchive that the data has ended, so the loop runs until there is
    // at least one byte or the stream is complete.
    while (s->z.avail_out == s->out.size()) {
      if (s->z.avail_in == 0) {
        auto more = s->fill();
        if (!more) {
          archive_set_error(a, EIO, "%s", more.error().Message().c_str());
          return -1;
        }
        // The file ended before the gzip stream did: a truncated archive is an error here, not an
        // end.
        if (!*more) {
          archive_set_error(a, EIO, "gzip: unexpected EOF");
          return -1;
        }
      }
      const int rc = inflate(&s->z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        s->ended = true;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        archive_set_error(a, EIO, "gzip: %s", s->z.msg != nullptr ? s->z.msg : "invalid data");
        return -1;
      }
    }
    *buf = s->out.data();
    return static_cast<la_ssize_t>(s->out.size() - s->z.avail_out);
  }

  ~State() {
    if (tar != nullptr) archive_read_free(tar);
    if (zOpen) inflateEnd(&z);
  }
};

ArchiveReader::ArchiveReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
ArchiveReader::~ArchiveReader() = default;

errors::Result<std::unique_ptr<ArchiveReader>> ArchiveReader::Open(int fd) {
  auto s = std::make_unique<State>();
  s->fd = fd;
  if (inflateInit2(&s->z, 15 + 16) != Z_OK) return errors::Fail(errors::New("gzip: cannot initialise the decompressor"));
  s->zOpen = true;
  // The header's fixed bytes, read now so that a file of another kind fails
  // when it is opened.
  size_t have = 0;
  // A read may return fewer bytes than asked for. An empty file gives "EOF", one of 1 or 2 bytes
  // "unexpected EOF".
  while (have < 3) {
    const ssize_t n = ::read(fd, s->in.data() + have, s->in.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::Fail(errors::Newf("read: {}", std::strerror(errno)));
    if (n == 0) return errors::Fail(errors::New(have == 0 ? "EOF" : "unexpected EOF"));
    have += static_cast<size_t>(n);
  }
  if (s->in[0] != 0x1f || s->in[1] != 0x8b || s->in[2] != 8) return errors::Fail(errors::New("gzip: invalid header"));
  // What was read for the check is also the start of the stream, so inflate gets it from the first
  // byte. It has to be in place before archive_read_open, which can already call onRead.
  s->z.next_in = s->in.data();
  s->z.avail_in = static_cast<uInt>(have);

  s->tar = archive_read_new();
  if (s->tar == nullptr) return errors::Fail(errors::New("tar: out of memory"));
  if (archive_read_support_format_tar(s->tar) != ARCHIVE_OK ||
      archive_read_open(s->tar, s.get(), nullptr, &State::onRead, nullptr) != ARCHIVE_OK) {
    return errors::Fail(errors::New("tar: " + archiveError(s->tar)));
  }
  return std::unique_ptr<ArchiveReader>(new ArchiveReader(std::move(s)));
}

errors::Result<std::optional<ArchiveReader::Entry>> ArchiveReader::Next() {
  struct archive_entry* e = nullptr;
  const int rc = archive_read_next_header(s_->tar, &e);
  if (rc == ARCHIVE_EOF) return std::optional<Entry>();
  // ARCHIVE_WARN still leaves a usable entry, so it is let through. Data of the previous entry
  // that was not read has been skipped by libarchive.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return errors::Fail(errors::New(archiveError(s_->tar)));
  Entry out;
  const char* name = archive_entry_pathname(e);
  out.Name = name != nullptr ? name : "";
  const la_int64_t size = archive_entry_size(e);
  out.Size = size > 0 ? static_cast<uint64_t>(size) : 0;
  s_->entryLeft = out.Size;
  return std::optional<Entry>(std::move(out));
}

errors::Result<core::Bytes> ArchiveReader::ReadAll() {
  core::Bytes data;
  data.resize(s_->entryLeft);
  size_t got = 0;
  while (got < data.size()) {
    const la_ssize_t n = archive_read_data(s_->tar, data.data() + got, data.size() - got);
    if (n < 0) return errors::Fail(errors::New(archiveError(s_->tar)));
    // The archive holds fewer bytes for the entry than its header states.
    if (n == 0) return errors::Fail(errors::New("unexpected EOF"));
    got += static_cast<size_t>(n);
  }
  s_->entryLeft = 0;
  return data;
}

}  // namespace framework::client::snapshot
