/*
 * Stores transaction results under the hash of the transaction, with extra keys for its height and
 * indexed event attributes, and answers queries by scanning those keys. On the way in, AddBatch
 * and Index hand results to indexResult, which fills one batch that is written at the end. On the
 * way out, Search and SearchKeys look up a hash directly, or let scan pass a set of matches from
 * one condition to the next and then load the records behind the digests. Writing and reading
 * share the key layout, so AppendEventKeyTail and the extract functions have to change together.
 */
#include "engine/state/txindex/kv/kv.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include <fmt/format.h>

#include "engine/crypto/crypto.h"
#include "engine/db/prefix_db.h"
#include "engine/libs/bytes/hex_bytes.h"
#include "framework/core/bytes.h"
#include "framework/errors/panic.h"

namespace engine::state::txindex::kv {

namespace fe = framework::errors;
using engine::internal::indexer::Canceled;
using engine::internal::indexer::CheckBounds;
using engine::internal::indexer::dedupHeight;
using engine::internal::indexer::Combine;
using engine::internal::indexer::HeightAccepts;
using engine::internal::indexer::ParseNumber;
using engine::libs::pubsub::query::syntax::Token;
using engine::state::indexer::Float;
using engine::state::indexer::TxHeightKey;

const Error ErrorEmptyHash = fe::New("transaction hash cannot be empty");

namespace {

constexpr std::string_view kTxHashKey = "tx.hash";
constexpr std::string_view kEventSeqSeparator = "$es$";

// Closes a database batch on every way out.
struct BatchCloser {
  // The closer must be declared after the pointer that owns the batch: it is then destroyed first,
  // while the batch is still alive. In "return batch->WriteSync()" the write finishes before Close
  // runs.
  engine::db::Batch* b;
  ~BatchCloser() { b->Close(); }
};

// Iterator failures are broken invariants of the database: the search
// cannot answer, and the process must not go on as if it had.
std::unique_ptr<engine::db::Iterator> MustIteratePrefix(engine::db::DB& db, std::string_view prefix) {
  auto it = engine::db::IteratePrefix(db, prefix);
  if (!it) throw fe::Panic(it.error());
  return std::move(*it);
}

// Runs during unwinding too, so a panic from CheckIterator still closes the iterator. Declare it
// after the owning pointer, or Close would reach a destroyed iterator.
struct IteratorCloser {
  engine::db::Iterator* it;
  ~IteratorCloser() { it->Close(); }
};

// A loop on Valid() alone does not tell the end of the prefix from a failure, so both scans call
// this before their matches are combined.
void CheckIterator(engine::db::Iterator& it) {
  if (auto err = it.Error()) throw fe::Panic(err);
}

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The position of the second-to-last "/", searched from two bytes before
// the last one (a height has at least one digit); npos when there is none.
size_t SecondLastSlash(std::string_view key, size_t last) {
  // In "T.K/bob/7/0$es$3" the last slash is at 9, so positions 0 to 7 are searched and the slash
  // at 7, just before the height, is found. The test for last < 2 keeps last - 1 from wrapping
  // around at 0.
  if (last == std::string_view::npos || last < 2) return std::string_view::npos;
  return key.substr(0, last - 1).rfind('/');
}

// The map key of an entry: its value (the digest) and its event sequence.
std::string MatchKey(std::string_view digest, std::string_view key) {
  // Two conditions produce the same map key only for the same transaction and the same event
  // number: matches from events 3 and 4 of one transaction stay apart.
  std::string k(digest);
  k.append(extractEventSeqFromKey(key));
  return k;
}

Result<Bytes> DecodeHash(std::string_view text) {
  engine::libs::bytes::HexBytes h;
  std::string quoted;
  quoted.reserve(text.size() + 2);
  // HexBytes is decoded here through its JSON form, a quoted string, so the bare query text gets
  // its quotes first.
  quoted.push_back('"');
  quoted.append(text);
  quoted.push_back('"');
  if (auto err = h.UnmarshalJSON(quoted)) return fe::Fail(err);
  return h.Bytes();
}

}  // namespace

// ---- keys -----------------------------------------------------------------

namespace {

template <typename Int>
void AppendDecimal(std::string& out, Int v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the buffer holds any int64_t
  // or uint32_t and the error code needs no test.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

// What follows the composite key in an event's key: "/value/height/index$es$seq".
void AppendEventKeyTail(std::string& out, std::string_view value, int64_t height, uint32_t index, int64_t eventSeq) {
  // Value "bob", height 7, index 0 and sequence 3 give "/bob/7/0$es$3". The value is not escaped;
  // readers find the height by counting slashes from the end, which works because nothing written
  // after the value's closing slash but the height's own separator contains one.
  out.push_back('/');
  out.append(value);
  out.push_back('/');
  AppendDecimal(out, height);
  out.push_back('/');
  AppendDecimal(out, index);
  out.append(kEventSeqSeparator);
  AppendDecimal(out, eventSeq);
}

}  // namespace

// keyForHeight(7, 2) gives "tx.height/7/7/2$es$0". indexResult builds the same text in its reused
// buffer, so a change here is needed there as well.
std::string keyForHeight(int64_t height, uint32_t index) {
  std::string k(TxHeightKey);
  AppendEventKeyTail(k, std::to_string(height), height, index, 0);
  return k;
}

std::string keyForEvent(std::string_view compositeKey, std::string_view value, int64_t height, uint32_t index,
                        int64_t eventSeq) {
  std::string k;
  k.reserve(compositeKey.size() + value.size() + 48);
  k.append(compositeKey);
  AppendEventKeyTail(k, value, height, index, eventSeq);
  return k;
}

std::string startKey(std::initializer_list<std::string_view> fields) {
  std::string out;
  for (std::string_view f : fields) {
    out.append(f);
    // The slash after the last field matters: the prefix "T.K/" does not cover the keys of a
    // longer tag such as "T.Kx".
    out.push_back('/');
  }
  return out;
}

std::string startKeyForCondition(const Condition& c, int64_t height) {
  // A condition without an argument gives an empty field, "T.K//". That does no harm for EXISTS,
  // because match then scans the bare tag instead of this prefix.
  std::string_view arg = c.Arg ? std::string_view(c.Arg->Value()) : std::string_view();
  if (height > 0) {
    std::string h = std::to_string(height);
    return startKey({c.Tag, arg, h});
  }
  return startKey({c.Tag, arg});
}

// Slashes inside the value only raise the count, hence "at least" and not "exactly".
bool isTagKey(std::string_view key) { return std::count(key.begin(), key.end(), '/') >= 3; }

std::string_view extractValueFromKey(std::string_view key) {
  const size_t first = key.find('/');
  const size_t last = key.rfind('/');
  if (first == std::string_view::npos || first == last) return {};
  // Working from both ends lets the value hold slashes: "T.K/a/b/7/0$es$1" gives "a/b". With
  // exactly two slashes, second equals first and the result is empty. The returned view points
  // into key and lives no longer than it.
  const size_t second = key.substr(0, last).rfind('/');
  if (second <= first) return {};
  return TrimSpace(key.substr(first + 1, second - first - 1));
}

Result<int64_t> extractHeightFromKey(std::string_view key) {
  const size_t last = key.rfind('/');
  if (last == std::string_view::npos) return fe::Fail(fe::New("separator not found"));
  const size_t second = SecondLastSlash(key, last);
  if (second == std::string_view::npos) return fe::Fail(fe::New("second last separator not found"));
  std::string_view digits = key.substr(second + 1, last - second - 1);
  int64_t h = 0;
  const char* begin = digits.data();
  const char* end = begin + digits.size();
  // std::from_chars takes a minus sign but no plus sign, so a plus is stepped over by hand. The
  // later test of p against end refuses trailing text such as "7x".
  if (!digits.empty() && digits[0] == '+') ++begin;
  auto [p, ec] = std::from_chars(begin, end, h);
  if (ec == std::errc::result_out_of_range) {
    return fe::Fail(fe::Newf("parsing height \"{}\": value out of range", digits));
  }
  if (ec != std::errc() || p != end || begin == end) {
    return fe::Fail(fe::Newf("parsing height \"{}\": invalid syntax", digits));
  }
  return h;
}

std::string_view extractEventSeqFromKey(std::string_view key) {
  // Looking behind the last slash alone keeps a "$es$" inside the attribute value from being taken
  // for the separator.
  const size_t last = key.rfind('/');
  std::string_view tail = last == std::string_view::npos ? key : key.substr(last + 1);
  const size_t at = tail.find(kEventSeqSeparator);
  if (at == std::string_view::npos) return "0";
  return tail.substr(at + kEventSeqSeparator.size());
}

// ---- TxIndex --------------------------------------------------------------

TxIndex::TxIndex(std::shared_ptr<engine::db::DB> store)
    : store_(std::move(store)), log_(engine::libs::log::NewNopLogger()) {}

std::shared_ptr<TxIndex> NewTxIndex(std::shared_ptr<engine::db::DB> store) {
  return std::make_shared<TxIndex>(std::move(store));
}

Result<std::optional<TxResult>> TxIndex::Get(BytesView hash) {
  if (hash.empty()) return fe::Fail(ErrorEmptyHash);
  auto raw = store_->Get(hash);
  if (!raw) throw fe::Panic(raw.error());
  // An unknown hash is a success holding nothing, so callers test the Result first and the
  // optional second.
  if (!*raw) return std::optional<TxResult>();
  TxResult r;
  if (!r.ParseFromString(**raw)) return fe::Fail(fe::New("error reading TxResult: cannot decode the stored record"));
  return std::optional<TxResult>(std::move(r));
}

// Keys are built in one buffer, reused from attribute to attribute and
// from result to result: the batch copies what it is given.
Error TxIndex::indexEvents(const TxResult& result, BytesView hash, engine::db::Batch& batch, std::string& key) {
  for (const auto& event : result.result().events()) {
    // Counting comes before the test for an empty type, so such an event still uses up a number.
    // The first event gets 1, which leaves 0 to the height entries. Two events of one transaction
    // with equal attributes stay distinct: "T.K/bob/7/0$es$1" and "T.K/bob/7/0$es$2".
    ++eventSeq_;
    if (event.type().empty()) continue;
    for (const auto& attr : event.attributes()) {
      if (attr.key().empty()) continue;
      key.assign(event.type());
      key.push_back('.');
      key.append(attr.key());
      // This comes before the index flag is read, so a reserved key fails even on an attribute
      // that is not indexed. Type "tx" with key "height" would otherwise land among the height
      // entries. Entries already put in the batch are dropped, because the callers return without
      // writing it.
      if (key == kTxHashKey || key == TxHeightKey) {
        return fe::Newf("event type and attribute key \"{}\" is reserved; please use a different key", key);
      }
      if (attr.index()) {
        AppendEventKeyTail(key, attr.value(), result.height(), result.index(), eventSeq_);
        if (auto err = batch.Set(key, hash)) return err;
      }
    }
  }
  return {};
}

// Only fills the batch; nothing is stored until the caller's WriteSync. The attribute entries, the
// height entry and the record belong in the same batch, since a search that finds an entry expects
// its record.
Error TxIndex::indexResult(const TxResult& result, engine::db::Batch& batch, scratch& s) {
  const Bytes hash = engine::crypto::Sha256(result.tx());
  if (auto err = indexEvents(result, hash, batch, s.key)) return err;
  s.key.assign(TxHeightKey);
  // The buffer serves twice: first for the height as decimal text, the value part of the key, then
  // for the encoded record. SerializeToString replaces the old content, so no second clear is
  // needed.
  s.value.clear();
  AppendDecimal(s.value, result.height());
  AppendEventKeyTail(s.key, s.value, result.height(), result.index(), 0);
  if (auto err = batch.Set(s.key, BytesView(hash))) return err;
  if (!result.SerializeToString(&s.value)) return fe::New("failed to encode TxResult");
  return batch.Set(hash, BytesView(s.value));
}

Error TxIndex::AddBatch(const Batch& b) {
  auto batch = store_->NewBatch();
  BatchCloser closer{batch.get()};
  scratch s;
  for (const TxResult& result : b.Ops) {
    // Leaving here abandons the whole batch, including results already added. The event numbers it
    // used are not given back.
    if (auto err = indexResult(result, *batch, s)) return err;
  }
  return batch->WriteSync();
}

namespace {
constexpr std::string_view kIndexedHeightKey = "indexed_height";
}  // namespace

Result<std::optional<int64_t>> TxIndex::IndexedHeight() {
  auto v = store_->Get(kIndexedHeightKey);
  if (!v) return fe::Fail(v.error());
  if (!*v) return std::optional<int64_t>();
  const std::string_view text = **v;
  int64_t h = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), h);
  // std::from_chars accepts "-5" and stops early in "12x", so the sign and the end position are
  // both tested.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || h < 0) {
    return fe::Fail(fe::New("invalid indexed height record"));
  }
  return std::optional<int64_t>(h);
}

