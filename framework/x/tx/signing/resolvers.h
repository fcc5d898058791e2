// Where the signing layer, the codec and the unknown-field walkers find
// protobuf descriptors and generated message types.
//
// The program has one family of messages: the generated C++ types, which are
// reflective. Their descriptors live in the generated descriptor pool; a
// dynamic message over that pool serves where no generated type is linked.
// Resolvers are immutable after construction and safe to share.
#ifndef FRAMEWORK_X_TX_SIGNING_RESOLVERS_H_
#define FRAMEWORK_X_TX_SIGNING_RESOLVERS_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace google::protobuf {
class Descriptor;
class DescriptorPool;
class FieldDescriptor;
class FileDescriptor;
class Message;
}  // namespace google::protobuf

namespace framework::x::tx::signing {

// Protobuf files by path and message descriptors by full name.
class FileResolver {
 public:
  virtual ~FileResolver() = default;
  // The message descriptor of a full name (no leading "."), or null.
  virtual const google::protobuf::Descriptor* FindDescriptorByName(std::string_view full_name) const = 0;
  // The file of a path such as "halvoro/tx/v1beta1/tx.proto", or null.
  virtual const google::protobuf::FileDescriptor* FindFileByPath(std::string_view path) const = 0;
  // Calls `fn` on every file in the resolver's order until it returns false.
  virtual void RangeFiles(const std::function<bool(const google::protobuf::FileDescriptor&)>& fn) const = 0;
};

// Files of a descriptor pool. Ranging visits `files` in the given order; an
// empty list stands for every file compiled into the program (by path).
class PoolFiles final : public FileResolver {
 public:
  PoolFiles(const google::protobuf::DescriptorPool* pool, std::vector<std::string> files);
  const google::protobuf::Descriptor* FindDescriptorByName(std::string_view full_name) const override;
  const google::protobuf::FileDescriptor* FindFileByPath(std::string_view path) const override;
  void RangeFiles(const std::function<bool(const google::protobuf::FileDescriptor&)>& fn) const override;

 private:
  const google::protobuf::DescriptorPool* pool_;
  std::vector<std::string> files_;
};

// Generated message types and extensions.
class TypeResolver {
 public:
  virtual ~TypeResolver() = default;
  // The immutable default instance of a message type, or null.
  virtual const google::protobuf::Message* FindMessageByName(std::string_view full_name) const = 0;
  // As FindMessageByName with the text after the last "/" of a type URL.
  const google::protobuf::Message* FindMessageByURL(std::string_view url) const;
  virtual const google::protobuf::FieldDescriptor* FindExtensionByName(std::string_view full_name) const = 0;
  virtual const google::protobuf::FieldDescriptor* FindExtensionByNumber(const google::protobuf::Descriptor& extendee,
                                                                         int number) const = 0;
};

// The generated pool: every file compiled into the program, sorted by path.
const FileResolver& GlobalFiles();
// Generated types, with a dynamic message for a descriptor of the generated
// pool whose C++ type is not linked.
const TypeResolver& GlobalTypes();

}  // namespace framework::x::tx::signing

#endif  // FRAMEWORK_X_TX_SIGNING_RESOLVERS_H_
