/*
 * Keeps a list of validators, picks proposers from it by weighted rotation, and applies membership
 * changes to it. Each rotation round adds every validator's power to its priority, takes the
 * highest and charges it the total power, so turns follow power over time. Sets are built through
 * updateWithChangeSet, from a list that already carries priorities, or by decoding protobuf or
 * JSON; each of these paths refuses repeated addresses, which the priority comparison cannot
 * order. The total power is cached, with 0 meaning not yet computed, so code that edits powers
 * directly must call updateTotalVotingPower afterwards.
 */
#include "engine/types/validator_set.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "engine/crypto/merkle/tree.h"
#include "engine/libs/json/json.h"
#include "framework/errors/panic.h"
#include "olvenar/types/validator.pb.h"

namespace engine::types {

using framework::core::Bytes;
using framework::core::BytesView;
using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Panic;
using framework::errors::Result;

// The error is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const Error& ErrProposerNotInVals() {
  static const Error e = framework::errors::New("proposer not in validator set");
  return e;
}

const Error& ErrTotalVotingPowerOverflow() {
  static const Error e =
      framework::errors::Newf("total voting power of resulting valset exceeds max {}", MaxTotalVotingPower);
  return e;
}

bool IsNilOrEmpty(const ValidatorSet* vals) { return vals == nullptr || vals->Validators.empty(); }

bool ValidatorSet::HasAddress(BytesView address) const {
  for (const auto& v : Validators)
    if (v->Address.Bytes() == address) return true;
  return false;
}

// A linear scan, because the list is ordered by power and cannot be searched by address. Changing
// the power through the returned record updates neither the cached total nor the list order.
std::pair<int32_t, ValidatorPtr> ValidatorSet::GetByAddressMut(BytesView address) const {
  for (size_t i = 0; i < Validators.size(); ++i)
    if (Validators[i]->Address.Bytes() == address) return {static_cast<int32_t>(i), Validators[i]};
  return {-1, nullptr};
}

std::pair<int32_t, ValidatorPtr> ValidatorSet::GetByAddress(BytesView address) const {
  auto [i, v] = GetByAddressMut(address);
  return {i, v ? v->Copy() : nullptr};
}

std::pair<std::optional<engine::crypto::Address>, ValidatorPtr> ValidatorSet::GetByIndex(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= Validators.size()) return {std::nullopt, nullptr};
  const auto& v = Validators[static_cast<size_t>(index)];
  return {v->Address, v->Copy()};
}

// The callback gets a fresh copy of each record, so what it writes there does not reach the set.
void ValidatorSet::Iterate(const std::function<bool(int, const ValidatorPtr&)>& fn) const {
  for (size_t i = 0; i < Validators.size(); ++i)
    if (fn(static_cast<int>(i), Validators[i]->Copy())) return;
}

ValidatorSetPtr ValidatorSet::Copy() const {
  auto s = std::make_shared<ValidatorSet>();
  s->Validators.reserve(Validators.size());
  for (const auto& v : Validators) s->Validators.push_back(v->Copy());
  // The records are copied but this pointer is shared, so the copy's Proposer is not an element of
  // its own Validators until IncrementProposerPriority picks one there.
  s->Proposer = Proposer;
  s->totalVotingPower_ = totalVotingPower_;
  s->allKeysHaveSameType_ = allKeysHaveSameType_;
  return s;
}

Error ValidatorSet::updateTotalVotingPower() {
  int64_t sum = 0;
  for (const auto& v : Validators) {
    // The sum is checked after each addition, so it never goes on from a value above the ceiling,
    // and a clipped INT64_MAX still fails the check. On failure the cached total keeps its old
    // value.
    sum = safeAddClip(sum, v->VotingPower);
    if (sum > MaxTotalVotingPower)
      return framework::errors::Newf("total voting power {} exceeds maximum {}", sum, MaxTotalVotingPower);
  }
  totalVotingPower_ = sum;
  return Error();
}

