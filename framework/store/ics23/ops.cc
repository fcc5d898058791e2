/*
 * Builds the byte strings that proof nodes are hashed from, and hashes them. ApplyLeaf sends key
 * and value separately through PrepareLeafData, which hashes with DoHash and then adds a length
 * with DoLengthOp, and hashes the joined result. ApplyInner puts a child hash between a step's
 * prefix and suffix and hashes that. A failing step ends the chain and its error goes back to the
 * caller; no state is kept between calls.
 */
#include "framework/store/ics23/ops.h"

#include <openssl/sha.h>

namespace framework::store::ics23 {

Bytes EncodeVarint(uint64_t n) {
  Bytes out;
  // The low seven bits go out first, with the top bit set while more bytes follow: 300 becomes
  // 0xAC 0x02. Zero skips the loop and still gives one byte.
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
  return out;
}

Result<Bytes> DoHash(HashOp op, BytesView data) {
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  switch (op) {
    case HashOp::NO_HASH:
      return Bytes(data);
    case HashOp::SHA256: {
      Bytes out(SHA256_DIGEST_LENGTH, '\0');
      SHA256(in, data.size(), reinterpret_cast<unsigned char*>(out.data()));
      return out;
    }
    case HashOp::SHA512: {
      Bytes out(SHA512_DIGEST_LENGTH, '\0');
      SHA512(in, data.size(), reinterpret_cast<unsigned char*>(out.data()));
      return out;
    }
    default:
      return errors::Fail(errors::Newf("unsupported hash op {}", static_cast<int32_t>(op)));
  }
}

Result<Bytes> DoLengthOp(LengthOp op, BytesView data) {
  auto fixed = [&](int bytes, bool big) {
    Bytes out;
    uint64_t n = data.size();
    for (int i = 0; i < bytes; ++i) {
      // For 5 bytes of data and a width of 4, big-endian writes 00 00 00 05 and little-endian 05
      // 00 00 00.
      int shift = big ? 8 * (bytes - 1 - i) : 8 * i;
      out.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    out.append(data);
    return out;
  };
  switch (op) {
    case LengthOp::NO_PREFIX:
      return Bytes(data);
    case LengthOp::VAR_PROTO:
      return EncodeVarint(data.size()) + Bytes(data);
    case LengthOp::REQUIRE_32_BYTES:
      if (data.size() != 32) return errors::Fail(errors::New("data was not 32 bytes"));
      return Bytes(data);
    case LengthOp::REQUIRE_64_BYTES:
      if (data.size() != 64) return errors::Fail(errors::New("data was not 64 bytes"));
      return Bytes(data);
    case LengthOp::FIXED32_BIG:
      // Four bytes cannot hold a larger size, so it leaves the switch and ends in the shared error
      // below.
      if (data.size() > 0xFFFFFFFFu) break;
      return fixed(4, true);
    case LengthOp::FIXED32_LITTLE:
      if (data.size() > 0xFFFFFFFFu) break;
      return fixed(4, false);
    case LengthOp::FIXED64_BIG:
      return fixed(8, true);
    case LengthOp::FIXED64_LITTLE:
      return fixed(8, false);
    default:
      break;
  }
  return errors::Fail(errors::Newf("unsupported lengthop {}", static_cast<int32_t>(op)));
}

namespace {

// The key or value as it enters the leaf preimage.
Result<Bytes> PrepareLeafData(HashOp prehash, LengthOp length, BytesView data) {
  // Hashing comes before the length, so the length counts digest bytes: a SHA-256 prehash with
  // VAR_PROTO gives 0x20 and 32 bytes.
  auto hashed = DoHash(prehash, data);
  if (!hashed) return errors::Fail(hashed.error());
  return DoLengthOp(length, *hashed);
}

}  // namespace

Result<Bytes> ApplyLeaf(const LeafOp& op, BytesView key, BytesView value) {
  if (key.empty()) return errors::Fail(errors::New("leaf op needs key"));
  if (value.empty()) return errors::Fail(errors::New("leaf op needs value"));
  auto pkey = PrepareLeafData(op.PrehashKey, op.Length, key);
  if (!pkey) return errors::Fail(errors::WithCause("prehash key: " + pkey.error().Message(), pkey.error()));
  auto pvalue = PrepareLeafData(op.PrehashValue, op.Length, value);
  if (!pvalue) return errors::Fail(errors::WithCause("prehash value: " + pvalue.error().Message(), pvalue.error()));
  // With prefix 0x00, VAR_PROTO, an unhashed key "ab" and a SHA-256 value, the preimage has 1 + 3
  // + 33 = 37 bytes.
  Bytes preimage = op.Prefix;
  preimage += *pkey;
  preimage += *pvalue;
  return DoHash(op.Hash, preimage);
}

Result<Bytes> ApplyInner(const InnerOp& op, BytesView child) {
  if (child.empty()) return errors::Fail(errors::New("inner op needs child value"));
  Bytes preimage = op.Prefix;
  preimage.append(child);
  preimage += op.Suffix;
  return DoHash(op.Hash, preimage);
}

}  // namespace framework::store::ics23
