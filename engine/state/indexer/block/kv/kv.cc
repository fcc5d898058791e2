/*
 * Writes each block's event attributes into an ordered key-value store and answers queries by
 * scanning key prefixes. Index gathers a height entry and the attribute entries in one batch.
 * Search turns the conditions into scans: matchRange for comparisons, match for equality, EXISTS
 * and CONTAINS. Each scan hands its matches to Combine together with those of the scans before,
 * keyed by height and event sequence, so what is left are events that met each condition so far.
 * Search then decodes the heights and keeps those that Has confirms.
 */
#include "engine/state/indexer/block/kv/kv.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "engine/db/prefix_db.h"
#include "engine/libs/orderedcode/orderedcode.h"
#include "engine/types/events.h"

namespace engine::state::indexer::block::kv {

namespace fe = framework::errors;
namespace oc = engine::libs::orderedcode;
using engine::internal::indexer::Canceled;
using engine::internal::indexer::CheckBounds;
using engine::internal::indexer::dedupHeight;
using engine::internal::indexer::Combine;
using engine::internal::indexer::HeightAccepts;
using engine::internal::indexer::ParseNumber;

namespace {

Error Wrapped(std::string_view context, const Error& cause) {
  return fe::WithCause(fmt::format("{}: {}", context, cause.Message()), cause);
}

// Must be declared after the owner of the batch, so that it is destroyed first and Close runs
// while the batch still exists. It covers the early returns of Index too, where the batch is
// dropped unwritten.
struct BatchCloser {
  engine::db::Batch* b;
  ~BatchCloser() { b->Close(); }
};

struct IteratorCloser {
  engine::db::Iterator* it;
  ~IteratorCloser() { it->Close(); }
};

// The map key of an entry: its value (the height) and its event sequence;
// a sequence that cannot be read (a height entry's key) counts as 0.
std::string MatchKey(std::string_view value, std::string_view key) {
  // A varint's last byte is below 0x80 and the ones before it are not, so the decimal sequence
  // that follows cannot blur into the height: height 7 with sequence 12 gives the byte 0E and then
  // "12". Two conditions met by one event give the same key, which is what lets Combine pair them.
  auto seq = parseEventSeqFromEventKey(key);
  return fmt::format("{}{}", value, seq ? *seq : 0);
}

}  // namespace

// ---- keys and values --------------------------------------------------------

Bytes heightKey(int64_t height) { return oc::Append({}, BlockHeightKey, height); }

Bytes eventKey(std::string_view compositeKey, std::string_view value, int64_t height, int64_t eventSeq) {
  return oc::Append({}, compositeKey, value, height, eventSeq);
}

Bytes int64ToBytes(int64_t v) {
  // 300 doubles to 600, written as D8 04; -12 becomes 23, written as the single byte 17. The shift
  // works on the unsigned form, where losing the top bit is well defined.
  uint64_t ux = static_cast<uint64_t>(v) << 1;
  if (v < 0) ux = ~ux;
  Bytes out;
  while (ux >= 0x80) {
    out.push_back(static_cast<char>(static_cast<uint8_t>(ux) | 0x80));
    ux >>= 7;
  }
  out.push_back(static_cast<char>(ux));
  return out;
}

Result<int64_t> int64FromBytes(std::string_view b) {
  uint64_t ux = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    const auto c = static_cast<uint8_t>(b[i]);
    // Nine groups fill 63 bits, so the tenth byte may add one bit only. The test also refuses a
    // tenth byte with its high bit set, which keeps the shift below from ever reaching 70.
    if (i == 9 && c > 1) return fe::Fail(fe::New("varint overflows a 64-bit integer"));
    ux |= static_cast<uint64_t>(c & 0x7F) << (7 * i);
    if ((c & 0x80) == 0) {
      if (i + 1 != b.size()) return fe::Fail(fe::New("varint followed by other bytes"));
      auto x = static_cast<int64_t>(ux >> 1);
      if ((ux & 1) != 0) x = ~x;
      return x;
    }
  }
  return fe::Fail(fe::New("varint cut short"));
}

