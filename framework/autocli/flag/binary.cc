/*
 * Gives a flag its bytes by trying the typed text as a file path, then as hexadecimal, then as
 * base64, and keeping the first reading that succeeds.
 */
#include "framework/autocli/flag/binary.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <iterator>
#include <sstream>

#include "framework/core/base64.h"
#include "framework/core/hex.h"

namespace framework::autocli::flag {

namespace {

// The whole content of a readable regular file, or nothing.
std::optional<std::string> readFile(std::string_view path) {
  std::error_code ec;
  // A path cut short at a NUL could open another file, and some platforms open a directory as a
  // stream; the error code overload keeps is_directory from throwing.
  if (path.empty() || path.find('\0') != std::string_view::npos ||
      std::filesystem::is_directory(std::filesystem::path(path), ec)) {
    return std::nullopt;
  }
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  // An empty file marks only out as failed, so it yields an empty value.
  if (in.bad()) return std::nullopt;
  return out.str();
}

class fileBinaryValue final : public Value {
 public:
  errors::Error Set(std::string_view text) override {
    if (auto content = readFile(text)) {
      value_ = std::move(*content);
    } else if (auto hex = core::DecodeHex(text)) {
      value_.assign(hex->begin(), hex->end());
    } else if (auto b64 = core::Base64Decode(text)) {
      value_ = std::move(*b64);
    } else {
      return errors::New("input string is neither a valid file path, hex, or base64 encoded");
    }
    return {};
  }
  errors::Result<FieldValue> Get(FieldValue) const override { return FieldValue(value_); }
  std::string String() const override { return value_; }
  std::string Type() const override { return "binary"; }

 private:
  std::string value_;
};

}  // namespace

std::shared_ptr<const Type> binaryType() { return std::make_shared<PlainType<fileBinaryValue>>(); }

}  // namespace framework::autocli::flag
