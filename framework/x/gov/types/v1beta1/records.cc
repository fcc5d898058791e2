/*
 * Converts the legacy records between protobuf and in-memory forms, and compares and prints them.
 * Proposal, MsgSubmitProposal and GenesisState keep their packed parts outside Record; FromProto
 * splits them off and ToProto puts them back. FromProto leaves a content packed, so
 * UnpackInterfaces must run before GetContent and the methods built on it can see the content.
 * Equality works on protobuf text or parsed values, never on the cached content, so an unpacked
 * record can equal a packed one.
 */
#include "framework/x/gov/types/v1beta1/records.h"

#include <fmt/format.h>

#include "framework/codec/proto_codec.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/coin_proto.h"
#include "framework/x/gov/types/enums.h"
#include "framework/x/gov/types/packed_list.h"

namespace framework::x::gov::types::v1beta1 {

namespace {

std::string Trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\n\v\f\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\n\v\f\r") - b + 1);
}

// Field values are compared as printed, so number strings inside a record must match character by
// character here, unlike in SameValue.
bool SameText(const google::protobuf::Message& a, const google::protobuf::Message& b) {
  return CompactText(a) == CompactText(b);
}

template <class T>
bool ListEqual(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameText(a[i], b[i])) return false;
  }
  return true;
}

// Reading an unset message field gives its default, so a missing duration equals an explicit one
// of zero seconds and zero nanos.
bool SameDuration(const google::protobuf::Duration& a, const google::protobuf::Duration& b) {
  return a.seconds() == b.seconds() && a.nanos() == b.nanos();
}

// Wire-form decimals or integers compared by value; texts that do not
// parse compare as texts.
template <class V>
bool SameValue(const std::string& a, const std::string& b) {
  // An empty text is the absent value, equal only to another.
  if (a.empty() || b.empty()) return a == b;
  V x, y;
  // Unmarshal returns an error that tests true on failure. If either side does not parse, x or y
  // holds no usable value, so the raw texts decide.
  if (x.Unmarshal(core::BytesView(a)) || y.Unmarshal(core::BytesView(b))) return a == b;
  return x.Equal(y);
}

ContentPtr ContentOf(const codec::types::Any& any) {
  // Looks only at the cached value and decodes nothing: an Any that still holds just bytes gives
  // null, as does a cached value that is not a Content. The result shares ownership with the Any.
  return std::dynamic_pointer_cast<const Content>(any.GetCachedValue());
}

std::string OptionsText(const google::protobuf::RepeatedPtrField<WeightedVoteOption>& opts) {
  std::string out = "[";
  for (int i = 0; i < opts.size(); ++i) {
    if (i > 0) out += ' ';
    out += CompactText(opts[i]);
  }
  return out + "]";
}

}  // namespace

std::string VoteOptionString(int option) { return EnumName(*gpb::VoteOption_descriptor(), option); }
std::string ProposalStatusString(int status) { return EnumName(*gpb::ProposalStatus_descriptor(), status); }

std::string CoinsText(const google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::Coin>& coins) {
  std::string out;
  for (int i = 0; i < coins.size(); ++i) {
    if (i > 0) out += ',';
    // Joins the raw strings without parsing them, so amounts "5" and "7" of "stake" and "atom"
    // print as "5stake,7atom", in record order.
    out += coins[i].amount() + coins[i].denom();
  }
  return out;
}

bool Empty(const Deposit& d) { return CompactText(d) == CompactText(Deposit()); }
bool Empty(const Vote& v) { return CompactText(v) == CompactText(Vote()); }

bool Equal(const DepositParams& a, const DepositParams& b) {
  // Coins are compared through their joined text, so order counts: "5a,7b" differs from "7b,5a".
  return CoinsText(a.min_deposit()) == CoinsText(b.min_deposit()) &&
         SameDuration(a.max_deposit_period(), b.max_deposit_period());
}

bool Equal(const VotingParams& a, const VotingParams& b) { return SameDuration(a.voting_period(), b.voting_period()); }

bool Equal(const TallyParams& a, const TallyParams& b) {
  // An unset ratio is an empty text and differs from an explicit zero, since SameValue does not
  // parse when one side is empty.
  return SameValue<math::LegacyDec>(a.quorum(), b.quorum()) && SameValue<math::LegacyDec>(a.threshold(), b.threshold()) &&
         SameValue<math::LegacyDec>(a.veto_threshold(), b.veto_threshold());
}

