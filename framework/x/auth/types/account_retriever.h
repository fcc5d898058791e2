// The client side's account lookup: an account's number and sequence, and
// the height the node answered at, through the node's Account query.
#ifndef FRAMEWORK_X_AUTH_TYPES_ACCOUNT_RETRIEVER_H_
#define FRAMEWORK_X_AUTH_TYPES_ACCOUNT_RETRIEVER_H_

#include <cstdint>
#include <utility>

#include "framework/client/context.h"
#include "framework/errors/result.h"
#include "framework/x/auth/types/account.h"

namespace framework::x::auth::types {

struct AccountWithHeight {
  AccountPtr Account;
  int64_t Height = 0;
};

// No state; never retries.
class AccountRetriever final : public ::framework::client::AccountRetriever {
 public:
  // Asks "/halvoro.auth.v1beta1.Query/Account" with the address's bech32
  // text and the response header; a query error unchanged; the header
  // "x-halvoro-block-height" must hold exactly one value ("unexpected '%s'
  // header length; got %d, expected: %d") that parses as a decimal integer
  // ("failed to parse block height: %w"); the answer's account is unpacked
  // through the context's interface registry.
  errors::Result<AccountWithHeight> GetAccountWithHeight(const ::framework::client::Context& ctx, const AccAddress& addr) const;
  errors::Result<AccountPtr> GetAccount(const ::framework::client::Context& ctx, const AccAddress& addr) const;
  errors::Error EnsureExists(const ::framework::client::Context& ctx, const AccAddress& addr) const override;
  // (number, sequence).
  errors::Result<std::pair<uint64_t, uint64_t>> GetAccountNumberSequence(const ::framework::client::Context& ctx,
                                                                        const AccAddress& addr) const override;
};

}  // namespace framework::x::auth::types

#endif  // FRAMEWORK_X_AUTH_TYPES_ACCOUNT_RETRIEVER_H_