int64_t ValidatorSet::TotalVotingPower() {
  // Zero marks an unfilled cache. An empty set, or one whose powers are all zero, is therefore
  // summed again on each call.
  if (totalVotingPower_ == 0) {
    if (auto err = updateTotalVotingPower()) throw Panic(err);
  }
  return totalVotingPower_;
}

// Shares the cache with TotalVotingPower but hands an excessive total back as an error instead of
// throwing.
Result<int64_t> ValidatorSet::TotalVotingPowerSafe() {
  if (totalVotingPower_ == 0) {
    if (auto err = updateTotalVotingPower()) return Fail(err);
  }
  return totalVotingPower_;
}

ValidatorPtr ValidatorSet::findProposer() const {
  ValidatorPtr cand;
  for (const auto& v : Validators) {
    // A record with the candidate's own address is passed over, since CompareProposerPriority
    // panics when priority and address are both equal.
    if (cand && cand->Address == v->Address) continue;
    cand = CompareProposerPriority(cand, v);
  }
  return cand;
}

// Finds the lowest priority: the last proposer was charged the whole total power and so normally
// sits at the bottom. On equal priorities the larger address is chosen, the reverse of the rule
// for the next proposer. With priorities 2, -3 and 1 the second record is returned.
ValidatorPtr ValidatorSet::findPreviousProposer() const {
  ValidatorPtr cand;
  for (const auto& v : Validators) {
    if (!cand) {
      cand = v;
      continue;
    }
    if (CompareProposerPriority(cand, v) == cand) cand = v;
  }
  return cand;
}

ValidatorPtr ValidatorSet::GetProposer() {
  if (Validators.empty()) return nullptr;
  // The choice is stored, so later calls return the same validator until the set is advanced or
  // Proposer is replaced.
  if (!Proposer) Proposer = findProposer();
  return Proposer->Copy();
}

// Each leaf covers key and power but not priority, so rotating proposers leaves the hash
// unchanged. The leaves follow list order, so the same validators in another order hash
// differently.
Bytes ValidatorSet::Hash() const {
  std::vector<Bytes> items;
  items.reserve(Validators.size());
  for (const auto& v : Validators) items.push_back(v->Bytes());
  return engine::crypto::merkle::HashFromByteSlices(std::span<const Bytes>(items));
}

std::optional<Bytes> ValidatorSet::ProposerPriorityHash() const {
  if (Validators.empty()) return std::nullopt;
  Bytes buf;
  for (const auto& v : Validators) {
    // Zigzag form keeps small negative numbers short: 0, -1, 1 become 0, 1, 2. The right shift
    // spreads the sign bit, giving all ones for a negative priority and zero otherwise.
    uint64_t z = (static_cast<uint64_t>(v->ProposerPriority) << 1) ^
                 static_cast<uint64_t>(v->ProposerPriority >> 63);
    // Seven bits go out per byte, lowest first, with the high bit set while more follow. Priority
    // 64 becomes 128 after zigzag and is written as 0x80 0x01.
    while (z >= 0x80) {
      buf.push_back(static_cast<char>((z & 0x7f) | 0x80));
      z >>= 7;
    }
    buf.push_back(static_cast<char>(z));
  }
  return engine::crypto::Sha256(buf);
}

void ValidatorSet::checkAllKeysHaveSameType() {
  allKeysHaveSameType_ = true;
  std::string first;
  const engine::crypto::PubKey* first_key = nullptr;
  for (const auto& v : Validators) {
    if (!v->PubKey) continue;
    if (first_key == nullptr) {
      first = v->PubKey->Type();
      // Keys of the same class as the first are taken as equal in type without building their
      // names; the names are compared only when the classes differ. Records without a key are
      // skipped, and a set with no keys counts as uniform.
      first_key = v->PubKey.get();
    } else if (const auto& key = *v->PubKey; typeid(key) != typeid(*first_key) && key.Type() != first) {
      allKeysHaveSameType_ = false;
      return;
    }
  }
}

