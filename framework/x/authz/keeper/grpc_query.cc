/*
 * Answers the three grant queries by reading the keeper's store, either as one lookup or as a
 * paged walk over a key prefix. Grant keys hold the granter first, then the grantee, then the
 * message type URL, so a pair or a granter is a contiguous range, while a grantee has to be
 * filtered out of the whole grant range. Each stored authorization is resolved through the codec's
 * interface registry and packed again before it goes into the response. Failures inside a walk
 * come back through the paginator, and the partly filled response is then dropped.
 */
#include "framework/x/authz/keeper/grpc_query.h"

#include "framework/errors/status.h"
#include "framework/runtime/services/store.h"
#include "framework/store/prefix/prefix.h"
#include "framework/types/query/pagination.h"
#include "framework/x/authz/errors.h"

namespace framework::x::authz::keeper {

namespace query = ::framework::types::query;

namespace {

errors::Error EmptyRequest() { return errors::Status(errors::kGrpcInvalidArgument, "empty request"); }

// A view of the module's store under `prefix`, for the paginator.
std::shared_ptr<store::types::KVStore> View(const Keeper& k, const Context& ctx, core::Bytes prefix) {
  // The store is opened for the context of this call, so the view must not be kept beyond it. The
  // prefix store hands out keys with the prefix cut off, and the key parsing in the callbacks
  // below depends on that.
  auto adapter = std::make_shared<runtime::services::KVStoreAdapter>(k.StoreService()->OpenKVStore(ctx));
  return store::prefix::NewStore(adapter, std::move(prefix));
}

const codec::types::InterfaceRegistry& Registry(const Keeper& k) {
  const auto* reg = k.Codec().InterfaceRegistry();
  // A codec without a registry is a wiring mistake and not a bad request, hence a panic and no
  // query error.
  if (reg == nullptr) throw errors::Panic("authz keeper codec has no interface registry");
  return *reg;
}

// The stored grant's authorisation packed anew: the resolution's error as
// it comes, a packing failure as Internal.
errors::Result<google::protobuf::Any> Repack(const Keeper& k, const Grant& g) {
  auto a = GetAuthorization(g, Registry(k));
  if (!a) return errors::Fail(a.error());
  auto any = PackAuthorization(a->get());
  if (!any) return errors::Fail(errors::Status(errors::kGrpcInternal, any.error().Message()));
  return any;
}

const query::PageRequest* Page(const auto& req) { return req.has_pagination() ? &req.pagination() : nullptr; }

}  // namespace

// The type URL picks between two paths. A given one names a full key and needs a single read; an
// empty one turns the same key function into the prefix of all grants of the pair.
errors::Result<apb::QueryGrantsResponse> QueryServer::Grants(const Call& call,
                                                             const apb::QueryGrantsRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  const auto& ac = keeper_.AuthKeeper().AddressCodec();
  auto granter = ac.StringToBytes(req->granter());
  if (!granter) return errors::Fail(granter.error());
  auto grantee = ac.StringToBytes(req->grantee());
  if (!grantee) return errors::Fail(grantee.error());
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  apb::QueryGrantsResponse resp;
  if (!req->msg_type_url().empty()) {
    // GetGrant does not look at the expiration, so a grant that has expired but is still stored is
    // returned here too.
    auto g = keeper_.GetGrant(ctx, GrantStoreKey(*grantee, *granter, req->msg_type_url()));
    if (!g) {
      return errors::Fail(ErrNoAuthorizationFound.Wrapf("authorization not found for {} type", req->msg_type_url()));
    }
    auto any = Repack(keeper_, *g);
    if (!any) return errors::Fail(any.error());
    auto* out = resp.add_grants();
    *out->mutable_authorization() = std::move(*any);
    if (g->has_expiration()) *out->mutable_expiration() = g->expiration();
    return resp;
  }
  auto view = View(keeper_, ctx, GrantStoreKey(*grantee, *granter, ""));
  errors::Error failed;
  // The callback runs for the entries of the requested page. MustUnmarshal does not return an
  // error, so a stored value that does not decode cannot be reported through the paging result.
  auto page = query::Paginate(*view, Page(*req), [&](core::BytesView, core::BytesView value) -> errors::Error {
    Grant g;
    keeper_.Codec().MustUnmarshal(value, g);
    auto any = Repack(keeper_, g);
    if (!any) return any.error();
    auto* out = resp.add_grants();
    *out->mutable_authorization() = std::move(*any);
    if (g.has_expiration()) *out->mutable_expiration() = g.expiration();
    return {};
  });
  if (!page) return errors::Fail(page.error());
  *resp.mutable_pagination() = std::move(*page);
  return resp;
}

errors::Result<apb::QueryGranterGrantsResponse> QueryServer::GranterGrants(
    const Call& call, const apb::QueryGranterGrantsRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  auto granter = keeper_.AuthKeeper().AddressCodec().StringToBytes(req->granter());
  if (!granter) return errors::Fail(granter.error());
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  // An empty grantee adds nothing to the key, not even a length byte, so this is the prefix shared
  // by all keys of the granter. The walk therefore yields the grants by grantee and then by type
  // URL.
  auto view = View(keeper_, ctx, GrantStoreKey("", *granter, ""));
  apb::QueryGranterGrantsResponse resp;
  auto page = query::Paginate(*view, Page(*req), [&](core::BytesView key, core::BytesView value) -> errors::Error {
    Grant g;
    keeper_.Codec().MustUnmarshal(value, g);
    auto any = Repack(keeper_, g);
    if (!any) return any.error();
    // The key under the granter's prefix: the grantee's length and bytes,
    // then the type URL.
    auto parts = ParseGrantKey(core::Bytes(1, '\0') + core::Bytes(key));
    auto* out = resp.add_grants();
    out->set_granter(req->granter());
    // The zero byte put before the key reads as a granter of length 0, so ParseGrantKey finds the
    // grantee in its usual second place. A key of hex 14, 20 address bytes and the URL is parsed
    // as 00, 14, the 20 bytes and the URL.
    out->set_grantee(AccAddress(parts.Grantee).String());
    *out->mutable_authorization() = std::move(*any);
    if (g.has_expiration()) *out->mutable_expiration() = g.expiration();
    return {};
  });
  if (!page) return errors::Fail(page.error());
  *resp.mutable_pagination() = std::move(*page);
  return resp;
}

errors::Result<apb::QueryGranteeGrantsResponse> QueryServer::GranteeGrants(
    const Call& call, const apb::QueryGranteeGrantsRequest* req) const {
  if (req == nullptr) return errors::Fail(EmptyRequest());
  auto grantee = keeper_.AuthKeeper().AddressCodec().StringToBytes(req->grantee());
  if (!grantee) return errors::Fail(grantee.error());
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  auto view = View(keeper_, ctx, core::Bytes(1, static_cast<char>(GrantKey)));
  apb::QueryGranteeGrantsResponse resp;
  // The callback's bool tells the paginator whether the entry counts towards offset, limit and
  // total. With `accumulate` false the entry is still counted but must not be added, as it lies
  // outside the page.
  auto page = query::FilteredPaginate(
      *view, Page(*req), [&](core::BytesView key, core::BytesView value, bool accumulate) -> errors::Result<bool> {
        Grant g;
        keeper_.Codec().MustUnmarshal(value, g);
        auto a = GetAuthorization(g, Registry(keeper_));
        if (!a) return errors::Fail(a.error());
        // The view cuts off just the leading GrantKey byte, so the key still starts with the
        // granter's length and can be parsed as it stands.
        auto parts = ParseGrantKey(key);
        if (parts.Grantee != *grantee) return false;
        if (!accumulate) return true;
        // Packing comes after both checks, so entries of other grantees and those outside the page
        // are resolved but not packed.
        auto any = PackAuthorization(a->get());
        if (!any) return errors::Fail(errors::Status(errors::kGrpcInternal, any.error().Message()));
        auto* out = resp.add_grants();
        out->set_granter(AccAddress(parts.Granter).String());
        out->set_grantee(req->grantee());
        *out->mutable_authorization() = std::move(*any);
        if (g.has_expiration()) *out->mutable_expiration() = g.expiration();
        return true;
      });
  if (!page) return errors::Fail(page.error());
  *resp.mutable_pagination() = std::move(*page);
  return resp;
}

std::shared_ptr<QueryServer> NewQueryServer(Keeper keeper) { return std::make_shared<QueryServer>(std::move(keeper)); }

// The method table binds each handler to the shared server, and the routes extend one base path. A
// name in braces, such as {granter}, is filled from the URL path into the request field of that
// name.
codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const QueryServer> server) {
  using codec::HTTPRule;
  using codec::Method;
  const std::string base = "/halvoro/authz/v1beta1/grants";
  auto get = [&](std::string path) { return HTTPRule{"GET", base + path, ""}; };
  return codec::ServiceDesc{
      "halvoro.authz.v1beta1.Query",
      {
          Method<&QueryServer::Grants>(server, "Grants", get("")),
          Method<&QueryServer::GranterGrants>(server, "GranterGrants", get("/granter/{granter}")),
          Method<&QueryServer::GranteeGrants>(server, "GranteeGrants", get("/grantee/{grantee}")),
      },
      "halvoro/authz/v1beta1/query.proto"};
}

}  // namespace framework::x::authz::keeper