Result<std::string> parseValueFromPrimaryKey(std::string_view key) {
  std::string tag;
  int64_t height = 0;
  if (auto err = oc::Parse(key, &tag, &height)) return fe::Fail(Wrapped("failed to parse event key", err));
  if (!key.empty()) return fe::Fail(fe::Newf("unexpected remainder in key: {}", key));
  return std::to_string(height);
}

Result<std::string> parseValueFromEventKey(std::string_view key) {
  std::string tag, value;
  int64_t height = 0;
  if (auto err = oc::Parse(key, &tag, &value, &height)) return fe::Fail(Wrapped("failed to parse event key", err));
  return value;
}

Result<int64_t> parseHeightFromEventKey(std::string_view key) {
  std::string tag, value;
  int64_t height = 0;
  if (auto err = oc::Parse(key, &tag, &value, &height)) return fe::Fail(Wrapped("failed to parse event key", err));
  return height;
}

Result<int64_t> parseEventSeqFromEventKey(std::string_view key) {
  std::string tag, value;
  int64_t height = 0;
  std::string_view rest = key;
  if (auto err = oc::Parse(rest, &tag, &value, &height)) {
    return fe::Fail(Wrapped("failed to parse event sequence", err));
  }
  if (rest.empty()) return fe::Fail(fe::New("failed to parse event sequence, invalid event format"));
  // The shape written now, a sequence alone after the height, is read
  // first: a sequence's encoding may end in 00 01 (65537 is E1 00 01), which
  // a text reader takes for a one-byte text of an older shape, and the
  // sequence would read as 0.
  std::string_view seqOnly = rest;
  int64_t seq = 0;
  Error seqErr = oc::ParseInt64(seqOnly, seq);
  if (!seqErr && seqOnly.empty()) return seq;
  if (!seqErr) seqErr = fe::Newf("unexpected remainder after the event sequence: {} bytes", seqOnly.size());
  std::string kind;
  if (auto textErr = oc::ParseString(rest, kind)) {
    return fe::Fail(fe::WithCause(
        fmt::format("failed to parse event sequence: {}; and {}", textErr.Message(), seqErr.Message()), textErr));
  }
  // Returns a literal 0, since seq may still hold a number from the first attempt: the text "a"
  // begins with 61, which reads as a one-byte integer and leaves two bytes over.
  if (rest.empty()) return int64_t{0};  // (T.K, V, H, E): written before sequences existed
  if (auto err = oc::ParseInt64(rest, seq)) return fe::Fail(Wrapped("failed to parse event sequence", err));
  if (!rest.empty()) {
    return fe::Fail(fe::Newf("failed to parse event sequence: unexpected remainder of {} bytes", rest.size()));
  }
  return seq;
}

// ---- BlockerIndexer -----------------------------------------------------------

BlockerIndexer::BlockerIndexer(std::shared_ptr<engine::db::DB> store)
    : store_(std::move(store)), log_(engine::libs::log::NewNopLogger()) {}

std::shared_ptr<BlockerIndexer> New(std::shared_ptr<engine::db::DB> store) {
  return std::make_shared<BlockerIndexer>(std::move(store));
}

Result<bool> BlockerIndexer::Has(int64_t height) { return store_->Has(heightKey(height)); }

Error BlockerIndexer::indexEvents(engine::db::Batch& batch, const std::vector<olvenar::aci::Event>& events,
                                  int64_t height) {
  const Bytes heightBz = int64ToBytes(height);
  for (const auto& event : events) {
    // Counted before the skips, so a typeless event uses up a number as well, and numbers are not
    // taken back when the block is refused later.
    ++eventSeq_;
    if (event.type().empty()) continue;
    for (const auto& attr : event.attributes()) {
      if (attr.key().empty()) continue;
      std::string composite = event.type() + "." + attr.key();
      // An attribute entry under this tag would share the prefix of the height entries, whose keys
      // have no value field.
      if (composite == BlockHeightKey) {
        return fe::Newf("event type and attribute key \"{}\" is reserved; please use a different key", composite);
      }
      if (attr.index()) {
        if (auto err = batch.Set(eventKey(composite, attr.value(), height, eventSeq_), BytesView(heightBz))) {
          return err;
        }
      }
    }
  }
  return {};
}

