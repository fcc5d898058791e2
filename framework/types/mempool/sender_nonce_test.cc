/*
 * Checks the mempool through transactions built in memory: a TxSpec describes one, MakeTx turns it
 * into a wrapper, and each test inserts it and reads the pool back. Selections are read in two
 * ways, by a callback walk (SelectBy) and by an iterator chain (Select, then Next until null). The
 * memo tells transactions apart in the results, since it plays no part in the (sender, nonce) key.
 * Pools get explicit seeds, so the way senders are interleaved is repeatable. PlainPool and
 * NoOpMempool cover the free functions SelectBy and RemoveWithReason on other kinds of pool.
 */
#include "framework/types/mempool/sender_nonce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "framework/crypto/keys/keys.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/tx/builder.h"

namespace framework::types::mempool {
namespace {

namespace atx = ::framework::x::auth::tx;
namespace tsig = ::framework::types::tx::signing;
using tx::testing::kAddr1;
using tx::testing::kAddr2;

// Built on the first call and never deleted, so the reference stays valid until the program ends,
// whatever the order of static destruction.
const codec::ProtoCodec& Cdc() {
  static const codec::ProtoCodec* cdc = new codec::ProtoCodec(tx::testing::NewRegistry());
  return *cdc;
}

// The secret is one byte repeated 32 times, so equal seeds give the same key: Key(1) in one
// transaction and SenderOf(1) in a lookup mean the same sender.
crypto::keys::PrivKeyPtr Key(char seed) {
  return crypto::keys::NewPrivKey(crypto::keys::kSecp256k1, std::string(32, seed));
}

std::string SenderOf(char seed) { return AccAddress(Key(seed)->PubKey()->Address()).String(); }

// Each setter assigns one field and returns the spec itself, so calls chain on a temporary. Inside
// the struct the name Key is the setter; MakeTx, outside it, calls the free function Key.
struct TxSpec {
  char key = 1;  // 0: the first signature carries no public key
  uint64_t seq = 0;
  bool unordered = false;
  int64_t timeout_s = 0;  // 0: none
  int32_t timeout_ns = 0;
  std::string memo;  // tells transactions of one key apart
  bool no_signatures = false;