Error ValidatorSet::ValidateBasic() const {
  if (Validators.empty()) return framework::errors::New("validator set is nil or empty");
  for (size_t i = 0; i < Validators.size(); ++i) {
    if (auto err = Validators[i]->ValidateBasic())
      return framework::errors::WithCause(fmt::format("invalid validator #{}: {}", i, err.Message()), err);
  }
  // A null Proposer ends here as "nil validator", which lets the membership check below
  // dereference it. That check goes by address because Proposer may be a separate object from the
  // listed record.
  if (auto err = types::ValidateBasic(Proposer.get()))
    return framework::errors::WithCause("proposer failed validate basic, error: " + err.Message(), err);
  if (!HasAddress(Proposer->Address.Bytes())) return ErrProposerNotInVals();
  return Error();
}

Result<olvenar::types::ValidatorSet> ValidatorSet::ToProto() const {
  olvenar::types::ValidatorSet pb;
  // An empty set becomes an empty message with no proposer. For any other set Proposer must
  // already be stored, as this const method does not choose one.
  if (Validators.empty()) return pb;
  for (const auto& v : Validators) {
    auto vp = ValidatorToProto(v.get());
    if (!vp) return Fail(vp.error());
    *pb.add_validators() = std::move(*vp);
  }
  auto pp = ValidatorToProto(Proposer.get());
  if (!pp)
    return Fail(framework::errors::WithCause("toProto: validatorSet proposer error: " + pp.error().Message(),
                                             pp.error()));
  *pb.mutable_proposer() = std::move(*pp);
  // The total is not sent; ValidatorSetFromProto ignores the field and sums the powers itself.
  pb.set_total_voting_power(0);
  return pb;
}

std::string StringIndented(ValidatorSet* vals, std::string_view indent) {
  if (vals == nullptr) return "nil-ValidatorSet";
  return vals->StringIndented(indent);
}

std::string ValidatorSet::String() { return StringIndented(""); }

std::string ValidatorSet::StringIndented(std::string_view indent) {
  // Printing can change the set: GetProposer chooses and stores a proposer if there is none. For
  // an empty set it returns null, printed as "nil-Validator".
  auto proposer = GetProposer();
  std::string lines;
  for (size_t i = 0; i < Validators.size(); ++i) {
    if (i) {
      lines += '\n';
      lines += indent;
      lines += "    ";
    }
    lines += Validators[i]->String();
  }
  return fmt::format("ValidatorSet{{\n{}  Proposer: {}\n{}  Validators:\n{}    {}\n{}}}", indent,
                     types::String(proposer.get()), indent, indent, lines, indent);
}

namespace {

// Refuses a list that names one address twice: the proposer comparison
// cannot order two such records.
Error checkDistinctAddresses(const std::vector<ValidatorPtr>& vals) {
  // Sorting plain pointers leaves the caller's list in its order and brings equal addresses
  // together, so comparing neighbours is enough. The entries must not be null.
  std::vector<const Validator*> sorted;
  sorted.reserve(vals.size());
  for (const auto& v : vals) sorted.push_back(v.get());
  std::sort(sorted.begin(), sorted.end(),
            [](const Validator* a, const Validator* b) { return a->Address.Bytes() < b->Address.Bytes(); });
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i]->Address == sorted[i - 1]->Address)
      return framework::errors::Newf("duplicate validator address {} in validator set", sorted[i]->Address.String());
  }
  return Error();
}

}  // namespace