Error BlockerIndexer::Index(const engine::types::EventDataNewBlockEvents& bh) {
  auto batch = store_->NewBatch();
  BatchCloser closer{batch.get()};
  const Bytes heightBz = int64ToBytes(bh.Height);
  // The height entry is written even for a block without events. It shares the batch with the
  // attributes because Search drops any height that lacks it.
  if (auto err = batch->Set(heightKey(bh.Height), BytesView(heightBz))) return err;
  if (auto err = indexEvents(*batch, bh.Events, bh.Height)) return Wrapped("failed to index FinalizeBlock events", err);
  return batch->WriteSync();
}

bool BlockerIndexer::heightAccepts(std::string_view key, const HeightInfo& hi) {
  return HeightAccepts(parseHeightFromEventKey(key), hi, *log_);
}

Result<Matches> BlockerIndexer::match(const RequestContextRef& ctx, const Condition& c, std::string_view startKeyBz,
                                      Matches filtered, bool firstRun, const HeightInfo& hi) {
  // Conditions are joined by AND, so once nothing is left a further scan could add nothing. On the
  // first run an empty map means only that no scan has been made.
  if (!firstRun && filtered.empty()) return filtered;
  Matches fresh;
  Bytes prefix;
  switch (c.Op) {
    case Token::TEq:
      // The value's text terminator is part of the prefix, so '5' does not select the entries of
      // "50".
      prefix = Bytes(startKeyBz);
      break;
    case Token::TExists:
    case Token::TContains:
      // The scan covers all values of the tag; the argument in startKeyBz is left out because a
      // substring may stand anywhere in the value.
      prefix = oc::Append({}, c.Tag);
      break;
    default:
      return fe::Fail(fe::New("other operators should be handled already"));
  }
  auto itr = engine::db::IteratePrefix(*store_, prefix);
  if (!itr) return fe::Fail(Wrapped("failed to create prefix iterator", itr.error()));
  auto& it = *itr;
  IteratorCloser closer{it.get()};
  const std::string_view arg = c.Arg ? std::string_view(c.Arg->Value()) : std::string_view();
  for (; it->Valid(); it->Next()) {
    std::string_view key = it->Key();
    if (c.Op == Token::TContains) {
      auto value = parseValueFromEventKey(key);
      if (!value) continue;
      if (value->find(arg) == std::string::npos) continue;
    }
    if (!heightAccepts(key, hi)) continue;
    // Several entries of one event, such as two values of one attribute under EXISTS, fall on one
    // key and count once.
    fresh.insert_or_assign(MatchKey(it->Value(), key), std::string(it->Value()));
    if (Canceled(ctx)) break;
  }
  // An iterator error discards the matches gathered so far, unlike a cancellation, which keeps
  // them.
  if (auto err = it->Error()) return fe::Fail(err);
  return Combine(std::move(fresh), std::move(filtered), firstRun, ctx);
}

Result<Matches> BlockerIndexer::matchRange(const RequestContextRef& ctx, const QueryRange& r,
                                           std::string_view startKeyBz, Matches filtered, bool firstRun,
                                           const HeightInfo& hi) {
  if (!firstRun && filtered.empty()) return filtered;
  Matches fresh;
  // The bounds do not narrow the scan: values sort as text, so "15" lies before "5" and a numeric
  // range is not one stretch of keys.
  auto itr = engine::db::IteratePrefix(*store_, startKeyBz);
  if (!itr) return fe::Fail(Wrapped("failed to create prefix iterator", itr.error()));
  auto& it = *itr;
  IteratorCloser closer{it.get()};
  const bool heightRange = r.Key == BlockHeightKey;
  // False for a bound that is not a number, such as a time; the scan then gathers nothing and the
  // range matches no event.
  const bool numeric = std::holds_alternative<Float>(r.AnyBound());
  for (; it->Valid(); it->Next()) {
    std::string_view key = it->Key();
    Bound v;
    if (heightRange) {
      // A height entry's value is its height: read as the integer it is,
      // without the round trip through its decimal text.
      std::string_view rest = key;
      std::string tag;
      int64_t height = 0;
      if (oc::Parse(rest, &tag, &height) || !rest.empty()) continue;
      v = BigInt(height);
    } else {
      auto value = parseValueFromEventKey(key);
      if (!value) continue;
      if (numeric) v = ParseNumber(*value);
    }
    if (numeric) {
      if (IsNone(v)) continue;
      // Height entries skip this step, since their keys have no value field and would be refused
      // as unreadable.
      if (!heightRange && !heightAccepts(key, hi)) continue;
      auto in = CheckBounds(r, v);
      if (!in) {
        log_->Error("failed to parse bounds:", {"err", in.error()});
      } else if (*in) {
        fresh.insert_or_assign(MatchKey(it->Value(), key), std::string(it->Value()));
      }
    }
    if (Canceled(ctx)) break;
  }
  if (auto err = it->Error()) return fe::Fail(err);
  return Combine(std::move(fresh), std::move(filtered), firstRun, ctx);
}

