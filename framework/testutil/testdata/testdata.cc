/*
 * Supplies the protobuf test messages with the behaviour that interface and service tests need.
 * RegisterInterfaces ties message types to interfaces through factories, which wrap a decoded
 * message in a value class implementing the interface. Messages that carry a packed Any get a
 * holder whose UnpackInterfaces must run before the inner value can be read. Stateless checks are
 * registered by type name during static initialisation, and two small servers are exposed through
 * service descriptors.
 */
#include "framework/testutil/testdata/testdata.h"

#include <fmt/format.h>

#include "framework/codec/proto_codec.h"
#include "framework/errors/panic.h"
#include "framework/types/errors.h"
#include "framework/types/msg.h"
#include "framework/types/msgservice/msgservice.h"
#include "framework/types/tx/tx.h"
#include "testpb/query.pb.h"
#include "testpb/testdata.pb.h"
#include "testpb/tx.pb.h"
#include "testpb/unknonwnproto.pb.h"

namespace framework::testutil::testdata {

namespace pb = ::google::protobuf;
namespace ct = ::framework::codec::types;

const errors::Error ErrTest = errors::RegisterWithGRPCCode("table_testdata", 2, 2, "test");

// A further fixture proto file needs one of its own types added to this list.
std::vector<const pb::FileDescriptor*> FixtureFiles() {
  // Naming a type of each file links it into the program.
  return {testpb::EchoRequest::descriptor()->file(), testpb::Dog::descriptor()->file(),
          testpb::MsgCreateDog::descriptor()->file(), testpb::TestRepeatedUints::descriptor()->file()};
}

namespace {

// Shares ownership of one message and shows it both as a plain protobuf message and as its
// concrete type. The virtual base keeps CachedValue to a single subobject when a subclass also
// reaches it virtually by another path.
template <typename Msg>
class MessageHolder : public virtual ct::CachedValue {
 public:
  // A message of another type leaves msg_ null. AsMessage then returns null, and msg() must not be
  // called, so each factory has to be registered with the message type its holder expects.
  explicit MessageHolder(std::shared_ptr<pb::Message> m) : msg_(std::dynamic_pointer_cast<Msg>(m)) {}
  const pb::Message* AsMessage() const override { return msg_.get(); }
  const Msg& msg() const { return *msg_; }

 private:
  std::shared_ptr<Msg> msg_;
};

class DogValue final : public Animal, public MessageHolder<testpb::Dog> {
 public:
  using MessageHolder::MessageHolder;
  // The qualification is needed: inside the class, the member Greet hides the free functions of
  // that name.
  std::string Greet() const override { return testdata::Greet(msg()); }
};

class CatValue final : public Animal, public MessageHolder<testpb::Cat> {
 public:
  using MessageHolder::MessageHolder;
  std::string Greet() const override { return testdata::Greet(msg()); }
};

// The packed field of a holder, unpacked as `iface` when UnpackInterfaces runs.
template <typename Msg, typename Inner>
class PackedHolder : public MessageHolder<Msg>, public ct::UnpackInterfacesMessage {
 public:
  // packed refers into the message that m owns. Subclasses pass m by copy, so their own pointer
  // keeps the message alive while any_ is filled from it, even though m has been moved from.
  PackedHolder(std::shared_ptr<pb::Message> m, const pb::Any& packed, const ct::InterfaceType& iface)
      : MessageHolder<Msg>(std::move(m)), any_(codec::FromProtoAny(packed)), iface_(iface) {}
  errors::Error UnpackInterfaces(const ct::AnyUnpacker& unpacker) override {
    // An unset field is not an error: nothing is unpacked and the call succeeds, but a later
    // inner() throws.
    if (any_.TypeUrl.empty()) return {};
    return unpacker.UnpackAny(any_, iface_);
  }

