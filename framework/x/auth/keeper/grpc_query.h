// The accounts module's query service "halvoro.auth.v1beta1.Query" and its
// message service "halvoro.auth.v1beta1.Msg" (UpdateParams).
//
// Bad requests are answered with gRPC status errors (InvalidArgument,
// NotFound, Internal) with the texts below; address-codec and parameter
// errors pass through unchanged. Each call works on the store branch of its
// own Context, so module accounts a query creates stay in that branch.
#ifndef FRAMEWORK_X_AUTH_KEEPER_GRPC_QUERY_H_
#define FRAMEWORK_X_AUTH_KEEPER_GRPC_QUERY_H_

#include <memory>

#include "framework/codec/service.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "framework/x/auth/keeper/keeper.h"

namespace halvoro::auth::v1beta1 {
class QueryAccountsRequest;
class QueryAccountsResponse;
class QueryAccountRequest;
class QueryAccountResponse;
class QueryAccountAddressByIDRequest;
class QueryAccountAddressByIDResponse;
class QueryParamsRequest;
class QueryParamsResponse;
class QueryModuleAccountsRequest;
class QueryModuleAccountsResponse;
class QueryModuleAccountByNameRequest;
class QueryModuleAccountByNameResponse;
class Bech32PrefixRequest;
class Bech32PrefixResponse;
class AddressBytesToStringRequest;
class AddressBytesToStringResponse;
class AddressStringToBytesRequest;
class AddressStringToBytesResponse;
class QueryAccountInfoRequest;
class QueryAccountInfoResponse;
class MsgUpdateParams;
class MsgUpdateParamsResponse;
}  // namespace halvoro::auth::v1beta1

namespace framework::x::auth::keeper {

namespace authpb = ::halvoro::auth::v1beta1;
using RequestContextRef = core::RequestContextRef;

class QueryServer {
 public:
  explicit QueryServer(AccountKeeper k) : k_(std::move(k)) {}

  // "empty request"; otherwise one page of the accounts in ascending
  // address order (the pagination rules of framework/types/query), each
  // packed; a paging or packing error is returned.
  errors::Result<authpb::QueryAccountsResponse> Accounts(const RequestContextRef& ctx,
                                                         const authpb::QueryAccountsRequest* req) const;
  // "empty request"; "Address cannot be empty"; the codec's error; NotFound
  // "account %s not found" with the text as sent; Internal on packing.
  errors::Result<authpb::QueryAccountResponse> Account(const RequestContextRef& ctx,
                                                       const authpb::QueryAccountRequest* req) const;
  // "empty request"; an id other than 0: "requesting with id isn't
  // supported, try to request using account-id"; NotFound "account address
  // not found with account number %d".
  errors::Result<authpb::QueryAccountAddressByIDResponse> AccountAddressByID(
      const RequestContextRef& ctx, const authpb::QueryAccountAddressByIDRequest* req) const;
  errors::Result<authpb::QueryParamsResponse> Params(const RequestContextRef& ctx,
                                                     const authpb::QueryParamsRequest* req) const;
  // One per permission-table row, by name; created ones live only in the
  // query's branch.
  errors::Result<authpb::QueryModuleAccountsResponse> ModuleAccounts(const RequestContextRef& ctx,
                                                                     const authpb::QueryModuleAccountsRequest* req) const;
  // "empty request"; "module name is empty"; NotFound "account %s not found".
  errors::Result<authpb::QueryModuleAccountByNameResponse> ModuleAccountByName(
      const RequestContextRef& ctx, const authpb::QueryModuleAccountByNameRequest* req) const;
  // The prefix, or "bech32 is not used on this chain" without one.
  errors::Result<authpb::Bech32PrefixResponse> Bech32Prefix(const RequestContextRef& ctx,
                                                            const authpb::Bech32PrefixRequest* req) const;
  // "empty request"; the plain error "empty address bytes is not allowed".
  errors::Result<authpb::AddressBytesToStringResponse> AddressBytesToString(
      const RequestContextRef& ctx, const authpb::AddressBytesToStringRequest* req) const;
  // "empty request"; the plain error "empty address string is not allowed"
  // for blank text; otherwise the codec on the untrimmed text.
  errors::Result<authpb::AddressStringToBytesResponse> AddressStringToBytes(
      const RequestContextRef& ctx, const authpb::AddressStringToBytesRequest* req) const;
  // "empty request"; "address cannot be empty"; NotFound; a base account
  // with the address as sent, the key, number and sequence.
  errors::Result<authpb::QueryAccountInfoResponse> AccountInfo(const RequestContextRef& ctx,
                                                               const authpb::QueryAccountInfoRequest* req) const;

 private:
  AccountKeeper k_;
};

class MsgServer {
 public:
  explicit MsgServer(AccountKeeper k) : k_(std::move(k)) {}
  // The authority (the consensus parameters' when set, else the keeper's),
  // then the parameters' Validate; then all six values are replaced.
  errors::Result<authpb::MsgUpdateParamsResponse> UpdateParams(const RequestContextRef& ctx,
                                                               const authpb::MsgUpdateParams* msg) const;

 private:
  AccountKeeper k_;
};

// The descriptions the routers register, with the REST routes.
codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const QueryServer> s);
codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> s);

}  // namespace framework::x::auth::keeper

#endif  // FRAMEWORK_X_AUTH_KEEPER_GRPC_QUERY_H_
