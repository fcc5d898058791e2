/*
 * Answers read queries about the bank's state and describes them as a gRPC service with REST
 * routes. A method checks its request, reads the keeper under the context behind ctx and fills a
 * protobuf response, or returns the error in its Result. The list queries leave paging to
 * CollectionPaginate, Paginate or the keeper, and copy the resulting page and its page response
 * into the answer. The by-query variants repackage their request and call the plain method, so
 * both share the same checks.
 */
#include "framework/x/bank/keeper/grpc_query.h"

#include <string>
#include <utility>

#include "framework/errors/status.h"
#include "framework/runtime/services/store.h"
#include "framework/store/prefix/prefix.h"
#include "framework/types/coin_proto.h"
#include "framework/types/query/pagination.h"
#include "framework/x/bank/types/keys.h"

namespace framework::x::bank::keeper {

using errors::kGrpcInternal;
using errors::kGrpcInvalidArgument;
using errors::kGrpcNotFound;
using framework::types::CoinToProto;
namespace query = ::framework::types::query;

namespace {

errors::Error EmptyRequest() { return errors::Status(kGrpcInvalidArgument, "empty request"); }

// Decodes with the keeper's own address codec, so queries accept the same address texts as the
// genesis import. The codec's message is kept behind "invalid address: ".
errors::Result<AccAddress> DecodeAddress(const BaseKeeper& k, const std::string& text) {
  auto b = k.AccountAddressCodec().StringToBytes(text);
  if (!b) return errors::Fail(errors::Statusf(kGrpcInvalidArgument, "invalid address: {}", b.error().Message()));
  return AccAddress(std::move(*b));
}

// Keeps the validator's text and adds only the status code: "1x" answers "invalid denom: 1x". The
// empty error returned at the end means the denomination passed.
errors::Error CheckDenom(std::string_view denom) {
  if (auto err = framework::types::ValidateDenom(denom)) return errors::Status(kGrpcInvalidArgument, err.Message());
  return {};
}

// A page's failure as the methods answer it.
errors::Error PaginateError(const errors::Error& err) {
  return errors::Statusf(kGrpcInvalidArgument, "paginate: {}", err.Message());
}
// Unlike PaginateError this adds no prefix, so the client sees the inner message as it is.
errors::Error InternalError(const errors::Error& err) { return errors::Status(kGrpcInternal, err.Message()); }

}  // namespace

// The keeper is taken by value and moved on, so the server owns its copy and does not depend on
// the lifetime of the caller's object.
std::shared_ptr<QueryServer> NewQueryServer(BaseKeeper keeper) { return std::make_shared<QueryServer>(std::move(keeper)); }

errors::Result<bq::QueryBalanceResponse> QueryServer::Balance(const Call& ctx,
                                                              const bq::QueryBalanceRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  // When both fields are wrong the client sees this error, while SpendableBalanceByDenom reports
  // the address. Swapping the checks would change the answers clients get.
  if (auto err = CheckDenom(req->denom())) return errors::Fail(err);
  auto addr = DecodeAddress(keeper_, req->address());
  if (!addr) return errors::Fail(addr.error());
  bq::QueryBalanceResponse resp;
  // A valid denomination the account does not hold is no error: the answer is a coin of that
  // denomination with amount "0".
  CoinToProto(keeper_.GetBalance(*ctx, *addr, req->denom()), resp.mutable_balance());
  return resp;
}

// Walks the balances collection, limited by the pair prefix to keys that begin with the address,
// so one page never runs into the next account. An absent page request is passed on as null, which
// leaves the defaults to CollectionPaginate.
errors::Result<bq::QueryAllBalancesResponse> QueryServer::AllBalances(const Call& ctx,
                                                                      const bq::QueryAllBalancesRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  auto addr = DecodeAddress(keeper_, req->address());
  if (!addr) return errors::Fail(addr.error());
  const bool resolve = req->resolve_denom();
  auto page = query::CollectionPaginate<Coin>(
      *ctx, keeper_.Balances, req->has_pagination() ? &req->pagination() : nullptr,
      std::function<errors::Result<Coin>(const BalanceKey&, const Int&)>(
          [&](const BalanceKey& key, const Int& amount) -> errors::Result<Coin> {
            // The key is the pair of address and denomination; K2 is the denomination.
            std::string denom = key.K2();
            if (resolve) {
              // Only the name is replaced, the amount is not converted: 5 of "ustake" with display
              // name "stake" is answered as 5 of "stake". Without metadata the stored name stays.
              if (auto [md, found] = keeper_.GetDenomMetaData(*ctx, denom); found) denom = md.display();
            }
            return framework::types::NewCoin(std::move(denom), amount);
          }),
      query::WithCollectionPaginationPairPrefix<AccAddress, std::string>(*addr));
  if (!page) return errors::Fail(PaginateError(page.error()));
  bq::QueryAllBalancesResponse resp;
  // Coins are appended one by one in page order, which is the order of the stored denominations.
  // With resolved names the list may therefore not be sorted by the names shown.
  for (const auto& c : page->first) CoinToProto(c, resp.add_balances());
  *resp.mutable_pagination() = std::move(page->second);
  return resp;
}

// Works in two steps: the page picks which held denominations to list, then each is looked up in
// the spendable coins of the whole account. Paging over balances rather than over spendable coins
// keeps fully locked denominations in the list and the page keys valid for the collection.
errors::Result<bq::QuerySpendableBalancesResponse> QueryServer::SpendableBalances(
    const Call& ctx, const bq::QuerySpendableBalancesRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  auto addr = DecodeAddress(keeper_, req->address());
  if (!addr) return errors::Fail(addr.error());
  auto page = query::CollectionPaginate<std::string>(
      *ctx, keeper_.Balances, req->has_pagination() ? &req->pagination() : nullptr,
      std::function<errors::Result<std::string>(const BalanceKey&, const Int&)>(
          [](const BalanceKey& key, const Int&) -> errors::Result<std::string> { return key.K2(); }),
      query::WithCollectionPaginationPairPrefix<AccAddress, std::string>(*addr));
  if (!page) return errors::Fail(PaginateError(page.error()));
  // Computed once for the account, not once per denomination, and only after the page has
  // succeeded.
  const Coins spendable = keeper_.spendableCoins(*ctx, *addr).first;
  bq::QuerySpendableBalancesResponse resp;
  for (const auto& denom : page->first) {
    auto* c = resp.add_balances();
    c->set_denom(denom);
    // AmountOf gives zero for a denomination missing from the spendable set. An account with 3atom
    // and 4stake but 10stake locked has an empty set, so both are listed with "0".
    c->set_amount(spendable.AmountOf(denom).String());
  }
  *resp.mutable_pagination() = std::move(page->second);
  return resp;
}

errors::Result<bq::QuerySpendableBalanceByDenomResponse> QueryServer::SpendableBalanceByDenom(
    const Call& ctx, const bq::QuerySpendableBalanceByDenomRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  auto addr = DecodeAddress(keeper_, req->address());
  if (!addr) return errors::Fail(addr.error());
  if (auto err = CheckDenom(req->denom())) return errors::Fail(err);
  bq::QuerySpendableBalanceByDenomResponse resp;
  CoinToProto(keeper_.SpendableCoin(*ctx, *addr, req->denom()), resp.mutable_balance());
  return resp;
}

errors::Result<bq::QueryTotalSupplyResponse> QueryServer::TotalSupply(const Call& ctx,
                                                                      const bq::QueryTotalSupplyRequest* req) const {
  // No request pages as an empty one.
  auto page = keeper_.GetPaginatedTotalSupply(*ctx, req && req->has_pagination() ? &req->pagination() : nullptr);
  // The error keeps the keeper's text without the "paginate: " prefix that the balance lists add.
  if (!page) return errors::Fail(InternalError(page.error()));
  bq::QueryTotalSupplyResponse resp;
  framework::types::CoinsToProto(page->first, resp.mutable_supply());
  *resp.mutable_pagination() = std::move(page->second);
  return resp;
}

errors::Result<bq::QuerySupplyOfResponse> QueryServer::SupplyOf(const Call& ctx,
                                                                const bq::QuerySupplyOfRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  if (auto err = CheckDenom(req->denom())) return errors::Fail(err);
  bq::QuerySupplyOfResponse resp;
  // A denomination without supply is answered with amount "0", not with NotFound as DenomMetadata
  // does for a missing entry.
  CoinToProto(keeper_.GetSupply(*ctx, req->denom()), resp.mutable_amount());
  return resp;
}

errors::Result<bq::QueryParamsResponse> QueryServer::Params(const Call& ctx, const bq::QueryParamsRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  bq::QueryParamsResponse resp;
  *resp.mutable_params() = keeper_.GetParams(*ctx);
  return resp;
}

// Pages over the raw store instead of a collection, since the whole metadata record sits in the
// stored value and the key is not needed to build the answer.
errors::Result<bq::QueryDenomsMetadataResponse> QueryServer::DenomsMetadata(
    const Call& ctx, const bq::QueryDenomsMetadataRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  // Paginate needs a store object, so the keeper's store is opened for this request's context and
  // wrapped in an adapter that the prefix view can be built on.
  auto adapter = std::make_shared<runtime::services::KVStoreAdapter>(keeper_.StoreService()->OpenKVStore(*ctx));
  // The view limits the walk to metadata entries and hides the one-byte prefix from the keys. A
  // page's next_key is therefore the bare base name, such as "ustake", and a client's key is read
  // the same way.
  auto view = store::prefix::NewStore(adapter, core::Bytes(1, static_cast<char>(types::DenomMetadataPrefix)));
  bq::QueryDenomsMetadataResponse resp;
  const auto& cdc = keeper_.Codec();
  auto page = query::Paginate(*view, req->has_pagination() ? &req->pagination() : nullptr,
                              [&](core::BytesView, core::BytesView value) -> errors::Error {
                                // Decodes straight into a new element of the response, so the list
                                // follows store order. If paging fails, the elements gathered so
                                // far are dropped together with resp.
                                cdc.MustUnmarshal(value, *resp.add_metadatas());
                                return {};
                              });
  if (!page) return errors::Fail(InternalError(page.error()));
  *resp.mutable_pagination() = std::move(*page);
  return resp;
}

errors::Result<bq::QueryDenomMetadataResponse> QueryServer::DenomMetadata(
    const Call& ctx, const bq::QueryDenomMetadataRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  if (auto err = CheckDenom(req->denom())) return errors::Fail(err);
  auto [md, found] = keeper_.GetDenomMetaData(*ctx, req->denom());
  // Reached only for a well-formed denomination: "ibc/ABC" passes CheckDenom, and without a stored
  // entry it is answered with NotFound.
  if (!found) return errors::Fail(errors::Statusf(kGrpcNotFound, "client metadata for denom {}", req->denom()));
  bq::QueryDenomMetadataResponse resp;
  *resp.mutable_metadata() = std::move(md);
  return resp;
}

// Exists for its route, which takes the denomination as a query parameter instead of a path part.
// Checks, status codes and texts are those of DenomMetadata, because the call is forwarded.
errors::Result<bq::QueryDenomMetadataByQueryStringResponse> QueryServer::DenomMetadataByQueryString(
    const Call& ctx, const bq::QueryDenomMetadataByQueryStringRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  bq::QueryDenomMetadataRequest inner;
  inner.set_denom(req->denom());
  auto r = DenomMetadata(ctx, &inner);
  if (!r) return errors::Fail(r.error());
  bq::QueryDenomMetadataByQueryStringResponse resp;
  *resp.mutable_metadata() = std::move(*r->mutable_metadata());
  return resp;
}

// Finds the owners through the denomination index, whose keys are pairs of denomination and
// address, and fetches each amount from the balances themselves.
errors::Result<bq::QueryDenomOwnersResponse> QueryServer::DenomOwners(const Call& ctx,
                                                                      const bq::QueryDenomOwnersRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  if (auto err = CheckDenom(req->denom())) return errors::Fail(err);
  using IndexKey = collections::Pair<std::string, AccAddress>;
  // Balances are keyed by address first, so without this index finding the holders of one
  // denomination would mean scanning every account.
  const auto& index = keeper_.Balances.Indexes().Denom.RefKeys().AsMap();
  auto page = query::CollectionPaginate<bq::DenomOwner>(
      *ctx, index, req->has_pagination() ? &req->pagination() : nullptr,
      std::function<errors::Result<bq::DenomOwner>(const IndexKey&, const collections::NoValue&)>(
          [&](const IndexKey& key, const collections::NoValue&) -> errors::Result<bq::DenomOwner> {
            const AccAddress addr = key.K2();
            // The index entry carries no amount, so the pair is turned round to address and
            // denomination and looked up. If an indexed balance cannot be read, the error ends the
            // page instead of leaving the owner out.
            auto amount = keeper_.Balances.Get(*ctx, BalanceKey(addr, req->denom()));
            if (!amount) return errors::Fail(amount.error());
            bq::DenomOwner owner;
            owner.set_address(addr.String());
            CoinToProto(Coin{req->denom(), *amount}, owner.mutable_balance());
            return owner;
          }),
      query::WithCollectionPaginationPairPrefix<std::string, AccAddress>(req->denom()));
  if (!page) return errors::Fail(page.error());
  bq::QueryDenomOwnersResponse resp;
  // Sizes the list once, as the number of owners is known before they are moved in.
  resp.mutable_denom_owners()->Reserve(static_cast<int>(page->first.size()));
  for (auto& o : page->first) *resp.add_denom_owners() = std::move(o);
  *resp.mutable_pagination() = std::move(page->second);
  return resp;
}

errors::Result<bq::QueryDenomOwnersByQueryResponse> QueryServer::DenomOwnersByQuery(
    const Call& ctx, const bq::QueryDenomOwnersByQueryRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  bq::QueryDenomOwnersRequest inner;
  inner.set_denom(req->denom());
  // Copied only if present, so that DenomOwners can still tell an absent page request from an
  // empty one.
  if (req->has_pagination()) *inner.mutable_pagination() = req->pagination();
  auto r = DenomOwners(ctx, &inner);
  if (!r) return errors::Fail(r.error());
  bq::QueryDenomOwnersByQueryResponse resp;
  // Swapping hands over the contents without copying the owners; r is local and not used for them
  // again.
  resp.mutable_denom_owners()->Swap(r->mutable_denom_owners());
  // The guard matters because mutable_pagination() creates the field when it is absent, which
  // would make the answer report a page response that DenomOwners did not give.
  if (r->has_pagination()) resp.mutable_pagination()->Swap(r->mutable_pagination());
  return resp;
}

// Has two modes: with denominations in the request it looks up just those, without any it pages
// over all stored flags.
errors::Result<bq::QuerySendEnabledResponse> QueryServer::SendEnabled(const Call& ctx,
                                                                      const bq::QuerySendEnabledRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  bq::QuerySendEnabledResponse resp;
  // The names are not validated and a page request is ignored here. The answer follows the order
  // of the request, repeats a name that is asked for twice, and has no page response.
  if (req->denoms_size() > 0) {
    for (const auto& denom : req->denoms()) {
      // The decision rests on found, not on value: a stored false is listed, while a denomination
      // without an entry is left out. Asking for zzz (not stored) and bbb (false) returns bbb
      // alone.
      if (auto [value, found] = keeper_.getSendEnabled(*ctx, denom); found) {
        auto* se = resp.add_send_enabled();
        se->set_denom(denom);
        se->set_enabled(value);
      }
    }
    return resp;
  }
  // No prefix option is given, so the page runs over the whole collection, ordered by
  // denomination.
  auto page = query::CollectionPaginate<types::SendEnabled>(
      *ctx, keeper_.SendEnabled, req->has_pagination() ? &req->pagination() : nullptr,
      std::function<errors::Result<types::SendEnabled>(const std::string&, const bool&)>(
          [](const std::string& denom, const bool& enabled) -> errors::Result<types::SendEnabled> {
            return types::NewSendEnabled(denom, enabled);
          }));
  if (!page) return errors::Fail(InternalError(page.error()));
  for (auto& se : page->first) *resp.add_send_enabled() = std::move(se);
  *resp.mutable_pagination() = std::move(page->second);
  return resp;
}

// Each entry ties a member function to the shared server under its RPC name and GET route. The
// server is held as const, so a method added here must be const too.
codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const QueryServer> server) {
  using codec::HTTPRule;
  using codec::Method;
  const std::string base = "/halvoro/bank/v1beta1";
  // In the routes below {address} matches one path segment, while {denom=**} matches several, so a
  // denomination with slashes such as ibc/ABC fits in the path.
  auto get = [&](std::string path) { return HTTPRule{"GET", base + path, ""}; };
  const auto& s = server;
  // The service name is part of the path gRPC clients call, for example
  // "/halvoro.bank.v1beta1.Query/AllBalances"; changing it or a method name breaks them.
  return codec::ServiceDesc{
      "halvoro.bank.v1beta1.Query",
      {
          Method<&QueryServer::Balance>(s, "Balance", get("/balances/{address}/by_denom")),
          Method<&QueryServer::AllBalances>(s, "AllBalances", get("/balances/{address}")),
          Method<&QueryServer::SpendableBalances>(s, "SpendableBalances", get("/spendable_balances/{address}")),
          Method<&QueryServer::SpendableBalanceByDenom>(s, "SpendableBalanceByDenom",
                                                        get("/spendable_balances/{address}/by_denom")),
          Method<&QueryServer::TotalSupply>(s, "TotalSupply", get("/supply")),
          Method<&QueryServer::SupplyOf>(s, "SupplyOf", get("/supply/by_denom")),
          Method<&QueryServer::Params>(s, "Params", get("/params")),
          Method<&QueryServer::DenomsMetadata>(s, "DenomsMetadata", get("/denoms_metadata")),
          Method<&QueryServer::DenomMetadata>(s, "DenomMetadata", get("/denoms_metadata/{denom=**}")),
          Method<&QueryServer::DenomMetadataByQueryString>(s, "DenomMetadataByQueryString",
                                                           get("/denoms_metadata_by_query_string")),
          Method<&QueryServer::DenomOwners>(s, "DenomOwners", get("/denom_owners/{denom=**}")),
          Method<&QueryServer::DenomOwnersByQuery>(s, "DenomOwnersByQuery", get("/denom_owners_by_query")),
          Method<&QueryServer::SendEnabled>(s, "SendEnabled", get("/send_enabled")),
      },
      "halvoro/bank/v1beta1/query.proto"};
}

}  // namespace framework::x::bank::keeper