Error TxIndex::SetIndexedHeight(int64_t height) { return store_->Set(kIndexedHeightKey, std::to_string(height)); }

Error TxIndex::Index(const TxResult& result) {
  // Only a failed result needs the lookup. A successful one is written whatever is stored, and a
  // failed one still replaces an earlier failed one. An undecodable stored record ends the call
  // with its error.
  if (result.result().code() != 0) {
    // A failed run of a transaction never hides its successful one.
    auto stored = Get(engine::crypto::Sha256(result.tx()));
    if (!stored) return stored.error();
    if (*stored && (*stored)->result().code() == 0) return {};
  }
  auto batch = store_->NewBatch();
  BatchCloser closer{batch.get()};
  scratch s;
  if (auto err = indexResult(result, *batch, s)) return err;
  return batch->WriteSync();
}

// The height is passed on as a Result, so a key with an unreadable height is judged by
// HeightAccepts too. The logger is dereferenced, so SetLogger must be given a real one; the
// constructor's no-op logger serves until then.
bool TxIndex::heightAccepts(std::string_view key, const HeightInfo& hi) {
  return HeightAccepts(extractHeightFromKey(key), hi, *log_);
}

Matches TxIndex::match(const RequestContextRef& ctx, const Condition& c, std::string_view startKeyBz,
                       Matches filtered, bool firstRun, const HeightInfo& hi) {
  // firstRun tells "no condition has run yet" from "no match is left". The set is empty in both
  // cases, but only the first calls for a scan.
  if (!firstRun && filtered.empty()) return filtered;
  if (c.Op != Token::TEq && c.Op != Token::TExists && c.Op != Token::TContains) {
    throw fe::Panic("other operators should be handled already");
  }
  // An equality scans its own prefix (narrowed by a height equality);
  // EXISTS and CONTAINS the whole tag.
  const std::string tagPrefix = startKey({c.Tag});
  auto it = MustIteratePrefix(*store_, c.Op == Token::TEq ? startKeyBz : std::string_view(tagPrefix));
  IteratorCloser closer{it.get()};
  const std::string_view arg = c.Arg ? std::string_view(c.Arg->Value()) : std::string_view();
  Matches fresh;
  for (; it->Valid(); it->Next()) {
    std::string_view key = it->Key();
    if (c.Op == Token::TEq) {
      // The prefix tag/value/ also covers stored values that merely begin
      // with the argument and a "/" (a/b for a): keep only the keys whose
      // value, between the tag and the height, is exactly the argument.
      const size_t second = SecondLastSlash(key, key.rfind('/'));
      // The bound on second keeps the unsigned subtraction from wrapping. An empty stored value,
      // as in "T.K//7/0$es$1", passes it and equals an empty argument. The comparison uses the raw
      // value, while CONTAINS and ranges see it with white space trimmed.
      if (second == std::string_view::npos || second < c.Tag.size() + 1 ||
          key.substr(c.Tag.size() + 1, second - c.Tag.size() - 1) != arg) {
        continue;
      }
    } else if (c.Op == Token::TContains) {
      if (!isTagKey(key)) continue;
      if (extractValueFromKey(key).find(arg) == std::string_view::npos) {
        // A scan of the whole tag may meet a long run of misses, so cancellation is tested on them
        // as well.
        if (Canceled(ctx)) break;
        continue;
      }
    }
    if (!heightAccepts(key, hi)) continue;
    std::string_view digest = it->Value();
    // Two attributes of one event may both satisfy the condition; they share key and digest, so
    // the second changes nothing. The digest is copied because the map outlives the iterator.
    fresh.insert_or_assign(MatchKey(digest, key), std::string(digest));
    if (Canceled(ctx)) break;
  }
  CheckIterator(*it);
  return Combine(std::move(fresh), std::move(filtered), firstRun, ctx);
}

