// A record of the fast index: the live value of one key in the latest
// version and the version in which the key last received it.
#ifndef VARNEL_FASTNODE_H_
#define VARNEL_FASTNODE_H_

#include <cstdint>
#include <memory>

#include "varnel/encoding.h"

namespace varnel {

class FastNode {
 public:
  FastNode(Bytes key, Bytes value, int64_t version)
      : key_(std::move(key)), versionLastUpdatedAt_(version), value_(std::move(value)) {}

  const Bytes& GetKey() const { return key_; }
  const Bytes& GetValue() const { return value_; }
  int64_t GetVersionLastUpdatedAt() const { return versionLastUpdatedAt_; }

  // varint versionLastUpdatedAt, then bytes value.
  void WriteBytes(std::string* out) const;
  int EncodedSize() const;

 private:
  Bytes key_;
  int64_t versionLastUpdatedAt_;
  Bytes value_;
};

using FastNodePtr = std::shared_ptr<const FastNode>;

inline FastNodePtr NewFastNode(Bytes key, Bytes value, int64_t version) {
  return std::make_shared<FastNode>(std::move(key), std::move(value), version);
}

// Decodes a fast-node record found under the key; errors name the field.
Result<FastNodePtr> DeserializeNode(BytesView key, BytesView buf);

}  // namespace varnel

#endif  // VARNEL_FASTNODE_H_
