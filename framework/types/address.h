// Account, validator and consensus addresses and their bech32 text.
//
// An address is a byte string; the empty byte string is the empty address.
// Each kind is shown as bech32 text under its own prefix of the current
// address configuration (config.h): AccAddress under the account prefix,
// ValAddress under the validator-operator prefix, ConsAddress under the
// consensus prefix. Parsing checks the prefix and then VerifyAddressFormat.
//
// String caches the text of recently shown addresses per kind (60000
// account, 500 validator, 500 consensus entries, least recently used
// dropped). The cache key is the bytes alone, so a text cached before the
// prefixes change keeps the old prefix: seal the configuration before showing
// addresses. Concurrent String calls of one kind are serialised while caching
// is on; the kinds do not block each other.
//
// Parse and check failures are returned as errors; only the Must* functions
// and String (on an unencodable configured prefix) panic.
#ifndef FRAMEWORK_TYPES_ADDRESS_H_
#define FRAMEWORK_TYPES_ADDRESS_H_

#include <compare>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/types/legacy_codec.h"
#include "framework/types/pubkey.h"

namespace framework::types {

// "decoding address from hex string failed: empty address"
extern const errors::Error ErrEmptyHexAddress;

// The longest address the default check accepts, in bytes.
inline constexpr size_t kMaxAddrLen = 255;

// The interface the three kinds share.
class Address {
 public:
  virtual ~Address() = default;
  virtual const core::Bytes& Bytes() const = 0;
  virtual bool Empty() const = 0;
  // True when both are empty (also across kinds), otherwise byte equality.
  virtual bool Equals(const Address& other) const = 0;
  // verb 's': String; 'p': the storage address of the bytes ("0x..."); any
  // other verb: the bytes in upper-case hexadecimal.
  virtual std::string Format(char verb) const = 0;
  virtual core::Bytes Marshal() const = 0;
  // A JSON string holding String().
  virtual std::string MarshalJSON() const = 0;
  // Bech32 text under the kind's prefix; empty for the empty address.
  virtual std::string String() const = 0;
};

enum class AddressKind { kAccount, kValidator, kConsensus };

template <AddressKind K>
class BasicAddress final : public Address {
 public:
  BasicAddress() = default;
  explicit BasicAddress(core::Bytes bytes) : bytes_(std::move(bytes)) {}

  const core::Bytes& Bytes() const override { return bytes_; }
  bool Empty() const override { return bytes_.empty(); }
  bool Equals(const Address& other) const override {
    return (Empty() && other.Empty()) || bytes_ == other.Bytes();
  }
  std::string Format(char verb) const override;
  core::Bytes Marshal() const override { return bytes_; }
  // Takes the bytes as they are (no check).
  errors::Error Unmarshal(core::BytesView bytes) {
    bytes_.assign(bytes);
    return errors::Error();
  }
  std::string MarshalJSON() const override;
  // Reads a JSON string: "" gives the empty address, any other text is parsed
  // as this kind's bech32 text. On failure the address is left unchanged.
  errors::Error UnmarshalJSON(std::string_view json);
  // The value to write as a YAML string: String().
  std::string MarshalYAML() const { return String(); }
  // Takes the YAML string value (already read by the YAML reader): "" gives
  // the empty address, any other text is parsed as this kind's bech32 text.
  errors::Error UnmarshalYAML(std::string_view value);
  std::string String() const override;

  friend bool operator==(const BasicAddress& a, const BasicAddress& b) { return a.bytes_ == b.bytes_; }
  friend std::strong_ordering operator<=>(const BasicAddress& a, const BasicAddress& b) {
    return a.bytes_.compare(b.bytes_) <=> 0;
  }