Matches TxIndex::matchRange(const RequestContextRef& ctx, const QueryRange& r, std::string_view startKeyBz,
                            Matches filtered, bool firstRun, const HeightInfo& hi) {
  if (!firstRun && filtered.empty()) return filtered;
  Matches fresh;
  // Only numeric bounds can hold a value: a range on a TIME or DATE
  // argument records nothing, so its keys need no reading.
  if (std::holds_alternative<Float>(r.AnyBound())) {
    auto it = MustIteratePrefix(*store_, startKeyBz);
    IteratorCloser closer{it.get()};
    const bool heightKey = r.Key == TxHeightKey;
    for (; it->Valid(); it->Next()) {
      std::string_view key = it->Key();
      if (!isTagKey(key)) continue;
      auto v = ParseNumber(extractValueFromKey(key));
      // Values that are not numbers, such as "bob", are passed over and do not fail the search.
      if (engine::state::indexer::IsNone(v)) continue;
      // In a range on "tx.height" the value is the height itself, so CheckBounds below already
      // does the height test.
      if (!heightKey && !heightAccepts(key, hi)) continue;
      auto in = CheckBounds(r, v);
      if (!in) {
        log_->Error("failed to parse bounds:", {"err", in.error()});
      } else if (*in) {
        std::string_view digest = it->Value();
        fresh.insert_or_assign(MatchKey(digest, key), std::string(digest));
      }
      if (Canceled(ctx)) break;
    }
    CheckIterator(*it);
  }
  return Combine(std::move(fresh), std::move(filtered), firstRun, ctx);
}