std::pair<ValidatorSetPtr, Error> ValidatorSetFromProto(const olvenar::types::ValidatorSet* pb) {
  if (pb == nullptr) return {nullptr, framework::errors::New("nil validator set")};
  auto s = std::make_shared<ValidatorSet>();
  s->Validators.reserve(static_cast<size_t>(pb->validators_size()));
  for (const auto& vp : pb->validators()) {
    auto v = ValidatorFromProto(&vp);
    if (!v) return {nullptr, v.error()};
    s->Validators.push_back(std::move(*v));
  }
  if (auto err = checkDistinctAddresses(s->Validators)) return {nullptr, err};
  s->checkAllKeysHaveSameType();
  // A missing proposer is passed on as null and comes back as the "nil validator" error, so a
  // message for an empty set is refused as well.
  auto p = ValidatorFromProto(pb->has_proposer() ? &pb->proposer() : nullptr);
  if (!p)
    return {nullptr, framework::errors::WithCause("fromProto: validatorSet proposer error: " + p.error().Message(),
                                                  p.error())};
  s->Proposer = std::move(*p);
  if (auto err = s->updateTotalVotingPower()) return {nullptr, err};
  auto err = s->ValidateBasic();
  // The set is returned even when ValidateBasic fails, so callers have to look at the error and
  // not just at the pointer.
  return {s, err};
}

namespace {

// The written members of a set.
struct ValidatorSetJSON {
  std::vector<ValidatorPtr> validators;
  ValidatorPtr proposer;

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("validators", &ValidatorSetJSON::validators),
                      json::Field("proposer", &ValidatorSetJSON::proposer)};
  }
};

}  // namespace

Result<std::string> ValidatorSet::MarshalJSON() const {
  return engine::libs::json::Marshal(ValidatorSetJSON{Validators, Proposer});
}

Error ValidatorSet::UnmarshalJSON(std::string_view raw) {
  ValidatorSetJSON in;
  if (auto err = engine::libs::json::Unmarshal(raw, &in)) return err;
  // Only a value with neither validators nor a proposer resets the set, caches included. An empty
  // list that does name a proposer goes on and is refused by ValidateBasic.
  if (in.validators.empty() && !in.proposer) {
    *this = ValidatorSet();
    return Error();
  }
  // Checked before anything reads the records: a null entry or a repeated
  // address would crash the comparisons below.
  for (size_t i = 0; i < in.validators.size(); ++i) {
    if (!in.validators[i]) return framework::errors::Newf("invalid validator #{}: nil validator", i);
  }
  if (auto err = checkDistinctAddresses(in.validators)) return err;
  if (!in.proposer) return framework::errors::New("validator set has no proposer");
  // Everything is built and checked in a local set and moved over at the end, which is what leaves
  // this set untouched on an error.
  ValidatorSet s;
  s.Validators = std::move(in.validators);
  s.Proposer = std::move(in.proposer);
  s.checkAllKeysHaveSameType();
  if (auto err = s.updateTotalVotingPower()) return err;
  if (auto err = s.ValidateBasic()) return err;
  *this = std::move(s);
  return Error();
}

Result<ValidatorSetPtr> ValidatorSetFromExistingValidators(std::vector<ValidatorPtr> vals) {
  if (vals.empty()) return Fail(framework::errors::New("validator set is empty"));
  for (const auto& v : vals) {
    if (auto err = types::ValidateBasic(v.get()))
      return Fail(framework::errors::WithCause("can't create validator set: " + err.Message(), err));
  }
  // Must come before findPreviousProposer, whose comparison panics on two records with equal
  // address and priority.
  if (auto err = checkDistinctAddresses(vals)) return Fail(err);
  auto s = std::make_shared<ValidatorSet>();
  s->Validators = std::move(vals);
  s->checkAllKeysHaveSameType();
  // Running this before the sort is fine, because the lowest priority with its address tie-break
  // does not depend on list order.
  s->Proposer = s->findPreviousProposer();
  if (auto err = s->updateTotalVotingPower()) return Fail(err);
  std::sort(s->Validators.begin(), s->Validators.end(), ValidatorsByVotingPower);
  return s;
}

// ---- proposer priority ------------------------------------------------------

