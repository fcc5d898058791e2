/*
 * Checks that a command's positional arguments and flags end up in the right request fields,
 * mostly by comparing the built message with its short debug text. Each test describes the
 * arguments in cmd.options, calls Build for a request type and then builds one or more requests
 * from it, so that later runs also exercise the renewal of holders. The cases cover varargs and
 * optional arguments, dotted paths, the page flags, signer detection and requests of a type from
 * another descriptor pool.
 */
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include "framework/autocli/flag/builder.h"
#include "framework/autocli/flag/testutil_test.h"
#include "halvoro/auth/v1beta1/query.pb.h"
#include "halvoro/bank/v1beta1/tx.pb.h"
#include "quorvane/quorvane/v1/tx.pb.h"
#include "testpb/autocli.pb.h"

namespace framework::autocli::flag {
namespace {

namespace tp = ::testpb::autocli;
using testutil::Cmd;

// The order of the pairs is the order of the arguments, and any kind other than 1 or 2 leaves a
// plain required one. Varargs or optional must come last, or Build fails.
void positional(Cmd& cmd, std::initializer_list<std::pair<const char*, int>> args) {  // 1 varargs, 2 optional
  for (const auto& [field, kind] : args) {
    auto* p = cmd.options.add_positional_args();
    p->set_proto_field(field);
    p->set_varargs(kind == 1);
    p->set_optional(kind == 2);
  }
}

TEST(MessageBinder, PositionalArguments) {
  struct Case {
    std::initializer_list<std::pair<const char*, int>> positional;
    std::vector<std::string> args;
    std::string request;  // empty: `error`
    std::string error;
  } cases[] = {
      // Varargs: each remaining argument one occurrence of the list flag.
      {{{"a_string", 0}, {"strings", 1}}, {"a", "b", "c"}, "a_string: \"a\" strings: \"b\" strings: \"c\"", ""},
      {{{"a_string", 0}, {"strings", 1}}, {"a"}, "a_string: \"a\"", ""},
      {{{"a_string", 0}, {"strings", 1}}, {"a", "b,c", "d"},
       "a_string: \"a\" strings: \"b\" strings: \"c\" strings: \"d\"", ""},
      {{{"coins", 1}}, {"1stake", "2atom"},
       "coins { denom: \"stake\" amount: \"1\" } coins { denom: \"atom\" amount: \"2\" }", ""},
      {{{"coins", 1}}, {"1stake,2atom"}, "",
       "invalid argument \"1stake,2atom\" for \"--0\" flag: coin flag must be a single coin, specific multiple coins "
       "with multiple flags or spaces"},
      // An omitted optional argument: a custom holder delivers nothing, a
      // plain one its zero value.
      {{{"a_string", 0}, {"a_coin", 2}}, {"x"}, "a_string: \"x\"", ""},
      {{{"a_string", 0}, {"an_int32", 2}}, {"x"}, "a_string: \"x\"", ""},
      {{{"a_string", 0}, {"an_int32", 2}}, {"x", "7"}, "a_string: \"x\" an_int32: 7", ""},
      {{{"an_enum", 0}}, {"ONE"}, "",
       "invalid argument \"ONE\" for \"--0\" flag: ONE is not a valid value for enum testpb.autocli.Enum. Valid values "
       "are: five, one, two, unspecified"},
  };
  // A new command per case keeps values and Changed marks of one case out of the next.
  for (const auto& c : cases) {
    Cmd cmd;
    positional(cmd, c.positional);
    ASSERT_FALSE(cmd.Build(tp::EchoRequest::default_instance()));
    testutil::ExpectEcho(cmd, c.args, c.request, c.error);
  }
}

TEST(MessageBinder, FlattenedArguments) {
  // Into a repeated message field: both fill the same first element.
  Cmd many;
  // The paths have two parts, so the binder walks into many for each: the first argument adds the
  // element and the second finds it there.
  positional(many, {{"many.bar", 0}, {"many.baz", 0}});
  ASSERT_FALSE(many.Build(tp::Nested::default_instance()));
  auto req = many.Run<tp::Nested>({"x", "3"});
  ASSERT_TRUE(req) << req.error().Message();
  EXPECT_EQ(req->ShortDebugString(), "many { bar: \"x\" baz: 3 }");
  // Later items of the top-level flag come after the flattened element.
  auto more = many.Run<tp::Nested>({"y", "4", "--many", R"({"bar":"z"})"});
  ASSERT_TRUE(more) << more.error().Message();
  EXPECT_EQ(more->ShortDebugString(), "many { bar: \"y\" baz: 4 } many { bar: \"z\" }");

  // Into a singular message: kept unless the field's own flag is given,
  // whose message then replaces the whole field.
  Cmd inner;
  positional(inner, {{"inner.bar", 0}});
  ASSERT_FALSE(inner.Build(tp::Nested::default_instance()));
  // The leaf flag touches another field, so the message made for inner.bar stays.
  auto kept = inner.Run<tp::Nested>({"x", "--leaf", "l"});
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(kept->ShortDebugString(), "inner { bar: \"x\" } leaf: \"l\"");
  Cmd replaced;
  positional(replaced, {{"inner.bar", 0}});
  ASSERT_FALSE(replaced.Build(tp::Nested::default_instance()));
  // Flags are bound after positional arguments, so the flag's message is set last and bar from the
  // argument is gone.
  auto over = replaced.Run<tp::Nested>({"x", "--inner", R"({"baz":2})"});
  ASSERT_TRUE(over) << over.error().Message();
  EXPECT_EQ(over->ShortDebugString(), "inner { baz: 2 }");
}

// The page field is held by a nested binder, which delivers a message without any flag given;
// hence the empty page in the first request.
TEST(MessageBinder, PageRequestAlwaysSet) {
  Cmd cmd;
  ASSERT_FALSE(cmd.Build(tp::EchoRequest::default_instance()));
  auto empty = cmd.Run<tp::EchoRequest>({});
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_TRUE(empty->has_page());
  EXPECT_EQ(empty->ShortDebugString(), "page { }");
  // The key deadbeef is read as hexadecimal and gives the four bytes 336 255 276 357 in octal,
  // 0x10 is parsed with its prefix to 16, and the two bool flags stand without a value, which
  // means true.
  auto page = cmd.Run<tp::EchoRequest>({"--page-key", "deadbeef", "--page-limit", "5", "--page-count-total",
                                        "--page-reverse", "--page-offset", "0x10"});
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->ShortDebugString(),
            "page { key: \"\\336\\255\\276\\357\" offset: 16 limit: 5 count_total: true reverse: true }");
}

TEST(MessageBinder, EveryRunStartsFromNewPositionalHolders) {
  // Without fresh holders the second run would send the first run's coins too.
  Cmd cmd;
  positional(cmd, {{"a_string", 0}, {"coins", 1}});
  ASSERT_FALSE(cmd.Build(tp::EchoRequest::default_instance()));
  // The first run uses the holders made by Build; renewal starts with the second.
  ASSERT_TRUE(cmd.Run<tp::EchoRequest>({"a", "1stake", "2stake"}));
  auto second = cmd.Run<tp::EchoRequest>({"b", "3atom"});
  ASSERT_TRUE(second) << second.error().Message();
  // The page is set on every run and would otherwise appear in the text.
  second->clear_page();
  EXPECT_EQ(second->ShortDebugString(), "a_string: \"b\" coins { denom: \"atom\" amount: \"3\" }");
  // No coin is given here, so the list is empty only if the holder filled by the second run was
  // renewed.
  auto third = cmd.Run<tp::EchoRequest>({"c"});
  ASSERT_TRUE(third) << third.error().Message();
  third->clear_page();
  EXPECT_EQ(third->ShortDebugString(), "a_string: \"c\"");

  // An optional argument given once and then left out: unset again.
  Cmd optional;
  positional(optional, {{"a_string", 0}, {"an_address", 2}});
  ASSERT_FALSE(optional.Build(tp::EchoRequest::default_instance()));
  testutil::ExpectEcho(optional, {"x", testutil::kAddr1}, "a_string: \"x\" an_address: \"" + testutil::kAddr1 + "\"", "");
  // One argument is enough here since the optional one lowers the minimum from two to one.
  testutil::ExpectEcho(optional, {"y"}, "a_string: \"y\"", "");
}

TEST(MessageBinder, RequestsOfTheApplication) {
  // The bank's send as its module configures it.
  Cmd send;
  positional(send, {{"from_address", 0}, {"to_address", 0}, {"amount", 1}});
  ASSERT_FALSE(send.Build(halvoro::bank::v1beta1::MsgSend::default_instance()));
  // The signer field is positional argument 0, so no from entry is added and the flag name stays
  // empty.
  EXPECT_EQ(send.binder->SignerInfo, (SignerInfo{0, false, "from_address", ""}));
  auto msg = send.Run<halvoro::bank::v1beta1::MsgSend>({testutil::kAddr1, testutil::kAddr2, "1000stake", "5atom"});
  ASSERT_TRUE(msg) << msg.error().Message();
  EXPECT_EQ(msg->ShortDebugString(), "from_address: \"" + testutil::kAddr1 + "\" to_address: \"" + testutil::kAddr2 +
                                         "\" amount { denom: \"stake\" amount: \"1000\" } amount { denom: \"atom\" "
                                         "amount: \"5\" }");
  // The flag in the message is the argument's position, 1 for to_address; the error stops the run
  // before any field is bound.
  auto bad = send.Run<halvoro::bank::v1beta1::MsgSend>({testutil::kAddr1, "nobody", "1stake"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("invalid argument \"nobody\" for \"--1\" flag: invalid account "
                                                "address or key name: "))
      << bad.error().Message();

  // The auth account query.
  Cmd account;
  positional(account, {{"address", 0}});
  ASSERT_FALSE(account.Build(halvoro::auth::v1beta1::QueryAccountRequest::default_instance()));
  auto q = account.Run<halvoro::auth::v1beta1::QueryAccountRequest>({testutil::kAddr1});
  ASSERT_TRUE(q) << q.error().Message();
  EXPECT_EQ(q->address(), testutil::kAddr1);

  // The chain module's print job: the signer through "from", no flag here.
  Cmd job;
  ASSERT_FALSE(job.Build(quorvane::quorvane::v1::MsgCreatePrintJob::default_instance()));
  // No option names creator, so the builder enters it under from and makes no flag for it, hence
  // the null lookup and the creator missing from the request below.
  EXPECT_EQ(job.binder->SignerInfo, (SignerInfo{0, true, "creator", "from"}));
  EXPECT_EQ(job.flags.Lookup("creator"), nullptr);
  auto j = job.Run<quorvane::quorvane::v1::MsgCreatePrintJob>({"--file-hash", "abc", "--printer", "p1"});
  ASSERT_TRUE(j) << j.error().Message();
  EXPECT_EQ(j->ShortDebugString(), "file_hash: \"abc\" printer: \"p1\"");
}

TEST(MessageBinder, HoldersSetTheirFieldsAsTheirValuesWould) {
  // Address and coin list holders put their values on the request
  // themselves; the request must be the one their delivered values give,
  // also when it is the same type from another pool (a dynamic message, its
  // coins then copied over as bytes).
  namespace pb = ::google::protobuf;
  // These objects depend on each other in this order: the factory uses the pool and the pool reads
  // the database, so destruction has to run in reverse.
  pb::DescriptorPoolDatabase db(*pb::DescriptorPool::generated_pool());
  pb::DescriptorPool pool(&db);
  pb::DynamicMessageFactory factory(&pool);
  const pb::Descriptor* dynamic = pool.FindMessageTypeByName("halvoro.bank.v1beta1.MsgSend");
  ASSERT_NE(dynamic, nullptr);
  const pb::Message* types[] = {&halvoro::bank::v1beta1::MsgSend::default_instance(), factory.GetPrototype(dynamic)};
  for (const pb::Message* type : types) {
    Cmd cmd;
    positional(cmd, {{"from_address", 0}, {"to_address", 0}, {"amount", 1}});
    ASSERT_FALSE(cmd.Build(*type));
    errors::Error err;
    auto msg = cmd.binder->BuildMessage({testutil::kAddr1, testutil::kAddr2, "1000stake", "5atom"}, err);
    ASSERT_FALSE(err) << err.Message();
    std::unique_ptr<pb::Message> expected(type->New());
    for (const fieldBinding& b : cmd.binder->positionalArgs()) {
      // Without a direct setter, bind would take the Get path itself, and the comparison below
      // would test nothing.
      EXPECT_NE(b.sets, nullptr) << b.field->name();
      // The holders still keep their values after BuildMessage, so they can be read again for the
      // second message.
      auto v = b.hasValue->Get(NewFieldValue(*b.field));
      ASSERT_TRUE(v) << v.error().Message();
      ASSERT_FALSE(SetField(*expected, *b.field, std::move(*v)));
    }
    EXPECT_EQ(msg->SerializeAsString(), expected->SerializeAsString());
    EXPECT_EQ(msg->ShortDebugString(), "from_address: \"" + testutil::kAddr1 + "\" to_address: \"" + testutil::kAddr2 +
                                           "\" amount { denom: \"stake\" amount: \"1000\" } amount { denom: "
                                           "\"atom\" amount: \"5\" }");
  }
}

}  // namespace
}  // namespace framework::autocli::flag