Matches TxIndex::scan(const RequestContextRef& ctx, const std::vector<Condition>& conditions) {
  auto [deduped, hi] = dedupHeight(conditions, TxHeightKey);
  std::vector<bool> skip(deduped.size(), false);
  // Next to other conditions, a height equality is not scanned by itself: its entries carry
  // sequence 0 and events start at 1, so the match keys would never meet. It acts through
  // hi.height in the prefix and through heightAccepts.
  if (!hi.onlyHeightEq && hi.heightEqIdx >= 0) skip[static_cast<size_t>(hi.heightEqIdx)] = true;

  auto ranges = engine::state::indexer::LookForRangesWithHeight(deduped);
  // Must be set before the first match or matchRange call, because both filter keys by height
  // through hi.
  hi.heightRange = ranges.heightRange;

  Matches filtered;
  bool initialized = false;
  if (!ranges.ranges.empty()) {
    // Range conditions are marked even when the height range is passed over below; match would
    // panic on their operators.
    for (size_t i : ranges.indexes) skip[i] = true;
    for (const auto& [tag, r] : ranges.ranges) {
      if (r.Key == TxHeightKey && !hi.onlyHeightRange) continue;
      const std::string prefix = startKey({r.Key});
      if (!initialized) {
        filtered = matchRange(ctx, r, prefix, std::move(filtered), true, hi);
        initialized = true;
        // Leaving early is enough: initialized is set and filtered is empty, so the match calls in
        // the next loop return at once.
        if (filtered.empty()) break;
      } else {
        filtered = matchRange(ctx, r, prefix, std::move(filtered), false, hi);
      }
    }
  }
  for (size_t i = 0; i < deduped.size(); ++i) {
    if (skip[i]) continue;
    const std::string prefix = startKeyForCondition(deduped[i], hi.height);
    if (!initialized) {
      filtered = match(ctx, deduped[i], prefix, std::move(filtered), true, hi);
      initialized = true;
      if (filtered.empty()) break;
    } else {
      filtered = match(ctx, deduped[i], prefix, std::move(filtered), false, hi);
    }
  }
  return filtered;
}

