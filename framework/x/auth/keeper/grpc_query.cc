/*
 * Answers queries for accounts, module accounts, parameters and address text from an
 * AccountKeeper, and lets an authority replace the parameters. A handler that uses its request
 * refuses a null pointer, then checks the fields, unwraps the sdk::Context, asks the keeper and
 * packs what it finds into the response. A failure returns at once, so the caller gets either a
 * full response or an error. The servers hold nothing but a keeper, so what a call sees depends on
 * its Context. The two functions at the end bind the handlers to the method names and REST paths
 * that routers register.
 */
#include "framework/x/auth/keeper/grpc_query.h"

#include <algorithm>

#include "framework/errors/status.h"
#include "framework/types/helpers.h"
#include "framework/types/query/collections_pagination.h"
#include "halvoro/auth/v1beta1/auth.pb.h"
#include "halvoro/auth/v1beta1/query.pb.h"
#include "halvoro/auth/v1beta1/tx.pb.h"
#include "olvenar/types/params.pb.h"

namespace framework::x::auth::keeper {

namespace pb = google::protobuf;
using errors::Fail;
using errors::Status;

namespace {

// Shared by the handlers that read their request, so that a null pointer gives the same code and
// text in each of them.
errors::Error EmptyRequest() { return Status(errors::kGrpcInvalidArgument, "empty request"); }

// True for the empty string too, since the search then finds no character outside the set. Only
// ASCII white space counts; "  " is blank, " a" is not.
bool Blank(std::string_view s) { return s.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

// The account's record packed into `out`; Internal with the error's text on
// failure.
errors::Error PackAccount(const std::shared_ptr<const types::AccountI>& acc, pb::Any* out) {
  const pb::Message* m = acc->AsMessage();
  // The aliasing shared_ptr points at the message but shares ownership of the account, so the
  // account stays alive for as long as the Any refers to its message.
  auto any = codec::types::NewAnyWithValue(m == nullptr ? nullptr : std::shared_ptr<const pb::Message>(acc, m));
  if (!any) return Status(errors::kGrpcInternal, any.error().Message());
  codec::ToProtoAny(*any, out);
  return {};
}

// The codec's error is returned as it is, without a gRPC code. An address with another prefix
// therefore reaches the caller as a plain error, not as InvalidArgument.
errors::Result<AccAddress> ParseAddress(const AccountKeeper& k, const std::string& text) {
  auto bz = k.AddressCodec().StringToBytes(text);
  if (!bz) return Fail(bz.error());
  return AccAddress(std::move(*bz));
}

}  // namespace

// The pagination helper walks the account collection and calls `pack` to turn an entry into an
// Any. The address key is ignored by `pack`, because the account carries its own address.
errors::Result<authpb::QueryAccountsResponse> QueryServer::Accounts(const RequestContextRef& ctx,
                                                                    const authpb::QueryAccountsRequest* req) const {
  if (req == nullptr) return Fail(EmptyRequest());
  const sdk::Context sctx = sdk::UnwrapSDKContext(*ctx);
  std::function<errors::Result<pb::Any>(const AccAddress&, const AccountPtr&)> pack =
      [](const AccAddress&, const AccountPtr& acc) -> errors::Result<pb::Any> {
    pb::Any any;
    // An error returned here comes back through the paginator as the page's error, so one account
    // that can't be packed fails the whole page.
    if (auto err = PackAccount(acc, &any)) return Fail(err);
    return any;
  };
  // A request without pagination passes a null pointer, which keeps "not set" distinct from a page
  // request whose fields are zero.
  auto page = sdk::query::CollectionPaginate<pb::Any>(sctx, k_.Accounts, req->has_pagination() ? &req->pagination() : nullptr,
                                                      pack);
  if (!page) return Fail(page.error());
  authpb::QueryAccountsResponse resp;
  // The paginator's order is kept. The items are moved because the page is discarded afterwards.
  for (auto& a : page->first) *resp.add_accounts() = std::move(a);
  *resp.mutable_pagination() = std::move(page->second);
  return resp;
}

// Checks run from cheap to costly: empty text, then decoding, then the store lookup. Thus NotFound
// means that the address was well formed but has no account.
errors::Result<authpb::QueryAccountResponse> QueryServer::Account(const RequestContextRef& ctx,
                                                                  const authpb::QueryAccountRequest* req) const {
  if (req == nullptr) return Fail(EmptyRequest());
  if (req->address().empty()) return Fail(Status(errors::kGrpcInvalidArgument, "Address cannot be empty"));
  auto addr = ParseAddress(k_, req->address());
  if (!addr) return Fail(addr.error());
  AccountPtr acc = k_.GetAccount(sdk::UnwrapSDKContext(*ctx), *addr);
  if (!acc) return Fail(errors::Statusf(errors::kGrpcNotFound, "account {} not found", req->address()));
  authpb::QueryAccountResponse resp;
  // Packs straight into the response field. If this fails the response is dropped with whatever
  // was written to it.
  if (auto err = PackAccount(acc, resp.mutable_account())) return Fail(err);
  return resp;
}

// Looks up an address by account number through the Number index on the accounts, the reverse of
// the address-keyed lookup in Account.
errors::Result<authpb::QueryAccountAddressByIDResponse> QueryServer::AccountAddressByID(
    const RequestContextRef& ctx, const authpb::QueryAccountAddressByIDRequest* req) const {
  if (req == nullptr) return Fail(EmptyRequest());
  // The deprecated field still has to be refused when set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const int64_t id = req->id();
#pragma GCC diagnostic pop
  // Zero is also what an unset field reads as, so a request that sends only account_id passes. A
  // negative id is refused like a positive one.
  if (id != 0) {
    return Fail(Status(errors::kGrpcInvalidArgument, "requesting with id isn't supported, try to request using account-id"));
  }
  // Whatever error the index gives, the caller sees NotFound with the number asked for; the
  // index's own error is not passed on.
  auto addr = k_.Accounts.Indexes().Number.MatchExact(sdk::UnwrapSDKContext(*ctx), req->account_id());
  if (!addr) {
    return Fail(errors::Statusf(errors::kGrpcNotFound, "account address not found with account number {}",
                                req->account_id()));
  }
  authpb::QueryAccountAddressByIDResponse resp;
  resp.set_account_address(addr->String());
  return resp;
}

// Reads the parameters from the call's branch. With none stored yet the answer holds zeros, not an
// error.
errors::Result<authpb::QueryParamsResponse> QueryServer::Params(const RequestContextRef& ctx,
                                                                const authpb::QueryParamsRequest* req) const {
  if (req == nullptr) return Fail(EmptyRequest());
  authpb::QueryParamsResponse resp;
  types::ParamsToProto(k_.GetParams(sdk::UnwrapSDKContext(*ctx)), resp.mutable_params());
  return resp;
}

errors::Result<authpb::QueryModuleAccountsResponse> QueryServer::ModuleAccounts(
    const RequestContextRef& ctx, const authpb::QueryModuleAccountsRequest* req) const {
  if (req == nullptr) return Fail(EmptyRequest());
  const sdk::Context sctx = sdk::UnwrapSDKContext(*ctx);
  authpb::QueryModuleAccountsResponse resp;
  // The table is an ordered map: its names come in ascending byte order.
  for (const auto& [name, row] : k_.GetModulePermissions()) {
    // The lookup can create a missing account in this Context, so the loop may write to the branch
    // as well as read from it.
    auto acc = k_.GetModuleAccount(sctx, name);
    if (!acc) return Fail(errors::Statusf(errors::kGrpcNotFound, "account {} not found", name));
    // The list entry is added before packing. That leaves no half-filled entry for callers,
    // because a failure drops the whole response.
    if (auto err = PackAccount(acc, resp.add_accounts())) return Fail(err);
  }
  return resp;
}

// A name outside the keeper's permission table gives NotFound, even if an account is stored at the
// address derived from that name.
errors::Result<authpb::QueryModuleAccountByNameResponse> QueryServer::ModuleAccountByName(
    const RequestContextRef& ctx, const authpb::QueryModuleAccountByNameRequest* req) const {
  if (req == nullptr) return Fail(EmptyRequest());
  if (req->name().empty()) return Fail(Status(errors::kGrpcInvalidArgument, "module name is empty"));
  auto acc = k_.GetModuleAccount(sdk::UnwrapSDKContext(*ctx), req->name());
  if (!acc) return Fail(errors::Statusf(errors::kGrpcNotFound, "account {} not found", req->name()));
  authpb::QueryModuleAccountByNameResponse resp;
  if (auto err = PackAccount(acc, resp.mutable_account())) return Fail(err);
  return resp;
}

// Neither argument is used, so a null request is accepted here, unlike in the other handlers.
errors::Result<authpb::Bech32PrefixResponse> QueryServer::Bech32Prefix(const RequestContextRef&,
                                                                       const authpb::Bech32PrefixRequest*) const {
  authpb::Bech32PrefixResponse resp;
  resp.set_bech32_prefix(k_.Bech32Prefix().empty() ? "bech32 is not used on this chain" : k_.Bech32Prefix());
  return resp;
}

errors::Result<authpb::AddressBytesToStringResponse> QueryServer::AddressBytesToString(
    const RequestContextRef&, const authpb::AddressBytesToStringRequest* req) const {
  if (req == nullptr) return Fail(EmptyRequest());
  // A plain error without a gRPC code, unlike the empty-field checks of the account queries.
  // Clients that look at codes will see this difference.
  if (req->address_bytes().empty()) return Fail(errors::New("empty address bytes is not allowed"));
  auto text = k_.AddressCodec().BytesToString(req->address_bytes());
  if (!text) return Fail(text.error());
  authpb::AddressBytesToStringResponse resp;
  resp.set_address_string(std::move(*text));
  return resp;
}

errors::Result<authpb::AddressStringToBytesResponse> QueryServer::AddressStringToBytes(
    const RequestContextRef&, const authpb::AddressStringToBytesRequest* req) const {
  if (req == nullptr) return Fail(EmptyRequest());
  // Blank is used instead of empty(), so text made of spaces gets this error and not one from the
  // codec. Other text goes to the codec with its spaces intact.
  if (Blank(req->address_string())) return Fail(errors::New("empty address string is not allowed"));
  auto bz = k_.AddressCodec().StringToBytes(req->address_string());
  if (!bz) return Fail(bz.error());
  authpb::AddressStringToBytesResponse resp;
  resp.set_address_bytes(std::move(*bz));
  return resp;
}

// Gives the common fields of an account whatever its concrete type, where Account packs the
// concrete record. A module account comes back as a base account without its name or permissions.
errors::Result<authpb::QueryAccountInfoResponse> QueryServer::AccountInfo(const RequestContextRef& ctx,
                                                                          const authpb::QueryAccountInfoRequest* req) const {
  if (req == nullptr) return Fail(EmptyRequest());
  if (req->address().empty()) return Fail(Status(errors::kGrpcInvalidArgument, "address cannot be empty"));
  auto addr = ParseAddress(k_, req->address());
  if (!addr) return Fail(addr.error());
  AccountPtr acc = k_.GetAccount(sdk::UnwrapSDKContext(*ctx), *addr);
  if (!acc) return Fail(errors::Statusf(errors::kGrpcNotFound, "account {} not found", req->address()));
  authpb::QueryAccountInfoResponse resp;
  auto* info = resp.mutable_info();
  // Echoes the request's text and does not encode the address again, so an address sent in upper
  // case comes back in upper case.
  info->set_address(req->address());
  // An account without a public key leaves pub_key unset, which clients can tell apart with
  // has_pub_key().
  if (types::PubKeyPtr key = acc->GetPubKey()) {
    const pb::Message* m = key->AsMessage();
    // Same shared ownership as in PackAccount, here with the key as the owner of the message.
    auto any = codec::types::NewAnyWithValue(m == nullptr ? nullptr : std::shared_ptr<const pb::Message>(key, m));
    if (!any) return Fail(Status(errors::kGrpcInternal, any.error().Message()));
    codec::ToProtoAny(*any, info->mutable_pub_key());
  }
  info->set_account_number(acc->GetAccountNumber());
  info->set_sequence(acc->GetSequence());
  return resp;
}

errors::Result<authpb::MsgUpdateParamsResponse> MsgServer::UpdateParams(const RequestContextRef& ctx,
                                                                        const authpb::MsgUpdateParams* msg) const {
  if (msg == nullptr) return Fail(EmptyRequest());
  const sdk::Context sctx = sdk::UnwrapSDKContext(*ctx);
  // The authority is checked before the values, so a caller without the right learns nothing about
  // whether its parameters were valid. The consensus parameters may be absent, hence the pointer.
  if (auto err = sdk::ValidateAuthority(sctx.ConsensusParams().get(), k_.GetAuthority(), msg->authority())) {
    return Fail(err);
  }
  const types::Params params = types::ParamsFromProto(msg->params());
  // Must come before SetParams: a signature limit of 0, for example, is refused here and the
  // stored values stay as they were.
  if (auto err = params.Validate()) return Fail(err);
  if (auto err = k_.SetParams(sctx, params)) return Fail(err);
  return authpb::MsgUpdateParamsResponse();
}

// Method names must match those of the protobuf service, since clients reach a handler by service
// and method name. A name in braces is taken from the request field of that name.
codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const QueryServer> s) {
  using codec::HTTPRule;
  using codec::Method;
  const std::string base = "/halvoro/auth/v1beta1";
  // Captures `base` by reference, which works because the lambda is used only inside this
  // function.
  auto get = [&base](const std::string& path) { return HTTPRule{"GET", base + path, ""}; };
  codec::ServiceDesc d;
  d.ServiceName = "halvoro.auth.v1beta1.Query";
  d.Metadata = "halvoro/auth/v1beta1/query.proto";
  d.Methods = {
      Method<&QueryServer::Accounts>(s, "Accounts", get("/accounts")),
      Method<&QueryServer::Account>(s, "Account", get("/accounts/{address}")),
      Method<&QueryServer::AccountAddressByID>(s, "AccountAddressByID", get("/address_by_id/{account_id}")),
      Method<&QueryServer::Params>(s, "Params", get("/params")),
      Method<&QueryServer::ModuleAccounts>(s, "ModuleAccounts", get("/module_accounts")),
      Method<&QueryServer::ModuleAccountByName>(s, "ModuleAccountByName", get("/module_accounts/{name}")),
      Method<&QueryServer::Bech32Prefix>(s, "Bech32Prefix", get("/bech32")),
      Method<&QueryServer::AddressBytesToString>(s, "AddressBytesToString", get("/bech32/{address_bytes}")),
      Method<&QueryServer::AddressStringToBytes>(s, "AddressStringToBytes", get("/bech32/{address_string}")),
      Method<&QueryServer::AccountInfo>(s, "AccountInfo", get("/account_info/{address}")),
  };
  return d;
}

// UpdateParams has no REST rule: it is delivered as a message inside a transaction, and the router
// finds it by its request type.
codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> s) {
  codec::ServiceDesc d;
  d.ServiceName = "halvoro.auth.v1beta1.Msg";
  d.Metadata = "halvoro/auth/v1beta1/tx.proto";
  d.Methods = {codec::Method<&MsgServer::UpdateParams>(s, "UpdateParams")};
  return d;
}

}  // namespace framework::x::auth::keeper
