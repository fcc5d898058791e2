#include "framework/x/gov/types/v1/records.h"

#include <fmt/format.h>
#include <google/protobuf/timestamp.pb.h>

#include "framework/codec/proto_codec.h"
#include "framework/types/tx/tx.h"
#include "framework/x/gov/types/enums.h"
#include "framework/x/gov/types/v1beta1/content.h"
#include "framework/x/gov/types/v1beta1/records.h"

namespace framework::x::gov::types::v1 {

namespace {
// Whether the record or any record inside it holds undeclared fields: the
// proposal's nested records hold no records of their own.
bool HasUnknownFields(const gpb::Proposal& p) {
  auto unknown = []<class T>(const T& m) {
    // Looked up once per type: each GetReflection call goes through the
    // file's descriptor assignment.
    static const google::protobuf::Reflection* const r = T::GetReflection();
    return !r->GetUnknownFields(m).empty();
  };
  auto any = [&](const auto& list) {
    for (const auto& m : list) {
      if (unknown(m)) return true;
    }
    return false;
  };
  return unknown(p) || any(p.messages()) || any(p.total_deposit()) || unknown(p.final_tally_result()) ||
         unknown(p.submit_time()) || unknown(p.deposit_end_time()) || unknown(p.voting_start_time()) ||
         unknown(p.voting_end_time());
}

// A varint of at most `max` bytes; false when it runs past the end or on.
bool ReadVarint(const char*& p, const char* end, int max, uint64_t& v) {
  v = 0;
  for (int i = 0; i < max && p < end; ++i) {
    const auto b = static_cast<uint8_t>(*p++);
    v |= uint64_t{b & 0x7fu} << (7 * i);
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// A length-delimited field's body; false when it is malformed.
bool ReadLength(const char*& p, const char* end, std::string_view& body) {
  uint64_t n;
  if (!ReadVarint(p, end, 5, n) || n > static_cast<uint64_t>(end - p)) return false;
  body = std::string_view(p, static_cast<size_t>(n));
  p += n;
  return true;
}

// The packed message's type URL and bytes, when it holds those two fields
// and nothing else and its type URL is ASCII (valid UTF-8 as it stands).
bool ReadPlainAny(std::string_view in, codec::types::Any& out) {
  const char* p = in.data();
  const char* end = p + in.size();
  std::string_view url;
  std::string_view value;
  while (p < end) {
    uint64_t tag;
    if (!ReadVarint(p, end, 5, tag)) return false;
    std::string_view* field = tag == 0x0a ? &url : tag == 0x12 ? &value : nullptr;
    if (field == nullptr || !ReadLength(p, end, *field)) return false;
  }
  for (char c : url) {
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  }
  out.TypeUrl.assign(url);
  out.Value.assign(value);
  return true;
}

// A stored proposal split into its packed messages, read straight into
// `msgs`, and its other fields, copied in order to `rest` for the generated
// parser: parsing `rest` then gives the record the whole parse would,
// without a generated Any (and its strings) per message. False when any
// field is not plainly encoded (a group, a malformed length, a message
// holding more than its two fields): the whole parse then decides.
bool SplitProposal(std::string_view in, std::string& rest, std::vector<codec::types::Any>& msgs) {
  thread_local std::vector<std::string_view> bodies;
  bodies.clear();
  rest.clear();
  const char* p = in.data();
  const char* end = p + in.size();
  const char* run = p;  // start of the other fields since the last message
  while (p < end) {
    const char* start = p;
    uint64_t tag;
    if (!ReadVarint(p, end, 5, tag) || (tag >> 3) == 0 || tag > 0xffffffffu) return false;
    uint64_t skipped;
    std::string_view body;
    switch (tag & 7) {
      case 0:
        if (!ReadVarint(p, end, 10, skipped)) return false;
        break;
      case 1:
        if (end - p < 8) return false;
        p += 8;
        break;
      case 5:
        if (end - p < 4) return false;
        p += 4;
        break;
      case 2:
        if (!ReadLength(p, end, body)) return false;
        break;
      default:
        return false;
    }
    if (tag == 0x12) {  // messages, field 2
      rest.append(run, static_cast<size_t>(start - run));
      run = p;
      bodies.push_back(body);
    }
  }
  rest.append(run, static_cast<size_t>(end - run));
  msgs.clear();
  msgs.resize(bodies.size());
  for (size_t i = 0; i < bodies.size(); ++i) {
    if (!ReadPlainAny(bodies[i], msgs[i])) return false;
  }
  return true;
}

void TimeToProto(const core::Time& t, google::protobuf::Timestamp* out) {
  out->set_seconds(t.UnixSeconds());
  out->set_nanos(t.Nanosecond());
}
}  // namespace

std::string VoteOptionString(int option) { return EnumName(*gpb::VoteOption_descriptor(), option); }
std::string ProposalStatusString(int status) { return EnumName(*gpb::ProposalStatus_descriptor(), status); }

errors::Result<std::vector<MsgPtr>> GetMsgs(const std::vector<codec::types::Any>& anys) {
  std::vector<MsgPtr> out;
  out.reserve(anys.size());
  for (const auto& a : anys) {
    // The cached message itself, or a richer value's record, shared with
    // the value that holds it.
    const auto& cached = a.GetCachedValue();
    const google::protobuf::Message* m = cached ? cached->AsMessage() : nullptr;
    if (m == nullptr) {
      return errors::Fail(errors::New(
          "any cached value is nil, sdk.MsgProposal messages must be correctly packed any values"));
    }
    out.push_back(MsgPtr(cached, m));
  }
  return out;
}

errors::Result<std::vector<codec::types::Any>> PackMsgs(const std::vector<MsgPtr>& msgs) {
  return framework::types::tx::SetMsgs(msgs);
}

const google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::Coin>& Proposal::GetMinDepositFromParams(
    const Params& p) const {
  return Record.expedited() ? p.expedited_min_deposit() : p.min_deposit();
}

errors::Error UnpackMsgs(std::vector<codec::types::Any>& anys, const codec::types::AnyUnpacker& unpacker) {
  for (auto& a : anys) {
    if (auto err = unpacker.UnpackAny(a, framework::types::tx::MsgInterface())) return err;
  }
  return errors::Error();
}

errors::Error Proposal::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  return UnpackMsgs(Messages, unpacker);
}

gpb::Proposal Proposal::ToProto() const {
  gpb::Proposal p = Record;
  p.clear_messages();
  for (const auto& a : Messages) codec::ToProtoAny(a, p.add_messages());
  return p;
}

Proposal Proposal::FromProto(gpb::Proposal p) {
  Proposal out;
  out.Messages.reserve(p.messages_size());
  for (auto& a : *p.mutable_messages()) {
    codec::types::Any any;
    any.TypeUrl = std::move(*a.mutable_type_url());
    any.Value = std::move(*a.mutable_value());
    out.Messages.push_back(std::move(any));
  }
  p.clear_messages();
  out.Record = std::move(p);
  return out;
}

errors::Result<Proposal> UnmarshalProposal(const codec::ProtoCodec& cdc, core::BytesView bytes) {
  const auto* reg = cdc.InterfaceRegistry();
  if (reg == nullptr) return errors::Fail(errors::New("codec has no interface registry"));
  Proposal p;
  gpb::Proposal& wire = p.Record;
  const auto refused = [] { return errors::Fail(codec::types::DecodeError(*gpb::Proposal::descriptor())); };
  if (bytes.size() > INT32_MAX) return refused();
  thread_local std::string rest;
  if (SplitProposal(bytes, rest, p.Messages)) {
    if (!wire.ParseFromString(rest)) return refused();
  } else {
    p.Messages.clear();
    if (!wire.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return refused();
    p.Messages.resize(static_cast<size_t>(wire.messages_size()));
    for (int i = 0; i < wire.messages_size(); ++i) {
      auto& a = p.Messages[static_cast<size_t>(i)];
      a.TypeUrl = std::move(*wire.mutable_messages(i)->mutable_type_url());
      a.Value = std::move(*wire.mutable_messages(i)->mutable_value());
    }
    wire.clear_messages();
  }
  // The record's undeclared fields are dropped, as the codec drops them (a
  // split message has none).
  if (HasUnknownFields(wire)) wire.DiscardUnknownFields();
  for (auto& a : p.Messages) {
    // Read in place: the Any keeps the bytes it was stored with and its
    // value is decoded from exactly those bytes.
    std::shared_ptr<const codec::types::CachedValue> slot;
    if (auto err = reg->UnpackWalkedValue(a.TypeUrl, a.Value, framework::types::tx::MsgInterface(), &slot)) {
      return errors::Fail(err);
    }
    a.SetCachedValue(std::move(slot));
  }
  return p;
}

errors::Result<Proposal> NewProposal(const std::vector<MsgPtr>& msgs, uint64_t id, core::Time submit_time,
                                     core::Time deposit_end_time, std::string metadata, std::string title,
                                     std::string summary, const framework::types::AccAddress& proposer,
                                     bool expedited) {
  auto packed = PackMsgs(msgs);
  if (!packed) return errors::Fail(packed.error());
  Proposal p;
  p.Messages = std::move(*packed);
  p.Record.set_id(id);
  p.Record.set_status(gpb::PROPOSAL_STATUS_DEPOSIT_PERIOD);
  *p.Record.mutable_final_tally_result() = EmptyTallyResult();
  TimeToProto(submit_time, p.Record.mutable_submit_time());
  TimeToProto(deposit_end_time, p.Record.mutable_deposit_end_time());
  p.Record.set_metadata(std::move(metadata));
  p.Record.set_title(std::move(title));
  p.Record.set_summary(std::move(summary));
  p.Record.set_proposer(proposer.String());
  p.Record.set_expedited(expedited);
  return p;
}

TallyResult EmptyTallyResult() {
  const math::Int zero = math::ZeroInt();
  return NewTallyResult(zero, zero, zero, zero);
}

TallyResult NewTallyResult(const math::Int& yes, const math::Int& abstain, const math::Int& no,
                           const math::Int& no_with_veto) {
  TallyResult t;
  t.set_yes_count(yes.String());
  t.set_abstain_count(abstain.String());
  t.set_no_count(no.String());
  t.set_no_with_veto_count(no_with_veto.String());
  return t;
}

errors::Result<TallyResult> NewTallyResultFromMap(const std::map<VoteOption, math::LegacyDec>& results) {
  math::Int v[4];
  const VoteOption opts[4] = {gpb::VOTE_OPTION_YES, gpb::VOTE_OPTION_ABSTAIN, gpb::VOTE_OPTION_NO,
                              gpb::VOTE_OPTION_NO_WITH_VETO};
  for (int i = 0; i < 4; ++i) {
    auto it = results.find(opts[i]);
    if (it == results.end()) return errors::Fail(errors::Newf("tally result lacks {}", VoteOptionString(opts[i])));
    v[i] = it->second.TruncateInt();
  }
  return NewTallyResult(v[0], v[1], v[2], v[3]);
}

bool Equals(const TallyResult& a, const TallyResult& b) {
  return a.yes_count() == b.yes_count() && a.abstain_count() == b.abstain_count() && a.no_count() == b.no_count() &&
         a.no_with_veto_count() == b.no_with_veto_count();
}

std::string DepositsString(const std::vector<Deposit>& ds) {
  if (ds.empty()) return "[]";
  std::string out = fmt::format("Deposits for Proposal {}:", ds.front().proposal_id());
  for (const auto& d : ds) out += fmt::format("\n  {}: {}", d.depositor(), v1beta1::CoinsText(d.amount()));
  return out;
}

bool DepositsEqual(const std::vector<Deposit>& a, const std::vector<Deposit>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (v1beta1::CompactText(a[i]) != v1beta1::CompactText(b[i])) return false;
  }
  return true;
}

}  // namespace framework::x::gov::types::v1