Result<std::vector<TxResult>> TxIndex::Search(const RequestContextRef& ctx,
                                              const engine::libs::pubsub::query::Query& q) {
  std::vector<TxResult> results;
  if (Canceled(ctx)) return results;
  const std::vector<Condition>& conditions = q.Syntax().Conditions;

  // A hash decides the whole search.
  for (const Condition& c : conditions) {
    if (c.Tag != kTxHashKey) continue;
    auto hash = DecodeHash(c.Arg ? std::string_view(c.Arg->Value()) : std::string_view());
    if (!hash) {
      return fe::Fail(fe::WithCause("error during searching for a hash in the query: " + hash.error().Message(),
                                    hash.error()));
    }
    auto r = Get(*hash);
    if (!r) return fe::Fail(fe::WithCause("error while retrieving the result: " + r.error().Message(), r.error()));
    // A hash without a record gives an empty list, not an error. Other conditions are not checked:
    // a hash joined with "tx.height = 5" returns the record whatever its height.
    if (*r) results.push_back(std::move(**r));
    return results;
  }

  Matches filtered = scan(ctx, conditions);

  // Matches are kept per event, so a transaction with three matching events turns up three times;
  // its record is read once.
  std::unordered_set<std::string> seen;
  results.reserve(filtered.size());
  for (const auto& [key, digest] : filtered) {
    if (!seen.contains(digest)) {
      auto r = Get(digest);
      if (!r) {
        return fe::Fail(fe::WithCause(
            fmt::format("failed to get Tx{{{}}}: {}", framework::core::HexUpper(digest), r.error().Message()),
            r.error()));
      }
      // Marked before the record is examined, so a missing one is logged once and not again for
      // each matching event.
      seen.insert(digest);
      if (*r) {
        results.push_back(std::move(**r));
      } else {
        // Entries and their record are written in one batch and never
        // deleted, so this is a damaged or foreign database.
        log_->Error("indexed transaction without its result record",
                    {"hash", engine::libs::log::Value::Bytes(digest)});
      }
    }
    if (Canceled(ctx)) break;
  }
  return results;
}