void ValidatorSet::IncrementProposerPriority(int32_t times) {
  if (Validators.empty()) throw Panic("empty validator set");
  if (times <= 0) throw Panic("Cannot call IncrementProposerPriority with non-positive times");
  int64_t total = TotalVotingPower();
  // Narrowing the spread and centring the priorities happen once per call, before the rounds.
  // Asking for 3 rounds at once is thus not the same code path as three calls with 1. The product
  // fits in int64 because the total is capped at MaxTotalVotingPower.
  RescalePriorities(PriorityWindowSizeFactor * total);
  shiftByAvgProposerPriority();
  ValidatorPtr proposer;
  for (int32_t i = 0; i < times; ++i) proposer = incrementProposerPriority();
  Proposer = proposer;
}

ValidatorSetPtr ValidatorSet::CopyIncrementProposerPriority(int32_t times) const {
  auto c = Copy();
  c->IncrementProposerPriority(times);
  return c;
}

// Runs one round; the list must not be empty, which IncrementProposerPriority checks. Take A with
// power 1 and B with power 3, both at 0, A having the smaller address. Round one gives 1 and 3, B
// wins and drops to -1. Round two gives 2 and 2, A wins the tie and drops to -2. B then wins twice
// and both are back at 0: one turn for A, three for B. Adding the powers and charging their total
// leaves the sum of priorities unchanged unless a value is clipped.
ValidatorPtr ValidatorSet::incrementProposerPriority() {
  for (auto& v : Validators) v->ProposerPriority = safeAddClip(v->ProposerPriority, v->VotingPower);
  ValidatorPtr most;
  for (const auto& v : Validators) most = CompareProposerPriority(most, v);
  most->ProposerPriority = safeSubClip(most->ProposerPriority, TotalVotingPower());
  return most;
}

void ValidatorSet::RescalePriorities(int64_t diff_max) {
  if (Validators.empty()) throw Panic("empty validator set");
  // Leaves the priorities alone when there is no window, and also keeps zero out of the division
  // below.
  if (diff_max <= 0) return;
  int64_t mx = INT64_MIN, mn = INT64_MAX;
  for (const auto& v : Validators) {
    mx = std::max(mx, v->ProposerPriority);
    mn = std::min(mn, v->ProposerPriority);
  }
  // The spread is a wrapping 64-bit difference made positive, and the ratio
  // wraps the same way: every node must reach the same priorities.
  uint64_t d = static_cast<uint64_t>(mx) - static_cast<uint64_t>(mn);
  if (static_cast<int64_t>(d) < 0) d = 0 - d;
  int64_t diff = static_cast<int64_t>(d);
  // Without wrapping this is the spread divided by the window, rounded up. Priorities 30 and -10
  // with a window of 16 have spread 40 and ratio 55 / 16 = 3; dividing truncates toward zero and
  // gives 10 and -3, a spread of 13.
  int64_t ratio = static_cast<int64_t>(d + static_cast<uint64_t>(diff_max) - 1) / diff_max;
  if (diff > diff_max) {
    for (auto& v : Validators) {
      if (ratio == -1 && v->ProposerPriority == INT64_MIN) continue;  // no wrap on the one overflowing quotient
      v->ProposerPriority /= ratio;
    }
  }
}

int64_t ValidatorSet::computeAvgProposerPriority() const {
  // The sum of several int64 priorities can pass the int64 range, so it is held in 128 bits. The
  // list must not be empty, or the division below would be by zero.
  __int128 sum = 0;
  for (const auto& v : Validators) sum += v->ProposerPriority;
  __int128 n = static_cast<__int128>(Validators.size());
  __int128 q = sum / n;
  // Integer division truncates toward zero, so a negative sum with a remainder is taken down by
  // one to round to the floor. Priorities -3 and 0 sum to -3; -3 / 2 gives -1, corrected to -2.
  if (sum % n != 0 && sum < 0) q -= 1;
  if (q > INT64_MAX || q < INT64_MIN) throw Panic("Cannot represent avg ProposerPriority as an int64");
  return static_cast<int64_t>(q);
}

