/*
 * Computes the merkle root over transaction results by two routes that have to agree byte for
 * byte. NewResults copies the hashed fields into fresh records, which ACIResults::Hash serializes
 * one by one; ResultsHash writes the same wire bytes by hand into one buffer. A change to the set
 * of hashed fields has to be made in both, or the two roots part.
 */
#include "engine/types/results.h"

#include "engine/crypto/merkle/tree.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"

namespace engine::types {

ACIResults::ACIResults() = default;

ACIResults::ACIResults(std::vector<std::shared_ptr<const olvenar::aci::ExecTxResult>> results)
    : results_(std::move(results)) {}

framework::core::Bytes ACIResults::Hash() const {
  std::vector<framework::core::Bytes> items;
  items.reserve(results_.size());
  for (const auto& r : results_) {
    framework::core::Bytes b;
    if (!r->SerializeToString(&b)) throw framework::errors::Panic("cannot encode a transaction result");
    items.push_back(std::move(b));
  }
  return engine::crypto::merkle::HashFromByteSlices(std::span<const framework::core::Bytes>(items));
}

ACIResults NewResults(const std::vector<olvenar::aci::ExecTxResult>& responses) {
  std::vector<std::shared_ptr<const olvenar::aci::ExecTxResult>> out;
  out.reserve(responses.size());
  for (const auto& r : responses) {
    auto d = std::make_shared<olvenar::aci::ExecTxResult>();
    d->set_code(r.code());
    d->set_data(r.data());
    d->set_gas_wanted(r.gas_wanted());
    d->set_gas_used(r.gas_used());
    out.push_back(std::move(d));
  }
  return ACIResults(std::move(out));
}

namespace {

void putVarint(framework::core::Bytes& out, uint64_t v) {
  // Seven bits a byte, lowest first, the top bit set on all but the last: 300 becomes AC 02.
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

}  // namespace

framework::core::Bytes ResultsHash(const google::protobuf::RepeatedPtrField<olvenar::aci::ExecTxResult>& responses) {
  // The encoding of {code 1, data 2, gas_wanted 5, gas_used 6}, zero values
  // left out, as the generated encoder writes it. All of them go into one
  // buffer, each a run of it: one allocation for the block, not one a
  // transaction. The views are taken once the buffer has stopped growing.
  size_t total = 0;
  // 48 covers the rest of a result: four tag bytes, up to 5 for the code, 10 for the data length
  // and 10 for each gas value make 39.
  for (const auto& r : responses) total += r.data().size() + 48;
  framework::core::Bytes buf;
  buf.reserve(total);
  std::vector<size_t> ends;
  ends.reserve(static_cast<size_t>(responses.size()));
  for (const auto& r : responses) {
    if (r.code() != 0) {
      // A tag is the field number times eight plus the wire type: 1 * 8 + 0 here, 2 * 8 + 2 = 0x12
      // for the data.
      buf.push_back('\x08');
      putVarint(buf, r.code());
    }
    if (!r.data().empty()) {
      buf.push_back('\x12');
      putVarint(buf, r.data().size());
      buf.append(r.data());
    }
    if (r.gas_wanted() != 0) {
      buf.push_back('\x28');
      // A negative value takes ten bytes: -1 is nine FF and a 01.
      putVarint(buf, static_cast<uint64_t>(r.gas_wanted()));
    }
    if (r.gas_used() != 0) {
      buf.push_back('\x30');
      putVarint(buf, static_cast<uint64_t>(r.gas_used()));
    }
    // A result with nothing but zero values adds no bytes but still gets an end, so it remains a
    // leaf, an empty one.
    ends.push_back(buf.size());
  }
  std::vector<framework::core::BytesView> items;
  items.reserve(ends.size());
  size_t from = 0;
  for (size_t end : ends) {
    items.emplace_back(buf.data() + from, end - from);
    from = end;
  }
  return engine::crypto::merkle::HashFromByteSlices(std::span<const framework::core::BytesView>(items));
}

}  // namespace engine::types