 private:
  core::Bytes bytes_;
};

using AccAddress = BasicAddress<AddressKind::kAccount>;
using ValAddress = BasicAddress<AddressKind::kValidator>;
using ConsAddress = BasicAddress<AddressKind::kConsensus>;

extern template class BasicAddress<AddressKind::kAccount>;
extern template class BasicAddress<AddressKind::kValidator>;
extern template class BasicAddress<AddressKind::kConsensus>;

// ---- parsing and checks ---------------------------------------------------

// True when the text is empty or only white space, the Unicode spaces (in
// UTF-8) counted as well as the ASCII ones.
bool IsBlank(std::string_view text);

// Blank text (only white space): "empty address string is not allowed";
// otherwise GetFromBech32 of the untrimmed text and the kind's prefix, then
// VerifyAddressFormat; failures are returned unchanged.
errors::Result<AccAddress> AccAddressFromBech32(std::string_view text);
errors::Result<ValAddress> ValAddressFromBech32(std::string_view text);
errors::Result<ConsAddress> ConsAddressFromBech32(std::string_view text);
// AccAddressFromBech32, panicking with its error.
AccAddress MustAccAddressFromBech32(std::string_view text);

// Hexadecimal text (either case) to bytes, without any other check. Empty
// text gives ErrEmptyHexAddress.
errors::Result<AccAddress> AccAddressFromHexUnsafe(std::string_view hex);

// The consensus address of a public key: the key's own address bytes.
ConsAddress GetConsAddress(const PubKey& key);

// The configured address verifier's result when one is set; otherwise empty
// bytes fail with ErrUnknownAddress "addresses cannot be empty", more than
// kMaxAddrLen bytes with ErrUnknownAddress "address max length is 255, got N".
errors::Error VerifyAddressFormat(core::BytesView bytes);

// Turns the String caches on or off (on at start).
void SetAddrCacheEnabled(bool enabled);
bool IsAddrCacheEnabled();

// ---- bech32 helpers -------------------------------------------------------

// Regroups bytes into 5-bit groups (zero-padded) and bech32-encodes them under
// the lower-cased prefix; failures read "encoding bech32 failed: <cause>".
errors::Result<std::string> ConvertAndEncode(std::string_view prefix, core::BytesView bytes);

// Bech32-decodes text of at most 1023 characters and regroups the data into
// bytes without padding; returns (lower-case prefix, bytes). Failures read
// "decoding bech32 failed: <cause>".
errors::Result<std::pair<std::string, core::Bytes>> DecodeAndConvert(std::string_view text);

// The bytes of bech32 text under exactly `prefix` (case-sensitive). Empty
// text: "decoding Bech32 address failed: must provide a non empty address";
// another prefix: "invalid Bech32 prefix; expected P, got Q".
errors::Result<core::Bytes> GetFromBech32(std::string_view text, std::string_view prefix);

// Empty bytes give the empty text; an empty prefix "prefix cannot be empty";
// otherwise ConvertAndEncode.
errors::Result<std::string> Bech32ifyAddressBytes(std::string_view prefix, core::BytesView bytes);
std::string MustBech32ifyAddressBytes(std::string_view prefix, core::BytesView bytes);

// The address codec of one bech32 prefix, given to keepers.
class Bech32Codec {
 public:
  explicit Bech32Codec(std::string prefix) : prefix_(std::move(prefix)) {}
  const std::string& Bech32Prefix() const { return prefix_; }

  // Blank text: "empty address string is not allowed"; a decoded prefix other
  // than Bech32Prefix: ErrLogic "hrp does not match bech32 prefix: expected
  // 'P' got 'Q'"; then VerifyAddressFormat.
  errors::Result<core::Bytes> StringToBytes(std::string_view text) const;
  // Empty bytes give the empty text; otherwise ConvertAndEncode.
  errors::Result<std::string> BytesToString(core::BytesView bytes) const;

 private:
  std::string prefix_;
};

inline Bech32Codec NewBech32Codec(std::string prefix) { return Bech32Codec(std::move(prefix)); }

// ---- legacy bech32 text of public keys ------------------------------------

// The public-key kinds, selecting the account, validator or consensus public
// key prefix; any other kind selects the empty prefix.
inline constexpr std::string_view Bech32PubKeyTypeAccPub = "accpub";
inline constexpr std::string_view Bech32PubKeyTypeValPub = "valpub";
inline constexpr std::string_view Bech32PubKeyTypeConsPub = "conspub";

// The codec's encoding of the key, ConvertAndEncode-d under the kind's prefix.
errors::Result<std::string> MarshalPubKey(const LegacyPubKeyCodec& cdc, std::string_view kind, const PubKey& key);
// GetFromBech32 under the kind's prefix, then the codec's decoding.
errors::Result<std::shared_ptr<PubKey>> UnmarshalPubKey(const LegacyPubKeyCodec& cdc, std::string_view kind,
                                                        std::string_view text);

// The process-wide legacy codec used by the overloads below; the codec
// library installs it at start-up. Absent until then.
void SetLegacyPubKeyCodec(std::shared_ptr<const LegacyPubKeyCodec> cdc);
// As above with the installed codec; "legacy public-key codec is not set"
// when none is installed.
errors::Result<std::string> MarshalPubKey(std::string_view kind, const PubKey& key);
errors::Result<std::shared_ptr<PubKey>> UnmarshalPubKey(std::string_view kind, std::string_view text);

}  // namespace framework::types

// fmt support: "{}" and "{:s}" give String(), "{:p}" the storage address of
// the bytes, "{:X}" and "{:v}" the upper-case hexadecimal bytes.
template <framework::types::AddressKind K>
struct fmt::formatter<framework::types::BasicAddress<K>> {
  char verb = 's';
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it != '}') verb = *it++;
    if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid address format");
    return it;
  }
  auto format(const framework::types::BasicAddress<K>& a, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", a.Format(verb));
  }
};

#endif  // FRAMEWORK_TYPES_ADDRESS_H_
