/*
 * Looks up descriptors in a protobuf pool and default message instances for the generated types.
 * PoolFiles keeps a list of names for ranging, while its lookups by name or path go to the whole
 * pool. URL lookups reduce to a full name and then go through the virtual FindMessageByName. The
 * two global accessors each build one shared instance on first use.
 */
#include "framework/x/tx/signing/resolvers.h"

#include <algorithm>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

namespace framework::x::tx::signing {

namespace pb = google::protobuf;

PoolFiles::PoolFiles(const pb::DescriptorPool* pool, std::vector<std::string> files)
    : pool_(pool), files_(std::move(files)) {
  // An empty list is filled only for the generated pool; with another pool it stays empty and
  // RangeFiles visits nothing.
  if (files_.empty() && pool_ == pb::DescriptorPool::generated_pool()) {
    pb::DescriptorPool::internal_generated_database()->FindAllFileNames(&files_);
    // Sorting gives ranging a fixed order by path.
    std::sort(files_.begin(), files_.end());
  }
}

const pb::Descriptor* PoolFiles::FindDescriptorByName(std::string_view full_name) const {
  return pool_->FindMessageTypeByName(std::string(full_name));
}

const pb::FileDescriptor* PoolFiles::FindFileByPath(std::string_view path) const {
  return pool_->FindFileByName(std::string(path));
}

void PoolFiles::RangeFiles(const std::function<bool(const pb::FileDescriptor&)>& fn) const {
  for (const auto& name : files_) {
    const pb::FileDescriptor* f = pool_->FindFileByName(name);
    // Names the pool cannot find are skipped without ending the walk; only a false from fn ends
    // it.
    if (f != nullptr && !fn(*f)) return;
  }
}

const pb::Message* TypeResolver::FindMessageByURL(std::string_view url) const {
  // "/testpb.MsgSend" gives "testpb.MsgSend"; a URL without a slash is taken whole as the name.
  auto slash = url.rfind('/');
  return FindMessageByName(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

namespace {

class GeneratedTypes final : public TypeResolver {
 public:
  const pb::Message* FindMessageByName(std::string_view full_name) const override {
    const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(full_name));
    if (d == nullptr) return nullptr;
    if (const pb::Message* m = pb::MessageFactory::generated_factory()->GetPrototype(d)) return m;
    // dynamic_ owns this prototype, so the returned pointer is valid only as long as this
    // resolver.
    return dynamic_.GetPrototype(d);
  }
  const pb::FieldDescriptor* FindExtensionByName(std::string_view full_name) const override {
    return pb::DescriptorPool::generated_pool()->FindExtensionByName(std::string(full_name));
  }
  const pb::FieldDescriptor* FindExtensionByNumber(const pb::Descriptor& extendee, int number) const override {
    return pb::DescriptorPool::generated_pool()->FindExtensionByNumber(&extendee, number);
  }

 private:
  // DynamicMessageFactory is safe for concurrent GetPrototype calls.
  mutable pb::DynamicMessageFactory dynamic_;
};

}  // namespace

const FileResolver& GlobalFiles() {
  // Never deleted, so references and the pointers obtained through them stay valid during static
  // destruction.
  static const PoolFiles* const kFiles = new PoolFiles(pb::DescriptorPool::generated_pool(), {});
  return *kFiles;
}

const TypeResolver& GlobalTypes() {
  static const GeneratedTypes* const kTypes = new GeneratedTypes();
  return *kTypes;
}

}  // namespace framework::x::tx::signing