void ValidatorSet::shiftByAvgProposerPriority() {
  if (Validators.empty()) throw Panic("empty validator set");
  int64_t avg = computeAvgProposerPriority();
  // Centres the priorities near zero so they do not drift toward the int64 limits. With the
  // floored average the remaining sum lies between 0 and n - 1 unless a value is clipped: -3 and 0
  // become -1 and 2.
  for (auto& v : Validators) v->ProposerPriority = safeSubClip(v->ProposerPriority, avg);
}

namespace {

// Addresses are hash outputs: their first bytes are hash enough.
struct AddressHash {
  size_t operator()(std::string_view a) const noexcept {
    // Starting from zero gives addresses shorter than eight bytes a defined value. The result
    // depends on the machine's byte order, so it suits an in-memory map and nothing stored or
    // sent.
    uint64_t h = 0;
    std::memcpy(&h, a.data(), std::min(a.size(), sizeof h));
    return static_cast<size_t>(h ^ a.size());
  }
};

std::string listString(const std::vector<ValidatorPtr>& vals) {
  std::string out = "[";
  for (size_t i = 0; i < vals.size(); ++i) {
    if (i) out += ' ';
    out += vals[i]->String();
  }
  return out + "]";
}

}  // namespace

// Validates everything first and edits the list afterwards, so each error return leaves the
// members and priorities as they were. The steps depend on their order: sorting exposes
// duplicates, the lookup gives old powers and priorities, and those must be read before the old
// records are replaced. The entries of `changes` must not be null.
Error ValidatorSet::updateWithChangeSet(const std::vector<ValidatorPtr>& changes, bool allow_deletes) {
  if (changes.empty()) return Error();
  // processChanges
  std::vector<ValidatorPtr> sorted;
  sorted.reserve(changes.size());
  // Working on copies keeps the caller's records out of the set and spares them the priority
  // written further down.
  for (const auto& c : changes) sorted.push_back(c->Copy());
  std::sort(sorted.begin(), sorted.end(), ValidatorsByAddress);
  std::vector<ValidatorPtr> updates, removals;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const auto& c = sorted[i];
    if (i > 0 && c->Address == sorted[i - 1]->Address)
      return framework::errors::Newf("duplicate entry {} in {}", c->String(), listString(sorted));
    if (c->VotingPower < 0) return framework::errors::Newf("voting power can't be negative: {}", c->VotingPower);
    if (c->VotingPower > MaxTotalVotingPower)
      return framework::errors::Newf("to prevent clipping/overflow, voting power can't be higher than {}, got {}",
                                     MaxTotalVotingPower, c->VotingPower);
    (c->VotingPower == 0 ? removals : updates).push_back(c);
  }
  if (!allow_deletes && !removals.empty())
    return framework::errors::Newf("cannot process validators with voting power 0: {}", listString(removals));

  // One pass over the set finds the record of every changed address; the
  // change list is small, the set may be large.
  std::unordered_map<std::string_view, Validator*, AddressHash> existing;
  existing.reserve(updates.size() + removals.size());
  for (const auto& c : updates) existing.emplace(c->Address.Bytes(), nullptr);
  for (const auto& c : removals) existing.emplace(c->Address.Bytes(), nullptr);
  std::vector<bool> touched(Validators.size());
  for (size_t i = 0; i < Validators.size(); ++i) {
    auto it = existing.find(Validators[i]->Address.Bytes());
    if (it == existing.end()) continue;
    // Marks both updated and removed records. Neither is kept: an update takes the place of the
    // old object, a removal has no successor.
    touched[i] = true;
    if (it->second == nullptr) it->second = Validators[i].get();
  }
  auto held = [&](const ValidatorPtr& c) { return existing.find(c->Address.Bytes())->second; };

  size_t num_new = 0;
  for (const auto& u : updates)
    if (held(u) == nullptr) ++num_new;
  // Removing every member is allowed if a new one joins in the same change: 3 removals from a set
  // of 3 plus 1 new address leave a set of one.
  if (num_new == 0 && removals.size() == Validators.size())
    return framework::errors::New("applying the validator changes would result in empty set");

  // verifyRemovals
  int64_t removed_power = 0;
  for (const auto& r : removals) {
    const Validator* v = held(r);
    if (v == nullptr) return framework::errors::Newf("failed to find validator {} to remove", r->Address.String());
    removed_power += v->VotingPower;
  }
  if (removals.size() > Validators.size()) throw Panic("more deletes than validators");

  // verifyUpdates: decreases first, so the check fails exactly when the final
  // total exceeds the ceiling.
  std::vector<int64_t> deltas;
  deltas.reserve(updates.size());
  for (const auto& u : updates) {
    const Validator* v = held(u);
    // A known validator counts with the difference only: going from power 10 to 7 adds -3.
    deltas.push_back(v == nullptr ? u->VotingPower : u->VotingPower - v->VotingPower);
  }
  std::sort(deltas.begin(), deltas.end());
  int64_t t = TotalVotingPower() - removed_power;
  for (int64_t d : deltas) {
    t += d;
    if (t > MaxTotalVotingPower) return ErrTotalVotingPowerOverflow();
  }
  // The removed power is added back, so the starting priority of new validators is based on the
  // total before removals.
  int64_t tvp_after_updates = t + removed_power;

  // computeNewPriorities
  for (auto& u : updates) {
    const Validator* v = held(u);
    // An updated validator keeps its priority. A new one starts at minus 1.125 times the total, so
    // it queues behind the others: a total of 800 gives -(800 + 100) = -900.
    u->ProposerPriority = v != nullptr ? v->ProposerPriority : -(tvp_after_updates + (tvp_after_updates >> 3));
  }

  // applyUpdates and applyRemovals: the untouched records keep their order
  // and the updates take the place their power and address give them. The
  // result is the list ordered by power and address, as a full sort of the
  // merged list would give (the order is total over distinct addresses).
  bool ordered = std::is_sorted(Validators.begin(), Validators.end(), ValidatorsByVotingPower);
  std::vector<ValidatorPtr> kept;
  kept.reserve(Validators.size() + updates.size());
  for (size_t i = 0; i < Validators.size(); ++i)
    if (!touched[i]) kept.push_back(std::move(Validators[i]));
  std::sort(updates.begin(), updates.end(), ValidatorsByVotingPower);
  std::vector<ValidatorPtr> merged;
  merged.reserve(kept.size() + updates.size());
  if (ordered) {
    std::merge(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()),
               std::make_move_iterator(updates.begin()), std::make_move_iterator(updates.end()),
               std::back_inserter(merged), ValidatorsByVotingPower);
  } else {
    merged = std::move(kept);
    for (auto& u : updates) merged.push_back(std::move(u));
    std::sort(merged.begin(), merged.end(), ValidatorsByVotingPower);
  }
  Validators = std::move(merged);

  checkAllKeysHaveSameType();
  // The check on the deltas already bounded this total, and the list has been replaced by now, so
  // a failure panics instead of returning an error.
  if (auto err = updateTotalVotingPower()) throw Panic(err);
  RescalePriorities(PriorityWindowSizeFactor * totalVotingPower_);
  shiftByAvgProposerPriority();
  return Error();
}

Error ValidatorSet::UpdateWithChangeSet(const std::vector<ValidatorPtr>& changes) {
  return updateWithChangeSet(changes, true);
}

// Priorities carried by `vals` are overwritten, and power 0 is refused because deletes are off.
// Powers 1 and 3 make a total of 4: both start at -4, centring brings them to 0, and the single
// round leaves 1 and -1 with the stronger validator as proposer.
Result<ValidatorSetPtr> NewValidatorSet(const std::vector<ValidatorPtr>& vals) {
  auto s = std::make_shared<ValidatorSet>();
  if (auto err = s->updateWithChangeSet(vals, false))
    return Fail(framework::errors::WithCause("Cannot create validator set: " + err.Message(), err));
  if (!vals.empty()) s->IncrementProposerPriority(1);
  return s;
}

}  // namespace engine::types
