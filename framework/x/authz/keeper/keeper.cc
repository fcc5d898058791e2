/*
 * Keeps authorization grants in the module's store and runs messages on their strength. Grants lie
 * under GrantKey by granter, grantee and message type; those with an expiration are also listed in
 * a queue under GrantQueuePrefix, keyed by time and pair. SaveGrant and DeleteGrant change both
 * records together, and pruning walks the queue to find what to delete, so the two must agree.
 * DispatchActions checks the grant of each message, stores what the authorization made of it and
 * then calls the message's handler. Writes go to the store of the given context, and nothing here
 * undoes them when a later step fails.
 */
#include "framework/x/authz/keeper/keeper.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/store/types/validate.h"
#include "framework/types/collections.h"
#include "framework/types/errors.h"
#include "framework/types/events.h"
#include "framework/x/authz/errors.h"

namespace framework::x::authz::keeper {

using framework::types::ErrUnauthorized;
using framework::types::ErrUnknownRequest;

namespace {

core::Bytes Prefix(uint8_t b) { return core::Bytes(1, static_cast<char>(b)); }

// Writes through the store of the call; a failure of the store layer is
// returned as it comes.
std::shared_ptr<::core::store::KVStore> Open(const ::core::store::KVStoreService& s, const Context& ctx) {
  return s.OpenKVStore(ctx);
}

std::string Text(core::BytesView addr) { return AccAddress(core::Bytes(addr)).String(); }

}  // namespace

// The router is held weakly, as the lock() in DispatchActions shows: the keeper does not keep it
// alive, and whoever builds the keeper must.
Keeper::Keeper(std::shared_ptr<const ::core::store::KVStoreService> storeService, codec::ProtoCodec cdc,
               std::shared_ptr<const baseapp::MessageRouter> router, std::shared_ptr<const AccountKeeper> authKeeper)
    : storeService_(std::move(storeService)),
      cdc_(std::move(cdc)),
      router_(std::move(router)),
      authKeeper_(std::move(authKeeper)) {}

Keeper NewKeeper(std::shared_ptr<const ::core::store::KVStoreService> storeService, codec::ProtoCodec cdc,
                 std::shared_ptr<const baseapp::MessageRouter> router, std::shared_ptr<const AccountKeeper> authKeeper) {
  return Keeper(std::move(storeService), std::move(cdc), std::move(router), std::move(authKeeper));
}

// Returns a changed copy and leaves this keeper as it was, so a caller who ignores the result has
// set nothing.
Keeper Keeper::SetBankKeeper(std::shared_ptr<const BankKeeper> bk) const {
  Keeper k = *this;
  k.bankKeeper_ = std::move(bk);
  return k;
}

std::shared_ptr<core::Logger> Keeper::Logger(const Context& ctx) const {
  return ctx.Logger()->With({{"module", "x/authz"}});
}

namespace {

// The stored grant under a whole key, read through an open store. Stored
// grants are written here from decoded values, so they carry no undeclared
// fields to drop: the plain parse suffices.
std::optional<Grant> ReadGrant(const codec::ProtoCodec&, ::core::store::KVStore& store, core::BytesView key) {
  // A missing key gives nullopt, while a store failure or bytes that do not parse throw. Callers
  // can thus take nullopt to mean that there is no such grant.
  auto v = store.Get(key);
  if (!v) throw errors::Panic(v.error());
  if (!*v) return std::nullopt;
  Grant g;
  const auto& bytes = **v;
  // ParseFromArray takes an int length, so a larger size is refused before the cast could change
  // it.
  if (bytes.size() > INT32_MAX || !g.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    throw errors::Panic(codec::types::DecodeError(*Grant::descriptor()));
  }
  return g;
}

}  // namespace

// Expired grants are returned as well; callers that act on a grant have to compare its expiration
// themselves.
std::optional<Grant> Keeper::GetGrant(const Context& ctx, core::BytesView key) const {
  return ReadGrant(cdc_, *Open(*storeService_, ctx), key);
}

errors::Result<GrantQueueItem> Keeper::GetGrantQueueItem(const Context& ctx, const Time& expiration,
                                                         core::BytesView granter, core::BytesView grantee) const {
  auto v = Open(*storeService_, ctx)->Get(GrantQueueKey(expiration, granter, grantee));
  if (!v) return errors::Fail(v.error());
  GrantQueueItem item;
  // No stored item gives an empty one and not an error, which lets insertIntoGrantQueue append to
  // it without a special case.
  if (!*v) return item;
  if (auto err = cdc_.Unmarshal(**v, item)) return errors::Fail(err);
  return item;
}

errors::Error Keeper::setGrantQueueItem(const Context& ctx, const Time& expiration, core::BytesView granter,
                                        core::BytesView grantee, const GrantQueueItem& item) const {
  auto bz = cdc_.Marshal(&item);
  if (!bz) return bz.error();
  return Open(*storeService_, ctx)->Set(GrantQueueKey(expiration, granter, grantee), *bz);
}

// Grants of one pair that expire at the same instant share one queue item, so the URL is appended
// to the list read back. Duplicates are not looked for: SaveGrant calls this only when the grant
// was not already queued for that time.
errors::Error Keeper::insertIntoGrantQueue(const Context& ctx, core::BytesView granter, core::BytesView grantee,
                                           const std::string& msgType, const Time& expiration) const {
  auto item = GetGrantQueueItem(ctx, expiration, granter, grantee);
  if (!item) return item.error();
  item->add_msg_type_urls(msgType);
  return setGrantQueueItem(ctx, expiration, granter, grantee, *item);
}

// Takes one message type out of the item for this time and pair. A missing item is an error, while
// an item that does not list the type is left alone and counts as success.
errors::Error Keeper::removeFromGrantQueue(const Context& ctx, core::BytesView grantKey, core::BytesView granter,
                                           core::BytesView grantee, const Time& expiration) const {
  auto store = Open(*storeService_, ctx);
  auto v = store->Get(GrantQueueKey(expiration, granter, grantee));
  if (!v) return v.error();
  if (!*v) return ErrNoGrantKeyFound.Wrap("can't remove grant from the expire queue, grant key not found");
  GrantQueueItem item;
  if (auto err = cdc_.Unmarshal(**v, item)) return err;
  const std::string msgType = ParseGrantStoreKey(grantKey).MsgType;
  auto* urls = item.mutable_msg_type_urls();
  for (int i = 0; i < urls->size(); ++i) {
    // Gas is charged for each URL looked at, the matching one included, so the cost grows with its
    // position in the list.
    ctx.GasMeter()->ConsumeGas(kGrantQueueGas, "grant queue");
    if ((*urls)[i] != msgType) continue;
    const int last = urls->size() - 1;
    // Swapping with the last element avoids shifting the rest but changes the order: removing A
    // from [A, B, C] leaves [C, B]. An item that becomes empty is still written back and stays
    // until its time is pruned.
    if (i != last) urls->SwapElements(i, last);
    urls->RemoveLast();
    return setGrantQueueItem(ctx, expiration, granter, grantee, item);
  }
  return {};
}

errors::Error Keeper::SaveGrant(const Context& ctx, const AccAddress& grantee, const AccAddress& granter,
                                const Authorization& a, const std::optional<Time>& expiration) const {
  const std::string msgType = a.MsgTypeURL();
  const core::Bytes key = GrantStoreKey(grantee.Bytes(), granter.Bytes(), msgType);
  // NewGrant checks the expiration against the block time before anything is written, so a refused
  // grant leaves both the old grant and the queue as they were.
  auto grant = NewGrant(ctx.BlockTime(), &a, expiration);
  if (!grant) return grant.error();
  std::optional<Time> oldExp;
  if (auto old = GetGrant(ctx, key)) oldExp = GrantExpiration(*old);
  // The old queue entry has to go when the expiration changes or is dropped. Left behind, it would
  // make DequeueAndDeleteExpiredGrants delete the renewed grant at the old time.
  if (oldExp && (!expiration || *oldExp != *expiration)) {
    if (auto err = removeFromGrantQueue(ctx, key, granter.Bytes(), grantee.Bytes(), *oldExp)) return err;
  }
  // Moving from time 10 to 20 removes at 10 and inserts at 20; 10 to 10 does neither; none to 20
  // only inserts; 10 to none only removes.
  if (expiration && (!oldExp || *oldExp != *expiration)) {
    if (auto err = insertIntoGrantQueue(ctx, granter.Bytes(), grantee.Bytes(), msgType, *expiration)) return err;
  }
  auto bz = cdc_.Marshal(&*grant);
  if (!bz) return bz.error();
  if (auto err = Open(*storeService_, ctx)->Set(key, *bz)) return err;
  return ctx.EventManager()->EmitTypedEvent(NewEventGrant(msgType, granter.String(), grantee.String()));
}

// Replaces the authorization of an existing grant and keeps its expiration, so the queue needs no
// change.
errors::Error Keeper::Update(const Context& ctx, const AccAddress& grantee, const AccAddress& granter,
                             const Authorization& updated) const {
  return updateIn(*Open(*storeService_, ctx), grantee, granter, updated, nullptr, {});
}

errors::Error Keeper::updateIn(::core::store::KVStore& store, const AccAddress& grantee, const AccAddress& granter,
                               const Authorization& updated, const Grant* known, core::BytesView knownKey) const {
  const core::Bytes key = GrantStoreKey(grantee.Bytes(), granter.Bytes(), updated.MsgTypeURL());
  std::optional<Grant> grant;
  // A caller that has just read the grant passes it in to spare a second parse. It is used only if
  // the updated authorization still maps to the same key; with another message type, the grant
  // under that type is read instead.
  if (known != nullptr && key == knownKey) {
    // The key is read again even for a known grant: if it was deleted in the meantime, the update
    // ends in ErrNoAuthorizationFound and does not bring it back.
    auto v = store.Get(key);
    if (!v) throw errors::Panic(v.error());
    if (*v) grant = *known;
  } else {
    grant = ReadGrant(cdc_, store, key);
  }
  if (!grant) return ErrNoAuthorizationFound;
  auto any = PackAuthorization(&updated);
  if (!any) return any.error();
  *grant->mutable_authorization() = std::move(*any);
  // A grant has no map field at any depth outside its packed bytes: its
  // plain encoding is the deterministic one.
  std::string bz;
  if (!grant->SerializeToString(&bz)) return errors::New("failed to encode grant");
  return store.Set(key, bz);
}

errors::Error Keeper::DeleteGrant(const Context& ctx, const AccAddress& grantee, const AccAddress& granter,
                                  std::string_view msgType) const {
  const core::Bytes key = GrantStoreKey(grantee.Bytes(), granter.Bytes(), msgType);
  auto grant = GetGrant(ctx, key);
  if (!grant) return ErrNoAuthorizationFound.Wrapf("failed to delete grant with key {}", HexLower(key));
  // The queue entry goes first. If that fails, the grant itself is still in place and the error is
  // returned.
  if (auto exp = GrantExpiration(*grant)) {
    if (auto err = removeFromGrantQueue(ctx, key, granter.Bytes(), grantee.Bytes(), *exp)) return err;
  }
  if (auto err = Open(*storeService_, ctx)->Delete(key)) return err;
  return ctx.EventManager()->EmitTypedEvent(
      NewEventRevoke(std::string(msgType), granter.String(), grantee.String()));
}

// A missing grant, an expired one, a codec without registry and an authorization that does not
// resolve all give nullopt, so the caller cannot tell these cases apart.
std::optional<Keeper::Found> Keeper::GetAuthorization(const Context& ctx, const AccAddress& grantee,
                                                      const AccAddress& granter, std::string_view msgType) const {
  auto grant = GetGrant(ctx, GrantStoreKey(grantee.Bytes(), granter.Bytes(), msgType));
  if (!grant) return std::nullopt;
  auto exp = GrantExpiration(*grant);
  // The comparison is strict: a grant whose expiration equals the block time still counts.
  // DispatchActions uses the same rule, and the two should stay in step.
  if (exp && *exp < ctx.BlockTime()) return std::nullopt;
  const auto* reg = cdc_.InterfaceRegistry();
  if (reg == nullptr) return std::nullopt;
  auto a = authz::GetAuthorization(*grant, *reg);
  if (!a) return std::nullopt;
  return Found{std::move(*a), exp};
}

// Lists the authorizations of a pair without looking at expirations. One entry that fails to
// decode or resolve fails the whole call, and those gathered before it are dropped.
errors::Result<std::vector<AuthorizationPtr>> Keeper::GetAuthorizations(const Context& ctx, const AccAddress& grantee,
                                                                        const AccAddress& granter) const {
  const core::Bytes prefix = GrantStoreKey(grantee.Bytes(), granter.Bytes(), "");
  // There may be no end, namely for a prefix made up of ff bytes alone; the range is then open
  // upwards.
  const auto end = store::types::PrefixEndBytes(prefix);
  auto it = Open(*storeService_, ctx)->Iterator(core::OptView(prefix), end ? core::OptView(*end) : core::OptView());
  if (!it) return errors::Fail(it.error());
  std::vector<AuthorizationPtr> out;
  errors::Error failed;
  for (; (*it)->Valid(); (*it)->Next()) {
    Grant g;
    if (auto err = cdc_.Unmarshal(*(*it)->Value(), g)) {
      // The error is kept and the loop left, so that the iterator is closed in one place before
      // returning.
      failed = err;
      break;
    }
    auto a = cdc_.InterfaceRegistry() != nullptr ? authz::GetAuthorization(g, *cdc_.InterfaceRegistry())
                                                 : errors::Result<AuthorizationPtr>(errors::Fail(errors::New("codec has no interface registry")));
    if (!a) {
      failed = a.error();
      break;
    }
    out.push_back(std::move(*a));
  }
  (void)(*it)->Close();
  if (failed) return errors::Fail(failed);
  return out;
}

void Keeper::IterateGrants(
    const Context& ctx,
    const std::function<bool(const core::Bytes& granter, const core::Bytes& grantee, const Grant&)>& cb) const {
  // The end is the next prefix byte and is exclusive, so the range covers every key that starts
  // with GrantKey.
  const core::Bytes start = Prefix(GrantKey), end = Prefix(GrantKey + 1);
  auto it = Open(*storeService_, ctx)->Iterator(core::OptView(start), core::OptView(end));
  if (!it) throw errors::Panic(it.error());
  // Closes the iterator on each way out, including an exception from decoding or from the
  // callback. It is declared after `it` and so is destroyed before it.
  struct Closer {
    ::core::store::Iterator* it;
    ~Closer() { (void)it->Close(); }
  } closer{it->get()};
  for (; (*it)->Valid(); (*it)->Next()) {
    Grant g;
    if (auto err = cdc_.Unmarshal(*(*it)->Value(), g)) throw errors::Panic(err);
    auto parts = ParseGrantStoreKey((*it)->Key());
    if (cb(parts.Granter, parts.Grantee, g)) break;
  }
}

// `limit` counts queue items, not grants, and one item may remove several grants. Zero removes
// nothing, and a negative value never equals the count, so it sets no bound.
errors::Error Keeper::DequeueAndDeleteExpiredGrants(const Context& ctx, int32_t limit) const {
  auto store = Open(*storeService_, ctx);
  const core::Bytes start = Prefix(GrantQueuePrefix);
  // The range relies on the time text sorting as the times do. Its exclusive end is the block
  // time's text plus a zero byte: a key that is just that text lies inside, one that continues
  // with a higher byte lies outside.
  core::Bytes end = start + framework::types::FormatTimeString(ctx.BlockTime());
  end.push_back('\0');
  // The due entries first, then the deletions: the walk never sees its own
  // writes whatever the store's iterator does with them.
  std::vector<std::pair<core::Bytes, core::Bytes>> due;
  {
    auto it = store->Iterator(core::OptView(start), core::OptView(end));
    if (!it) return it.error();
    int32_t count = 0;
    for (; (*it)->Valid() && count != limit; (*it)->Next(), ++count) {
      due.emplace_back(core::Bytes((*it)->Key()), core::Bytes(*(*it)->Value()));
    }
    (void)(*it)->Close();
  }
  for (const auto& [key, value] : due) {
    GrantQueueItem item;
    if (auto err = cdc_.Unmarshal(value, item)) return err;
    auto parts = ParseGrantQueueKey(key);
    if (!parts) return parts.error();
    // Queue item and grants are deleted directly and not through DeleteGrant, which would edit the
    // very item being removed and emit a revoke event for each grant.
    if (auto err = store->Delete(key)) return err;
    for (const auto& url : item.msg_type_urls()) {
      if (auto err = store->Delete(GrantStoreKey(parts->Grantee, parts->Granter, url))) return err;
    }
  }
  return {};
}

// Runs the messages in order on behalf of `grantee` and returns one result for each. The first
// failure ends the call without results, but what earlier messages wrote stays in the store of
// `ctx`, so undoing it is up to the caller.
errors::Result<std::vector<core::Bytes>> Keeper::DispatchActions(const Context& ctx, const AccAddress& grantee,
                                                                 const std::vector<MsgPtr>& msgs) const {
  std::vector<core::Bytes> results;
  results.reserve(msgs.size());
  for (size_t i = 0; i < msgs.size(); ++i) {
    const google::protobuf::Message& msg = *msgs[i];
    auto signers = cdc_.GetMsgV1Signers(msg);
    if (!signers) return errors::Fail(signers.error());
    // The single signer is taken as the granter; with none or several there would be no one grant
    // to look up.
    if (signers->size() != 1) return errors::Fail(ErrAuthorizationNumOfSigners);
    const AccAddress granter((*signers)[0]);
    const std::string typeURL = MsgTypeURL(msg);
    // A message signed by the grantee itself needs no grant and goes straight to its handler.
    if (granter.Bytes() != grantee.Bytes()) {
      auto store = Open(*storeService_, ctx);
      const core::Bytes key = GrantStoreKey(grantee.Bytes(), granter.Bytes(), typeURL);
      auto grant = ReadGrant(cdc_, *store, key);
      if (!grant) {
        return errors::Fail(ErrNoAuthorizationFound.Wrapf(
            "failed to get grant with given granter: {}, grantee: {} & msgType: {} ", granter.String(),
            grantee.String(), typeURL));
      }
      if (auto exp = GrantExpiration(*grant); exp && *exp < ctx.BlockTime()) {
        return errors::Fail(ErrAuthorizationExpired);
      }
      if (cdc_.InterfaceRegistry() == nullptr) return errors::Fail(errors::New("codec has no interface registry"));
      auto a = GetStoredAuthorization(*grant, *cdc_.InterfaceRegistry());
      if (!a) return errors::Fail(a.error());
      auto resp = (*a)->Accept(ctx, msg);
      if (!resp) return errors::Fail(resp.error());
      // The grant is deleted or updated before the handler runs. A second message of the same type
      // in this call, or a handler that leads back here, therefore meets the grant as this message
      // left it.
      if (resp->Delete) {
        if (auto err = DeleteGrant(ctx, grantee, granter, typeURL)) return errors::Fail(err);
      } else if (resp->Updated) {
        if (auto err = updateIn(*store, grantee, granter, *resp->Updated, &*grant, key)) return errors::Fail(err);
      }
      if (!resp->Accept) return errors::Fail(ErrUnauthorized);
    }
    // The locked pointer must live until the handler has returned, since `handler` points to
    // something the router provides. A router that is gone is reported like a message without a
    // route.
    const auto router = router_.lock();
    const baseapp::MsgServiceHandler* handler = router ? router->Handler(msg) : nullptr;
    if (handler == nullptr) {
      return errors::Fail(ErrUnknownRequest.Wrapf("unrecognized message route: {}", typeURL));
    }
    auto res = (*handler)(ctx, msg);
    if (!res) {
      return errors::Fail(errors::Wrapf(res.error(), "failed to execute message; message {}", msg.ShortDebugString()));
    }
    results.push_back(std::move(res->Data));
    const std::string index = std::to_string(i);
    // The handler's events are passed on with the index of their message, so the events of the
    // second message carry authz_msg_index "1".
    for (auto& e : res->Events) {
      e.Attributes.push_back(framework::types::Attribute{"authz_msg_index", index}.ToKVPair());
      ctx.EventManager()->EmitEvent(std::move(e));
    }
  }
  return results;
}

errors::Error Keeper::InitGenesis(const Context& ctx, const GenesisState& gs) const {
  const Time now = ctx.BlockTime();
  const auto& ac = authKeeper_->AddressCodec();
  for (const auto& entry : gs.authorization()) {
    auto exp = GrantExpiration(entry);
    // Expired entries are skipped before their addresses are decoded, so a malformed address in
    // one of them does not stop the import.
    if (exp && *exp < now) continue;
    auto grantee = ac.StringToBytes(entry.grantee());
    if (!grantee) return grantee.error();
    auto granter = ac.StringToBytes(entry.granter());
    if (!granter) return granter.error();
    AuthorizationPtr a;
    if (entry.has_authorization() && cdc_.InterfaceRegistry() != nullptr) {
      auto got = UnpackAuthorization(entry.authorization(), *cdc_.InterfaceRegistry());
      // An unpacking error is not passed on: like an absent authorization or registry, it leaves
      // `a` null and ends in the message below.
      if (got) a = std::move(*got);
    }
    if (!a) return errors::New("expected authorization");
    if (auto err = SaveGrant(ctx, AccAddress(std::move(*grantee)), AccAddress(std::move(*granter)), *a, exp)) {
      return err;
    }
  }
  return {};
}

// Writes out the stored grants in key order without checking expirations, and copies the packed
// authorization without resolving it. Expired entries are dropped on import.
GenesisState Keeper::ExportGenesis(const Context& ctx) const {
  GenesisState gs;
  IterateGrants(ctx, [&](const core::Bytes& granter, const core::Bytes& grantee, const Grant& g) {
    auto* e = gs.add_authorization();
    e->set_granter(Text(granter));
    e->set_grantee(Text(grantee));
    if (g.has_authorization()) *e->mutable_authorization() = g.authorization();
    if (g.has_expiration()) *e->mutable_expiration() = g.expiration();
    // False tells IterateGrants to go on; true would end the export after this grant.
    return false;
  });
  return gs;
}

}  // namespace framework::x::authz::keeper
