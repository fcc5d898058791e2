// The create-validator file and the commission rates both create-validator
// roads build.
#include <array>
#include <optional>
#include <string>

#include "engine/libs/os/os.h"
#include "framework/codec/proto_codec.h"
#include "framework/core/json_value.h"
#include "framework/crypto/keys/keys.h"
#include "framework/types/dec_coin.h"
#include "framework/types/errors.h"
#include "framework/x/staking/client/cli/tx.h"

namespace framework::x::staking::client::cli {

namespace {

// The file's keys, in the order of its help example.
enum Key {
  // The values index both kKeyNames and the array that ReadFields returns, so a new key needs its
  // name at the same position there.
  kPubKey,
  kAmount,
  kMoniker,
  kIdentity,
  kWebsite,
  kSecurity,
  kDetails,
  kRate,
  kMaxRate,
  kMaxChange,
  kMinSelf,
  // Has to stay last: its value is the number of keys, 11, and sizes both arrays.
  kKeys
};
// Position k names Key k, so kRate, which is 7, finds "commission-rate". Too few names would still
// compile and leave empty entries at the end.
constexpr std::array<std::string_view, kKeys> kKeyNames = {"pubkey",
                                                           "amount",
                                                           "moniker",
                                                           "identity",
                                                           "website",
                                                           "security",
                                                           "details",
                                                           "commission-rate",
                                                           "commission-max-rate",
                                                           "commission-max-change-rate",
                                                           "min-self-delegation"};

// Folds ASCII letters only, so "MONIKER" equals "moniker", while other bytes must match exactly.
// The length check first keeps b[i] in range.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Each key's text (for "pubkey": its raw JSON); absent keys stay unset.
errors::Result<std::array<std::optional<std::string>, kKeys>> ReadFields(std::string_view text) {
  auto doc = core::ParseJSON(text);
  if (!doc) return errors::Fail(doc.error());
  if (!doc->IsObject()) return errors::Fail(errors::New("create-validator file: not a JSON object"));
  std::array<std::optional<std::string>, kKeys> out;
  // Members are visited in document order and a later match overwrites an earlier one:
  // "moniker":"a" followed by "Moniker":"b" leaves "b". A name that matches no key is passed over
  // whatever its value is.
  for (const auto& [name, value] : doc->members) {
    for (size_t k = 0; k < kKeys; ++k) {
      if (!EqualFold(name, kKeyNames[k])) continue;
      // The key is stored as raw JSON of any kind, for decodePubKeyJSON to judge. This branch
      // comes before the null test, so a null pubkey is stored as text and does not count as
      // absent.
      if (k == kPubKey) {
        out[k] = value.raw;
      } else if (value.kind == core::JSONValue::Kind::kString) {
        out[k] = value.text;
      } else if (value.kind != core::JSONValue::Kind::kNull) {  // null leaves the field as it was
        return errors::Fail(errors::Newf("create-validator file: {} must be a JSON string", name));
      }
      // The key names differ from one another even without case, so one member can fill only one
      // slot.
      break;
    }
  }
  return out;
}

}  // namespace

errors::Result<types::CommissionRates> BuildCommissionRates(std::string_view rate, std::string_view max_rate,
                                                            std::string_view max_change_rate) {
  // Runs before any parsing, so a missing value gives this message even when another of the three
  // is malformed. Past it, the first one that does not parse, in parameter order, decides the
  // error.
  if (rate.empty() || max_rate.empty() || max_change_rate.empty()) {
    return errors::Fail(errors::New("must specify all validator commission parameters"));
  }
  auto r = math::LegacyNewDecFromStr(rate);
  if (!r) return errors::Fail(r.error());
  auto m = math::LegacyNewDecFromStr(max_rate);
  if (!m) return errors::Fail(m.error());
  auto c = math::LegacyNewDecFromStr(max_change_rate);
  if (!c) return errors::Fail(c.error());
  return types::NewCommissionRates(*r, *m, *c);
}

errors::Result<std::shared_ptr<const ::framework::types::PubKey>> decodePubKeyJSON(
    const ::framework::codec::ProtoCodec& cdc, std::string_view json) {
  std::shared_ptr<const ::framework::codec::types::CachedValue> slot;
  if (auto err = cdc.UnmarshalInterfaceJSON(json, ::framework::crypto::keys::PubKeyInterface(), &slot)) {
    return errors::Fail(err);
  }
  // The decoder fills a slot of a more general type, so the cast checks that it really holds a
  // public key; it yields null otherwise. The result shares ownership with slot and outlives it.
  auto key = std::dynamic_pointer_cast<const ::framework::types::PubKey>(slot);
  if (!key) return errors::Fail(errors::New("the value is not a public key"));
  return key;
}

// The checks run in a fixed order: amount, public key, moniker, commission rates, minimum self
// delegation. A file with several faults reports only the first, and validator_json_test.cc relies
// on this order.
errors::Result<validator> parseValidatorJSON(const ::framework::codec::ProtoCodec& cdc, std::string_view text) {
  auto fields = ReadFields(text);
  if (!fields) return errors::Fail(fields.error());
  auto& f = *fields;
  // Makes an absent key and an empty string look alike, so one empty() test covers both.
  auto text_of = [&](Key k) { return f[k].value_or(""); };
  validator v;
  if (text_of(kAmount).empty()) return errors::Fail(errors::New("must specify amount of coins to bond"));
  // Takes a single coin and drops a fraction: 9.9stake becomes 9stake, while 1stake,2atom is an
  // error.
  auto amount = ::framework::types::ParseCoinNormalized(text_of(kAmount));
  if (!amount) return errors::Fail(amount.error());
  v.Amount = std::move(*amount);
  // Tests presence, not emptiness, because this slot holds JSON: an empty JSON string arrives as
  // two quote characters and goes on to the decoder.
  if (!f[kPubKey]) return errors::Fail(errors::New("must specify the JSON encoded pubkey"));
  auto key = decodePubKeyJSON(cdc, *f[kPubKey]);
  if (!key) return errors::Fail(key.error());
  v.PubKey = std::move(*key);
  v.Moniker = text_of(kMoniker);
  if (v.Moniker.empty()) return errors::Fail(errors::New("must specify the moniker name"));
  auto rates = BuildCommissionRates(text_of(kRate), text_of(kMaxRate), text_of(kMaxChange));
  if (!rates) return errors::Fail(rates.error());
  v.CommissionRates = std::move(*rates);
  if (text_of(kMinSelf).empty()) return errors::Fail(errors::New("must specify minimum self delegation"));
  // ok is false for text that is not a whole number, such as "abc" or "1.5", and min_self must not
  // be used then.
  auto [min_self, ok] = math::NewIntFromString(text_of(kMinSelf));
  if (!ok) {
    return errors::Fail(
        ::framework::types::ErrInvalidRequest.Wrap("minimum self delegation must be a positive integer"));
  }
  v.MinSelfDelegation = min_self;
  // These four may be left out of the file; they then become empty strings without an error.
  v.Identity = text_of(kIdentity);
  v.Website = text_of(kWebsite);
  v.Security = text_of(kSecurity);
  v.Details = text_of(kDetails);
  return v;
}

errors::Result<validator> parseAndValidateValidatorJSON(const ::framework::codec::ProtoCodec& cdc,
                                                        const std::string& path) {
  // A read error is returned unchanged, so the caller sees the message about the path. All checks
  // of the content are in parseValidatorJSON, which tests can call with plain text.
  auto contents = engine::libs::os::ReadFile(path);
  if (!contents) return errors::Fail(contents.error());
  return parseValidatorJSON(cdc, *contents);
}

}  // namespace framework::x::staking::client::cli
