// What the command builder's tests share: a builder over the bech32 codecs
// of the chain's prefixes, and a connection that answers from memory.
#ifndef FRAMEWORK_AUTOCLI_TESTUTIL_TEST_H_
#define FRAMEWORK_AUTOCLI_TESTUTIL_TEST_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/autocli/builder.h"
#include "framework/client/flags/flags.h"
#include "framework/x/auth/codec/bech32_codec.h"

namespace framework::autocli::testutil {

// 20 bytes of 0x01 and of 0x02 under "halvoro", and 0x01 under
// "halvorovaloper" (framework/autocli/flag/testdata/gen_vectors.py).
inline const std::string kAddr = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an";
inline const std::string kAddr2 = "halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9";

// The node's side of a call: records the method and the request and lets
// `answer` fill the reply (or fail).
class FakeConn final : public client::GRPCClientConn {
 public:
  errors::Error Invoke(const core::RequestContextRef&, std::string_view method, const google::protobuf::Message* request,
                       google::protobuf::Message* reply, const client::CallOptions& options) const override {
    method_ = std::string(method);
    request_ = request->ShortDebugString();
    height_.clear();
    if (options.Outgoing != nullptr) {
      if (auto it = options.Outgoing->find(std::string(client::GRPCBlockHeightHeader)); it != options.Outgoing->end()) {
        height_ = it->second;
      }
    }
    if (!fail_.empty()) return errors::New(fail_);
    if (answer) answer(*request, *reply);
    return {};
  }
  std::function<void(const google::protobuf::Message&, google::protobuf::Message&)> answer;
  mutable std::string method_, request_, height_;
  std::string fail_;
};

// Query commands call `conn` and carry the query flags; transaction
// commands carry the transaction flags.
inline Builder NewBuilder(std::shared_ptr<FakeConn> conn = std::make_shared<FakeConn>()) {
  Builder b;
  auto flags = std::make_shared<flag::Builder>();
  flags->TypeResolver = internal::GlobalTypeResolver();
  flags->FileResolver = google::protobuf::DescriptorPool::generated_pool();
  flags->AddressCodec = x::auth::codec_::NewBech32Codec("halvoro");
  flags->ValidatorAddressCodec = x::auth::codec_::NewBech32Codec("halvorovaloper");
  flags->ConsensusAddressCodec = x::auth::codec_::NewBech32Codec("halvorovalcons");
  b.FlagBuilder = flags;
  b.GetClientConn = [conn](cli::Command&) -> errors::Result<std::shared_ptr<const client::GRPCClientConn>> {
    return std::shared_ptr<const client::GRPCClientConn>(conn);
  };
  b.AddQueryConnFlags = [](cli::Command& c) { client::flags::AddQueryFlagsToCmd(c); };
  b.AddTxConnFlags = [](cli::Command& c) { client::flags::AddTxFlagsToCmd(c); };
  return b;
}

}  // namespace framework::autocli::testutil

#endif  // FRAMEWORK_AUTOCLI_TESTUTIL_TEST_H_
