// The deferred ("virtual") module-account credits: a credit recorded in the
// block's object store under (recipient address, transaction index) and paid
// into the balance once, at the end of the block.
//
// A record's value is an std::any holding the Coins deferred by one
// transaction to one address; a record is never changed in place (branches
// of the store share the object), every change stores a new one.
#include <any>

#include "framework/core/bytes.h"
#include "framework/errors/panic.h"
#include "framework/types/dec_coin.h"
#include "framework/types/errors.h"
#include "framework/x/bank/keeper/send.h"

namespace framework::x::bank::keeper {

using framework::types::ErrInsufficientFunds;

namespace {

// Appends the index as eight bytes, highest first, so that one address's records sort by
// transaction. Index 258 ends the key in 01 02 after six zero bytes. The cast to unsigned keeps
// the shifts well defined for a negative index.
core::Bytes RecordKey(const AccAddress& addr, int64_t txIndex) {
  core::Bytes key = addr.Bytes();
  const auto u = static_cast<uint64_t>(txIndex);
  for (int shift = 56; shift >= 0; shift -= 8) key.push_back(static_cast<char>((u >> shift) & 0xFF));
  return key;
}

// The record's coins; a value that is not a bank record panics.
const Coins& RecordCoins(const store::types::Object& v) {
  const auto* any = static_cast<const std::any*>(v.get());
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a null
  // object and a foreign type end in the same panic. The returned reference points into v's
  // object, which must stay alive while it is used.
  const auto* coins = any ? std::any_cast<Coins>(any) : nullptr;
  if (!coins) throw errors::Panic(std::string("unexpected value in the bank's object store: not a coin set"));
  return *coins;
}

store::types::Object NewRecord(Coins coins) {
  // The void pointer still destroys the std::any correctly, since the shared control block
  // remembers the real type. RecordCoins casts back to std::any, so records must be stored in this
  // wrapping.
  return std::static_pointer_cast<void>(std::make_shared<std::any>(std::move(coins)));
}

}  // namespace

errors::Error BaseSendKeeper::SendCoinsFromAccountToModuleVirtual(const Ctx& ctx, const AccAddress& from,
                                                                  std::string_view recipientModule,
                                                                  const Coins& amt) const {
  auto acc = ak_->GetModuleAccount(ctx, recipientModule);
  if (!acc) {
    throw errors::Panic(
        framework::types::ErrUnknownAddress.Wrapf("module account {} does not exist", recipientModule));
  }
  return SendCoinsToVirtual(ctx, from, acc->GetAddress(), amt);
}

errors::Error BaseSendKeeper::SendCoinsFromModuleToAccountVirtual(const Ctx& ctx, std::string_view senderModule,
                                                                  const AccAddress& to, const Coins& amt) const {
  auto from = ak_->GetModuleAddress(senderModule);
  if (!from) {
    throw errors::Panic(framework::types::ErrUnknownAddress.Wrapf("module account {} does not exist", senderModule));
  }
  // Checked before any coins move. A blocked recipient is an ordinary error, while a missing
  // module account panics.
  if (BlockedAddr(to)) {
    return framework::types::ErrUnauthorized.Wrapf("{} is not allowed to receive funds", to.String());
  }
  return SendCoinsFromVirtual(ctx, *from, to, amt);
}

errors::Error BaseSendKeeper::SendCoinsToVirtual(const Ctx& ctx, const AccAddress& from, const AccAddress& to,
                                                 const Coins& amt) const {
  // The sender is debited at once; only the credit is deferred. A restriction error arrives after
  // this debit, so a caller that gets an error must discard the writes made in ctx.
  if (auto err = subUnlockedCoins(ctx, from, amt)) return err;
  auto [recipient, rerr] = sendRestriction_->apply(ctx, from, to, amt);
  if (rerr) return rerr;
  // The credit goes to the address the restriction returned, which may differ from to. Its account
  // is not created here but when CreditVirtualAccounts pays the record.
  addVirtualCoins(ctx, recipient, amt);
  return emitSendCoinsEvents(ctx, from, recipient, amt);
}

errors::Error BaseSendKeeper::SendCoinsFromVirtual(const Ctx& ctx, const AccAddress& from, const AccAddress& to,
                                                   const Coins& amt) const {
  if (auto err = subVirtualCoins(ctx, from, amt)) return err;
  auto [recipient, rerr] = sendRestriction_->apply(ctx, from, to, amt);
  if (rerr) return rerr;
  if (auto err = addCoins(ctx, recipient, amt)) return err;
  ensureAccountCreated(ctx, recipient);
  return emitSendCoinsEvents(ctx, from, recipient, amt);
}

void BaseSendKeeper::addVirtualCoins(const Ctx& ctx, const AccAddress& addr, const Coins& amt) const {
  internal::SdkCtx sdk(ctx);
  auto store = sdk->ObjectStore(objStoreKey_);
  // Repeated credits to an address within one transaction share a key and add up: 5 then 3 leaves
  // one record of 8. Another transaction gets its own record.
  auto key = RecordKey(addr, sdk->TxIndex());
  auto v = store->Get(key);
  Coins sum = v ? RecordCoins(v).Add(amt) : Coins().Add(amt);
  store->Set(key, NewRecord(std::move(sum)));
}

// Draws only on what this same transaction deferred to addr. If transaction 1 deferred 10,
// transaction 2 cannot take 4 of it. A shortfall in one denomination refuses the whole amount and
// leaves the record unchanged.
errors::Error BaseSendKeeper::subVirtualCoins(const Ctx& ctx, const AccAddress& addr, const Coins& amt) const {
  internal::SdkCtx sdk(ctx);
  auto store = sdk->ObjectStore(objStoreKey_);
  auto key = RecordKey(addr, sdk->TxIndex());
  auto v = store->Get(key);
  if (!v) return ErrInsufficientFunds.Wrapf("spendable balance 0 is smaller than {}", amt.String());
  const Coins& held = RecordCoins(v);
  auto [rest, negative] = held.SafeSub(amt);
  if (negative) {
    return ErrInsufficientFunds.Wrapf("spendable balance {} is smaller than {}", held.String(), amt.String());
  }
  if (rest.IsZero()) {
    store->Delete(key);
  } else {
    store->Set(key, NewRecord(std::move(rest)));
  }
  return {};
}

// Pays the summed records of each run of equal addresses as one credit. Records (A, 0) of 5, (A,
// 3) of 2 and (B, 1) of 1 credit A with 7 when B appears, and B with 1 at the end. The records are
// not deleted here, so a second call over them would pay again.
errors::Error BaseSendKeeper::CreditVirtualAccounts(const Ctx& ctx) const {
  if (!objStoreKey_) return {};
  internal::SdkCtx sdk(ctx);
  auto store = sdk->ObjectStore(objStoreKey_);

  core::Bytes current;
  framework::types::MapCoins sum;
  auto flush = [&]() -> errors::Error {
    // True before the first record, when current names no address yet.
    if (sum.entries().empty()) return {};
    Coins coins = sum.ToCoins();
    AccAddress addr(current);
    if (auto err = addCoins(ctx, addr, coins)) return err;
    // Without this reset the next address would also receive these coins.
    sum = framework::types::MapCoins();
    ensureAccountCreated(ctx, addr);
    return {};
  };

  auto it = store->Iterator(std::nullopt, std::nullopt);
  struct Closer {
    store::types::ObjIterator& it;
    // Closes the iterator on each way out, including early error returns and a panic from
    // RecordCoins.
    ~Closer() { (void)it.Close(); }
  } closer{*it};
  for (; it->Valid(); it->Next()) {
    core::BytesView key = it->Key();
    // The last eight bytes are the transaction index, so a key this short has no room for an
    // address. A 28-byte key holds a 20-byte one.
    if (key.size() <= 8) return errors::Newf("unexpected key length: {}", core::HexLower(key));
    core::BytesView addr = key.substr(0, key.size() - 8);
    if (addr != current) {
      // Must come before current changes, because flush pays to current.
      if (auto err = flush()) return err;
      current.assign(addr);
    }
    sum.Add(RecordCoins(it->Value()));
  }
  // No later address follows to trigger the last payment, so it is made here.
  return flush();
}

}  // namespace framework::x::bank::keeper
