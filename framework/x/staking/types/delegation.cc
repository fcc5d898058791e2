/*
 * Turns delegation, unbonding and redelegation records into protobuf bytes and query responses
 * into JSON, and reads both back. A record is written by filling a message and passing it to
 * Serialize; it returns through Decode and the record's FromProto, where the number texts are
 * parsed. Bad bytes or JSON come back as error results, while the Must forms and the index check
 * panic. The JSON readers fill a fresh response and move it into place after the last check, so a
 * failed read leaves the target as it was. Decode and MarshalUBD reuse per-thread messages, which
 * hold data only until the next call.
 */
#include "framework/x/staking/types/delegation.h"

#include <google/protobuf/text_format.h>

#include <charconv>

#include "framework/codec/proto_codec.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/core/json.h"
#include "framework/core/json_value.h"
#include "framework/errors/panic.h"
#include "framework/types/coin_proto.h"
#include "framework/x/staking/types/time_proto.h"
#include "framework/x/tx/signing/context.h"

namespace framework::x::staking::types {

namespace spb = ::halvoro::staking::v1beta1;
using core::JSONValue;
using math::Int;
using math::LegacyDec;

namespace {

// An empty text counts as zero, so an unset protobuf field or an absent JSON member needs no
// special case in the callers. Text the parser refuses becomes an error that quotes it.
errors::Result<Int> IntFromText(const std::string& text) {
  if (text.empty()) return math::ZeroInt();
  auto [v, ok] = math::NewIntFromString(text);
  if (!ok) return errors::Fail(errors::Newf("invalid integer: {}", text));
  return v;
}

// Reads the form that DecToWire writes. The JSON side uses String() and LegacyNewDecFromStr
// instead, so the two pairs must not be mixed.
errors::Result<LegacyDec> DecFromWire(const std::string& text) {
  LegacyDec d = math::LegacyZeroDec();
  if (auto err = d.Unmarshal(text)) return errors::Fail(err);
  return d;
}

std::string DecToWire(const LegacyDec& d) { return std::string(d.Marshal()); }

// A message that cannot be serialized panics rather than returning an error, so the Marshal
// functions have no failure for their callers to handle.
template <class P>
core::Bytes Serialize(const P& p) {
  std::string out;
  if (!p.SerializeToString(&out)) throw errors::Panic(std::string("failed to marshal ") + p.GetTypeName());
  return out;
}

// The parse the codec makes, without its pass that drops undeclared
// fields: the record converts into a struct that holds declared fields
// only, so that pass would walk every entry for nothing. One message per
// thread and type keeps its buffers between the many records of a walk.
template <class R, class P>
errors::Result<R> Decode(const codec::ProtoCodec& /*cdc*/, core::BytesView bytes) {
  // ParseFromArray clears the message first, so nothing of the previous record shows up in this
  // one. The result is built from the fields before the function returns, and the next call on
  // this thread overwrites p.
  thread_local P p;
  // The size is checked before the cast because ParseFromArray takes an int: 2147483648 bytes
  // would otherwise turn into a negative length.
  if (bytes.size() > INT32_MAX || !p.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    p.Clear();
    return errors::Fail(codec::types::DecodeError(*p.GetDescriptor()));
  }
  return R::FromProto(p);
}

// Takes the result by value so that the held value can be moved out; an error is thrown as a panic
// with its cause.
template <class T>
T Must(errors::Result<T> r) {
  if (!r) throw errors::Panic(r.error());
  return std::move(*r);
}

template <class Entries>
void RemoveAt(Entries& entries, int64_t i) {
  // With three entries the indexes 0 to 2 pass and 3 panics; on an empty list every index panics.
  // The sign is tested first, so the cast to unsigned sees no negative number.
  if (i < 0 || static_cast<uint64_t>(i) >= entries.size()) {
    throw errors::Panic(fmt::format("entry index {} out of range [0, {})", i, entries.size()));
  }
  // Later entries move down by one. After index 1 of a, b, c is removed, c sits at index 1, so a
  // loop that removes while it walks must look at the same index again.
  entries.erase(entries.begin() + i);
}

std::string CompactText(const google::protobuf::Message& m) {
  std::string out;
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.PrintToString(m, &out);
  return out;
}

// Cuts blanks at both ends and leaves inner ones. For " ab " the first kept index is 1 and the
// last is 2, which gives a length of 2 - 1 + 1 = 2.
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  // Text made of blanks alone has to stop here, since substr throws when its start lies past the
  // end.
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// ---- delegation ----

Delegation NewDelegation(std::string delegator, std::string validator, LegacyDec shares) {
  return Delegation(std::move(delegator), std::move(validator), std::move(shares));
}

spb::Delegation Delegation::ToProto() const {
  spb::Delegation p;
  p.set_delegator_address(DelegatorAddress);
  p.set_validator_address(ValidatorAddress);
  p.set_shares(DecToWire(Shares));
  return p;
}

// Only the shares can fail; the addresses are taken as they stand, without a bech32 check.
errors::Result<Delegation> Delegation::FromProto(const spb::Delegation& p) {
  auto shares = DecFromWire(p.shares());
  if (!shares) return errors::Fail(shares.error());
  return Delegation(p.delegator_address(), p.validator_address(), *shares);
}

// ---- unbonding delegation ----

bool UnbondingDelegation::AddEntry(int64_t creation_height, const core::Time& completion_time, const Int& balance,
                                   uint64_t unbonding_id) {
  for (auto& e : Entries) {
    // Both fields must match. An entry of the same height with another completion time stays
    // separate, because an entry matures as a whole.
    if (e.CreationHeight == creation_height && e.CompletionTime == completion_time) {
      // Both amounts grow by the same sum, so what has already left the entry stays visible as
      // their difference: initial 5 and balance 3 become 12 and 10 when 7 is added.
      e.Balance = e.Balance.Add(balance);
      e.InitialBalance = e.InitialBalance.Add(balance);
      return false;
    }
  }
  // A new entry starts with the two balances equal and a hold count of 0.
  Entries.push_back(UnbondingDelegationEntry{creation_height, completion_time, balance, balance, unbonding_id, 0});
  return true;
}

void UnbondingDelegation::RemoveEntry(int64_t i) { RemoveAt(Entries, i); }

namespace {

// The wire form into a cleared message.
void FillUBD(const UnbondingDelegation& u, spb::UnbondingDelegation& p) {
  p.set_delegator_address(u.DelegatorAddress);
  p.set_validator_address(u.ValidatorAddress);
  for (const auto& e : u.Entries) {
    // add_entries appends, so entries still in p from earlier use would be written out again ahead
    // of these.
    auto* q = p.add_entries();
    q->set_creation_height(e.CreationHeight);
    TimeToProto(e.CompletionTime, q->mutable_completion_time());
    // Int amounts travel as the text of String(), which IntFromText reads back in FromProto.
    q->set_initial_balance(e.InitialBalance.String());
    q->set_balance(e.Balance.String());
    q->set_unbonding_id(e.UnbondingId);
    q->set_unbonding_on_hold_ref_count(e.UnbondingOnHoldRefCount);
  }
}

}  // namespace

spb::UnbondingDelegation UnbondingDelegation::ToProto() const {
  spb::UnbondingDelegation p;
  FillUBD(*this, p);
  return p;
}

// The first entry with a bad amount fails the whole record; no shortened list is returned.
errors::Result<UnbondingDelegation> UnbondingDelegation::FromProto(const spb::UnbondingDelegation& p) {
  UnbondingDelegation u{p.delegator_address(), p.validator_address(), {}};
  u.Entries.reserve(p.entries_size());
  for (const auto& q : p.entries()) {
    auto initial = IntFromText(q.initial_balance());
    if (!initial) return errors::Fail(initial.error());
    auto balance = IntFromText(q.balance());
    if (!balance) return errors::Fail(balance.error());
    // The braces fill the fields in the order the struct declares them. The initial and current
    // balance have the same type, so swapping them would still compile.
    u.Entries.push_back(UnbondingDelegationEntry{q.creation_height(), TimeFromProto(q.completion_time()), *initial,
                                                 *balance, q.unbonding_id(), q.unbonding_on_hold_ref_count()});
  }
  return u;
}

// The codecs come validator first, while the address bytes come delegator first. Both codecs have
// the same type, so a swapped pair compiles and the addresses go through the wrong codec.
UnbondingDelegation NewUnbondingDelegation(core::BytesView delegator, core::BytesView validator,
                                           int64_t creation_height, const core::Time& completion_time,
                                           const Int& balance, uint64_t unbonding_id,
                                           const x::tx::signing::AddressCodec& val_codec,
                                           const x::tx::signing::AddressCodec& del_codec) {
  UnbondingDelegation u;
  u.DelegatorAddress = Must(del_codec.BytesToString(delegator));
  u.ValidatorAddress = Must(val_codec.BytesToString(validator));
  u.Entries.push_back(UnbondingDelegationEntry{creation_height, completion_time, balance, balance, unbonding_id, 0});
  return u;
}

// ---- redelegation ----

void Redelegation::AddEntry(int64_t creation_height, const core::Time& completion_time, const Int& balance,
                            const LegacyDec& shares_dst, uint64_t unbonding_id) {
  // The amount is kept as the initial balance only. This entry has no running balance;
  // RedelegationEntryResponse carries one beside it.
  Entries.push_back(RedelegationEntry{creation_height, completion_time, balance, shares_dst, unbonding_id, 0});
}

void Redelegation::RemoveEntry(int64_t i) { RemoveAt(Entries, i); }

namespace {

// Serves both the stored redelegation and the query response, so a field added here reaches both
// forms.
void EntryToProto(const RedelegationEntry& e, spb::RedelegationEntry* q) {
  q->set_creation_height(e.CreationHeight);
  TimeToProto(e.CompletionTime, q->mutable_completion_time());
  q->set_initial_balance(e.InitialBalance.String());
  q->set_shares_dst(DecToWire(e.SharesDst));
  q->set_unbonding_id(e.UnbondingId);
  q->set_unbonding_on_hold_ref_count(e.UnbondingOnHoldRefCount);
}

// Inverse of EntryToProto. An empty initial balance reads as zero, while the shares text goes to
// the decimal parser even when empty.
errors::Result<RedelegationEntry> EntryFromProto(const spb::RedelegationEntry& q) {
  auto initial = IntFromText(q.initial_balance());
  if (!initial) return errors::Fail(initial.error());
  auto shares = DecFromWire(q.shares_dst());
  if (!shares) return errors::Fail(shares.error());
  return RedelegationEntry{q.creation_height(), TimeFromProto(q.completion_time()), *initial, *shares,
                           q.unbonding_id(),    q.unbonding_on_hold_ref_count()};
}

}  // namespace

spb::Redelegation Redelegation::ToProto() const {
  spb::Redelegation p;
  p.set_delegator_address(DelegatorAddress);
  p.set_validator_src_address(ValidatorSrcAddress);
  p.set_validator_dst_address(ValidatorDstAddress);
  for (const auto& e : Entries) EntryToProto(e, p.add_entries());
  return p;
}

errors::Result<Redelegation> Redelegation::FromProto(const spb::Redelegation& p) {
  Redelegation r{p.delegator_address(), p.validator_src_address(), p.validator_dst_address(), {}};
  r.Entries.reserve(p.entries_size());
  for (const auto& q : p.entries()) {
    auto e = EntryFromProto(q);
    if (!e) return errors::Fail(e.error());
    r.Entries.push_back(std::move(*e));
  }
  return r;
}

// Both validator addresses go through val_codec. Source comes before destination, and as both are
// plain bytes the compiler won't notice a swap.
Redelegation NewRedelegation(core::BytesView delegator, core::BytesView src, core::BytesView dst,
                             int64_t creation_height, const core::Time& completion_time, const Int& balance,
                             const LegacyDec& shares_dst, uint64_t unbonding_id,
                             const x::tx::signing::AddressCodec& val_codec,
                             const x::tx::signing::AddressCodec& del_codec) {
  Redelegation r;
  r.DelegatorAddress = Must(del_codec.BytesToString(delegator));
  r.ValidatorSrcAddress = Must(val_codec.BytesToString(src));
  r.ValidatorDstAddress = Must(val_codec.BytesToString(dst));
  r.AddEntry(creation_height, completion_time, balance, shares_dst, unbonding_id);
  return r;
}

// ---- stored forms ----

core::Bytes MarshalDelegation(const Delegation& d) { return Serialize(d.ToProto()); }
core::Bytes MarshalUBD(const UnbondingDelegation& u) {
  // One message per thread keeps its buffers from record to record.
  thread_local spb::UnbondingDelegation p;
  // The message still holds the last record of this thread. Without the clear, a record with one
  // entry written after one with two would be stored with three.
  p.Clear();
  FillUBD(u, p);
  return Serialize(p);
}
core::Bytes MarshalRED(const Redelegation& r) { return Serialize(r.ToProto()); }

errors::Result<Delegation> UnmarshalDelegation(const codec::ProtoCodec& cdc, core::BytesView bytes) {
  return Decode<Delegation, spb::Delegation>(cdc, bytes);
}
errors::Result<UnbondingDelegation> UnmarshalUBD(const codec::ProtoCodec& cdc, core::BytesView bytes) {
  return Decode<UnbondingDelegation, spb::UnbondingDelegation>(cdc, bytes);
}
errors::Result<Redelegation> UnmarshalRED(const codec::ProtoCodec& cdc, core::BytesView bytes) {
  return Decode<Redelegation, spb::Redelegation>(cdc, bytes);
}
Delegation MustUnmarshalDelegation(const codec::ProtoCodec& cdc, core::BytesView bytes) {
  return Must(UnmarshalDelegation(cdc, bytes));
}
UnbondingDelegation MustUnmarshalUBD(const codec::ProtoCodec& cdc, core::BytesView bytes) {
  return Must(UnmarshalUBD(cdc, bytes));
}
Redelegation MustUnmarshalRED(const codec::ProtoCodec& cdc, core::BytesView bytes) {
  return Must(UnmarshalRED(cdc, bytes));
}

// ---- JSON of the responses ----

namespace {

// Writes `"key":` and the quoted text, unless the text is empty and may be
// left out.
void Text(std::string& out, std::string_view key, std::string_view value, bool omit_empty) {
  if (omit_empty && value.empty()) return;
  // The comma is needed unless the object was just opened. Callers start the string with "{", so
  // back() has a character to read, and a finished member never ends in "{".
  if (out.back() != '{') out += ',';
  core::AppendJSONString(out, key);
  out += ':';
  core::AppendJSONString(out, value);
}

// Zero is left out, and NumberMember reads an absent member as zero, so the value survives the
// round trip. The number is written without quotes.
void Number(std::string& out, std::string_view key, auto n) {
  if (n == 0) return;
  if (out.back() != '{') out += ',';
  core::AppendJSONString(out, key);
  out += ':';
  out += std::to_string(n);
}

// The value is inserted without quoting or escaping, so it must already be complete JSON.
void Raw(std::string& out, std::string_view key, const std::string& json) {
  if (out.back() != '{') out += ',';
  core::AppendJSONString(out, key);
  out += ':';
  out += json;
}

std::string EntryJSON(const RedelegationEntry& e) {
  std::string out = "{";
  Number(out, "creation_height", e.CreationHeight);
  // Converting to UTC first gives the same text for the same instant, whatever zone the time
  // carries.
  Text(out, "completion_time", e.CompletionTime.UTC().FormatRFC3339Nano(), false);
  Text(out, "initial_balance", e.InitialBalance.String(), false);
  Text(out, "shares_dst", e.SharesDst.String(), false);
  Number(out, "unbonding_id", e.UnbondingId);
  Number(out, "unbonding_on_hold_ref_count", e.UnbondingOnHoldRefCount);
  return out + "}";
}

errors::Error BadJSON(std::string_view what) { return errors::Newf("invalid {} JSON", what); }

// The text of a string member; absent members give the empty text.
errors::Result<std::string> StringMember(const JSONValue& obj, std::string_view key) {
  const JSONValue* v = obj.Find(key);
  // An explicit null counts as absent. A value of another kind is an error and is not converted.
  if (v == nullptr || v->kind == JSONValue::Kind::kNull) return std::string();
  if (v->kind != JSONValue::Kind::kString) return errors::Fail(errors::Newf("{} must be a string", key));
  return v->text;
}

template <class N>
errors::Result<N> NumberMember(const JSONValue& obj, std::string_view key) {
  const JSONValue* v = obj.Find(key);
  if (v == nullptr || v->kind == JSONValue::Kind::kNull) return N{0};
  if (v->kind != JSONValue::Kind::kNumber) return errors::Fail(errors::Newf("{} must be a number", key));
  N n{};
  // Reads the digits straight into the integer type, so 9007199254740993 stays exact where a
  // double would round it. Parsing must reach the end of the text: 12.5 stops at the point and is
  // refused, as are 1e3, values out of range and a minus sign for an unsigned type.
  auto [p, ec] = std::from_chars(v->text.data(), v->text.data() + v->text.size(), n);
  if (ec != std::errc() || p != v->text.data() + v->text.size()) {
    return errors::Fail(errors::Newf("{} is not a valid integer: {}", key, v->text));
  }
  return n;
}

// Amounts are expected as quoted strings, as the writers produce them; a bare JSON number is
// refused by StringMember.
errors::Result<Int> IntMember(const JSONValue& obj, std::string_view key) {
  auto s = StringMember(obj, key);
  if (!s) return errors::Fail(s.error());
  return IntFromText(*s);
}

errors::Result<LegacyDec> DecMember(const JSONValue& obj, std::string_view key) {
  auto s = StringMember(obj, key);
  if (!s) return errors::Fail(s.error());
  // An absent or empty member gives zero here, before the decimal parser sees it.
  if (s->empty()) return math::LegacyZeroDec();
  return math::LegacyNewDecFromStr(*s);
}

// Absent, null and non-object values all give nullptr, so callers keep their defaults instead of
// failing. The pointer leads into obj, which must outlive it.
const JSONValue* Object(const JSONValue& obj, std::string_view key) {
  const JSONValue* v = obj.Find(key);
  return v != nullptr && v->IsObject() ? v : nullptr;
}

// Reads what EntryJSON writes and stops at the first bad member. Absent members leave zero amounts
// and counts.
errors::Result<RedelegationEntry> EntryFromJSON(const JSONValue& o) {
  RedelegationEntry e;
  auto h = NumberMember<int64_t>(o, "creation_height");
  if (!h) return errors::Fail(h.error());
  e.CreationHeight = *h;
  auto t = StringMember(o, "completion_time");
  if (!t) return errors::Fail(t.error());
  // Without a time text the entry keeps its default completion time; a text that is present must
  // parse as RFC 3339.
  if (!t->empty()) {
    auto parsed = core::ParseRFC3339(*t);
    if (!parsed) return errors::Fail(parsed.error());
    e.CompletionTime = *parsed;
  }
  auto ib = IntMember(o, "initial_balance");
  if (!ib) return errors::Fail(ib.error());
  e.InitialBalance = *ib;
  auto sd = DecMember(o, "shares_dst");
  if (!sd) return errors::Fail(sd.error());
  e.SharesDst = *sd;
  auto id = NumberMember<uint64_t>(o, "unbonding_id");
  if (!id) return errors::Fail(id.error());
  e.UnbondingId = *id;
  auto hold = NumberMember<int64_t>(o, "unbonding_on_hold_ref_count");
  if (!hold) return errors::Fail(hold.error());
  e.UnbondingOnHoldRefCount = *hold;
  return e;
}

}  // namespace

std::string DelegationResponse::MarshalJSON() const {
  std::string d = "{";
  Text(d, "delegator_address", Delegation.DelegatorAddress, true);
  Text(d, "validator_address", Delegation.ValidatorAddress, true);
  Text(d, "shares", Delegation.Shares.String(), false);
  d += '}';
  std::string b = "{";
  Text(b, "denom", Balance.Denom, true);
  // A nil amount is written as "0", so the member is present even for a coin that was never given
  // an amount.
  Text(b, "amount", Balance.Amount.IsNil() ? "0" : Balance.Amount.String(), false);
  b += '}';
  std::string out = "{";
  Raw(out, "delegation", d);
  Raw(out, "balance", b);
  return out + "}";
}

errors::Error DelegationResponse::UnmarshalJSON(std::string_view json) {
  auto v = core::ParseJSON(json);
  if (!v) return v.error();
  if (!v->IsObject()) return BadJSON("delegation response");
  DelegationResponse r;
  if (const JSONValue* d = Object(*v, "delegation")) {
    auto del = StringMember(*d, "delegator_address");
    if (!del) return del.error();
    auto val = StringMember(*d, "validator_address");
    if (!val) return val.error();
    auto shares = DecMember(*d, "shares");
    if (!shares) return shares.error();
    r.Delegation = NewDelegation(*del, *val, *shares);
  }
  // Set before the balance is looked up, so a response without one ends with an empty denom and a
  // real zero amount.
  r.Balance = framework::types::Coin{"", math::ZeroInt()};
  if (const JSONValue* b = Object(*v, "balance")) {
    auto denom = StringMember(*b, "denom");
    if (!denom) return denom.error();
    auto amount = IntMember(*b, "amount");
    if (!amount) return amount.error();
    r.Balance = framework::types::Coin{*denom, *amount};
  }
  *this = std::move(r);
  // An empty error means success.
  return {};
}

spb::DelegationResponse DelegationResponse::ToProto() const {
  spb::DelegationResponse p;
  *p.mutable_delegation() = Delegation.ToProto();
  framework::types::CoinToProto(Balance, p.mutable_balance());
  return p;
}

std::string RedelegationResponse::MarshalJSON() const {
  std::string red = "{";
  Text(red, "delegator_address", Redelegation.DelegatorAddress, true);
  Text(red, "validator_src_address", Redelegation.ValidatorSrcAddress, true);
  Text(red, "validator_dst_address", Redelegation.ValidatorDstAddress, true);
  std::string list = "[";
  // The list starts as "[", so a length above 1 means an item is already there and a comma is due.
  // With no entries the result is "[]", which is still written.
  for (const auto& e : Redelegation.Entries) list += (list.size() > 1 ? "," : "") + EntryJSON(e);
  Raw(red, "entries", list + "]");
  red += '}';
  std::string entries = "[";
  // This list is separate from Redelegation.Entries above; the writer takes each as it is and does
  // not check that they agree.
  for (const auto& e : Entries) {
    std::string one = "{";
    Raw(one, "redelegation_entry", EntryJSON(e.RedelegationEntry));
    Text(one, "balance", e.Balance.String(), false);
    entries += (entries.size() > 1 ? "," : "") + one + "}";
  }
  std::string out = "{";
  Raw(out, "redelegation", red);
  Raw(out, "entries", entries + "]");
  return out + "}";
}

errors::Error RedelegationResponse::UnmarshalJSON(std::string_view json) {
  auto v = core::ParseJSON(json);
  if (!v) return v.error();
  if (!v->IsObject()) return BadJSON("redelegation response");
  RedelegationResponse r;
  if (const JSONValue* red = Object(*v, "redelegation")) {
    // Pairs each member name with the field it fills, so the three addresses share one read and
    // one error path.
    for (auto [key, out] : {std::pair{"delegator_address", &r.Redelegation.DelegatorAddress},
                            std::pair{"validator_src_address", &r.Redelegation.ValidatorSrcAddress},
                            std::pair{"validator_dst_address", &r.Redelegation.ValidatorDstAddress}}) {
      auto s = StringMember(*red, key);
      if (!s) return s.error();
      *out = *s;
    }
    // A missing "entries" or one that is not an array leaves the list empty, but an array item
    // that is not an object fails the whole read.
    if (const JSONValue* list = red->Find("entries"); list != nullptr && list->IsArray()) {
      for (const auto& item : list->items) {
        if (!item.IsObject()) return BadJSON("redelegation entry");
        auto e = EntryFromJSON(item);
        if (!e) return e.error();
        r.Redelegation.Entries.push_back(std::move(*e));
      }
    }
  }
  if (const JSONValue* list = v->Find("entries"); list != nullptr && list->IsArray()) {
    for (const auto& item : list->items) {
      if (!item.IsObject()) return BadJSON("redelegation entry response");
      RedelegationEntryResponse er;
      // An item without this object keeps a default entry and still takes its balance.
      if (const JSONValue* e = Object(item, "redelegation_entry")) {
        auto entry = EntryFromJSON(*e);
        if (!entry) return entry.error();
        er.RedelegationEntry = std::move(*entry);
      }
      auto bal = IntMember(item, "balance");
      if (!bal) return bal.error();
      er.Balance = *bal;
      r.Entries.push_back(std::move(er));
    }
  }
  *this = std::move(r);
  return {};
}

spb::RedelegationResponse RedelegationResponse::ToProto() const {
  spb::RedelegationResponse p;
  *p.mutable_redelegation() = Redelegation.ToProto();
  for (const auto& e : Entries) {
    auto* q = p.add_entries();
    EntryToProto(e.RedelegationEntry, q->mutable_redelegation_entry());
    q->set_balance(e.Balance.String());
  }
  return p;
}

// Each response ends in a line feed, and the trim drops the last one. An empty list gives an empty
// string.
std::string DelegationResponses::String() const {
  std::string out;
  for (const auto& r : *this) out += CompactText(r.ToProto()) + "\n";
  return Trim(out);
}

}  // namespace framework::x::staking::types
