// The program's fixture messages and services (package "testpb"): animals
// behind packed values, a table model, two transaction messages, a Msg
// service and an echo Query service. Nothing in the node calls them; linked
// in, they register their four protobuf files, the error codespace
// "table_testdata" and the messages' stateless checks.
#ifndef FRAMEWORK_TESTUTIL_TESTDATA_TESTDATA_H_
#define FRAMEWORK_TESTUTIL_TESTDATA_TESTDATA_H_

#include <memory>
#include <string>
#include <vector>

#include "framework/codec/service.h"
#include "framework/codec/types/any.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/errors/result.h"
#include "framework/types/address.h"

namespace google::protobuf {
class FileDescriptor;
}  // namespace google::protobuf
namespace testpb {
class Bird;
class Cat;
class Dog;
class EchoRequest;
class EchoResponse;
class HasAnimal;
class MsgCreateDog;
class MsgCreateDogResponse;
class SayHelloRequest;
class SayHelloResponse;
class TableModel;
class TestAnyRequest;
class TestAnyResponse;
class TestMsg;
}  // namespace testpb

namespace framework::testutil::testdata {

// codespace "table_testdata", code 2, gRPC code 2, "test".
extern const errors::Error ErrTest;

// "testpb/query.proto", "testpb/testdata.proto", "testpb/tx.proto" and
// "testpb/unknonwnproto.proto" from the program's descriptor pool.
std::vector<const google::protobuf::FileDescriptor*> FixtureFiles();

// ---- animals

class Animal : public virtual codec::types::CachedValue {
 public:
  virtual std::string Greet() const = 0;
};
class HasAnimalI : public virtual codec::types::CachedValue {
 public:
  // The unpacked animal; panics when it was never unpacked or is no animal.
  virtual std::shared_ptr<const Animal> TheAnimal() const = 0;
};
class HasHasAnimalI : public virtual codec::types::CachedValue {
 public:
  virtual std::shared_ptr<const HasAnimalI> TheHasAnimal() const = 0;
};
class HasHasHasAnimalI : public virtual codec::types::CachedValue {
 public:
  virtual std::shared_ptr<const HasHasAnimalI> TheHasHasAnimal() const = 0;
};

const codec::types::InterfaceType& AnimalInterface();          // "testpb.Animal"
const codec::types::InterfaceType& HasAnimalInterface();       // "testpb.HasAnimalI"
const codec::types::InterfaceType& HasHasAnimalInterface();    // "testpb.HasHasAnimalI"
const codec::types::InterfaceType& HasHasHasAnimalInterface(); // "testpb.HasHasHasAnimalI"

// "Roof, my name is %s" (name), "Meow, my name is %s" (moniker).
std::string Greet(const testpb::Dog& dog);
std::string Greet(const testpb::Cat& cat);
// "This is Tweety."
std::string Identify(const testpb::Bird& bird);

// The animal interfaces with their implementations, the Msg service's
// request and response types, and TestMsg as a Msg.
void RegisterInterfaces(codec::types::InterfaceRegistry& registry);

// The animal packed in a TestAnyRequest (or in a TestAnyResponse's
// has_animal), unpacked as an Animal.
errors::Result<std::shared_ptr<const Animal>> UnpackInterfaces(const testpb::TestAnyRequest& req,
                                                               const codec::types::AnyUnpacker& unpacker);
errors::Result<std::shared_ptr<const Animal>> UnpackInterfaces(const testpb::TestAnyResponse& resp,
                                                               const codec::types::AnyUnpacker& unpacker);

// ---- table model and messages

// ["id"]
std::vector<std::string> PrimaryKeyFields(const testpb::TableModel& m);
// ErrTest wrapped with "name" for an empty name.
errors::Error ValidateBasic(const testpb::TableModel& m);
// Each signer text parsed as an account address (an empty address when it
// does not parse).
std::vector<types::AccAddress> GetSigners(const testpb::TestMsg& m);
// ErrInvalidAddress wrapped "invalid signer address: %s" for the first text
// that does not parse.
errors::Error ValidateBasic(const testpb::TestMsg& m);
std::vector<types::AccAddress> GetSigners(const testpb::MsgCreateDog& m);
errors::Error ValidateBasic(const testpb::MsgCreateDog& m);

// ---- services

// "testpb.Msg": CreateDog answers the dog's name.
class MsgServer {
 public:
  errors::Result<testpb::MsgCreateDogResponse> CreateDog(const core::RequestContextRef& ctx,
                                                         const testpb::MsgCreateDog* req) const;
};
// "testpb.Query": Echo answers the message, SayHello "Hello %s!", TestAny the
// packed animal inside a HasAnimal.
class QueryServer {
 public:
  errors::Result<testpb::EchoResponse> Echo(const core::RequestContextRef& ctx, const testpb::EchoRequest* req) const;
  errors::Result<testpb::SayHelloResponse> SayHello(const core::RequestContextRef& ctx,
                                                    const testpb::SayHelloRequest* req) const;
  errors::Result<testpb::TestAnyResponse> TestAny(const core::RequestContextRef& ctx,
                                                  const testpb::TestAnyRequest* req) const;
};
codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> server);
codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const QueryServer> server);

}  // namespace framework::testutil::testdata

#endif  // FRAMEWORK_TESTUTIL_TESTDATA_TESTDATA_H_
