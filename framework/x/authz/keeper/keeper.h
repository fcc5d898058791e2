// The authorisation keeper: the grants and their expiry queue in the
// module's store (layouts in framework/x/authz/keys.h), execution of
// messages in a granter's name, genesis.
//
// Every stored grant with an expiration E is listed, by type URL, in the
// queue entry (E, granter, grantee); one without is listed nowhere. Entries
// may be left empty until pruning reaches them.
//
// A Keeper is a value: copies share the store service, codec, router and
// keepers, and read or write only through the Context of each call. It has
// no locks; it runs on the state machine's thread or on a query's own
// read-only branch. Broken invariants (undecodable stored values,
// unparsable keys) throw errors::Panic so that no partial result is used.
#ifndef FRAMEWORK_X_AUTHZ_KEEPER_KEEPER_H_
#define FRAMEWORK_X_AUTHZ_KEEPER_KEEPER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "framework/baseapp/msgservice_router.h"
#include "framework/codec/proto_codec.h"
#include "framework/core/logger.h"
#include "framework/types/context.h"
#include "framework/x/authz/expected_keepers.h"
#include "framework/x/authz/grant.h"
#include "framework/x/authz/keys.h"

namespace framework::x::authz::keeper {

using framework::types::Context;

class Keeper {
 public:
  Keeper(std::shared_ptr<const ::core::store::KVStoreService> storeService, codec::ProtoCodec cdc,
         std::shared_ptr<const baseapp::MessageRouter> router, std::shared_ptr<const AccountKeeper> authKeeper);

  Keeper SetBankKeeper(std::shared_ptr<const BankKeeper> bk) const;
  // The context's logger with "module" = "x/authz".
  std::shared_ptr<core::Logger> Logger(const Context& ctx) const;

  // Creates or replaces the grant of (granter, grantee, a.MsgTypeURL()).
  // NewGrant's error writes nothing; the queue moves only when the instant
  // changes; emits EventGrant. Parties and routing are the message
  // server's to check.
  errors::Error SaveGrant(const Context& ctx, const AccAddress& grantee, const AccAddress& granter,
                          const Authorization& a, const std::optional<Time>& expiration) const;
  // Replaces the stored grant's authorisation under the updated value's
  // own type URL (ErrNoAuthorizationFound when none); expiration and queue
  // stay; no event.
  errors::Error Update(const Context& ctx, const AccAddress& grantee, const AccAddress& granter,
                       const Authorization& updated) const;
  // ErrNoAuthorizationFound "failed to delete grant with key %s" (the key
  // in lower-case hex); the queue reference, the grant, EventRevoke.
  errors::Error DeleteGrant(const Context& ctx, const AccAddress& grantee, const AccAddress& granter,
                            std::string_view msgType) const;
  struct Found {
    AuthorizationPtr Authorization;
    std::optional<Time> Expiration;
  };
  // Nothing when absent, expired strictly before the block time, or not
  // resolvable; never an error.
  std::optional<Found> GetAuthorization(const Context& ctx, const AccAddress& grantee, const AccAddress& granter,
                                        std::string_view msgType) const;
  // The pair's authorisations in type URL order, expired ones included.
  errors::Result<std::vector<AuthorizationPtr>> GetAuthorizations(const Context& ctx, const AccAddress& grantee,
                                                                  const AccAddress& granter) const;
  // Every grant in key order, expired ones included, until cb says stop.
  void IterateGrants(const Context& ctx,
                     const std::function<bool(const core::Bytes& granter, const core::Bytes& grantee, const Grant&)>& cb) const;

  // The stored grant under a whole grant key.
  std::optional<Grant> GetGrant(const Context& ctx, core::BytesView key) const;
  errors::Result<GrantQueueItem> GetGrantQueueItem(const Context& ctx, const Time& expiration, core::BytesView granter,
                                                   core::BytesView grantee) const;

  // Deletes the queue entries due strictly before the block time, in key
  // order, with every grant they list: at most `limit` entries (0 none, a
  // negative limit all). No event, no gas of its own.
  errors::Error DequeueAndDeleteExpiredGrants(const Context& ctx, int32_t limit) const;

  // Each message under its signer's grant (none needed for the grantee's
  // own), then through the router; results are the handlers' Data. The
  // handler's events get "authz_msg_index" = i. The first error stops.
  errors::Result<std::vector<core::Bytes>> DispatchActions(const Context& ctx, const AccAddress& grantee,
                                                           const std::vector<MsgPtr>& msgs) const;

  // Entries expired strictly before the block time are skipped; the rest go
  // through SaveGrant; the first error stops the import.
  errors::Error InitGenesis(const Context& ctx, const GenesisState& gs) const;
  GenesisState ExportGenesis(const Context& ctx) const;

  const codec::ProtoCodec& Codec() const { return cdc_; }
  const std::shared_ptr<const ::core::store::KVStoreService>& StoreService() const { return storeService_; }
  const AccountKeeper& AuthKeeper() const { return *authKeeper_; }
  const BankKeeper* BankKeeperPtr() const { return bankKeeper_.get(); }
  // Null once the router is gone.
  std::shared_ptr<const baseapp::MessageRouter> Router() const { return router_.lock(); }

 private:
  errors::Error insertIntoGrantQueue(const Context& ctx, core::BytesView granter, core::BytesView grantee,
                                     const std::string& msgType, const Time& expiration) const;
  errors::Error removeFromGrantQueue(const Context& ctx, core::BytesView grantKey, core::BytesView granter,
                                     core::BytesView grantee, const Time& expiration) const;
  // Update through an open store. `known` is the grant already decoded
  // from `knownKey` in this call: the stored value is still read (the same
  // gas) but not decoded again when the keys agree.
  errors::Error updateIn(::core::store::KVStore& store, const AccAddress& grantee, const AccAddress& granter,
                         const Authorization& updated, const Grant* known, core::BytesView knownKey) const;
  errors::Error setGrantQueueItem(const Context& ctx, const Time& expiration, core::BytesView granter,
                                  core::BytesView grantee, const GrantQueueItem& item) const;

  std::shared_ptr<const ::core::store::KVStoreService> storeService_;
  codec::ProtoCodec cdc_;
  // Not owned: the router holds this keeper's message service, which holds
  // the keeper; owning the router back would keep both alive for ever.
  std::weak_ptr<const baseapp::MessageRouter> router_;
  std::shared_ptr<const AccountKeeper> authKeeper_;
  std::shared_ptr<const BankKeeper> bankKeeper_;
};

Keeper NewKeeper(std::shared_ptr<const ::core::store::KVStoreService> storeService, codec::ProtoCodec cdc,
                 std::shared_ptr<const baseapp::MessageRouter> router, std::shared_ptr<const AccountKeeper> authKeeper);

}  // namespace framework::x::authz::keeper

#endif  // FRAMEWORK_X_AUTHZ_KEEPER_KEEPER_H_
