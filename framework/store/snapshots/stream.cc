#include "framework/store/snapshots/stream.h"

#include <zlib.h>

#include <cstring>
#include <string>

#include "framework/store/types/records.h"

namespace framework::store::snapshots {

namespace {

Error ZlibError(const z_stream& z, int rc) {
  if (z.msg != nullptr) return errors::Newf("zlib: {}", z.msg);
  return errors::Newf("zlib: error {}", rc);
}

void AppendUvarint(Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(static_cast<uint8_t>(v) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Framed items are gathered before they are handed to the compressor: zlib's
// output does not depend on how its input is split, and a call per small
// item costs more than the compression of it.
constexpr size_t kStagingSize = 256 * 1024;

}  // namespace

// ---- writer ---------------------------------------------------------------

struct StreamWriter::Impl {
  Impl(ChunkChanPtr ch, uint64_t chunk_size) : chunkWriter(std::move(ch), chunk_size) {}
  ~Impl() {
    if (zInit) deflateEnd(&z);
  }

  // Compresses the staged bytes; with `finish`, ends the zlib stream.
  Error Deflate(bool finish) {
    z.next_in = reinterpret_cast<Bytef*>(staging.data());
    z.avail_in = static_cast<uInt>(staging.size());
    for (;;) {
      if (z.avail_out == 0) {
        if (auto err = Flush()) return err;
      }
      const int rc = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return ZlibError(z, rc);
      if (!finish && z.avail_in == 0) break;
    }
    staging.clear();
    return Error();
  }

  // Hands the buffered compressed bytes to the chunk writer.
  Error Flush() {
    const size_t n = buf.size() - z.avail_out;
    if (n > 0) {
      if (auto err = chunkWriter.Write(BytesView(buf.data(), n))) return err;
    }
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    return Error();
  }

  ChunkWriter chunkWriter;
  Bytes buf;  // the write buffer over the chunk writer, filled by zlib
  z_stream z{};
  bool zInit = false;
  Bytes staging;
  Bytes item;
  Error err;  // sticky: a failed stream accepts nothing more
  bool closed = false;
};

StreamWriter::StreamWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StreamWriter::~StreamWriter() {
  if (!impl_->closed) CloseWithError(errors::New("snapshot stream abandoned by its writer"));
}

std::unique_ptr<StreamWriter> NewStreamWriter(ChunkChanPtr ch, uint64_t chunk_size) {
  auto impl = std::make_unique<StreamWriter::Impl>(std::move(ch), chunk_size);
  const int rc = deflateInit(&impl->z, kSnapshotCompressionLevel);
  if (rc != Z_OK) {
    impl->chunkWriter.CloseWithError(errors::Wrap(ZlibError(impl->z, rc), "zlib failure"));
    impl->closed = true;
    return nullptr;
  }
  impl->zInit = true;
  size_t size = kSnapshotBufferSize;
  if (chunk_size != 0 && chunk_size < size) size = static_cast<size_t>(chunk_size);
  impl->buf.resize(size);
  impl->z.next_out = reinterpret_cast<Bytef*>(impl->buf.data());
  impl->z.avail_out = static_cast<uInt>(impl->buf.size());
  impl->staging.reserve(kStagingSize + 1024);
  auto w = std::unique_ptr<StreamWriter>(new StreamWriter(std::move(impl)));
  return w;
}

Error StreamWriter::WriteMsg(const types::SnapshotItem& item) {
  Impl& s = *impl_;
  if (s.err) return s.err;
  if (s.closed) return errors::Wrap(store::types::ErrLogic, "cannot write to closed ChunkWriter");
  s.item.clear();
  types::AppendSnapshotItem(item, s.item);
  AppendUvarint(s.staging, s.item.size());
  s.staging.append(s.item);
  if (s.staging.size() >= kStagingSize) s.err = s.Deflate(false);
  return s.err;
}

Error StreamWriter::Close() {
  Impl& s = *impl_;
  if (s.closed) return s.err;
  Error err = s.err;
  if (!err) err = s.Deflate(true);
  if (!err) err = s.Flush();
  s.closed = true;
  if (err) {
    s.err = err;
    s.chunkWriter.CloseWithError(err);
    return err;
  }
  return s.chunkWriter.Close();
}

void StreamWriter::CloseWithError(Error err) {
  impl_->closed = true;
  if (!impl_->err) impl_->err = err;
  impl_->chunkWriter.CloseWithError(std::move(err));
}

// ---- reader ---------------------------------------------------------------

struct StreamReader::Impl {
  explicit Impl(ChunkChanPtr ch) : chunkReader(std::move(ch)) {}
  ~Impl() {
    if (zInit) inflateEnd(&z);
  }

  // Reads compressed input; false at the end of the chunks.
  Result<bool> FillInput() {
    auto n = chunkReader.Read(in.data(), in.size());
    if (!n) {
      if (errors::Is(n.error(), types::ErrEOF)) return false;
      return errors::Fail(n.error());
    }
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(*n);
    return true;
  }

  // Refills `out` with at least one byte; ErrEOF at the end of the zlib
  // stream, ErrUnexpectedEOF when the chunks end before it.
  Error FillOutput() {
    pos = 0;
    end = 0;
    while (end == 0) {
      if (streamEnd) {
        if (Error e = checkNothingAfterEnd()) return e;
        return types::ErrEOF;
      }
      if (z.avail_in == 0 && !inputEOF) {
        auto more = FillInput();
        if (!more) return more.error();
        if (!*more) inputEOF = true;
      }
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      end = out.size() - z.avail_out;
      if (rc == Z_STREAM_END) {
        streamEnd = true;
      } else if (rc == Z_BUF_ERROR) {
        if (inputEOF && z.avail_in == 0 && end == 0) return types::ErrUnexpectedEOF;
      } else if (rc != Z_OK) {
        return ZlibError(z, rc);
      }
    }
    return Error();
  }

  // The zlib stream must be the whole of the chunks: bytes after its end
  // are refused, not ignored (they would be data no hash of a version
  // covers, and a peer could pad a stream with them at will).
  Error checkNothingAfterEnd() {
    for (;;) {
      if (z.avail_in > 0) return errors::New("data after the end of the compressed snapshot stream");
      if (inputEOF) return Error();
      auto more = FillInput();
      if (!more) return more.error();
      if (!*more) inputEOF = true;
    }
  }

  Error ReadByte(uint8_t& b) {
    if (pos == end) {
      if (auto err = FillOutput()) return err;
    }
    b = static_cast<uint8_t>(out[pos++]);
    return Error();
  }

  Error ReadFull(char* dst, size_t n) {
    while (n > 0) {
      if (pos == end) {
        if (auto err = FillOutput()) return errors::Is(err, types::ErrEOF) ? types::ErrUnexpectedEOF : err;
      }
      const size_t k = std::min(n, end - pos);
      std::memcpy(dst, out.data() + pos, k);
      pos += k;
      dst += k;
      n -= k;
    }
    return Error();
  }

  ChunkReader chunkReader;
  z_stream z{};
  bool zInit = false;
  Bytes in = Bytes(64 * 1024, '\0');
  Bytes out = Bytes(64 * 1024, '\0');
  size_t pos = 0, end = 0;  // unread decompressed bytes are out[pos, end)
  bool inputEOF = false;
  bool streamEnd = false;
  Bytes msg;
  Error err;  // sticky
};

StreamReader::StreamReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StreamReader::~StreamReader() = default;

Result<std::unique_ptr<StreamReader>> NewStreamReader(ChunkChanPtr ch) {
  auto impl = std::make_unique<StreamReader::Impl>(std::move(ch));
  // The zlib header (2 bytes) is checked now, so that a stream that is not
  // zlib at all fails before anything reads items from it.
  Error err;
  size_t have = 0;
  while (!err && have < 2) {
    auto n = impl->chunkReader.Read(impl->in.data() + have, impl->in.size() - have);
    if (!n) {
      err = errors::Is(n.error(), types::ErrEOF) && have > 0 ? types::ErrUnexpectedEOF : n.error();
    } else {
      have += *n;
    }
  }
  if (!err) {
    const auto cmf = static_cast<uint8_t>(impl->in[0]), flg = static_cast<uint8_t>(impl->in[1]);
    if ((cmf & 0x0f) != Z_DEFLATED || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20) != 0) {
      err = errors::New("zlib: invalid header");
    }
  }
  if (!err) {
    impl->z.next_in = reinterpret_cast<Bytef*>(impl->in.data());
    impl->z.avail_in = static_cast<uInt>(have);
    const int rc = inflateInit(&impl->z);
    if (rc != Z_OK) {
      err = ZlibError(impl->z, rc);
    } else {
      impl->zInit = true;
    }
  }
  if (err) return errors::Fail(errors::Wrap(err, "zlib failure"));
  return std::unique_ptr<StreamReader>(new StreamReader(std::move(impl)));
}

Error StreamReader::ReadMsg(types::SnapshotItem& item) {
  Impl& s = *impl_;
  if (s.err) return s.err;
  uint64_t size = 0;
  Error err;
  for (int i = 0;; ++i) {
    uint8_t b = 0;
    if ((err = s.ReadByte(b))) {
      if (i > 0 && errors::Is(err, types::ErrEOF)) err = types::ErrUnexpectedEOF;
      break;
    }
    if (i == 9 && b > 1) {
      err = errors::New("varint overflows a 64-bit integer");
      break;
    }
    size |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if (b < 0x80) break;
  }
  if (!err && size > kMaxItemSize) err = types::ErrShortBuffer;
  if (!err) {
    s.msg.resize(static_cast<size_t>(size));
    err = s.ReadFull(s.msg.data(), s.msg.size());
  }
  if (!err) err = types::UnmarshalSnapshotItem(s.msg, item);
  if (err) s.err = err;
  return err;
}

Error StreamReader::Close() {
  Impl& s = *impl_;
  Error chunkErr = s.chunkReader.Close();
  Error zErr;
  if (s.zInit) {
    const int rc = inflateEnd(&s.z);
    s.zInit = false;
    if (rc != Z_OK) zErr = ZlibError(s.z, rc);
  }
  if (chunkErr) return chunkErr;
  return zErr;
}

}  // namespace framework::store::snapshots