Result<std::vector<int64_t>> BlockerIndexer::Search(const RequestContextRef& ctx,
                                                    const engine::libs::pubsub::query::Query& q) {
  std::vector<int64_t> results;
  if (Canceled(ctx)) return results;
  auto [deduped, hi] = dedupHeight(q.Syntax().Conditions, BlockHeightKey);
  auto ranges = LookForRangesWithHeight(deduped);
  hi.heightRange = ranges.heightRange;

  // Nothing but equalities on the height: one lookup.
  if (hi.heightEqIdx >= 0 && hi.onlyHeightEq) {
    auto ok = Has(hi.height);
    if (!ok) return fe::Fail(ok.error());
    if (*ok) results.push_back(hi.height);
    return results;
  }

  std::vector<bool> skip(deduped.size(), false);
  if (hi.heightEqIdx >= 0) skip[static_cast<size_t>(hi.heightEqIdx)] = true;

  Matches filtered;
  bool initialized = false;
  if (!ranges.ranges.empty()) {
    // match returns an error for comparison operators, so the conditions already merged into
    // ranges must not reach it.
    for (size_t i : ranges.indexes) skip[i] = true;
    for (const auto& [tag, r] : ranges.ranges) {
      // Beside attribute conditions the height range is not scanned: height entries count as
      // sequence 0 while events are numbered from 1, so their match keys would not meet.
      // heightAccepts filters by the range instead.
      if (r.Key == BlockHeightKey && !hi.onlyHeightRange) continue;
      const Bytes prefix = oc::Append({}, r.Key);
      auto m = matchRange(ctx, r, prefix, std::move(filtered), !initialized, hi);
      if (!m) return fe::Fail(m.error());
      filtered = std::move(*m);
      if (!initialized) {
        initialized = true;
        // Leaves only this loop; the one below still runs, and match returns at once because
        // nothing is left.
        if (filtered.empty()) break;
      }
    }
  }
  for (size_t i = 0; i < deduped.size(); ++i) {
    if (skip[i]) continue;
    const Condition& c = deduped[i];
    const Bytes prefix = oc::Append({}, c.Tag, c.Arg ? std::string_view(c.Arg->Value()) : std::string_view());
    auto m = match(ctx, c, prefix, std::move(filtered), !initialized, hi);
    if (!m) return fe::Fail(m.error());
    filtered = std::move(*m);
    if (!initialized) {
      initialized = true;
      if (filtered.empty()) break;
    }
  }

  std::set<int64_t> heights;
  for (const auto& [key, value] : filtered) {
    auto height = int64FromBytes(value);
    if (!height) return fe::Fail(height.error());
    // One block can match through several events; once a height is accepted, its lookup is not
    // repeated.
    if (!heights.contains(*height)) {
      auto ok = Has(*height);
      if (!ok) return fe::Fail(ok.error());
      if (*ok) heights.insert(*height);
    }
    if (Canceled(ctx)) break;
  }
  results.assign(heights.begin(), heights.end());
  return results;
}

}  // namespace engine::state::indexer::block::kv
