/*
 * Converts account, validator and consensus addresses between raw bytes and their bech32, JSON and
 * hex texts. Parsing runs through GetFromBech32 and DecodeAndConvert to VerifyAddressFormat, while
 * String takes the kind's prefix from the global Config and encodes with ConvertAndEncode. Two
 * kinds of memory speed this up: an LRU cache per address kind, shared by all threads under a
 * mutex, and small per-thread memos for decoding and for Bech32Codec. The public-key functions
 * that take no codec need SetLegacyPubKeyCodec to have been called first, and return an error
 * otherwise.
 */
#include "framework/types/address.h"

#include "framework/core/json.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>

#include "framework/errors/panic.h"
#include "framework/types/bech32/bech32.h"
#include "framework/types/config.h"
#include "framework/types/errors.h"
#include "framework/types/lru_cache.h"

namespace framework::types {

const errors::Error ErrEmptyHexAddress = errors::New("decoding address from hex string failed: empty address");

namespace {

// Longest text DecodeAndConvert accepts; longer than BIP-173's 90 so that
// long addresses (up to 255 bytes) and public keys fit.
constexpr size_t kMaxBech32Length = 1023;

const errors::Error errBech32EmptyAddress =
    errors::New("decoding Bech32 address failed: must provide a non empty address");

// Turning this off makes String bypass the caches but does not empty them, so old entries are
// served again once it is turned back on.
std::atomic<bool> isCachingEnabled{true};

struct AddrCache {
  explicit AddrCache(size_t size) : lru(size) {}
  std::mutex mu;
  LruCache<std::string, std::string> lru;
};

// Created on first use and never destroyed, so String stays usable during
// the static destruction of other translation units.
template <AddressKind K>
AddrCache& cacheOf() {
  // Each address kind instantiates its own static, so equal bytes used as an account and as a
  // validator never share an entry. Accounts get 60000 entries, the other two kinds 500 each.
  static AddrCache* cache = new AddrCache(K == AddressKind::kAccount ? 60000 : 500);
  return *cache;
}

template <AddressKind K>
const std::string& prefixOf(const Config& config) {
  if constexpr (K == AddressKind::kAccount) return config.GetBech32AccountAddrPrefix();
  if constexpr (K == AddressKind::kValidator) return config.GetBech32ValidatorAddrPrefix();
  if constexpr (K == AddressKind::kConsensus) return config.GetBech32ConsensusAddrPrefix();
}


// String has no way to return an error, so a failed encoding becomes a panic here.
std::string cacheBech32Addr(std::string_view prefix, core::BytesView bytes) {
  auto text = ConvertAndEncode(prefix, bytes);
  if (!text) throw errors::Panic(text.error());
  return *std::move(text);
}

// The blank test comes first so that a text of spaces gets the plain "empty address" message and
// not a bech32 error. The format check comes last because it needs the decoded bytes.
template <AddressKind K>
errors::Result<BasicAddress<K>> FromBech32(std::string_view text) {
  if (IsBlank(text)) return errors::Fail(errors::New("empty address string is not allowed"));
  auto bytes = GetFromBech32(text, prefixOf<K>(GetConfig()));
  if (!bytes) return errors::Fail(bytes.error());
  if (errors::Error err = VerifyAddressFormat(*bytes)) return errors::Fail(err);
  return BasicAddress<K>(*std::move(bytes));
}

// ---- JSON forms -----------------------------------------------------------

// Reads one JSON value that must be a string and returns its decoded text.
errors::Result<std::string> ReadJSONString(std::string_view json) {
  // Two failures are told apart: an error means the JSON did not parse, and an empty optional
  // means it parsed but was not a string.
  auto r = core::ReadJSONString(json);
  if (!r) return errors::Fail(errors::Newf("invalid JSON: {}", r.error().Message()));
  if (!r->has_value()) return errors::Fail(errors::New("invalid JSON: an address must be a JSON string"));
  return std::move(**r);
}

std::string WriteJSONString(std::string_view text) { return core::QuoteJSONString(text); }

// An unknown kind gives an empty prefix rather than an error, and the callers pass it on as it is.
std::string_view getPrefix(const Config& config, std::string_view kind) {
  if (kind == Bech32PubKeyTypeAccPub) return config.GetBech32AccountPubPrefix();
  if (kind == Bech32PubKeyTypeValPub) return config.GetBech32ValidatorPubPrefix();
  if (kind == Bech32PubKeyTypeConsPub) return config.GetBech32ConsensusPubPrefix();
  return {};
}

// A function-local static is built on first use, so a codec can be installed even during the
// static initialization of another translation unit.
std::mutex& legacyCodecMu() {
  static std::mutex mu;
  return mu;
}

// Returns a reference to the shared slot itself, so the caller must hold legacyCodecMu for as long
// as it uses it.
std::shared_ptr<const LegacyPubKeyCodec>& legacyCodec() {
  static auto* cdc = new std::shared_ptr<const LegacyPubKeyCodec>();
  return *cdc;
}

// Copies the pointer under the lock. The caller then works without the lock, and its codec stays
// alive even if SetLegacyPubKeyCodec replaces it meanwhile.
std::shared_ptr<const LegacyPubKeyCodec> installedCodec() {
  std::lock_guard lock(legacyCodecMu());
  return legacyCodec();
}

}  // namespace

// True when the text is empty or only white space, counting the Unicode
// spaces (in UTF-8) as well as the ASCII ones.
bool IsBlank(std::string_view text) {
  static constexpr std::string_view kUnicodeSpaces[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // The range from '\t' to '\r' is bytes 9 to 13: tab, line feed, vertical tab, form feed and
    // carriage return.
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      ++i;
      continue;
    }
    // Every Unicode space starts with a byte above ASCII.
    if (static_cast<unsigned char>(c) < 0x80) return false;
    bool matched = false;
    for (std::string_view space : kUnicodeSpaces) {
      // Whole UTF-8 sequences are compared and skipped, two or three bytes at a time. For a space
      // followed by U+3000, i goes from 0 to 1 to 4, the end of the text, and the result is true.
      if (text.substr(i).starts_with(space)) {
        i += space.size();
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

// ---- BasicAddress ---------------------------------------------------------

template <AddressKind K>
std::string BasicAddress<K>::String() const {
  // An empty address has the empty text, without prefix or checksum. UnmarshalYAML accepts that
  // text, so it survives a round trip.
  if (bytes_.empty()) return "";
  if (!IsAddrCacheEnabled()) return cacheBech32Addr(prefixOf<K>(GetConfig()), bytes_);
  AddrCache& cache = cacheOf<K>();
  // Held across lookup, encoding and insertion; the configuration lock is
  // taken inside it (cache mutex first, then the registry mutex).
  std::lock_guard lock(cache.mu);
  // The key is the bytes alone, without the prefix, so the configured prefix must be settled
  // before the first cached String call: a later hit returns the text as it was first encoded.
  if (auto hit = cache.lru.Get(bytes_)) return *std::move(hit);
  std::string text = cacheBech32Addr(prefixOf<K>(GetConfig()), bytes_);
  cache.lru.Add(bytes_, text);
  return text;
}

// 's' gives the bech32 text and 'p' the memory address of the bytes, not their content. Other
// verbs give upper-case hex, so the bytes 0a ff become "0AFF".
template <AddressKind K>
std::string BasicAddress<K>::Format(char verb) const {
  switch (verb) {
    case 's': return String();
    case 'p': return bytes_.empty() ? "0x0" : fmt::format("{}", fmt::ptr(bytes_.data()));
    default: return core::HexUpper(bytes_);
  }
}

template <AddressKind K>
std::string BasicAddress<K>::MarshalJSON() const {
  return WriteJSONString(String());
}

// Once unquoted, the text takes the same path as YAML, so the JSON value "" clears the address,
// just as MarshalJSON writes an empty one.
template <AddressKind K>
errors::Error BasicAddress<K>::UnmarshalJSON(std::string_view json) {
  auto text = ReadJSONString(json);
  if (!text) return text.error();
  return UnmarshalYAML(*text);
}

// Only a truly empty value clears the address; one made of spaces reaches FromBech32 and is
// refused. Parsing goes into a temporary first, so a failure leaves the old bytes in place.
template <AddressKind K>
errors::Error BasicAddress<K>::UnmarshalYAML(std::string_view value) {
  if (value.empty()) {
    bytes_.clear();
    return errors::Error();
  }
  auto parsed = FromBech32<K>(value);
  if (!parsed) return parsed.error();
  *this = *std::move(parsed);
  return errors::Error();
}

// The member templates are defined in this source file, so a new address kind needs its own
// instantiation here or its users fail to link.
template class BasicAddress<AddressKind::kAccount>;
template class BasicAddress<AddressKind::kValidator>;
template class BasicAddress<AddressKind::kConsensus>;

// ---- parsing and checks ---------------------------------------------------

errors::Result<AccAddress> AccAddressFromBech32(std::string_view text) { return FromBech32<AddressKind::kAccount>(text); }
errors::Result<ValAddress> ValAddressFromBech32(std::string_view text) { return FromBech32<AddressKind::kValidator>(text); }
errors::Result<ConsAddress> ConsAddressFromBech32(std::string_view text) {
  return FromBech32<AddressKind::kConsensus>(text);
}

AccAddress MustAccAddressFromBech32(std::string_view text) {
  auto addr = AccAddressFromBech32(text);
  if (!addr) throw errors::Panic(addr.error());
  return *std::move(addr);
}

// Checks the hex only: neither a prefix nor VerifyAddressFormat is involved, so the caller answers
// for the length. "0aff" gives two bytes, while "abc" is refused for its odd length before
// decoding starts.
errors::Result<AccAddress> AccAddressFromHexUnsafe(std::string_view hex) {
  if (hex.empty()) return errors::Fail(ErrEmptyHexAddress);
  if (hex.size() % 2 != 0) return errors::Fail(errors::New("decoding address from hex string failed: odd length hex string"));
  auto bytes = core::HexDecode(hex);
  if (!bytes) return errors::Fail(errors::New("decoding address from hex string failed: invalid hex digit"));
  return AccAddress(*std::move(bytes));
}

ConsAddress GetConsAddress(const PubKey& key) { return ConsAddress(key.Address()); }

errors::Error VerifyAddressFormat(core::BytesView bytes) {
  const Config& config = GetConfig();
  // An installed verifier replaces the checks below entirely, including those for empty and
  // overlong addresses. Without one, 1 to kMaxAddrLen bytes pass.
  if (const AddressVerifier& verifier = config.GetAddressVerifier()) return verifier(bytes);
  if (bytes.empty()) return errors::Wrap(ErrUnknownAddress, "addresses cannot be empty");
  if (bytes.size() > kMaxAddrLen) {
    return errors::Wrapf(ErrUnknownAddress, "address max length is {}, got {}", kMaxAddrLen, bytes.size());
  }
  return errors::Error();
}

void SetAddrCacheEnabled(bool enabled) { isCachingEnabled.store(enabled); }
bool IsAddrCacheEnabled() { return isCachingEnabled.load(); }

// ---- bech32 helpers -------------------------------------------------------

errors::Result<std::string> ConvertAndEncode(std::string_view prefix, core::BytesView bytes) {
  // Bech32 carries five bits per character, so bytes are regrouped and the last group is padded:
  // 20 bytes are 160 bits, or 32 groups, while a single byte needs two groups with two padding
  // bits.
  auto groups = bech32::ConvertBits(bytes, 8, 5, true);
  errors::Result<std::string> text =
      groups ? bech32::Encode(prefix, *groups) : errors::Result<std::string>(errors::Fail(groups.error()));
  if (!text) {
    return errors::Fail(errors::WithCause("encoding bech32 failed: " + text.error().Message(), text.error()));
  }
  return text;
}

namespace {

// The last successful decodes of this thread, one per slot by the text's
// hash. A block reads the same few addresses many times (signers, senders,
// stored accounts); decoding is a pure function of the text, so a hit gives
// exactly what decoding again would. Failures are never remembered.
struct DecodedText {
  std::string text;
  std::pair<std::string, core::Bytes> decoded;
};
constexpr size_t kDecodeMemoSlots = 256;
// Longer texts (public keys) are rare and not worth a slot.
constexpr size_t kDecodeMemoMaxText = 128;

// Set once the thread's memo is destroyed (at thread or process exit), so a
// decode from a later destructor goes without it.
thread_local bool decodeMemoGone = false;

// The destructor only raises the flag. The flag is a plain bool with no destructor of its own, so
// decodeSlot can still read it after the slots are gone.
struct DecodeMemo {
  ~DecodeMemo() { decodeMemoGone = true; }
  std::array<DecodedText, kDecodeMemoSlots> slots;
};

DecodedText* decodeSlot(std::string_view text) {
  if (decodeMemoGone) return nullptr;
  thread_local DecodeMemo memo;
  // Texts whose hashes agree modulo 256 share a slot and the later one replaces the earlier, so
  // the caller must compare the stored text before using the result. The pointer is for the
  // calling thread only.
  return &memo.slots[std::hash<std::string_view>{}(text) % kDecodeMemoSlots];
}

errors::Result<std::pair<std::string, core::Bytes>> decodeAndConvertUncached(std::string_view text) {
  auto decoded = bech32::Decode(text, kMaxBech32Length);
  // Regroups five-bit values into bytes with padding off, the reverse of ConvertAndEncode. A
  // decoding error is carried into bytes, so the one test below handles both failures, and past it
  // decoded is known to hold a value.
  errors::Result<core::Bytes> bytes =
      decoded ? bech32::ConvertBits(decoded->data, 5, 8, false) : errors::Result<core::Bytes>(errors::Fail(decoded.error()));
  if (!bytes) {
    return errors::Fail(errors::WithCause("decoding bech32 failed: " + bytes.error().Message(), bytes.error()));
  }
  return std::pair{std::move(decoded->hrp), *std::move(bytes)};
}

}  // namespace

errors::Result<std::pair<std::string, core::Bytes>> DecodeAndConvert(std::string_view text) {
  // An empty text must not reach the memo: an unused slot also holds an empty text, so it would
  // match and return an empty pair as a success.
  if (text.empty() || text.size() > kDecodeMemoMaxText) return decodeAndConvertUncached(text);
  DecodedText* slot = decodeSlot(text);
  if (slot == nullptr) return decodeAndConvertUncached(text);
  if (slot->text == text) return slot->decoded;
  auto decoded = decodeAndConvertUncached(text);
  // A failed decode leaves the slot's earlier entry usable.
  if (decoded) {
    slot->text.assign(text);
    slot->decoded = *decoded;
  }
  return decoded;
}

errors::Result<core::Bytes> GetFromBech32(std::string_view text, std::string_view prefix) {
  if (text.empty()) return errors::Fail(errBech32EmptyAddress);
  auto decoded = DecodeAndConvert(text);
  if (!decoded) return errors::Fail(decoded.error());
  // The memo stores the prefix found in the text and not the one expected, so this comparison runs
  // on a memo hit too, and one entry serves callers expecting different prefixes.
  if (decoded->first != prefix) {
    return errors::Fail(errors::Newf("invalid Bech32 prefix; expected {}, got {}", prefix, decoded->first));
  }
  return std::move(decoded->second);
}

errors::Result<std::string> Bech32ifyAddressBytes(std::string_view prefix, core::BytesView bytes) {
  // Tested before the prefix, so empty bytes give an empty text even when the prefix is empty too.
  if (bytes.empty()) return std::string();
  if (prefix.empty()) return errors::Fail(errors::New("prefix cannot be empty"));
  return ConvertAndEncode(prefix, bytes);
}

std::string MustBech32ifyAddressBytes(std::string_view prefix, core::BytesView bytes) {
  auto text = Bech32ifyAddressBytes(prefix, bytes);
  if (!text) throw errors::Panic(text.error());
  return *std::move(text);
}

// Follows the same steps as FromBech32, but against the codec's own prefix_ instead of the global
// Config, and a mismatch is reported as ErrLogic.
errors::Result<core::Bytes> Bech32Codec::StringToBytes(std::string_view text) const {
  if (IsBlank(text)) return errors::Fail(errors::New("empty address string is not allowed"));
  auto decoded = DecodeAndConvert(text);
  if (!decoded) return errors::Fail(decoded.error());
  if (decoded->first != prefix_) {
    return errors::Fail(
        errors::Wrapf(ErrLogic, "hrp does not match bech32 prefix: expected '{}' got '{}'", prefix_, decoded->first));
  }
  if (errors::Error err = VerifyAddressFormat(decoded->second)) return errors::Fail(err);
  return std::move(decoded->second);
}

errors::Result<std::string> Bech32Codec::BytesToString(core::BytesView bytes) const {
  if (bytes.empty()) return std::string();
  // The text this thread encoded last is kept: one transaction names its
  // signer's address several times.
  struct Last {
    std::string prefix;
    core::Bytes bytes;
    std::string text;
  };
  thread_local Last last;
  // The static is shared by every Bech32Codec used on this thread, so the prefix must match as
  // well as the bytes; otherwise a codec could return another's text. An empty text marks a memory
  // not yet filled.
  if (!last.text.empty() && last.bytes == bytes && last.prefix == prefix_) return last.text;
  auto text = ConvertAndEncode(prefix_, bytes);
  if (text) {
    last.prefix = prefix_;
    last.bytes.assign(bytes);
    last.text = *text;
  }
  return text;
}

// ---- legacy bech32 text of public keys ------------------------------------

errors::Result<std::string> MarshalPubKey(const LegacyPubKeyCodec& cdc, std::string_view kind, const PubKey& key) {
  const std::string prefix(getPrefix(GetConfig(), kind));
  return ConvertAndEncode(prefix, cdc.MustMarshal(key));
}

// The kind selects the prefix the text must carry. The decoded bytes are an encoded key, not an
// address, so they go straight to the codec without VerifyAddressFormat.
errors::Result<std::shared_ptr<PubKey>> UnmarshalPubKey(const LegacyPubKeyCodec& cdc, std::string_view kind,
                                                        std::string_view text) {
  const std::string prefix(getPrefix(GetConfig(), kind));
  auto bytes = GetFromBech32(text, prefix);
  if (!bytes) return errors::Fail(bytes.error());
  return cdc.Unmarshal(*bytes);
}

// Replaces the codec for the whole process. Passing null removes it, after which the overloads
// below return "legacy public-key codec is not set".
void SetLegacyPubKeyCodec(std::shared_ptr<const LegacyPubKeyCodec> cdc) {
  std::lock_guard lock(legacyCodecMu());
  legacyCodec() = std::move(cdc);
}

errors::Result<std::string> MarshalPubKey(std::string_view kind, const PubKey& key) {
  auto cdc = installedCodec();
  if (!cdc) return errors::Fail(errors::New("legacy public-key codec is not set"));
  return MarshalPubKey(*cdc, kind, key);
}

errors::Result<std::shared_ptr<PubKey>> UnmarshalPubKey(std::string_view kind, std::string_view text) {
  auto cdc = installedCodec();
  if (!cdc) return errors::Fail(errors::New("legacy public-key codec is not set"));
  return UnmarshalPubKey(*cdc, kind, text);
}

}  // namespace framework::types
