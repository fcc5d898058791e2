/*
 * Answers the staking module's read-only gRPC queries and describes their HTTP routes. A handler
 * checks its request and decodes the addresses first, then reads through the keeper inside Guard,
 * and finally converts the record to its protobuf form. List queries walk a store narrowed to one
 * key prefix and leave the paging to the shared pagination code. The helpers in query_detail give
 * the handlers the same error texts and codes, and QueryServiceDesc binds the handlers to their
 * names and paths.
 */
#include "framework/x/staking/keeper/grpc_query.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>

#include "framework/errors/panic.h"
#include "framework/errors/status.h"
#include "framework/runtime/services/store.h"
#include "framework/store/prefix/prefix.h"
#include "framework/types/coin_proto.h"
#include "framework/types/query/pagination.h"

namespace framework::x::staking::keeper {

using errors::kGrpcInternal;
using errors::kGrpcInvalidArgument;
using errors::kGrpcNotFound;
namespace query = ::framework::types::query;
using namespace query_detail;  // NOLINT

namespace query_detail {

errors::Error EmptyRequest() { return errors::Status(kGrpcInvalidArgument, "empty request"); }
// Only the message survives; the code the error carried before is replaced by the internal one.
errors::Error Internal(const errors::Error& err) { return errors::Status(kGrpcInternal, err.Message()); }
errors::Error Internal(const std::string& text) { return errors::Status(kGrpcInternal, text); }
errors::Error EmptyValidator() { return errors::Status(kGrpcInvalidArgument, "validator address cannot be empty"); }
errors::Error EmptyDelegator() { return errors::Status(kGrpcInvalidArgument, "delegator address cannot be empty"); }
// Both texts are checked for emptiness before either is decoded, the delegator first, so a request
// with neither reports the delegator. The delegator is read with the account codec and the
// validator with the operator codec, and a decoding error is passed on unchanged.
errors::Result<std::pair<core::Bytes, core::Bytes>> DecodePair(const Keeper& k, const std::string& del,
                                                               const std::string& val) {
  if (del.empty()) return errors::Fail(EmptyDelegator());
  if (val.empty()) return errors::Fail(EmptyValidator());
  auto d = k.AuthKeeper().AddressCodec().StringToBytes(del);
  if (!d) return errors::Fail(d.error());
  auto v = k.ValidatorAddressCodec().StringToBytes(val);
  if (!v) return errors::Fail(v.error());
  return std::pair(std::move(*d), std::move(*v));
}

// Compares byte by byte, so it is meant for plain ASCII names. The casts are needed because
// tolower is undefined for negative values, which a signed char can hold.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Opens the module's store narrowed to one prefix, so a page cannot run past the section's end.
// The prefix is copied, which lets callers pass a key built on the spot.
std::shared_ptr<framework::store::types::KVStore> WalkStore(const Keeper& k, const Context& ctx,
                                                            core::BytesView prefix) {
  auto adapter = std::make_shared<runtime::services::KVStoreAdapter>(k.StoreService()->OpenKVStore(ctx));
  return store::prefix::NewStore(adapter, core::Bytes(prefix));
}

}  // namespace query_detail

namespace {

// Whether the decoded record or any message inside it kept fields its
// schema does not declare.
bool Unknown(const google::protobuf::Message& m) { return !m.GetReflection()->GetUnknownFields(m).empty(); }
// Names each nested message by hand, so one added to the validator's schema has to be added here
// too; otherwise undeclared fields inside it would stay in the response.
bool HasUnknownFields(const sq::Validator& v) {
  return Unknown(v) || Unknown(v.consensus_pubkey()) || Unknown(v.description()) || Unknown(v.unbonding_time()) ||
         Unknown(v.commission()) || Unknown(v.commission().commission_rates()) ||
         Unknown(v.commission().update_time());
}

// Any number without a name falls back to the unspecified one, which the Validators query does not
// accept as a filter.
const char* StatusName(int status) {
  switch (status) {
    case sq::BOND_STATUS_UNBONDED: return "BOND_STATUS_UNBONDED";
    case sq::BOND_STATUS_UNBONDING: return "BOND_STATUS_UNBONDING";
    case sq::BOND_STATUS_BONDED: return "BOND_STATUS_BONDED";
    default: return "BOND_STATUS_UNSPECIFIED";
  }
}


}  // namespace

std::shared_ptr<Querier> NewQuerier(const Keeper& keeper) { return std::make_shared<Querier>(keeper); }

// Lists validators page by page, if asked only those of one status. An empty status means no
// filter.
Querier::R<sq::QueryValidatorsResponse> Querier::Validators(const Call& ctx,
                                                            const sq::QueryValidatorsRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  const std::string& want = req->status();
  // The match is exact: "bonded" or a name in lower case is refused as an invalid argument and
  // does not return an empty list.
  if (!want.empty() && want != "BOND_STATUS_BONDED" && want != "BOND_STATUS_UNBONDED" &&
      want != "BOND_STATUS_UNBONDING") {
    return errors::Fail(errors::Statusf(kGrpcInvalidArgument, "invalid validator status {}", want));
  }
  const Context sctx = framework::types::UnwrapSDKContext(*ctx);
  return Guard([&]() -> R<sq::QueryValidatorsResponse> {
    const auto& cdc = k_->Codec();
    // The accepted names are exact, so the case-blind comparison of names
    // is that of the one status they name.
    int wanted = -1;
    // At most one of the three names can match. For "BOND_STATUS_BONDED" the first two passes
    // leave -1 in place and the third sets the bonded value; with no filter it stays -1 and is not
    // consulted.
    for (int s : {sq::BOND_STATUS_UNBONDED, sq::BOND_STATUS_UNBONDING, sq::BOND_STATUS_BONDED}) {
      if (!want.empty() && EqualFold(StatusName(s), want)) wanted = s;
    }
    auto keep = [&](int status) { return want.empty() || status == wanted; };
    auto view = WalkStore(*k_, sctx, st::ValidatorsKey);
    sq::QueryValidatorsResponse resp;
    auto* list = resp.mutable_validators();
    // Every record is decoded, as the filtered pager does; only those of the
    // page are read whole (undeclared fields dropped), the others needing
    // their status alone, which the plain parse already gives.
    sq::Validator scratch;
    // The callback's answer says whether a record passes the filter. The pager needs that for
    // records outside the page too, so that it can count or skip matches, and it sets accumulate
    // only for those that may go into the response.
    auto page = query::FilteredPaginate(
        *view, req->has_pagination() ? &req->pagination() : nullptr,
        [&](core::BytesView, core::BytesView value, bool accumulate) -> errors::Result<bool> {
          if (!accumulate) {
            // The parser takes its length as an int, so a larger value must not reach the cast.
            // When the fast parse is refused, the codec reads the same bytes so that the caller
            // gets the codec's own error.
            if (value.size() > INT32_MAX || !scratch.ParseFromArray(value.data(), static_cast<int>(value.size()))) {
              return errors::Fail(cdc.Unmarshal(value, scratch));
            }
            return keep(scratch.status());
          }
          // Parses straight into the response's list to save a copy. The entry therefore has to be
          // taken off again on both ways out that do not keep it: a failed parse and a status that
          // does not match.
          auto* v = list->Add();
          if (value.size() > INT32_MAX || !v->ParseFromArray(value.data(), static_cast<int>(value.size()))) {
            list->RemoveLast();
            return errors::Fail(cdc.Unmarshal(value, scratch));
          }
          // Undeclared fields are dropped as the codec drops them; looking
          // at the record's few sub-messages first spares the general walk.
          if (HasUnknownFields(*v)) v->DiscardUnknownFields();
          if (!keep(v->status())) {
            list->RemoveLast();
            return false;
          }
          return true;
        });
    // Any paging failure, a record that does not decode included, fails the whole query as
    // internal; no partial page is returned.
    if (!page) return errors::Fail(Internal(page.error()));
    *resp.mutable_pagination() = std::move(*page);
    return resp;
  });
}

Querier::R<sq::QueryValidatorResponse> Querier::Validator(const Call& ctx, const sq::QueryValidatorRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  if (req->validator_addr().empty()) return errors::Fail(EmptyValidator());
  auto val = k_->ValidatorAddressCodec().StringToBytes(req->validator_addr());
  // An address that does not decode returns the codec's error as it is, and the store is not read.
  if (!val) return errors::Fail(val.error());
  auto v = Guard([&]() -> errors::Result<st::Validator> {
    return k_->GetValidator(framework::types::UnwrapSDKContext(*ctx), *val);
  });
  // Whatever made the lookup fail, the client sees "not found" with the address as it was sent.
  if (!v) return errors::Fail(errors::Statusf(kGrpcNotFound, "validator {} not found", req->validator_addr()));
  sq::QueryValidatorResponse resp;
  *resp.mutable_validator() = v->ToProto();
  return resp;
}

// Pages over the delegator's delegations and looks up the validator of each, so limits and totals
// count delegations.
Querier::R<sq::QueryDelegatorValidatorsResponse> Querier::DelegatorValidators(
    const Call& ctx, const sq::QueryDelegatorValidatorsRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  if (req->delegator_addr().empty()) return errors::Fail(EmptyDelegator());
  auto del = k_->AuthKeeper().AddressCodec().StringToBytes(req->delegator_addr());
  if (!del) return errors::Fail(del.error());
  const Context sctx = framework::types::UnwrapSDKContext(*ctx);
  return Guard([&]() -> R<sq::QueryDelegatorValidatorsResponse> {
    auto view = WalkStore(*k_, sctx, st::GetDelegationsKey(*del));
    sq::QueryDelegatorValidatorsResponse resp;
    auto page = query::Paginate(*view, req->has_pagination() ? &req->pagination() : nullptr,
                                [&](core::BytesView, core::BytesView value) -> errors::Error {
                                  auto d = st::UnmarshalDelegation(k_->Codec(), value);
                                  if (!d) return d.error();
                                  // The delegation holds its validator as text, while the keeper
                                  // looks validators up by bytes.
                                  auto val = k_->ValidatorAddressCodec().StringToBytes(d->ValidatorAddress);
                                  if (!val) return val.error();
                                  auto v = k_->GetValidator(sctx, *val);
                                  // A delegation whose validator cannot be read ends the query
                                  // with an error; it is not left out of the page.
                                  if (!v) return v.error();
                                  *resp.add_validators() = v->ToProto();
                                  return {};
                                });
    if (!page) return errors::Fail(Internal(page.error()));
    *resp.mutable_pagination() = std::move(*page);
    return resp;
  });
}

// Returns the validator only through a delegation from this delegator. Unlike the Validator query,
// a failed lookup comes back as internal with the keeper's message.
Querier::R<sq::QueryDelegatorValidatorResponse> Querier::DelegatorValidator(
    const Call& ctx, const sq::QueryDelegatorValidatorRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  auto pair = DecodePair(*k_, req->delegator_addr(), req->validator_addr());
  if (!pair) return errors::Fail(pair.error());
  const auto& [del, val] = *pair;
  auto v = Guard([&]() -> errors::Result<st::Validator> {
    return k_->GetDelegatorValidator(framework::types::UnwrapSDKContext(*ctx), del, val);
  });
  if (!v) return errors::Fail(Internal(v.error()));
  sq::QueryDelegatorValidatorResponse resp;
  *resp.mutable_validator() = v->ToProto();
  return resp;
}

Querier::R<sq::QueryHistoricalInfoResponse> Querier::HistoricalInfo(const Call& ctx,
                                                                    const sq::QueryHistoricalInfoRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  // Zero passes this check and is looked up like any other height.
  if (req->height() < 0) return errors::Fail(errors::Status(kGrpcInvalidArgument, "height cannot be negative"));
  auto hi = Guard([&]() -> errors::Result<st::HistoricalInfo> {
    return k_->GetHistoricalInfo(framework::types::UnwrapSDKContext(*ctx), req->height());
  });
  // As with a single validator, any failure of the lookup is reported as not found, here with the
  // height asked for.
  if (!hi) return errors::Fail(errors::Statusf(kGrpcNotFound, "historical info for height {} not found", req->height()));
  sq::QueryHistoricalInfoResponse resp;
  *resp.mutable_hist() = hi->ToProto();
  return resp;
}

// Reports what the two pool accounts hold at the bank, not a sum over validators. The request
// carries nothing that is used, so a null one is accepted.
Querier::R<sq::QueryPoolResponse> Querier::Pool(const Call& ctx, const sq::QueryPoolRequest*) const {
  const Context sctx = framework::types::UnwrapSDKContext(*ctx);
  return Guard([&]() -> R<sq::QueryPoolResponse> {
    auto params = k_->GetParams(sctx);
    if (!params) return errors::Fail(params.error());
    // Only the bond denomination is reported; other coins in the pools do not show.
    const std::string& denom = params->bond_denom();
    auto bonded = k_->AuthKeeper().GetModuleAccount(sctx, BondedPoolName);
    auto not_bonded = k_->AuthKeeper().GetModuleAccount(sctx, NotBondedPoolName);
    // Both accounts are needed, since their addresses are read next.
    if (!bonded || !not_bonded) return errors::Fail(Internal(std::string("staking pool accounts are not set")));
    sq::QueryPoolResponse resp;
    resp.mutable_pool()->set_not_bonded_tokens(
        k_->Bank().GetBalance(sctx, not_bonded->GetAddress(), denom).Amount.String());
    resp.mutable_pool()->set_bonded_tokens(k_->Bank().GetBalance(sctx, bonded->GetAddress(), denom).Amount.String());
    return resp;
  });
}

Querier::R<sq::QueryParamsResponse> Querier::Params(const Call& ctx, const sq::QueryParamsRequest*) const {
  auto params = Guard([&]() -> errors::Result<st::Params> {
    return k_->GetParams(framework::types::UnwrapSDKContext(*ctx));
  });
  // The keeper's error is returned without a new status around it.
  if (!params) return errors::Fail(params.error());
  sq::QueryParamsResponse resp;
  *resp.mutable_params() = std::move(*params);
  return resp;
}

// Ties each handler to its method name and its GET route. The names in braces are fields of the
// request message, so a field renamed in the schema must be renamed here as well.
codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const Querier> querier) {
  using codec::HTTPRule;
  using codec::Method;
  const std::string base = "/halvoro/staking/v1beta1";
  // Puts the common base in front, so "/pool" becomes "/halvoro/staking/v1beta1/pool".
  auto get = [&](std::string path) { return HTTPRule{"GET", base + path, ""}; };
  const auto& s = querier;
  // Clients rely on these paths as written. Note that DelegatorDelegations sits under
  // /delegations, while the other queries by delegator sit under /delegators.
  return codec::ServiceDesc{
      "halvoro.staking.v1beta1.Query",
      {
          Method<&Querier::Validators>(s, "Validators", get("/validators")),
          Method<&Querier::Validator>(s, "Validator", get("/validators/{validator_addr}")),
          Method<&Querier::ValidatorDelegations>(s, "ValidatorDelegations",
                                                 get("/validators/{validator_addr}/delegations")),
          Method<&Querier::ValidatorUnbondingDelegations>(s, "ValidatorUnbondingDelegations",
                                                          get("/validators/{validator_addr}/unbonding_delegations")),
          Method<&Querier::Delegation>(s, "Delegation", get("/validators/{validator_addr}/delegations/{delegator_addr}")),
          Method<&Querier::UnbondingDelegation>(
              s, "UnbondingDelegation",
              get("/validators/{validator_addr}/delegations/{delegator_addr}/unbonding_delegation")),
          Method<&Querier::DelegatorDelegations>(s, "DelegatorDelegations", get("/delegations/{delegator_addr}")),
          Method<&Querier::DelegatorUnbondingDelegations>(s, "DelegatorUnbondingDelegations",
                                                          get("/delegators/{delegator_addr}/unbonding_delegations")),
          Method<&Querier::Redelegations>(s, "Redelegations", get("/delegators/{delegator_addr}/redelegations")),
          Method<&Querier::DelegatorValidators>(s, "DelegatorValidators", get("/delegators/{delegator_addr}/validators")),
          Method<&Querier::DelegatorValidator>(s, "DelegatorValidator",
                                               get("/delegators/{delegator_addr}/validators/{validator_addr}")),
          Method<&Querier::HistoricalInfo>(s, "HistoricalInfo", get("/historical_info/{height}")),
          Method<&Querier::Pool>(s, "Pool", get("/pool")),
          Method<&Querier::Params>(s, "Params", get("/params")),
      },
      "halvoro/staking/v1beta1/query.proto"};
}

}  // namespace framework::x::staking::keeper