 protected:
  // Casts the cached value across to the interface the caller wants. A null result covers an unset
  // field, a missing UnpackInterfaces call and a value of another kind, and all three end in the
  // Panic. The returned pointer shares ownership, so it may outlive this holder.
  std::shared_ptr<const Inner> inner(const char* what) const {
    auto v = std::dynamic_pointer_cast<const Inner>(any_.GetCachedValue());
    if (!v) throw errors::Panic(fmt::format("{} was never unpacked or holds another kind of value", what));
    return v;
  }

 private:
  ct::Any any_;
  // A reference is enough because the interface accessors return objects that are never destroyed.
  const ct::InterfaceType& iface_;
};

class HasAnimalValue final : public HasAnimalI, public PackedHolder<testpb::HasAnimal, Animal> {
 public:
  // The static_cast is unchecked, so m must be a non-null HasAnimal. Registering this factory
  // together with HasAnimal's default instance provides that pairing.
  explicit HasAnimalValue(std::shared_ptr<pb::Message> m)
      : PackedHolder(m, static_cast<const testpb::HasAnimal&>(*m).animal(), AnimalInterface()) {}
  std::shared_ptr<const Animal> TheAnimal() const override { return inner("animal"); }
};

class HasHasAnimalValue final : public HasHasAnimalI, public PackedHolder<testpb::HasHasAnimal, HasAnimalI> {
 public:
  explicit HasHasAnimalValue(std::shared_ptr<pb::Message> m)
      : PackedHolder(m, static_cast<const testpb::HasHasAnimal&>(*m).has_animal(), HasAnimalInterface()) {}
  std::shared_ptr<const HasAnimalI> TheHasAnimal() const override { return inner("has_animal"); }
};

// Outermost of three nested levels. With a Dog named Spot at the core, and each level unpacked,
// TheHasHasAnimal()->TheHasAnimal()->TheAnimal()->Greet() gives "Roof, my name is Spot".
class HasHasHasAnimalValue final : public HasHasHasAnimalI,
                                   public PackedHolder<testpb::HasHasHasAnimal, HasHasAnimalI> {
 public:
  explicit HasHasHasAnimalValue(std::shared_ptr<pb::Message> m)
      : PackedHolder(m, static_cast<const testpb::HasHasHasAnimal&>(*m).has_has_animal(), HasHasAnimalInterface()) {}
  std::shared_ptr<const HasHasAnimalI> TheHasHasAnimal() const override { return inner("has_has_animal"); }
};

// The wrapper V shares the decoded message instead of copying it.
template <typename V>
ct::ValueFactory Factory() {
  return [](std::shared_ptr<pb::Message> m) -> std::shared_ptr<ct::CachedValue> { return std::make_shared<V>(m); };
}

// Unpacks into a local Any, so the caller's message is left as it was. The returned pointer shares
// ownership of the value and stays valid after that local is gone.
errors::Result<std::shared_ptr<const Animal>> UnpackAnimal(const pb::Any& packed, const ct::AnyUnpacker& unpacker) {
  ct::Any any = codec::FromProtoAny(packed);
  if (errors::Error err = unpacker.UnpackAny(any, AnimalInterface())) return errors::Fail(err);
  auto animal = std::dynamic_pointer_cast<const Animal>(any.GetCachedValue());
  // Reached when unpacking succeeds but the cached value does not implement Animal, for example
  // when there is no cached value at all.
  if (!animal) return errors::Fail(errors::New("packed value is no animal"));
  return animal;
}

// The returned reference points into the object that keep owns, so keep must live as long as the
// reference is used. That is why each check below declares it outside the call.
template <typename M>
const M& Typed(const pb::Message& m, std::shared_ptr<const M>& keep) {
  keep = codec::As<M>(m);
  if (!keep) throw errors::Panic(fmt::format("not a {}", M::descriptor()->full_name()));
  return *keep;
}

// The messages' stateless checks, found by their type names.
const bool registered = [] {
  // Runs while this translation unit's statics are initialised. The string must equal the
  // message's full protobuf name, since the check is looked up by it.
  types::RegisterValidateBasic("testpb.TableModel", [](const pb::Message& m) {
    std::shared_ptr<const testpb::TableModel> keep;
    return ValidateBasic(Typed(m, keep));
  });
  types::RegisterValidateBasic("testpb.TestMsg", [](const pb::Message& m) {
    std::shared_ptr<const testpb::TestMsg> keep;
    return ValidateBasic(Typed(m, keep));
  });
  types::RegisterValidateBasic("testpb.MsgCreateDog", [](const pb::Message& m) {
    std::shared_ptr<const testpb::MsgCreateDog> keep;
    return ValidateBasic(Typed(m, keep));
  });
  return true;
}();

}  // namespace

// Defines an accessor that builds its interface on first use and never deletes it, so references
// to it remain valid even during program shutdown. The predicate is taken as variadic arguments so
// that commas in it would not split it.
#define QV_INTERFACE(fn, name, ...)                                                                 \
  const ct::InterfaceType& fn() {                                                                   \
    static const ct::InterfaceType* kIface = new ct::InterfaceType(name, [](const pb::Descriptor& d) { \
      return __VA_ARGS__;                                                                           \
    });                                                                                             \
    return *kIface;                                                                                 \
  }
// The predicates compare descriptor addresses, not names. A type with the same full name built in
// another descriptor pool is therefore not accepted.
QV_INTERFACE(AnimalInterface, "testpb.Animal",
             &d == testpb::Dog::descriptor() || &d == testpb::Cat::descriptor())
QV_INTERFACE(HasAnimalInterface, "testpb.HasAnimalI", &d == testpb::HasAnimal::descriptor())
QV_INTERFACE(HasHasAnimalInterface, "testpb.HasHasAnimalI", &d == testpb::HasHasAnimal::descriptor())
QV_INTERFACE(HasHasHasAnimalInterface, "testpb.HasHasHasAnimalI", &d == testpb::HasHasHasAnimal::descriptor())
#undef QV_INTERFACE

std::string Greet(const testpb::Dog& dog) { return fmt::format("Roof, my name is {}", dog.name()); }
std::string Greet(const testpb::Cat& cat) { return fmt::format("Meow, my name is {}", cat.moniker()); }
std::string Identify(const testpb::Bird&) { return "This is Tweety."; }

void RegisterInterfaces(ct::InterfaceRegistry& registry) {
  (void)registered;
  // The factory paired with each default instance must wrap that same message type, because the
  // holders cast without reporting a mismatch.
  registry.RegisterInterface("testpb.Animal", AnimalInterface(),
                             {ct::Implementation(testpb::Dog::default_instance(), Factory<DogValue>()),
                              ct::Implementation(testpb::Cat::default_instance(), Factory<CatValue>())});
  registry.RegisterInterface("testpb.HasAnimalI", HasAnimalInterface(),
                             {ct::Implementation(testpb::HasAnimal::default_instance(), Factory<HasAnimalValue>())});
  registry.RegisterInterface(
      "testpb.HasHasAnimalI", HasHasAnimalInterface(),
      {ct::Implementation(testpb::HasHasAnimal::default_instance(), Factory<HasHasAnimalValue>())});
  registry.RegisterInterface(
      "testpb.HasHasHasAnimalI", HasHasHasAnimalInterface(),
      {ct::Implementation(testpb::HasHasHasAnimal::default_instance(), Factory<HasHasHasAnimalValue>())});
  types::msgservice::RegisterMsgServiceDesc(registry, MsgServiceDesc(std::make_shared<MsgServer>()));
  // TestMsg is not a request of the service above, so it is registered as a message separately. It
  // has no factory, unlike the animal types.
  registry.RegisterImplementations(types::tx::MsgInterface(), {ct::Implementation(testpb::TestMsg::default_instance())});
}

errors::Result<std::shared_ptr<const Animal>> UnpackInterfaces(const testpb::TestAnyRequest& req,
                                                               const ct::AnyUnpacker& unpacker) {
  return UnpackAnimal(req.any_animal(), unpacker);
}

// Reading an unset has_animal yields protobuf's default instance, so an empty Any goes on to the
// unpacker. Unlike PackedHolder, this path has no shortcut for an empty type URL.
errors::Result<std::shared_ptr<const Animal>> UnpackInterfaces(const testpb::TestAnyResponse& resp,
                                                               const ct::AnyUnpacker& unpacker) {
  return UnpackAnimal(resp.has_animal().animal(), unpacker);
}

std::vector<std::string> PrimaryKeyFields(const testpb::TableModel&) { return {"id"}; }

errors::Error ValidateBasic(const testpb::TableModel& m) {
  if (m.name().empty()) return errors::Wrap(ErrTest, "name");
  return {};
}

std::vector<types::AccAddress> GetSigners(const testpb::TestMsg& m) {
  std::vector<types::AccAddress> out;
  for (const std::string& s : m.signers()) {
    auto addr = types::AccAddressFromBech32(s);
    // A signer that does not parse becomes an empty address instead of being dropped, so result i
    // still belongs to signers(i). With three signers and a malformed second, the result has three
    // entries and the second is empty. ValidateBasic is where the parse error is reported.
    out.push_back(addr ? *addr : types::AccAddress());
  }
  return out;
}

// Stops at the first signer that does not parse. A message with no signers passes.
errors::Error ValidateBasic(const testpb::TestMsg& m) {
  for (const std::string& s : m.signers()) {
    auto addr = types::AccAddressFromBech32(s);
    if (!addr) return errors::Wrapf(types::ErrInvalidAddress, "invalid signer address: {}", addr.error().Message());
  }
  return {};
}

std::vector<types::AccAddress> GetSigners(const testpb::MsgCreateDog&) { return {}; }
errors::Error ValidateBasic(const testpb::MsgCreateDog&) { return {}; }

// Reads req without a null check, so the caller must pass a message. An unset dog gives an empty
// name.
errors::Result<testpb::MsgCreateDogResponse> MsgServer::CreateDog(const core::RequestContextRef&,
                                                                  const testpb::MsgCreateDog* req) const {
  testpb::MsgCreateDogResponse resp;
  resp.set_name(req->dog().name());
  return resp;
}

errors::Result<testpb::EchoResponse> QueryServer::Echo(const core::RequestContextRef&,
                                                       const testpb::EchoRequest* req) const {
  testpb::EchoResponse resp;
  resp.set_message(req->message());
  return resp;
}

errors::Result<testpb::SayHelloResponse> QueryServer::SayHello(const core::RequestContextRef&,
                                                               const testpb::SayHelloRequest* req) const {
  testpb::SayHelloResponse resp;
  // The name "Foo" gives "Hello Foo!", and an empty name gives "Hello !".
  resp.set_greeting(fmt::format("Hello {}!", req->name()));
  return resp;
}

// Copies the Any still packed into the nested HasAnimal of the response. To get at the animal, the
// receiver has to run UnpackInterfaces on the response.
errors::Result<testpb::TestAnyResponse> QueryServer::TestAny(const core::RequestContextRef&,
                                                             const testpb::TestAnyRequest* req) const {
  testpb::TestAnyResponse resp;
  *resp.mutable_has_animal()->mutable_animal() = req->any_animal();
  return resp;
}

codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> server) {
  codec::ServiceDesc d;
  d.ServiceName = "testpb.Msg";
  d.Metadata = "testpb/tx.proto";
  // The pointer can be moved because a single method uses it. The query descriptor below copies it
  // instead, as three methods share one server.
  d.Methods = {codec::Method<&MsgServer::CreateDog>(std::move(server), "CreateDog")};
  return d;
}

codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const QueryServer> server) {
  codec::ServiceDesc d;
  d.ServiceName = "testpb.Query";
  d.Metadata = "testpb/query.proto";
  d.Methods = {
      codec::Method<&QueryServer::Echo>(server, "Echo"),
      codec::Method<&QueryServer::SayHello>(server, "SayHello"),
      codec::Method<&QueryServer::TestAny>(server, "TestAny"),
  };
  return d;
}

}  // namespace framework::testutil::testdata
