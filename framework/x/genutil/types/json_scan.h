// A validating JSON scanner that walks a document without building it:
// values are checked and skipped, strings are decoded only as far as the
// caller keeps them. It reads either a byte stream through a fixed 64 KiB
// buffer, so that memory stays bounded whatever the input's size, or a
// whole text held in memory, where it can report where each value lies.
//
// Input is outside data: malformed text, nesting deeper than
// framework::core::kMaxJSONDepth and read failures are errors, never
// crashes. One scanner serves one thread.
#ifndef FRAMEWORK_X_GENUTIL_TYPES_JSON_SCAN_H_
#define FRAMEWORK_X_GENUTIL_TYPES_JSON_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace framework::x::genutil::types {

namespace errors = framework::errors;

// A syntax error of JSON text with the number of bytes read when it was
// found (the offending byte included), as the standard decoder counts.
class JSONSyntaxError final : public errors::ErrorValue {
 public:
  JSONSyntaxError(std::string message, int64_t offset) : message_(std::move(message)), offset_(offset) {}
  std::string Message() const override { return message_; }
  int64_t Offset() const { return offset_; }

 private:
  std::string message_;
  int64_t offset_;
};

// A byte stream.
class Reader {
 public:
  virtual ~Reader() = default;
  // Up to `n` bytes into `buf`; 0 only at the end of the stream.
  virtual errors::Result<size_t> Read(char* buf, size_t n) = 0;
};

// Over a text that outlives the reader.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string_view text) : text_(text) {}
  errors::Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string_view text_;
};

// Over an open file descriptor, which it does not close; errors read
// "read <name>: <reason>".
class FDReader final : public Reader {
 public:
  FDReader(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  errors::Result<size_t> Read(char* buf, size_t n) override;

 private:
  int fd_;
  std::string name_;
};

class JSONScanner {
 public:
  // Streams from `r` (not owned) through a buffer of `buffer_size` bytes.
  explicit JSONScanner(Reader* r, size_t buffer_size = 64 * 1024);
  // Walks `text`, which must outlive the scanner; Offset() is meaningful.
  explicit JSONScanner(std::string_view text);

  // The next byte after white space, left unread; -1 at the end of the
  // input (or after a read error, which Err() then holds).
  int PeekSignificant();
  // Consumes one byte (the one PeekSignificant returned).
  void Advance() { ++pos_; }
  // The read error met so far, if any.
  const errors::Error& Err() const { return err_; }

  // Checks and skips one value (leading white space allowed).
  errors::Error SkipValue();
  // SkipValue that also tells, in `laid_out`, whether the value's white space
  // is exactly what the indenter writes with `spaces` blanks per level: a
  // line break and the level's blanks before each member, element and
  // closing bracket of a container that is not empty, one blank after each
  // colon, and nothing before, after or elsewhere. Meaningful only when no
  // error is returned.
  errors::Error SkipIndentedValue(size_t spaces, bool& laid_out);

  // A string value (leading white space allowed, the opening quote next).
  // At most `keep` decoded bytes are kept in `text`; `length` is the whole
  // decoded length and `all_space` tells whether every code point of it is
  // white space. Invalid UTF-8 decodes to U+FFFD.
  struct String {
    std::string text;
    size_t length = 0;
    bool all_space = true;
  };
  errors::Result<String> ReadString(size_t keep);

  // The text of the scalar token that starts here (a number or a literal,
  // at most `keep` bytes of it), consumed; for use in error messages.
  errors::Result<std::string> ReadScalarText(size_t keep);

  // Bytes consumed so far (the position within a text held in memory).
  size_t Offset() const { return base_ + pos_; }

  // "invalid character 'x' <context>" for the byte c, or the end-of-input
  // error at -1.
  errors::Error SyntaxError(int c, std::string_view context) const;

 private:
  bool fill();
  // The byte at the cursor, refilling as needed; -1 at the end.
  [[gnu::always_inline]] int peek() {
    if (pos_ < end_) return static_cast<unsigned char>(data_[pos_]);
    return fill() ? static_cast<unsigned char>(data_[pos_]) : -1;
  }
  template <bool kLayout>
  errors::Error skipValue(long spaces, bool* laid_out);
  // Consumes a run of blanks, refilling as needed; returns its length.
  size_t skipBlanks();
  // Consumes white space and tells its shape (see skipValue).
  long spaceShape();
  // The next significant byte, left unread; with kLayout the white space
  // before it is measured into `shape`.
  template <bool kLayout>
  int nextToken(long& shape);
  errors::Error skipString();
  errors::Error skipNumber();
  errors::Error skipLiteral(std::string_view word);
  errors::Error readEscape(String* out, size_t keep);

  Reader* reader_ = nullptr;
  std::unique_ptr<char[]> owned_;
  size_t cap_ = 0;
  const char* data_ = nullptr;
  size_t pos_ = 0;
  size_t end_ = 0;
  size_t base_ = 0;  // stream bytes that came before data_[0]
  bool eof_ = false;
  errors::Error err_;
};

// Whether a code point is white space by the Unicode White_Space property.
bool IsUnicodeSpace(uint32_t cp);

}  // namespace framework::x::genutil::types

#endif  // FRAMEWORK_X_GENUTIL_TYPES_JSON_SCAN_H_
