// Length-delimited protobuf streams: each frame is an unsigned varint length
// followed by that many bytes of the message's encoding.
//
// A reader bounds every allocation by its maxSize, reads the length prefix
// one byte at a time (never past the frame on a shared stream) and tells the
// three stream conditions apart: ErrEOF (the stream ended before a frame),
// ErrUnexpectedEOF (it ended inside one) and ErrVarintOverflow. After any
// error the stream position no longer lies on a frame boundary. A writer or
// reader belongs to one stream and one task at a time.
#ifndef ENGINE_LIBS_PROTOIO_IO_H_
#define ENGINE_LIBS_PROTOIO_IO_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace google::protobuf {
class MessageLite;
}  // namespace google::protobuf

namespace engine::libs::protoio {

using framework::errors::Error;

extern const Error& ErrEOF;             // "EOF"
extern const Error& ErrUnexpectedEOF;   // "unexpected EOF"
extern const Error& ErrVarintOverflow;  // "varint overflow"

// An output byte stream.
class OutStream {
 public:
  virtual ~OutStream() = default;
  // Writes all of `data` or fails.
  virtual Error Write(std::string_view data) = 0;
  // Whether Close means anything, and closing.
  virtual bool Closable() const { return false; }
  virtual Error Close() { return {}; }
};

// An input byte stream.
class InStream {
 public:
  virtual ~InStream() = default;
  // Reads up to n bytes into buf: the count, 0 at the end of the stream.
  virtual framework::errors::Result<size_t> Read(char* buf, size_t n) = 0;
};

// Streams over memory.
class StringOutStream final : public OutStream {
 public:
  Error Write(std::string_view data) override {
    s_.append(data);
    return {};
  }
  std::string& str() { return s_; }

 private:
  std::string s_;
};

class StringInStream final : public InStream {
 public:
  explicit StringInStream(std::string_view s) : s_(s) {}
  framework::errors::Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string_view s_;
};

struct WriteResult {
  int64_t n = 0;
  Error err;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult WriteMsg(const google::protobuf::MessageLite& msg) = 0;
};

class WriteCloser : public Writer {
 public:
  virtual Error Close() = 0;
};

// Writes each frame with one Write, from one reusable buffer.
std::unique_ptr<WriteCloser> NewDelimitedWriter(OutStream* w);
// One frame with one Write, built in `buffer` (grown as needed, kept for
// the caller's next frame).
WriteResult WriteDelimited(OutStream* w, const google::protobuf::MessageLite& msg, std::string* buffer);
// Appends one frame to `out`: the bytes appended, or the encoding error (and
// `out` as it was).
framework::errors::Result<size_t> AppendDelimited(std::string* out, const google::protobuf::MessageLite& msg);

class Reader {
 public:
  Reader(InStream* r, int64_t max_size) : r_(r), max_size_(max_size) {}
  // Reads one frame into msg (replacing its content): the bytes consumed
  // from the stream, also on error.
  WriteResult ReadMsg(google::protobuf::MessageLite& msg);
  // Reads one frame's body without decoding it: a view into the reader's
  // buffer, valid until the next read. The buffer grows with the bytes that
  // arrive, never ahead of them, so a prefix alone reserves nothing.
  WriteResult ReadFrame(std::string_view* body);

 private:
  InStream* r_;
  int64_t max_size_;
  std::string buf_;
};

std::unique_ptr<Reader> NewDelimitedReader(InStream* r, int64_t max_size);

// One frame as a new byte string.
framework::errors::Result<std::string> MarshalDelimited(const google::protobuf::MessageLite& msg);
// Decodes the first frame of `data` (its length is the size limit; bytes
// after the frame are ignored).
Error UnmarshalDelimited(std::string_view data, google::protobuf::MessageLite& msg);

}  // namespace engine::libs::protoio

#endif  // ENGINE_LIBS_PROTOIO_IO_H_
