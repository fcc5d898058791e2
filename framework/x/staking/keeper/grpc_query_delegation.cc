// The delegation half of the staking read service: delegations,
// unbonding delegations and redelegations, valued at the validators'
// current exchange rates.
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/errors/status.h"
#include "framework/runtime/services/store.h"
#include "framework/types/coin_proto.h"
#include "framework/types/query/pagination.h"
#include "framework/x/staking/keeper/grpc_query.h"

namespace framework::x::staking::keeper {

using errors::kGrpcInternal;
using errors::kGrpcInvalidArgument;
using errors::kGrpcNotFound;
namespace query = ::framework::types::query;
using namespace query_detail;  // NOLINT

namespace {

// Null stands for a page the client never sent, as distinct from one sent with its fields at zero.
// The pointer aims into the request, so the request must outlive the walk that uses it.
const query::PageRequest* PageOf(const auto& req) { return req.has_pagination() ? &req.pagination() : nullptr; }

// The delegation with the tokens its shares stand for: shares × tokens ÷
// delegator shares at 18 decimals, rounded half to even, then truncated.
errors::Result<sq::DelegationResponse> ValueDelegation(const Keeper& k, const Context& ctx, const st::Delegation& d) {
  // The validator comes from the stored record, not from the request, so the same helper serves
  // lists by validator and by delegator. An undecodable address or a failed validator lookup ends
  // the valuation, since there is no exchange rate to apply.
  auto val = k.ValidatorAddressCodec().StringToBytes(d.ValidatorAddress);
  if (!val) return errors::Fail(val.error());
  auto v = k.GetValidator(ctx, *val);
  if (!v) return errors::Fail(v.error());
  // The decoded bytes are dropped; the call is there so that a record with an undecodable
  // delegator address fails instead of being answered.
  if (auto del = k.AuthKeeper().AddressCodec().StringToBytes(d.DelegatorAddress); !del) {
    return errors::Fail(del.error());
  }
  auto params = k.GetParams(ctx);
  if (!params) return errors::Fail(params.error());
  st::DelegationResponse r;
  r.Delegation = d;
  // Truncation means the balance never exceeds the rounded share value. With 100 tokens behind 30
  // delegator shares, a delegation of 10 shares is worth 10 × 100 ÷ 30 = 33.33…, and the balance
  // reads 33.
  r.Balance = framework::types::NewCoin(params->bond_denom(), v->TokensFromShares(d.Shares).TruncateInt());
  return r.ToProto();
}

// Stops at the first delegation that cannot be valued. Answers added before that point stay in the
// output, so a caller must discard its response on error, as both callers do.
template <class Out>
errors::Error ValueDelegations(const Keeper& k, const Context& ctx, const std::vector<st::Delegation>& ds, Out* out) {
  for (const auto& d : ds) {
    auto r = ValueDelegation(k, ctx, d);
    if (!r) return r.error();
    *out->Add() = std::move(*r);
  }
  return {};
}

// Every entry valued at the destination's rate; the answered record carries
// no entries and every hold count reads 0.
errors::Error ValueRedelegations(const Keeper& k, const Context& ctx, const std::vector<st::Redelegation>& reds,
                                 google::protobuf::RepeatedPtrField<sq::RedelegationResponse>* out) {
  // Answers are gathered here first and moved to the output after the last redelegation has
  // succeeded, so a failure leaves the output untouched.
  std::vector<sq::RedelegationResponse> answers;
  answers.reserve(reds.size());
  for (const auto& red : reds) {
    // The source and delegator addresses are decoded purely as a check. The destination's bytes
    // are kept, because they are needed to look up the rate.
    if (auto b = k.ValidatorAddressCodec().StringToBytes(red.ValidatorSrcAddress); !b) return b.error();
    auto dst = k.ValidatorAddressCodec().StringToBytes(red.ValidatorDstAddress);
    if (!dst) return dst.error();
    if (auto b = k.AuthKeeper().AddressCodec().StringToBytes(red.DelegatorAddress); !b) return b.error();
    // Looked up once per redelegation and used for all its entries, which share one destination.
    // It runs even when the record has no entries, so a failed lookup fails the answer in that
    // case too.
    auto v = k.GetValidator(ctx, *dst);
    if (!v) return v.error();
    st::RedelegationResponse r;
    // The three addresses are copied one by one, and not the whole record, so that the entries
    // appear just once in the answer, in the valued list built below.
    r.Redelegation.DelegatorAddress = red.DelegatorAddress;
    r.Redelegation.ValidatorSrcAddress = red.ValidatorSrcAddress;
    r.Redelegation.ValidatorDstAddress = red.ValidatorDstAddress;
    for (const auto& e : red.Entries) {
      st::RedelegationEntryResponse er;
      // The entry is copied before its hold count is cleared, so the record passed in keeps its
      // own count.
      er.RedelegationEntry = e;
      er.RedelegationEntry.UnbondingOnHoldRefCount = 0;
      er.Balance = v->TokensFromShares(e.SharesDst).TruncateInt();
      r.Entries.push_back(std::move(er));
    }
    answers.push_back(r.ToProto());
  }
  for (auto& a : answers) *out->Add() = std::move(a);
  return {};
}

// The record a store key names, read from the whole staking store; an absent
// record decodes as an empty one.
core::Bytes ReadWhole(const Keeper& k, const Context& ctx, core::BytesView key) {
  // This takes a complete store key. The keys a prefix view hands to its callback lack the prefix,
  // so callers must rebuild the full key first.
  runtime::services::KVStoreAdapter whole(k.StoreService()->OpenKVStore(ctx));
  auto v = whole.Get(key);
  return v ? std::move(*v) : core::Bytes();
}

// Both ways of listing a validator's delegations, the index walk and the full scan, return this
// shape, so ValidatorDelegations can value either result with the same code.
struct DelegationPage {
  std::vector<st::Delegation> delegations;
  query::PageResponse page;
};

// The full scan behind a failed index walk: every delegation of the store,
// kept when it names the requested validator.
errors::Result<DelegationPage> ValidatorDelegationsByScan(const Keeper& k, const Context& ctx,
                                                          const sq::QueryValidatorDelegationsRequest& req) {
  auto view = WalkStore(k, ctx, st::DelegationKey);
  DelegationPage out;
  // A null result from the callback skips the record, and a message keeps it. The second callback
  // supplies the empty message into which a stored value is decoded.
  auto page = query::GenericFilteredPaginate(
      k.Codec(), *view, PageOf(req),
      [&](core::BytesView, const google::protobuf::Message& value)
          -> errors::Result<std::shared_ptr<google::protobuf::Message>> {
        const auto& d = static_cast<const sq::Delegation&>(value);
        // ValidatorDelegations has already decoded this same text before it starts the scan; the
        // bytes are not used here, as the comparison below works on the address texts.
        if (auto b = k.ValidatorAddressCodec().StringToBytes(req.validator_addr()); !b) return errors::Fail(b.error());
        if (!EqualFold(d.validator_address(), req.validator_addr())) return nullptr;
        // The pager owns what it passes in, so a kept record is copied into a message that the
        // result can hold on to.
        return std::make_shared<sq::Delegation>(d);
      },
      [] { return std::make_unique<sq::Delegation>(); });
  if (!page) return errors::Fail(page.error());
  // The cast relies on the callback above, which hands back nothing but sq::Delegation messages.
  // Converting them to the keeper's type lets the scan feed ValueDelegations just as the index
  // walk does.
  for (const auto& m : page->first) {
    auto d = st::Delegation::FromProto(static_cast<const sq::Delegation&>(*m));
    if (!d) return errors::Fail(d.error());
    out.delegations.push_back(std::move(*d));
  }
  out.page = std::move(page->second);
  return out;
}

}  // namespace

Querier::R<sq::QueryValidatorDelegationsResponse> Querier::ValidatorDelegations(
    const Call& ctx, const sq::QueryValidatorDelegationsRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  if (req->validator_addr().empty()) return errors::Fail(EmptyValidator());
  auto val = k_->ValidatorAddressCodec().StringToBytes(req->validator_addr());
  if (!val) return errors::Fail(val.error());
  const Context sctx = framework::types::UnwrapSDKContext(*ctx);
  auto walked = Guard([&]() -> errors::Result<DelegationPage> {
    // The index is laid out by validator, so this prefix covers one validator's entries. What is
    // left of each key after the prefix is the delegator's part, which the callback combines with
    // the validator to form the record's own key.
    auto view = WalkStore(*k_, sctx, st::GetDelegationsByValPrefixKey(*val));
    // The page is local to the walk, so records gathered before a failure vanish with it and
    // cannot mix with those the scan finds.
    DelegationPage out;
    // The index value is ignored: the entry serves to locate the delegation, which is then read by
    // its primary key.
    auto page = query::Paginate(*view, PageOf(*req), [&](core::BytesView key, core::BytesView) -> errors::Error {
      auto bytes = ReadWhole(*k_, sctx, st::GetDelegationKey(key, *val));
      auto d = st::UnmarshalDelegation(k_->Codec(), bytes);
      if (!d) return d.error();
      out.delegations.push_back(std::move(*d));
      return {};
    });
    if (!page) return errors::Fail(page.error());
    out.page = std::move(*page);
    return out;
  });
  // Whatever stopped the index walk, be it a refused page request, a record that would not decode
  // or a store failure, leads to the scan. The first error is dropped, and the client sees the
  // scan's error if that fails as well.
  if (!walked) {
    walked = Guard([&]() -> errors::Result<DelegationPage> { return ValidatorDelegationsByScan(*k_, sctx, *req); });
    if (!walked) return errors::Fail(Internal(walked.error()));
  }
  // Valuation reads validators and parameters from the store after the walk is over, so it needs a
  // guard of its own.
  return Guard([&]() -> R<sq::QueryValidatorDelegationsResponse> {
    sq::QueryValidatorDelegationsResponse resp;
    if (auto err = ValueDelegations(*k_, sctx, walked->delegations, resp.mutable_delegation_responses())) {
      return errors::Fail(Internal(err));
    }
    *resp.mutable_pagination() = std::move(walked->page);
    return resp;
  });
}

Querier::R<sq::QueryValidatorUnbondingDelegationsResponse> Querier::ValidatorUnbondingDelegations(
    const Call& ctx, const sq::QueryValidatorUnbondingDelegationsRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  if (req->validator_addr().empty()) return errors::Fail(EmptyValidator());
  auto val = k_->ValidatorAddressCodec().StringToBytes(req->validator_addr());
  if (!val) return errors::Fail(val.error());
  const Context sctx = framework::types::UnwrapSDKContext(*ctx);
  return Guard([&]() -> R<sq::QueryValidatorUnbondingDelegationsResponse> {
    // The prefix is kept by name because it is needed twice: to open the view, and to restore the
    // full index key for each entry.
    const core::Bytes prefix = st::GetUBDsByValIndexKey(*val);
    auto view = WalkStore(*k_, sctx, prefix);
    sq::QueryValidatorUnbondingDelegationsResponse resp;
    auto page = query::Paginate(*view, PageOf(*req), [&](core::BytesView key, core::BytesView) -> errors::Error {
      // A fresh copy for each entry, as appending to a shared buffer would carry one entry's
      // suffix into the next key. The key conversion below expects the whole index key, while the
      // view supplies it without its prefix.
      core::Bytes index_key = prefix;
      index_key.append(key);
      auto bytes = ReadWhole(*k_, sctx, st::GetUBDKeyFromValIndexKey(index_key));
      auto u = st::UnmarshalUBD(k_->Codec(), bytes);
      if (!u) return u.error();
      *resp.add_unbonding_responses() = u->ToProto();
      return {};
    });
    if (!page) return errors::Fail(Internal(page.error()));
    *resp.mutable_pagination() = std::move(*page);
    return resp;
  });
}

Querier::R<sq::QueryDelegationResponse> Querier::Delegation(const Call& ctx,
                                                            const sq::QueryDelegationRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  auto pair = DecodePair(*k_, req->delegator_addr(), req->validator_addr());
  if (!pair) return errors::Fail(pair.error());
  const auto& [del, val] = *pair;
  const Context sctx = framework::types::UnwrapSDKContext(*ctx);
  // The lookup and the valuation are guarded separately because their failures are reported
  // differently: a failed lookup as NotFound, and a delegation that was found but could not be
  // valued as Internal.
  auto d = Guard([&]() -> errors::Result<st::Delegation> { return k_->GetDelegation(sctx, del, val); });
  if (!d) {
    // The message repeats the address texts as the client sent them, not a re-encoding of the
    // decoded bytes.
    return errors::Fail(errors::Statusf(kGrpcNotFound, "delegation with delegator {} not found for validator {}",
                                        req->delegator_addr(), req->validator_addr()));
  }
  auto r = Guard([&]() -> errors::Result<sq::DelegationResponse> { return ValueDelegation(*k_, sctx, *d); });
  if (!r) return errors::Fail(Internal(r.error()));
  sq::QueryDelegationResponse resp;
  *resp.mutable_delegation_response() = std::move(*r);
  return resp;
}

Querier::R<sq::QueryUnbondingDelegationResponse> Querier::UnbondingDelegation(
    const Call& ctx, const sq::QueryUnbondingDelegationRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  auto pair = DecodePair(*k_, req->delegator_addr(), req->validator_addr());
  if (!pair) return errors::Fail(pair.error());
  const auto& [del, val] = *pair;
  // Nothing is valued here, since the unbonding delegation is answered as stored. The lookup is
  // thus the one step that reads the store, and its failure gives NotFound.
  auto u = Guard([&]() -> errors::Result<st::UnbondingDelegation> {
    return k_->GetUnbondingDelegation(framework::types::UnwrapSDKContext(*ctx), del, val);
  });
  if (!u) {
    return errors::Fail(errors::Statusf(kGrpcNotFound,
                                        "unbonding delegation with delegator {} not found for validator {}",
                                        req->delegator_addr(), req->validator_addr()));
  }
  sq::QueryUnbondingDelegationResponse resp;
  *resp.mutable_unbond() = u->ToProto();
  return resp;
}

Querier::R<sq::QueryDelegatorDelegationsResponse> Querier::DelegatorDelegations(
    const Call& ctx, const sq::QueryDelegatorDelegationsRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  if (req->delegator_addr().empty()) return errors::Fail(EmptyDelegator());
  auto del = k_->AuthKeeper().AddressCodec().StringToBytes(req->delegator_addr());
  if (!del) return errors::Fail(del.error());
  const Context sctx = framework::types::UnwrapSDKContext(*ctx);
  return Guard([&]() -> R<sq::QueryDelegatorDelegationsResponse> {
    // Records are stored under their delegator, so this prefix walks the delegations themselves.
    // The callback gets the record as the value and needs no second read, unlike the listing by
    // validator.
    auto view = WalkStore(*k_, sctx, st::GetDelegationsKey(*del));
    // Records are collected during the walk and valued once the page is complete, so the validator
    // lookups do not run while the store is being iterated.
    std::vector<st::Delegation> ds;
    auto page = query::Paginate(*view, PageOf(*req), [&](core::BytesView, core::BytesView value) -> errors::Error {
      auto d = st::UnmarshalDelegation(k_->Codec(), value);
      if (!d) return d.error();
      ds.push_back(std::move(*d));
      return {};
    });
    if (!page) return errors::Fail(Internal(page.error()));
    sq::QueryDelegatorDelegationsResponse resp;
    // One delegation that cannot be valued fails the whole page; it is not left out, which would
    // make the page disagree with its total.
    if (auto err = ValueDelegations(*k_, sctx, ds, resp.mutable_delegation_responses())) {
      return errors::Fail(Internal(err));
    }
    *resp.mutable_pagination() = std::move(*page);
    return resp;
  });
}

Querier::R<sq::QueryDelegatorUnbondingDelegationsResponse> Querier::DelegatorUnbondingDelegations(
    const Call& ctx, const sq::QueryDelegatorUnbondingDelegationsRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  if (req->delegator_addr().empty()) return errors::Fail(EmptyDelegator());
  auto del = k_->AuthKeeper().AddressCodec().StringToBytes(req->delegator_addr());
  if (!del) return errors::Fail(del.error());
  const Context sctx = framework::types::UnwrapSDKContext(*ctx);
  return Guard([&]() -> R<sq::QueryDelegatorUnbondingDelegationsResponse> {
    // As with delegations, the delegator prefix leads straight to the records, so each value is
    // decoded in place and answered without valuation.
    auto view = WalkStore(*k_, sctx, st::GetUBDsKey(*del));
    sq::QueryDelegatorUnbondingDelegationsResponse resp;
    auto page = query::Paginate(*view, PageOf(*req), [&](core::BytesView, core::BytesView value) -> errors::Error {
      auto u = st::UnmarshalUBD(k_->Codec(), value);
      if (!u) return u.error();
      *resp.add_unbonding_responses() = u->ToProto();
      return {};
    });
    if (!page) return errors::Fail(Internal(page.error()));
    *resp.mutable_pagination() = std::move(*page);
    return resp;
  });
}

namespace {

// The page is absent when a single redelegation was looked up by its three addresses, which lets
// Redelegations leave the pagination unset instead of sending an empty one.
struct RedelegationPage {
  std::vector<st::Redelegation> reds;
  std::optional<query::PageResponse> page;
};

// The destination part of a key under 0x34 + LP(delegator):
// LP(source) LP(destination).
bool DestinationIs(core::BytesView key, core::BytesView lp_dst) {
  // An empty key has no length byte to read.
  if (key.empty()) return false;
  // The cast keeps a length of 128 or more from turning negative where char is signed.
  const size_t src_len = static_cast<unsigned char>(key[0]);
  // Without this test, a key shorter than its length byte claims would put the start of substr
  // past the end.
  if (key.size() < 1 + src_len) return false;
  // For a 20-byte source the first byte is 20, so the destination part starts at offset 21. The
  // comparison runs to the end of the key and includes the destination's own length byte, so a
  // partial match does not count.
  return key.substr(1 + src_len) == lp_dst;
}

errors::Result<RedelegationPage> RedelegationsOf(const Keeper& k, const Context& ctx,
                                                 const sq::QueryRedelegationsRequest& req) {
  const auto& acc = k.AuthKeeper().AddressCodec();
  const auto& valc = k.ValidatorAddressCodec();
  const bool has_del = !req.delegator_addr().empty();
  const bool has_src = !req.src_validator_addr().empty();
  const bool has_dst = !req.dst_validator_addr().empty();
  RedelegationPage out;
  // The three addresses name at most one record, so it is fetched directly and any page request is
  // ignored.
  if (has_del && has_src && has_dst) {
    auto del = acc.StringToBytes(req.delegator_addr());
    if (!del) return errors::Fail(del.error());
    auto src = valc.StringToBytes(req.src_validator_addr());
    if (!src) return errors::Fail(src.error());
    auto dst = valc.StringToBytes(req.dst_validator_addr());
    if (!dst) return errors::Fail(dst.error());
    auto red = k.GetRedelegation(ctx, *del, *src, *dst);
    if (!red) {
      return errors::Fail(errors::Statusf(kGrpcNotFound,
                                          "redelegation not found for delegator address {} from validator address {}",
                                          req.delegator_addr(), req.src_validator_addr()));
    }
    out.reds.push_back(std::move(*red));
    return out;
  }
  if (!has_del && has_src && !has_dst) {
    auto src = valc.StringToBytes(req.src_validator_addr());
    if (!src) return errors::Fail(src.error());
    // With no delegator to start from, the walk uses the index by source. As in
    // ValidatorUnbondingDelegations, the prefix is put back before the index key is turned into
    // the record's key.
    const core::Bytes prefix = st::GetREDsFromValSrcIndexKey(*src);
    auto view = WalkStore(k, ctx, prefix);
    auto page = query::Paginate(*view, PageOf(req), [&](core::BytesView key, core::BytesView) -> errors::Error {
      core::Bytes index_key = prefix;
      index_key.append(key);
      auto red = st::UnmarshalRED(k.Codec(), ReadWhole(k, ctx, st::GetREDKeyFromValSrcIndexKey(index_key)));
      if (!red) return red.error();
      out.reds.push_back(std::move(*red));
      return {};
    });
    if (!page) return errors::Fail(page.error());
    out.page = std::move(*page);
    return out;
  }
  // By delegator. A source narrows the walk to its prefix; a destination
  // keeps only the records that end in it.
  auto del = acc.StringToBytes(req.delegator_addr());
  if (!del) return errors::Fail(del.error());
  // Record keys run delegator, source, destination. A source can therefore extend the prefix,
  // while a destination given without a source cannot and has to be filtered for.
  core::Bytes prefix = st::GetREDsKey(*del);
  if (has_src) {
    auto src = valc.StringToBytes(req.src_validator_addr());
    if (!src) return errors::Fail(src.error());
    // The length byte is part of the prefix, so a source whose bytes merely begin a longer address
    // does not match that address.
    prefix.append(st::LP(*src));
  }
  auto view = WalkStore(k, ctx, prefix);
  auto keep = [&](core::BytesView value) -> errors::Error {
    auto red = st::UnmarshalRED(k.Codec(), value);
    if (!red) return red.error();
    out.reds.push_back(std::move(*red));
    return {};
  };
  errors::Result<query::PageResponse> page;
  if (has_dst && !has_src) {
    auto dst = valc.StringToBytes(req.dst_validator_addr());
    if (!dst) return errors::Fail(dst.error());
    const core::Bytes lp_dst = st::LP(*dst);
    page = query::FilteredPaginate(*view, PageOf(req),
                                   [&](core::BytesView key, core::BytesView value, bool accumulate) -> errors::Result<bool> {
                                     // The key is tested before the value is decoded, so a record
                                     // bound for another destination costs no decoding and cannot
                                     // fail the walk.
                                     if (!DestinationIs(key, lp_dst)) return false;
                                     // A match outside the requested page is counted but not kept.
                                     // With offset 0, limit 2 and three matches, the first two are
                                     // decoded and stored, while the third just returns true and
                                     // so still enters the total.
                                     if (accumulate) {
                                       if (auto err = keep(value)) return errors::Fail(err);
                                     }
                                     return true;
                                   });
  } else {
    page = query::Paginate(*view, PageOf(req), [&](core::BytesView, core::BytesView value) { return keep(value); });
  }
  if (!page) return errors::Fail(page.error());
  out.page = std::move(*page);
  return out;
}

}  // namespace

Querier::R<sq::QueryRedelegationsResponse> Querier::Redelegations(const Call& ctx,
                                                                  const sq::QueryRedelegationsRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  const Context sctx = framework::types::UnwrapSDKContext(*ctx);
  return Guard([&]() -> R<sq::QueryRedelegationsResponse> {
    // Addresses are decoded inside this call, so an undecodable one is wrapped as Internal here,
    // where the other methods return the codec's error as it is.
    auto found = RedelegationsOf(*k_, sctx, *req);
    if (!found) return errors::Fail(Internal(found.error()));
    sq::QueryRedelegationsResponse resp;
    if (auto err = ValueRedelegations(*k_, sctx, found->reds, resp.mutable_redelegation_responses())) {
      return errors::Fail(Internal(err));
    }
    if (found->page) *resp.mutable_pagination() = std::move(*found->page);
    return resp;
  });
}

}  // namespace framework::x::staking::keeper
