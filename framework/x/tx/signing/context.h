// The transaction-signing context: who must sign a message.
//
// A message type names its signer fields in the "halvoro.msg.v1.signer"
// option; a module may instead define a custom function. The context turns
// the addresses in those fields into address bytes and keeps one extraction
// function per message type in a concurrent cache. Everything else is fixed
// at construction, so one context serves any number of threads.
#ifndef FRAMEWORK_X_TX_SIGNING_CONTEXT_H_
#define FRAMEWORK_X_TX_SIGNING_CONTEXT_H_

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/x/tx/signing/resolvers.h"

namespace google::protobuf {
class Descriptor;
class FieldDescriptor;
class Message;
}  // namespace google::protobuf

namespace framework::x::tx::signing {

// Converts between address text and address bytes.
class AddressCodec {
 public:
  virtual ~AddressCodec() = default;
  virtual errors::Result<std::string> BytesToString(core::BytesView bytes) const = 0;
  virtual errors::Result<core::Bytes> StringToBytes(std::string_view text) const = 0;
};

using GetSignersFunc = std::function<errors::Result<std::vector<core::Bytes>>(const google::protobuf::Message&)>;

struct CustomGetSigner {
  std::string MsgType;  // message full name
  GetSignersFunc Fn;
};

struct Options {
  const signing::FileResolver* FileResolver = nullptr;  // absent: GlobalFiles()
  const signing::TypeResolver* TypeResolver = nullptr;  // absent: GlobalTypes()
  std::shared_ptr<const signing::AddressCodec> AddressCodec;           // required
  std::shared_ptr<const signing::AddressCodec> ValidatorAddressCodec;  // required
  std::map<std::string, GetSignersFunc> CustomGetSigners;
  int MaxRecursionDepth = 0;  // zero or negative: 32

  // Stores `fn` for the message; a later definition replaces an earlier one.
  void DefineCustomGetSigners(std::string msg_full_name, GetSignersFunc fn) {
    CustomGetSigners[std::move(msg_full_name)] = std::move(fn);
  }
};

inline constexpr int kDefaultMaxRecursionDepth = 32;
inline constexpr std::string_view kValidatorAddressScalar = "halvoro.ValidatorAddressString";

class Context {
 public:
  // Fails "address codec is required" or "validator address codec is
  // required", the first one missing.
  static errors::Result<std::shared_ptr<Context>> New(Options options);

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Builds the signer function of the input of every method of every file's
  // Msg services (option "halvoro.msg.v1.service" true); the problems found,
  // one per line, in file, service and method order.
  errors::Error Validate() const;

  // The message's signers as address bytes, in option order.
  errors::Result<std::vector<core::Bytes>> GetSigners(const google::protobuf::Message& msg) const;

  const AddressCodec& GetAddressCodec() const { return *address_codec_; }
  const AddressCodec& GetValidatorAddressCodec() const { return *validator_address_codec_; }
  const std::shared_ptr<const AddressCodec>& AddressCodecPtr() const { return address_codec_; }
  const std::shared_ptr<const AddressCodec>& ValidatorAddressCodecPtr() const { return validator_address_codec_; }
  const signing::FileResolver& FileResolver() const { return *file_resolver_; }
  const signing::TypeResolver& TypeResolver() const { return *type_resolver_; }
  int MaxRecursionDepth() const { return max_recursion_depth_; }

 private:
  explicit Context(Options options);

  errors::Result<std::shared_ptr<const GetSignersFunc>> GetGetSignersFn(const google::protobuf::Descriptor& d) const;
  errors::Result<GetSignersFunc> MakeGetSignersFunc(const google::protobuf::Descriptor& d) const;
  errors::Error NestedSigners(const google::protobuf::Message& msg, int depth, std::vector<core::Bytes>& out) const;
  const AddressCodec& CodecFor(const google::protobuf::FieldDescriptor& f) const;

  const signing::FileResolver* file_resolver_;
  const signing::TypeResolver* type_resolver_;
  std::shared_ptr<const AddressCodec> address_codec_;
  std::shared_ptr<const AddressCodec> validator_address_codec_;
  // Cache of built functions by message full name. Two threads that miss at
  // once both build; the later store wins with an equivalent function.
  mutable std::shared_mutex mu_;
  mutable std::unordered_map<std::string, std::shared_ptr<const GetSignersFunc>> get_signers_funcs_;
  const std::map<std::string, std::shared_ptr<const GetSignersFunc>> custom_get_signer_funcs_;
  int max_recursion_depth_;

  static std::map<std::string, std::shared_ptr<const GetSignersFunc>> CopyCustom(const Options& o);
};

// The signer field names of a message type, or the "no
// halvoro.msg.v1.signer option found" error.
errors::Result<std::vector<std::string>> GetSignersFieldNames(const google::protobuf::Descriptor& d);

}  // namespace framework::x::tx::signing

#endif  // FRAMEWORK_X_TX_SIGNING_CONTEXT_H_
