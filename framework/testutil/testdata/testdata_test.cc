/*
 * Exercises the fixture messages by direct calls, moving from the registered files and error,
 * through the stateless checks, to values packed inside values. Pack makes the packed inputs of
 * the last test, which gives them to a registry filled by RegisterInterfaces and reads them back
 * through the animal interfaces. That test also feeds the echo service's answer into
 * UnpackInterfaces, so request and response forms are both covered.
 */
#include "framework/testutil/testdata/testdata.h"

#include <gtest/gtest.h>

#include "framework/codec/proto_codec.h"
#include "framework/errors/panic.h"
#include "framework/types/errors.h"
#include "framework/types/msg.h"
#include "testpb/query.pb.h"
#include "testpb/testdata.pb.h"
#include "testpb/tx.pb.h"

namespace framework::testutil::testdata {
namespace {

namespace ct = ::framework::codec::types;

// Only the type URL and the serialized bytes are set, for example "/testpb.Dog" for a Dog, so a
// reader has to resolve the URL and parse the value again.
google::protobuf::Any Pack(const google::protobuf::Message& m) {
  google::protobuf::Any a;
  a.set_type_url("/" + m.GetDescriptor()->full_name());
  a.set_value(m.SerializeAsString());
  return a;
}

TEST(TestpbFixtures, FilesAndErrorAreRegistered) {
  std::vector<std::string> names;
  for (const auto* f : FixtureFiles()) names.push_back(f->name());
  // The comparison covers order as well as content, so reordering FixtureFiles fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"testpb/query.proto", "testpb/testdata.proto", "testpb/tx.proto",
                                             "testpb/unknonwnproto.proto"}));
  for (const std::string& n : names) {
    EXPECT_NE(google::protobuf::DescriptorPool::generated_pool()->FindFileByName(n), nullptr) << n;
  }
  auto info = errors::ACIInfo(ErrTest, false);
  EXPECT_EQ(info.codespace, "table_testdata");
  EXPECT_EQ(info.code, 2u);
  EXPECT_EQ(errors::GRPCStatusOf(ErrTest).code, 2u);
}

TEST(TestpbFixtures, MessageChecks) {
  testpb::TableModel table;
  errors::Error err = ValidateBasic(table);
  EXPECT_TRUE(errors::Is(err, ErrTest));
  EXPECT_EQ(err.Message(), "name: test");
  EXPECT_EQ(errors::ACIInfo(err, false).codespace, "table_testdata");
  table.set_name("t");
  EXPECT_FALSE(ValidateBasic(table));
  EXPECT_EQ(PrimaryKeyFields(table), std::vector<std::string>{"id"});
  // Found by type name, as the message router looks for it.
  ASSERT_NE(types::HasValidateBasic(testpb::TableModel()), nullptr);
  EXPECT_TRUE(errors::Is((*types::HasValidateBasic(testpb::TableModel()))(testpb::TableModel()), ErrTest));

  testpb::TestMsg none;
  EXPECT_FALSE(ValidateBasic(none));
  EXPECT_TRUE(GetSigners(none).empty());
  // The text is made by String and parsed back under the same configured prefix, so the check does
  // not depend on which prefix is set.
  const types::AccAddress addr(std::string(20, '\x07'));
  testpb::TestMsg two;
  two.add_signers(addr.String());
  two.add_signers("not-an-address");
  const std::vector<types::AccAddress> signers = GetSigners(two);
  // The unparsable text keeps its place as an empty address, so signers stay aligned by index with
  // the message's texts.
  ASSERT_EQ(signers.size(), 2u);
  EXPECT_EQ(signers[0], addr);
  EXPECT_TRUE(signers[1].Empty());
  err = ValidateBasic(two);
  EXPECT_TRUE(errors::Is(err, types::ErrInvalidAddress));
  EXPECT_TRUE(err.Message().starts_with("invalid signer address: ")) << err.Message();

  testpb::MsgCreateDog dog;
  EXPECT_FALSE(ValidateBasic(dog));
  EXPECT_TRUE(GetSigners(dog).empty());
}

TEST(TestpbFixtures, AnimalsUnpackThroughTheRegistry) {
  testpb::Dog dog;
  dog.set_name("Spot");
  testpb::Cat cat;
  cat.set_moniker("Tom");
  EXPECT_EQ(Greet(dog), "Roof, my name is Spot");
  EXPECT_EQ(Greet(cat), "Meow, my name is Tom");
  EXPECT_EQ(Identify(testpb::Bird()), "This is Tweety.");

  auto reg = ct::NewInterfaceRegistry();
  RegisterInterfaces(*reg);
  // Built from the inside out: Pack serializes at once, so a layer must be complete before the
  // next one wraps it.
  testpb::HasAnimal has;
  *has.mutable_animal() = Pack(dog);
  testpb::HasHasAnimal hashas;
  *hashas.mutable_has_animal() = Pack(has);
  ct::Any any = codec::FromProtoAny(Pack(hashas));
  std::shared_ptr<const ct::CachedValue> slot;
  // An error converts to true when it holds a failure, so ASSERT_FALSE here means that unpacking
  // worked.
  ASSERT_FALSE(reg->UnpackAny(any, HasHasAnimalInterface(), &slot));
  auto value = std::dynamic_pointer_cast<const HasHasAnimalI>(slot);
  ASSERT_NE(value, nullptr);
  // No further UnpackAny call is made, so the one above must have unpacked the inner layers as
  // well.
  EXPECT_EQ(value->TheHasAnimal()->TheAnimal()->Greet(), "Roof, my name is Spot");

  // A cat is no HasAnimalI, and an empty slot was never unpacked.
  ct::Any wrong = codec::FromProtoAny(Pack(cat));
  EXPECT_TRUE(reg->UnpackAny(wrong, HasAnimalInterface()));
  ct::Any empty = codec::FromProtoAny(Pack(testpb::HasAnimal()));
  // Unpacking a holder with no animal succeeds; the gap shows only when TheAnimal is called, as a
  // panic.
  ASSERT_FALSE(reg->UnpackAny(empty, HasAnimalInterface(), &slot));
  auto holder = std::dynamic_pointer_cast<const HasAnimalI>(slot);
  ASSERT_NE(holder, nullptr);
  EXPECT_THROW((void)holder->TheAnimal(), errors::Panic);

  testpb::TestAnyRequest req;
  *req.mutable_any_animal() = Pack(cat);
  EXPECT_EQ(UnpackInterfaces(req, *reg).value()->Greet(), "Meow, my name is Tom");
  auto resp = QueryServer().TestAny(core::Background(), &req).value();
  EXPECT_EQ(UnpackInterfaces(resp, *reg).value()->Greet(), "Meow, my name is Tom");
}

}  // namespace
}  // namespace framework::testutil::testdata
