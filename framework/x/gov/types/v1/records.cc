/*
 * Moves governance proposals between their stored protobuf form and the in-memory form, in which
 * the packed messages sit in a list beside the record, and builds and compares tally results and
 * deposit lists. A proposal comes from NewProposal, which packs live messages, from
 * UnmarshalProposal, which decodes bytes and resolves each message at once, or from FromProto,
 * which leaves the messages unresolved. After FromProto, UnpackInterfaces has to run before
 * GetMsgs can succeed on a proposal with messages. In memory the record's own message field stays
 * empty, and ToProto fills it again in a copy.
 */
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
  // Reflection reports only the undeclared fields of the message it is given, not those of nested
  // ones, so each nested record is asked separately. The payload of a packed message is plain
  // bytes here and is not looked into.
  auto unknown = [](const google::protobuf::Message& m) { return !m.GetReflection()->GetUnknownFields(m).empty(); };
  auto any = [&](const auto& list) {
    for (const auto& m : list) {
      if (unknown(m)) return true;
    }
    return false;
  };
  // An absent timestamp or tally reads as the default instance, which has no undeclared fields, so
  // no presence test is needed. A nested record added to the proposal later must be added here
  // too, or undeclared fields found only inside it would not trigger the discard.
  return unknown(p) || any(p.messages()) || any(p.total_deposit()) || unknown(p.final_tally_result()) ||
         unknown(p.submit_time()) || unknown(p.deposit_end_time()) || unknown(p.voting_start_time()) ||
         unknown(p.voting_end_time());
}

void TimeToProto(const core::Time& t, google::protobuf::Timestamp* out) {
  out->set_seconds(t.UnixSeconds());
  out->set_nanos(t.Nanosecond());
}
}  // namespace

// Takes a plain int so that a number without a declared name can be printed too: 9 gives "9".
std::string VoteOptionString(int option) { return EnumName(*gpb::VoteOption_descriptor(), option); }
std::string ProposalStatusString(int status) { return EnumName(*gpb::ProposalStatus_descriptor(), status); }

errors::Result<std::vector<MsgPtr>> GetMsgs(const std::vector<codec::types::Any>& anys) {
  std::vector<MsgPtr> out;
  out.reserve(anys.size());
  for (const auto& a : anys) {
    // The cached message itself, or a richer value's record, shared with
    // the value that holds it.
    const auto& cached = a.GetCachedValue();
    // Both an Any that was never unpacked and a cached value without a message record end up as
    // null here and give the same error. One such entry fails the whole call, and no partial list
    // is returned.
    const google::protobuf::Message* m = cached ? cached->AsMessage() : nullptr;
    if (m == nullptr) {
      return errors::Fail(errors::New(
          "any cached value is nil, sdk.MsgProposal messages must be correctly packed any values"));
    }
    // The aliasing constructor points at the message but shares ownership of the cached value, so
    // the message stays alive as long as the caller holds the pointer, even after the Any is gone.
    // Owning m separately would delete it twice.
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
    // Stops at the first failure without undoing anything: the Anys before it have already been
    // through the unpacker, the ones after it have not.
    if (auto err = unpacker.UnpackAny(a, framework::types::tx::MsgInterface())) return err;
  }
  return errors::Error();
}

errors::Error Proposal::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  return UnpackMsgs(Messages, unpacker);
}

gpb::Proposal Proposal::ToProto() const {
  gpb::Proposal p = Record;
  // Works on a copy, so the proposal itself is unchanged. Clearing first ensures that the output
  // holds exactly the entries of Messages, in their order.
  p.clear_messages();
  for (const auto& a : Messages) codec::ToProtoAny(a, p.add_messages());
  return p;
}

// Taken by value: a caller that moves its record in avoids a copy, and one that passes a named
// record keeps its own intact.
Proposal Proposal::FromProto(gpb::Proposal p) {
  Proposal out;
  out.Messages.reserve(p.messages_size());
  for (auto& a : *p.mutable_messages()) {
    codec::types::Any any;
    any.TypeUrl = std::move(*a.mutable_type_url());
    any.Value = std::move(*a.mutable_value());
    out.Messages.push_back(std::move(any));
  }
  // The entries have had their strings moved out, so they are removed before the record is kept;
  // Record must not carry messages of its own.
  p.clear_messages();
  out.Record = std::move(p);
  return out;
}