Result<std::vector<TxSearchKey>> TxIndex::SearchKeys(const RequestContextRef& ctx,
                                                     const engine::libs::pubsub::query::Query& q) {
  std::vector<TxSearchKey> keys;
  if (Canceled(ctx)) return keys;
  const std::vector<Condition>& conditions = q.Syntax().Conditions;
  for (const Condition& c : conditions) {
    if (c.Tag == kTxHashKey) {
      // A hash decides alone and finds one record at most.
      auto all = Search(ctx, q);
      if (!all) return fe::Fail(all.error());
      for (const TxResult& r : *all) {
        TxSearchKey k{r.height(), r.index(), {}};
        // The record does not hold its own key, so the hash is computed again from the transaction
        // bytes, as indexResult did when storing it.
        const std::string digest = engine::crypto::Sha256(r.tx());
        std::copy(digest.begin(), digest.end(), k.Hash.begin());
        keys.push_back(k);
      }
      return keys;
    }
  }

  // Digests in a flat list, sorted to drop the repeats of one transaction
  // (one match per event), then each record read for its place alone.
  std::vector<std::array<uint8_t, 32>> digests;
  {
    // The inner block frees the match map before the records are read, leaving just the flat list
    // in memory.
    Matches filtered = scan(ctx, conditions);
    digests.reserve(filtered.size());
    for (const auto& [key, digest] : filtered) {
      // The copy below has no bounds check of its own; a longer digest would run past the 32-byte
      // array.
      if (digest.size() != 32) continue;
      std::array<uint8_t, 32> d;
      std::copy(digest.begin(), digest.end(), d.begin());
      digests.push_back(d);
    }
  }
  std::sort(digests.begin(), digests.end());
  // std::unique removes neighbouring repeats only, so the sort must come first. It also means the
  // keys come out in digest order, not by height and index.
  digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
  keys.reserve(digests.size());
  TxResult r;
  for (const auto& d : digests) {
    const BytesView digest(reinterpret_cast<const char*>(d.data()), d.size());
    // Reads the store directly, not through Get: a database failure here is returned as an error,
    // where Get would throw a panic. It also lets one TxResult be reused, as ParseFromString
    // clears it first.
    auto raw = store_->Get(digest);
    if (!raw) {
      return fe::Fail(fe::WithCause(
          fmt::format("failed to get Tx{{{}}}: {}", framework::core::HexUpper(digest), raw.error().Message()),
          raw.error()));
    }
    if (!*raw) {
      log_->Error("indexed transaction without its result record", {"hash", engine::libs::log::Value::Bytes(digest)});
      continue;
    }
    if (!r.ParseFromString(**raw)) {
      return fe::Fail(fe::Newf("failed to get Tx{{{}}}: error reading TxResult", framework::core::HexUpper(digest)));
    }
    keys.push_back(TxSearchKey{r.height(), r.index(), d});
    if (Canceled(ctx)) break;
  }
  return keys;
}

}  // namespace engine::state::txindex::kv