bool Equals(const TallyResult& a, const TallyResult& b) {
  return SameValue<math::Int>(a.yes(), b.yes()) && SameValue<math::Int>(a.abstain(), b.abstain()) &&
         SameValue<math::Int>(a.no(), b.no()) && SameValue<math::Int>(a.no_with_veto(), b.no_with_veto());
}

std::string DepositsString(const std::vector<Deposit>& ds) {
  if (ds.empty()) return "[]";
  // The heading takes its id from the first deposit alone; the others are not checked against it.
  // One deposit of 5 stake by "a" on proposal 6 prints "Deposits for Proposal 6:\n  a: 5stake".
  std::string out = fmt::format("Deposits for Proposal {}:", ds.front().proposal_id());
  for (const auto& d : ds) out += fmt::format("\n  {}: {}", d.depositor(), CoinsText(d.amount()));
  return out;
}

std::string VotesString(const std::vector<Vote>& vs) {
  if (vs.empty()) return "[]";
  std::string out = fmt::format("Votes for Proposal {}:", vs.front().proposal_id());
  for (const auto& v : vs) out += fmt::format("\n  {}: {}", v.voter(), OptionsText(v.options()));
  return out;
}

bool DepositsEqual(const std::vector<Deposit>& a, const std::vector<Deposit>& b) { return ListEqual(a, b); }
bool VotesEqual(const std::vector<Vote>& a, const std::vector<Vote>& b) { return ListEqual(a, b); }

// ---- Proposal ----

ContentPtr Proposal::GetContent() const { return ContentOf(Content); }

std::string Proposal::ProposalType() const {
  auto c = GetContent();
  return c ? c->ProposalType() : std::string();
}

std::string Proposal::ProposalRoute() const {
  auto c = GetContent();
  return c ? c->ProposalRoute() : std::string();
}

std::string Proposal::GetTitle() const {
  auto c = GetContent();
  return c ? c->GetTitle() : std::string();
}

errors::Error Proposal::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  // Fills the cached value inside Content that GetContent reads; Record is not touched.
  return unpacker.UnpackAny(Content, ContentInterface());
}

gpb::Proposal Proposal::ToProto() const {
  gpb::Proposal p = Record;
  // Content is written only if the Any has a type URL or bytes. Otherwise the field stays unset,
  // and FromProto, which tests has_content, gives back an empty Any.
  if (!Content.TypeUrl.empty() || !Content.Value.empty()) codec::ToProtoAny(Content, p.mutable_content());
  return p;
}

Proposal Proposal::FromProto(gpb::Proposal p) {
  Proposal out;
  // The content must be taken out before clear_content erases it. Clearing it in Record leaves
  // Content as the single place that holds it, so a later change there cannot disagree with a
  // stale copy.
  if (p.has_content()) out.Content = codec::FromProtoAny(p.content());
  p.clear_content();
  out.Record = std::move(p);
  return out;
}

// Compares the rebuilt protobuf forms, which carry the content as type URL and bytes, so it does
// not matter whether either side has been unpacked.
bool Proposal::Equal(const Proposal& o) const { return SameText(ToProto(), o.ToProto()); }

bool Proposals::Equal(const Proposals& o) const {
  if (List.size() != o.List.size()) return false;
  for (size_t i = 0; i < List.size(); ++i) {
    if (!List[i].Equal(o.List[i])) return false;
  }
  return true;
}

errors::Error Proposals::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  return UnpackEach(List, unpacker);
}

std::string Proposals::String() const {
  std::string out = "ID - (Status) [Type] Title\n";
  for (const auto& p : List) {
    out += fmt::format("{} - ({}) [{}] {}\n", p.Record.proposal_id(), ProposalStatusString(p.Record.status()),
                       p.ProposalType(), p.GetTitle());
  }
  // Removes the newline after the last row, or after the heading when the list is empty. A last
  // proposal without a title also loses the space after its "]".
  return Trim(std::move(out));
}

// ---- MsgSubmitProposal ----

ContentPtr MsgSubmitProposal::GetContent() const { return ContentOf(Content); }

errors::Error MsgSubmitProposal::SetContent(const ContentPtr& c) {
  // A null content and a content without a record both end in the error below; TypeNameOf prints
  // "<nil>" for the former.
  const google::protobuf::Message* m = c ? c->AsMessage() : nullptr;
  if (m == nullptr) {
    return errors::Newf("can't proto marshal {}", TypeNameOf(c.get()));
  }
  // The aliasing constructor yields a pointer to the record that shares ownership of the whole
  // content, so the record cannot be freed while that pointer or a copy of it is held.
  auto any = codec::types::NewAnyWithValue(std::shared_ptr<const google::protobuf::Message>(c, m));
  if (!any) return any.error();
  // Caching the original object lets GetContent return it at once, with no registry or decoding.
  any->SetCachedValue(c);
  // Assigned last, so when packing fails the message keeps the content it had before.
  Content = std::move(*any);
  return errors::Error();
}