errors::Result<Proposal> UnmarshalProposal(const codec::ProtoCodec& cdc, core::BytesView bytes) {
  const auto* reg = cdc.InterfaceRegistry();
  if (reg == nullptr) return errors::Fail(errors::New("codec has no interface registry"));
  Proposal p;
  // An alias of the result's own record, so parsing fills the proposal directly and every change
  // to wire below is a change to p.Record.
  gpb::Proposal& wire = p.Record;
  // The size is tested before the cast, because ParseFromArray takes an int and 2147483648 bytes
  // would turn negative.
  if (bytes.size() > INT32_MAX || !wire.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return errors::Fail(codec::types::DecodeError(*gpb::Proposal::descriptor()));
  }
  // The record's undeclared fields are dropped, as the codec drops them.
  if (HasUnknownFields(wire)) wire.DiscardUnknownFields();
  p.Messages.resize(static_cast<size_t>(wire.messages_size()));
  for (int i = 0; i < wire.messages_size(); ++i) {
    auto& a = p.Messages[static_cast<size_t>(i)];
    a.TypeUrl = std::move(*wire.mutable_messages(i)->mutable_type_url());
    a.Value = std::move(*wire.mutable_messages(i)->mutable_value());
    // Read in place: the Any keeps the bytes it was stored with and its
    // value is decoded from exactly those bytes.
    std::shared_ptr<const codec::types::CachedValue> slot;
    // Runs after the moves above, so the value is decoded from the strings the Any will keep. On
    // failure only the error is returned and the half-filled proposal is dropped.
    if (auto err = reg->UnpackWalkedValue(a.TypeUrl, a.Value, framework::types::tx::MsgInterface(), &slot)) {
      return errors::Fail(err);
    }
    a.SetCachedValue(std::move(slot));
  }
  // Has to wait until the loop is done, since the loop moves the type URLs and bytes out of these
  // very entries.
  wire.clear_messages();
  return p;
}

errors::Result<Proposal> NewProposal(const std::vector<MsgPtr>& msgs, uint64_t id, core::Time submit_time,
                                     core::Time deposit_end_time, std::string metadata, std::string title,
                                     std::string summary, const framework::types::AccAddress& proposer,
                                     bool expedited) {
  // Packing comes first because it is the only step here that can fail; a null message, for
  // instance, ends the call before a proposal is built.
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

// All four parameters have the same type, so swapped arguments would still compile. The order is
// yes, abstain, no, no with veto.
TallyResult NewTallyResult(const math::Int& yes, const math::Int& abstain, const math::Int& no,
                           const math::Int& no_with_veto) {
  TallyResult t;
  t.set_yes_count(yes.String());
  t.set_abstain_count(abstain.String());
  t.set_no_count(no.String());
  t.set_no_with_veto_count(no_with_veto.String());
  return t;
}

// The options are listed in the parameter order of NewTallyResult, so v[i] can be passed on by
// position; the two orders must change together.
errors::Result<TallyResult> NewTallyResultFromMap(const std::map<VoteOption, math::LegacyDec>& results) {
  math::Int v[4];
  const VoteOption opts[4] = {gpb::VOTE_OPTION_YES, gpb::VOTE_OPTION_ABSTAIN, gpb::VOTE_OPTION_NO,
                              gpb::VOTE_OPTION_NO_WITH_VETO};
  for (int i = 0; i < 4; ++i) {
    auto it = results.find(opts[i]);
    // A missing option is reported by name and not counted as zero. Keys outside these four are
    // ignored.
    if (it == results.end()) return errors::Fail(errors::Newf("tally result lacks {}", VoteOptionString(opts[i])));
    v[i] = it->second.TruncateInt();
  }
  return NewTallyResult(v[0], v[1], v[2], v[3]);
}

// Compares the count texts, not numbers: an unset count "" differs from "0", so a
// default-constructed tally is not equal to EmptyTallyResult().
bool Equals(const TallyResult& a, const TallyResult& b) {
  return a.yes_count() == b.yes_count() && a.abstain_count() == b.abstain_count() && a.no_count() == b.no_count() &&
         a.no_with_veto_count() == b.no_with_veto_count();
}

std::string DepositsString(const std::vector<Deposit>& ds) {
  if (ds.empty()) return "[]";
  // The heading takes the proposal id from the first deposit, so the list is expected to belong to
  // a single proposal.
  std::string out = fmt::format("Deposits for Proposal {}:", ds.front().proposal_id());
  for (const auto& d : ds) out += fmt::format("\n  {}: {}", d.depositor(), v1beta1::CoinsText(d.amount()));
  return out;
}

bool DepositsEqual(const std::vector<Deposit>& a, const std::vector<Deposit>& b) {
  // The lengths are compared first, which also keeps b[i] in range below. The same deposits in a
  // different order count as different.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (v1beta1::CompactText(a[i]) != v1beta1::CompactText(b[i])) return false;
  }
  return true;
}

}  // namespace framework::x::gov::types::v1