  TxSpec& Key(char k) { return key = k, *this; }
  TxSpec& Seq(uint64_t s) { return seq = s, *this; }
  TxSpec& Unordered() { return unordered = true, *this; }
  TxSpec& Timeout(int64_t s, int32_t ns = 0) { return timeout_s = s, timeout_ns = ns, *this; }
  TxSpec& Memo(std::string m) { return memo = std::move(m), *this; }
  TxSpec& NoSignatures() { return no_signatures = true, *this; }
};

std::shared_ptr<Tx> MakeTx(const TxSpec& s) {
  auto w = std::make_shared<atx::Wrapper>(Cdc());
  EXPECT_FALSE(w->SetMsgs({tx::testing::Send(kAddr1, kAddr2)}));
  w->SetMemo(s.memo);
  w->SetUnordered(s.unordered);
  // Seconds alone decide whether a timeout is set, so a spec with 0 seconds and some nanoseconds
  // gets none. Negative seconds do pass through, which the "before the epoch" case needs.
  if (s.timeout_s != 0) w->SetTimeoutTimestamp(s.timeout_s, s.timeout_ns);
  if (!s.no_signatures) {
    // Seed 0 still adds a signature, only with a null key. That keeps "no public key" a different
    // failure from "no signatures", where the list is never set.
    std::shared_ptr<const types::PubKey> pub = s.key == 0 ? nullptr : Key(s.key)->PubKey();
    // The signature is 64 filler bytes and does not sign the transaction; the tests here need only
    // the key and the sequence next to it.
    auto data = std::make_shared<tsig::SingleSignatureData>(halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT,
                                                            std::string(64, '\x01'));
    EXPECT_FALSE(w->SetSignatures({{pub, data, s.seq}}));
  }
  return w;
}

const core::RequestContext& Ctx() { return *core::Background(); }

// Everything a selection yields, by memo.
std::vector<std::string> SelectAll(SenderNonceMempool& pool) {
  std::vector<std::string> out;
  // The callback returns true each time, so the walk runs to its end; returning false would stop
  // it.
  pool.SelectBy(Ctx(), {}, [&](const PooledTx& p) {
    out.push_back(p.Tx->GetMemo());
    return true;
  });
  return out;
}

// The limit has three meanings: below zero, inserts succeed but nothing is kept; zero sets no
// bound; above zero is the largest count. With a limit of 2, nonces 0 and 1 go in, the third
// insert fails and the count stays 2.
TEST(AppMempool, Capacity) {
  struct Case {
    int max_tx;
    int inserts;       // distinct transactions inserted
    int want_count;
    bool third_fails;  // the third insertion (and a replacement after it) is refused
  } cases[] = {
      {-1, 3, 0, false},
      {0, 3, 3, false},
      {2, 3, 2, true},
      {5, 3, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_tx);
    SenderNonceMempool pool({SenderNonceMaxTxOpt(c.max_tx), SenderNonceSeedOpt(1)});
    for (int i = 0; i < c.inserts; ++i) {
      // The loop index is the nonce, so each transaction has its own key. With equal nonces they
      // would replace one another and the limit would not be reached.
      errors::Error err = pool.Insert(Ctx(), MakeTx(TxSpec().Key(1).Seq(static_cast<uint64_t>(i))), {});
      if (i == 2 && c.third_fails) {
        EXPECT_EQ(err, ErrMempoolTxMaxCapacity);
        EXPECT_EQ(err.Message(), "pool reached max tx capacity");
      } else {
        EXPECT_FALSE(err) << err.Message();
      }
    }
    EXPECT_EQ(pool.CountTx(), c.want_count);
    if (c.third_fails) {
      // Full: even replacing the pooled (sender, nonce 0) is refused.
      EXPECT_EQ(pool.Insert(Ctx(), MakeTx(TxSpec().Key(1).Seq(0).Memo("again")), {}), ErrMempoolTxMaxCapacity);
      // The pooled transaction has an empty memo and the refused one has "again", so the empty
      // memo shows that the old entry was left in place.
      EXPECT_EQ(pool.NextSenderTx(SenderOf(1))->GetMemo(), "");
    }
  }
}

// The key (sender, nonce 4) is used twice. The single gas value of 20 shows that the second insert
// replaced the gas along with the transaction and left no stale entry for the walk to find.
TEST(AppMempool, SameSenderAndNonceReplaces) {
  SenderNonceMempool pool({SenderNonceMaxTxOpt(0), SenderNonceSeedOpt(1)});
  ASSERT_FALSE(pool.Insert(Ctx(), MakeTx(TxSpec().Key(1).Seq(4).Memo("first")), {10}));
  ASSERT_FALSE(pool.Insert(Ctx(), MakeTx(TxSpec().Key(1).Seq(4).Memo("second")), {20}));
  EXPECT_EQ(pool.CountTx(), 1);
  std::vector<uint64_t> gas;
  pool.SelectBy(Ctx(), {}, [&](const PooledTx& p) {
    gas.push_back(p.GasWanted);
    EXPECT_EQ(p.Tx->GetMemo(), "second");
    return true;
  });
  EXPECT_EQ(gas, std::vector<uint64_t>{20});
}

// An unordered transaction takes its timeout in nanoseconds as nonce: 1700000000 s and 7 ns give
// 1700000000 * 10^9 + 7 = 1700000000000000007. The 9300000000 s case gives 9.3 * 10^18, above the
// signed 64-bit maximum of about 9.22 * 10^18, and is refused.
TEST(AppMempool, UnorderedKeys) {
  struct Case {
    const char* name;
    TxSpec spec;
    const char* error;  // nullptr: pooled
  } cases[] = {
      {"timeout as nonce", TxSpec().Key(1).Seq(0).Unordered().Timeout(1700000000, 7), nullptr},
      {"sequence set", TxSpec().Key(1).Seq(3).Unordered().Timeout(1700000000), "unordered txs must not have sequence set"},
      {"no timeout", TxSpec().Key(1).Seq(0).Unordered(), "invalid timestamp value"},
      {"before the epoch", TxSpec().Key(1).Seq(0).Unordered().Timeout(-5), "invalid timestamp value"},
      {"past 64-bit nanoseconds", TxSpec().Key(1).Seq(0).Unordered().Timeout(9300000000), "invalid timestamp value"},
      {"ordered keeps its sequence", TxSpec().Key(1).Seq(3).Timeout(1700000000), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = MakeTx(c.spec);
    // The nonce is computed directly as well as through Insert, so the test shows that Insert
    // passes the same error text on and pools nothing.
    auto nonce = ChooseNonce(c.spec.seq, *t);
    SenderNonceMempool pool({SenderNonceMaxTxOpt(0), SenderNonceSeedOpt(1)});
    errors::Error err = pool.Insert(Ctx(), t, {});
    if (c.error != nullptr) {
      ASSERT_FALSE(nonce);
      EXPECT_EQ(nonce.error().Message(), c.error);
      EXPECT_EQ(err.Message(), c.error);
      EXPECT_EQ(pool.CountTx(), 0);
      continue;
    }
    ASSERT_TRUE(nonce) << nonce.error().Message();
    // The ordered case has a timeout too, yet must keep nonce 3: the unordered flag makes the
    // difference, not the presence of a timeout.
    EXPECT_EQ(*nonce, c.spec.unordered ? 1700000000000000007ULL : c.spec.seq);
    EXPECT_FALSE(err);
    EXPECT_EQ(pool.CountTx(), 1);
    // Remove gets only the transaction, so success means that the entry can be found again from
    // it, also when the nonce came from the timeout.
    EXPECT_FALSE(pool.Remove(*t));
  }
}

TEST(AppMempool, SelectionKeepsEachSendersNonceOrder) {
  // Sender A has nonces 1 and 2, sender B nonce 5: over 1,000 seeds, 1 always
  // comes before 2, and 5 turns up at each of the three places.
  std::set<size_t> places_of_5;
  for (int64_t seed = 0; seed < 1000; ++seed) {
    SenderNonceMempool pool({SenderNonceMaxTxOpt(0), SenderNonceSeedOpt(seed)});
    // Nonce 2 goes in before nonce 1, so a pool that merely kept insertion order would fail the
    // check below.
    ASSERT_FALSE(pool.Insert(Ctx(), MakeTx(TxSpec().Key(1).Seq(2).Memo("a2")), {}));
    ASSERT_FALSE(pool.Insert(Ctx(), MakeTx(TxSpec().Key(2).Seq(5).Memo("b5")), {}));
    ASSERT_FALSE(pool.Insert(Ctx(), MakeTx(TxSpec().Key(1).Seq(1).Memo("a1")), {}));
    std::vector<std::string> by_walk = SelectAll(pool);
    std::vector<std::string> by_iterator;
    // This is a second selection from the same pool. The two orders are each checked on their own
    // and not against each other.
    for (auto it = pool.Select(Ctx(), {}); it; it = it->Next()) by_iterator.push_back(it->Tx().Tx->GetMemo());
    for (const auto* order : {&by_walk, &by_iterator}) {
      ASSERT_EQ(order->size(), 3u);
      // A memo that is not found gives position 3, the end of the list. For "b5" that would put a
      // 3 into the set and fail the final comparison.
      auto pos = [&](const char* m) { return std::find(order->begin(), order->end(), m) - order->begin(); };
      EXPECT_LT(pos("a1"), pos("a2")) << seed;
      places_of_5.insert(static_cast<size_t>(pos("b5")));
    }
  }
  EXPECT_EQ(places_of_5, (std::set<size_t>{0, 1, 2}));
}

TEST(AppMempool, WalksAndRemovals) {
  SenderNonceMempool pool({SenderNonceMaxTxOpt(0), SenderNonceSeedOpt(7)});
  // Empty: no iterator, no callback.
  EXPECT_EQ(pool.Select(Ctx(), {}), nullptr);
  int calls = 0;
  pool.SelectBy(Ctx(), {}, [&](const PooledTx&) { return ++calls, true; });
  EXPECT_EQ(calls, 0);

  auto a0 = MakeTx(TxSpec().Key(1).Seq(0).Memo("a0"));
  auto a1 = MakeTx(TxSpec().Key(1).Seq(1).Memo("a1"));
  auto b0 = MakeTx(TxSpec().Key(2).Seq(0).Memo("b0"));
  for (const auto& t : {a0, a1, b0}) ASSERT_FALSE(pool.Insert(Ctx(), t, {}));
  // A walk stops where the callback says so.
  pool.SelectBy(Ctx(), {}, [&](const PooledTx&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);

  // This compares pointers: the pool hands back the very object that was inserted, not an equal
  // copy.
  EXPECT_EQ(pool.NextSenderTx(SenderOf(1)), a0);
  EXPECT_FALSE(RemoveWithReason(Ctx(), pool, *a0, "run_tx.finalize", {}));
  EXPECT_EQ(pool.NextSenderTx(SenderOf(1)), a1);
  EXPECT_EQ(pool.Remove(*a0), ErrTxNotFound);
  EXPECT_FALSE(pool.Remove(*a1));
  // The sender's list is gone with its last transaction.
  EXPECT_EQ(pool.NextSenderTx(SenderOf(1)), nullptr);
  EXPECT_EQ(pool.CountTx(), 1);
  EXPECT_EQ(SelectAll(pool), std::vector<std::string>{"b0"});
  // A sender arriving after a selection is in the next one.
  ASSERT_FALSE(pool.Insert(Ctx(), MakeTx(TxSpec().Key(3).Seq(0).Memo("c0")), {}));
  // Two senders may come out in either order, so the memos are sorted before comparing.
  std::vector<std::string> after = SelectAll(pool);
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, (std::vector<std::string>{"b0", "c0"}));
  ASSERT_FALSE(pool.Remove(*b0));

  // No sender: refused, the pool unchanged.
  struct Case {
    TxSpec spec;
    const char* error;
  } cases[] = {
      {TxSpec().NoSignatures(), "tx must have at least one signer"},
      {TxSpec().Key(0), "tx's first signer has no public key"},
  };
  for (const Case& c : cases) {
    auto t = MakeTx(c.spec);
    // Insert and Remove must refuse with the same text, as neither can form a key without a
    // sender.
    EXPECT_EQ(pool.Insert(Ctx(), t, {}).Message(), c.error);
    EXPECT_EQ(pool.Remove(*t).Message(), c.error);
  }
  EXPECT_EQ(pool.CountTx(), 1);  // c0
}

TEST(AppMempool, IteratorOutlivesChangesToThePool) {
  // Walking an iterator while removing what it yields and pooling more for
  // the same sender (its list grows and shifts): the walk still yields each
  // selected transaction once, and none of those pooled meanwhile.
  SenderNonceMempool pool({SenderNonceMaxTxOpt(0), SenderNonceSeedOpt(3)});
  std::vector<std::shared_ptr<Tx>> txs;
  // The nonces are the even numbers 0 to 14, which leaves odd gaps for the transactions added
  // during the walk to land between them.
  for (uint64_t n = 0; n < 8; ++n) txs.push_back(MakeTx(TxSpec().Key(1).Seq(n * 2).Memo("a" + std::to_string(n))));
  txs.push_back(MakeTx(TxSpec().Key(2).Seq(0).Memo("b0")));
  for (const auto& t : txs) ASSERT_FALSE(pool.Insert(Ctx(), t, {}));
  // A multiset keeps duplicates, so a transaction yielded twice would make the comparison fail.
  std::multiset<std::string> seen;
  uint64_t odd = 1;
  for (auto it = pool.Select(Ctx(), {}); it; it = it->Next()) {
    // This copy of the shared pointer keeps the transaction alive after Remove drops it from the
    // pool.
    std::shared_ptr<Tx> current = it->Tx().Tx;
    seen.insert(current->GetMemo());
    ASSERT_FALSE(pool.Remove(*current));
    ASSERT_FALSE(pool.Insert(Ctx(), MakeTx(TxSpec().Key(1).Seq(odd).Memo("new")), {}));
    odd += 2;
  }
  std::multiset<std::string> want;
  for (const auto& t : txs) want.insert(t->GetMemo());
  EXPECT_EQ(seen, want);
  // The walk takes 9 steps, each removing one transaction and adding one with a new odd nonce (1,
  // 3, up to 17), so the count ends where it began.
  EXPECT_EQ(pool.CountTx(), 9);
}

// A pool without the extended operations: the package functions fall back.
class PlainPool final : public Mempool {
 public:
  std::vector<PooledTx> txs;
  // Counts calls only; Remove leaves txs as it is.
  int removed = 0;
  int CountTx() override { return static_cast<int>(txs.size()); }
  errors::Error Insert(const core::RequestContext&, std::shared_ptr<Tx> t, InsertOption o) override {
    txs.push_back({std::move(t), o.GasWanted});
    return {};
  }
  errors::Error Remove(const Tx&) override { return ++removed, errors::Error(); }
  std::unique_ptr<Iterator> Select(const core::RequestContext&, const std::vector<core::Bytes>&) override {
    return txs.empty() ? nullptr : std::make_unique<It>(this, 0);
  }
  // Holds a plain pointer to the pool and an index, so the pool must outlive it. Next makes a new
  // iterator instead of moving this one: with three entries the indexes go 0, 1, 2, then null.
  struct It final : Iterator {
    It(PlainPool* p, size_t i) : p(p), i(i) {}
    std::unique_ptr<Iterator> Next() override {
      return i + 1 < p->txs.size() ? std::make_unique<It>(p, i + 1) : nullptr;
    }
    const PooledTx& Tx() const override { return p->txs[i]; }
    PlainPool* p;
    size_t i;
  };
};

TEST(AppMempool, NoOpPoolAndFallbacks) {
  NoOpMempool noop;
  auto t = MakeTx(TxSpec().Key(1));
  EXPECT_FALSE(noop.Insert(Ctx(), t, {5}));
  EXPECT_FALSE(noop.Remove(*t));
  EXPECT_FALSE(RemoveWithReason(Ctx(), noop, *t, "run_tx.recheck", errors::New("x")));
  EXPECT_EQ(noop.CountTx(), 0);
  EXPECT_EQ(noop.Select(Ctx(), {}), nullptr);
  int calls = 0;
  SelectBy(Ctx(), noop, {}, [&](const PooledTx&) { return ++calls, true; });
  EXPECT_EQ(calls, 0);

  PlainPool plain;
  // The same transaction goes in three times. This pool has no keys, so it keeps three entries,
  // told apart by gas 0, 1 and 2.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(plain.Insert(Ctx(), t, {static_cast<uint64_t>(i)}));
  std::vector<uint64_t> seen;
  // The callback returns false once two values are stored, so the entry with gas 2 is not visited;
  // the fallback has to honour the stop as well.
  SelectBy(Ctx(), plain, {}, [&](const PooledTx& p) { return seen.push_back(p.GasWanted), seen.size() < 2; });
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 1}));
  EXPECT_FALSE(RemoveWithReason(Ctx(), plain, *t, "prepare_proposal.remove_invalid", {}));
  EXPECT_EQ(plain.removed, 1);
}

// The adapter gives one entry per signature, in signature order, with the address derived from the
// public key. The second signer's sequence of 0 is a valid value and is kept.
TEST(AppMempool, SignerData) {
  auto w = std::make_shared<atx::Wrapper>(Cdc());
  auto d = [] {
    return std::make_shared<tsig::SingleSignatureData>(halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT, "sig");
  };
  ASSERT_FALSE(w->SetSignatures({{Key(1)->PubKey(), d(), 9}, {Key(2)->PubKey(), d(), 0}}));
  auto signers = DefaultSignerExtractionAdapter().GetSigners(*w);
  ASSERT_TRUE(signers) << signers.error().Message();
  ASSERT_EQ(signers->size(), 2u);
  EXPECT_EQ((*signers)[0].String(), "SignerData{Signer: " + SenderOf(1) + ", Sequence: 9}");
  EXPECT_EQ((*signers)[1].Signer.String(), SenderOf(2));
  EXPECT_EQ((*signers)[1].Sequence, 0u);
}

}  // namespace
}  // namespace framework::types::mempool