framework::types::Coins MsgSubmitProposal::GetInitialDeposit() const {
  framework::types::Coins out;
  for (const auto& c : Record.initial_deposit()) {
    auto coin = framework::types::CoinFromProto(c);
    // A coin that does not convert keeps its place and denomination with a default amount, so the
    // result has one entry per recorded coin. Nothing is sorted or merged here.
    out.push_back(coin ? std::move(*coin) : framework::types::Coin{c.denom(), math::Int()});
  }
  return out;
}

void MsgSubmitProposal::SetInitialDeposit(const framework::types::Coins& coins) {
  // The old list is cleared before writing, so calling this again replaces the deposit instead of
  // adding to it.
  Record.clear_initial_deposit();
  framework::types::CoinsToProto(coins, Record.mutable_initial_deposit());
}

errors::Error MsgSubmitProposal::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  return unpacker.UnpackAny(Content, ContentInterface());
}

gpb::MsgSubmitProposal MsgSubmitProposal::ToProto() const {
  gpb::MsgSubmitProposal p = Record;
  if (!Content.TypeUrl.empty() || !Content.Value.empty()) codec::ToProtoAny(Content, p.mutable_content());
  return p;
}

MsgSubmitProposal MsgSubmitProposal::FromProto(gpb::MsgSubmitProposal p) {
  MsgSubmitProposal out;
  if (p.has_content()) out.Content = codec::FromProtoAny(p.content());
  p.clear_content();
  out.Record = std::move(p);
  return out;
}

errors::Result<MsgSubmitProposal> NewMsgSubmitProposal(const ContentPtr& content,
                                                       const framework::types::Coins& initial_deposit,
                                                       const framework::types::AccAddress& proposer) {
  MsgSubmitProposal m;
  m.SetInitialDeposit(initial_deposit);
  m.SetProposer(proposer.String());
  // The error tests true when content is null, has no record or cannot be packed. The half-filled
  // message is local and is dropped.
  if (auto err = m.SetContent(content)) return errors::Fail(err);
  return m;
}

// ---- GenesisState ----

bool GenesisState::Equal(const GenesisState& o) const {
  if (Record.starting_proposal_id() != o.Record.starting_proposal_id()) return false;
  if (!ListEqual(std::vector<Deposit>(Record.deposits().begin(), Record.deposits().end()),
                 std::vector<Deposit>(o.Record.deposits().begin(), o.Record.deposits().end()))) {
    return false;
  }
  if (!ListEqual(std::vector<Vote>(Record.votes().begin(), Record.votes().end()),
                 std::vector<Vote>(o.Record.votes().begin(), o.Record.votes().end()))) {
    return false;
  }
  // The member Proposals hides the type of the same name, hence the qualified name. Each side is
  // copied into a temporary list to reuse its comparison by position.
  if (!v1beta1::Proposals{Proposals}.Equal(v1beta1::Proposals{o.Proposals})) return false;
  // The qualification is needed here too: inside the class, a plain Equal would find the member
  // function and not the overloads for parameter records.
  return v1beta1::Equal(Record.deposit_params(), o.Record.deposit_params()) &&
         v1beta1::Equal(Record.voting_params(), o.Record.voting_params()) &&
         v1beta1::Equal(Record.tally_params(), o.Record.tally_params());
}

// Empty means equal to a default-built state, so a starting id of 1 or a single tally ratio is
// enough to make it non-empty.
bool GenesisState::Empty() const { return Equal(GenesisState()); }

errors::Error GenesisState::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  return UnpackEach(Proposals, unpacker);
}

gpb::GenesisState GenesisState::ToProto() const {
  gpb::GenesisState p = Record;
  // Proposals are written from the vector alone. Any left in Record are dropped first, so they
  // cannot show up in the output beside those appended next.
  p.clear_proposals();
  AppendProtos(Proposals, p.mutable_proposals());
  return p;
}

GenesisState GenesisState::FromProto(gpb::GenesisState p) {
  GenesisState out;
  // Must run before p is moved into Record, since the move would take the proposal list along with
  // it.
  out.Proposals = TakeFromProtos<Proposal>(p.mutable_proposals());
  out.Record = std::move(p);
  return out;
}

}  // namespace framework::x::gov::types::v1beta1
