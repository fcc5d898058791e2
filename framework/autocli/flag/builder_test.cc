/*
 * Checks how a command's options and a request message turn into flags, argument rules and finally
 * a filled request. Apart from the validation of the builder itself, the tests work through a Cmd,
 * which holds the options, the flag set, the builder and, once built, the binder. Options and
 * custom types have to be in place before Build, and Build has to succeed before the binder is
 * read or Run parses arguments. An errors::Error is true when it holds an error, so ASSERT_FALSE
 * on Build means success, while the result of Run is true when it holds a request.
 */
#include "framework/autocli/flag/builder.h"

#include <gtest/gtest.h>

#include "framework/autocli/flag/testutil_test.h"
#include "halvoro/bank/v1beta1/query.pb.h"
#include "testpb/autocli.pb.h"

namespace framework::autocli::flag {
namespace {

namespace ac = ::halvoro::autocli::v1;
namespace tp = ::testpb::autocli;
using testutil::Cmd;

// Each case takes parts away from an otherwise complete builder and expects the message for the
// first gap. The last case removes both the first and the last part checked, so it fails if the
// order of the checks changes or if the messages get joined.
TEST(FlagBuilder, ValidateAndCompleteNamesTheFirstMissingPart) {
  struct Case {
    void (*clear)(Builder&);
    std::string error;
  } cases[] = {
      {[](Builder& b) { b.AddressCodec.reset(); }, "address codec is required in flag builder"},
      {[](Builder& b) { b.ValidatorAddressCodec.reset(); }, "validator address codec is required in flag builder"},
      {[](Builder& b) { b.ConsensusAddressCodec.reset(); }, "consensus address codec is required in flag builder"},
      {[](Builder& b) { b.TypeResolver.reset(); }, "type resolver is required in flag builder"},
      {[](Builder& b) { b.FileResolver = nullptr; }, "file resolver is required in flag builder"},
      {[](Builder& b) {
         b.AddressCodec.reset();
         b.FileResolver = nullptr;
       },
       "address codec is required in flag builder"},
  };
  // The complete builder has to pass first; otherwise the cases below could fail for a part they
  // did not clear.
  EXPECT_FALSE(testutil::NewBuilder()->ValidateAndComplete());
  for (const auto& c : cases) {
    // A new builder per case, so that a part cleared by one case is present again in the next.
    auto b = testutil::NewBuilder();
    c.clear(*b);
    EXPECT_EQ(b->ValidateAndComplete().Message(), c.error);
  }
}

TEST(FlagBuilder, PositionalArgumentRulesFailAtBuildTime) {
  // These errors come out of Build, before any command line exists. For a dotted path the message
  // names the request type even when the missing segment belongs to a nested message:
  // "a_message.nope" is reported against testpb.autocli.EchoRequest.
  struct Case {
    std::vector<std::pair<std::string, int>> positional;  // field, 1 varargs, 2 optional, 3 both
    std::string flag_option;
    std::string error;
  } cases[] = {
      {{{"a_string", 3}}, "", "positional argument a_string can't be both optional and varargs"},
      {{{"strings", 1}, {"a_string", 0}}, "", "varargs positional argument strings must be the last argument"},
      {{{"a_string", 2}, {"an_int32", 0}}, "", "optional positional argument a_string must be the last argument"},
      {{{"owner", 0}}, "", "can't find field owner in testpb.autocli.EchoRequest"},
      {{{"a_message.nope", 0}}, "", "can't find field nope in testpb.autocli.EchoRequest"},
      {{{"a_string.bar", 0}}, "", "positional argument a_string.bar: a_string is not a message field"},
      {{}, "owner", "can't find field owner on testpb.autocli.EchoRequest specified as a flag"},
  };
  for (const auto& c : cases) {
    Cmd cmd;
    for (const auto& [field, kind] : c.positional) {
      auto* p = cmd.options.add_positional_args();
      p->set_proto_field(field);
      // The kind is a pair of bits. 3 gives 3 & 1 = 1 and 3 & 2 = 2, so both marks are set; 2
      // gives 0 and 2, so only optional is set.
      p->set_varargs(kind & 1);
      p->set_optional(kind & 2);
    }
    // The option's name is irrelevant here; the entry's key is what has to match a field of the
    // message. Cases about positional arguments leave the key empty and add no entry.
    if (!c.flag_option.empty()) (*cmd.options.mutable_flag_options())[c.flag_option].set_name("x");
    EXPECT_EQ(cmd.Build(tp::EchoRequest::default_instance()).Message(), c.error);
  }
}

// The last positional field may loosen the count. With three fields, a varargs last one accepts 2
// or more arguments, so it may receive none, and an optional last one accepts 2 or 3. Without
// either mark the count must equal the number of fields, which is 0 for a command without
// positional arguments.
TEST(FlagBuilder, CountRules) {
  struct Case {
    std::vector<std::string> fields;
    int last;  // 1 varargs, 2 optional
    std::vector<size_t> accepted, refused;
    std::string message;  // for the first refused count
  } cases[] = {
      {{}, 0, {0}, {1}, "accepts 0 arg(s), received 1"},
      {{"a_string", "an_int32", "strings"}, 1, {2, 3, 5}, {1}, "requires at least 2 arg(s), only received 1"},
      {{"a_string", "an_int32", "a_uint32"}, 2, {2, 3}, {1, 4}, "accepts between 2 and 3 arg(s), received 1"},
      {{"a_string", "an_int32"}, 0, {2}, {1, 3}, "accepts 2 arg(s), received 1"},
  };
  for (const auto& c : cases) {
    Cmd cmd;
    for (const auto& f : c.fields) cmd.options.add_positional_args()->set_proto_field(f);
    // This guard also keeps the index valid: the case without fields has last 0, so the index -1
    // is never formed.
    if (c.last != 0) {
      auto* p = cmd.options.mutable_positional_args(static_cast<int>(c.fields.size()) - 1);
      p->set_varargs(c.last == 1);
      p->set_optional(c.last == 2);
    }
    ASSERT_FALSE(cmd.Build(tp::EchoRequest::default_instance()));
    // The mandatory count leaves out a varargs or optional last field: three fields give 2 with
    // such a field, two plain fields give 2, and no fields give 0.
    EXPECT_EQ(cmd.binder->mandatoryArgUntil(), static_cast<int>(c.fields.size()) - (c.last != 0 ? 1 : 0));
    cli::Command none;
    // The rule looks at the number of arguments, not at their content, so "1" can stand for string
    // and integer fields alike and the command can be an empty one.
    for (size_t n : c.accepted) EXPECT_FALSE(cmd.binder->ArgsRule(none, std::vector<std::string>(n, "1"))) << n;
    for (size_t n : c.refused) EXPECT_TRUE(cmd.binder->ArgsRule(none, std::vector<std::string>(n, "1"))) << n;
    EXPECT_EQ(cmd.binder->ArgsRule(none, std::vector<std::string>(c.refused[0], "1")).Message(), c.message);
  }
}

TEST(FlagBuilder, SignerComesFromFromUnlessAFlagOrArgumentNamesIt) {
  // Nothing names the signer: the options gain "from" and the field no flag.
  Cmd plain;
  ASSERT_FALSE(plain.Build(tp::MsgWithSigner::default_instance()));
  // The members are, in order, positional index, whether a flag carries the signer, field name and
  // flag name.
  EXPECT_EQ(plain.binder->SignerInfo, (SignerInfo{0, true, "sender", "from"}));
  const ac::FlagOptions& from = plain.options.flag_options().at("sender");
  EXPECT_EQ(from.name(), "from");
  EXPECT_EQ(from.shorthand(), "f");
  EXPECT_EQ(from.usage(), "Name or address with which to sign the message");
  EXPECT_EQ(plain.flags.Lookup("sender"), nullptr);
  // Build only records "from" in the options and registers no such flag on this set, so a caller
  // that relies on the signer has to act on the option itself.
  EXPECT_EQ(plain.flags.Lookup("from"), nullptr);
  EXPECT_NE(plain.flags.Lookup("note"), nullptr);

  // A flag option of another name: that flag carries the signer.
  Cmd renamed;
  (*renamed.options.mutable_flag_options())["sender"].set_name("signer");
  ASSERT_FALSE(renamed.Build(tp::MsgWithSigner::default_instance()));
  // An option with its own name makes the signer field an ordinary flag, and the binder reports
  // that name instead of "from".
  EXPECT_EQ(renamed.binder->SignerInfo, (SignerInfo{0, true, "sender", "signer"}));
  ASSERT_NE(renamed.flags.Lookup("signer"), nullptr);
  EXPECT_EQ(renamed.flags.Lookup("signer")->Value->Type(), "account address or key name");

  // A positional argument: its index; the options stay as they were.
  Cmd positional;
  positional.options.add_positional_args()->set_proto_field("note");
  positional.options.add_positional_args()->set_proto_field("sender");
  ASSERT_FALSE(positional.Build(tp::MsgWithSigner::default_instance()));
  // "sender" is the second positional argument, hence index 1. No flag is involved, so the flag
  // name stays empty.
  EXPECT_EQ(positional.binder->SignerInfo, (SignerInfo{1, false, "sender", ""}));
  EXPECT_TRUE(positional.options.flag_options().empty());

  // A message without a signer: none chosen.
  Cmd none;
  ASSERT_FALSE(none.Build(tp::AMessage::default_instance()));
  // Index 0 is also the value for no signer at all, so the index alone can't tell a signer in
  // first position from a missing one; the field name can.
  EXPECT_EQ(none.binder->SignerInfo, SignerInfo{});
  EXPECT_EQ(GetSignerFieldName(*tp::AMessage::descriptor()), "");
  EXPECT_EQ(GetSignerFieldName(*tp::MsgWithSigner::descriptor()), "sender");
}

TEST(FlagBuilder, FieldFlagsByTypeResolution) {
  Cmd cmd;
  ASSERT_FALSE(cmd.Build(tp::EchoRequest::default_instance()));
  // The expected type text shows which holder was picked. Signed and fixed-width encodings share
  // the holder of their plain integer kind: a-sint64 shows "int64", a-fixed32 "uint32" and
  // fixed64-s "uintSlice". The page request has no flag of its own; its fields appear under the
  // "page-" prefix.
  struct Case {
    std::string flag, type;
  } cases[] = {
      {"a-string", "string"},
      {"an-int32", "int32"},
      {"a-uint32", "uint32"},
      {"an-int64", "int64"},
      {"a-uint64", "uint64"},
      {"a-sint64", "int64"},
      {"a-fixed32", "uint32"},
      {"a-bool", "bool"},
      {"bz", "binary"},
      {"an-enum", "Enum (unspecified | one | two | five)"},
      {"a-message", "testpb.autocli.AMessage (json)"},
      {"a-coin", "halvoro.base.v1beta1.Coin"},
      {"a-dec-coin", "halvoro.base.v1beta1.DecCoin"},
      {"an-address", "account address or key name"},
      {"a-validator-address", "account address or key name"},
      {"a-consensus-address", "account address or key name"},
      {"an-int", "string"},  // "halvoro.Int" has no custom type
      {"a-dec", "halvoro.Dec"},
      {"a-pubkey", "pubkey"},
      {"timestamp", "timestamp (RFC 3339)"},
      {"duration", "duration"},
      {"strings", "stringSlice"},
      {"uint32-s", "uintSlice"},
      {"fixed64-s", "uintSlice"},
      {"int64-s", "int64Slice"},
      {"bools", "boolSlice"},
      {"int32-s", "int32Slice"},
      {"coins", "halvoro.base.v1beta1.Coin (repeated)"},
      {"messages", "testpb.autocli.AMessage (json) (repeated)"},
      {"enums", "Enum (unspecified | one | two | five) (repeated)"},
      {"str-map", "stringToString"},
      {"int32-str-map", "int32ToString"},
      {"uint32-str-map", "uint32ToString"},
      {"coin-map", "map[string]halvoro.base.v1beta1.Coin"},
      {"fixed64-str-map", "uint64ToString"},
      {"str-int64-map", "stringToInt64"},
      {"bool-uint64-map", "boolToUint64"},
      {"page-key", "binary"},
      {"page-offset", "uint64"},
      {"page-limit", "uint64"},
      {"page-count-total", "bool"},
      {"page-reverse", "bool"},
  };
  for (const auto& c : cases) {
    const cli::Flag* f = cmd.flags.Lookup(c.flag);
    // Lookup returns null for an unknown name, so this must stop the test before the next line
    // dereferences it.
    ASSERT_NE(f, nullptr) << c.flag;
    EXPECT_EQ(f->Value->Type(), c.type) << c.flag;
  }
  // No flag can be made for these: no flag, no binding.
  for (const char* none : {"a-double", "a-float", "double-map", "page"}) EXPECT_EQ(cmd.flags.Lookup(none), nullptr);
  // The flag lookup alone would not notice a binding left behind without a flag, so the bindings
  // are searched as well, by field name.
  for (const auto& b : cmd.binder->flagBindings()) {
    EXPECT_NE(b.field->name(), "a_double");
    EXPECT_NE(b.field->name(), "double_map");
  }
  // Shown defaults of custom types; never parsed into the holder.
  EXPECT_EQ(cmd.flags.Lookup("an-enum")->DefValue, "unspecified");
  EXPECT_EQ(cmd.flags.Lookup("a-coin")->DefValue, "zero");
  EXPECT_EQ(cmd.flags.Lookup("a-dec")->DefValue, "0");
  // A run without arguments shows that the help defaults stay out of the request: a-dec displays
  // "0", yet a_dec comes back empty, and a-coin displays "zero", yet the coin is not set.
  auto req = cmd.Run<tp::EchoRequest>({});
  ASSERT_TRUE(req) << req.error().Message();
  EXPECT_FALSE(req->has_a_coin());
  EXPECT_EQ(req->a_dec(), "");
}

TEST(FlagBuilder, OptionsNamesDefaultsAndMarks) {
  Cmd cmd;
  auto& o = *cmd.options.mutable_flag_options();
  // The two defaults differ in effect. a_uint64 has a plain flag, so "5" goes through its parser
  // and becomes the value; an_enum has a custom type, so "two" only changes the displayed default.
  o["a_uint64"].set_default_value("5");
  o["an_enum"].set_default_value("two");
  o["a_string"].set_name("text");
  o["a_string"].set_shorthand("t");
  o["a_bool"].set_deprecated("use something else");
  o["an_int32"].set_hidden(true);
  o["an_int64"].set_shorthand("i");
  o["an_int64"].set_shorthand_deprecated("use --an-int64");
  ASSERT_FALSE(cmd.Build(tp::EchoRequest::default_instance()));
  EXPECT_EQ(cmd.flags.Lookup("a-string"), nullptr);
  ASSERT_NE(cmd.flags.ShorthandLookup("t"), nullptr);
  EXPECT_EQ(cmd.flags.ShorthandLookup("t")->Name, "text");
  EXPECT_EQ(cmd.flags.Lookup("a-bool")->Deprecated, "use something else");
  EXPECT_TRUE(cmd.flags.Lookup("an-int32")->Hidden);
  EXPECT_EQ(cmd.flags.Lookup("an-int64")->ShorthandDeprecated, "use --an-int64");
  EXPECT_EQ(cmd.flags.Lookup("an-enum")->DefValue, "two");
  // Deprecated and hidden flags can still be looked up, but the usage text leaves them out. A
  // deprecated shorthand drops just the "-i" part and keeps the long form listed.
  const std::string usage = cmd.flags.FlagUsages();
  EXPECT_EQ(usage.find("--a-bool"), std::string::npos);
  EXPECT_EQ(usage.find("--an-int32"), std::string::npos);
  EXPECT_NE(usage.find("--an-int64"), std::string::npos);
  EXPECT_EQ(usage.find("-i, --an-int64"), std::string::npos);

  // A plain default is the value; a custom type's default only the help's.
  auto req = cmd.Run<tp::EchoRequest>({"-t", "hi"});
  ASSERT_TRUE(req) << req.error().Message();
  EXPECT_EQ(req->a_uint64(), 5u);
  EXPECT_EQ(req->an_enum(), tp::ENUM_UNSPECIFIED);
  EXPECT_EQ(req->a_string(), "hi");
  // The default reaches the request although the flag does not count as changed, so binding can't
  // depend on Changed alone for plain flags.
  EXPECT_FALSE(cmd.flags.Lookup("a-uint64")->Changed);

  // A default the plain flag refuses, and one for a field without a flag.
  Cmd bad;
  (*bad.options.mutable_flag_options())["a_uint64"].set_default_value("-1");
  // A default is parsed while the flags are built, so a bad one fails Build with the same wording
  // as a bad command-line value.
  EXPECT_EQ(bad.Build(tp::EchoRequest::default_instance()).Message(),
            "invalid argument \"-1\" for \"--a-uint64\" flag: strconv.ParseUint: parsing \"-1\": invalid syntax");
  Cmd noflag;
  (*noflag.options.mutable_flag_options())["a_double"].set_default_value("1.5");
  // a_double gets no flag, so there is nothing to apply its default to, and Build reports that
  // instead of dropping the option silently.
  EXPECT_EQ(noflag.Build(tp::EchoRequest::default_instance()).Message(), "no such flag -a-double");
}

// Integer flags take the base from the prefix: 0x10 is 16, 0o17 is 15, 010 is octal 8 and 0b101 is
// 5. The failing numbers lie one past the limits, 2147483647 for int32 and 4294967295 for uint32.
// an_int is a string field, so its 30 digits pass without a range check. The request text lists
// fields in message order, not argument order, and holds an empty page even when no page flag was
// given.
TEST(FlagBuilder, PlainScalarsAndIntegerNotations) {
  struct Case {
    std::vector<std::string> args;
    std::string request;  // empty: the error below
    std::string error;
  } cases[] = {
      {{"--an-int64", "0x10", "--a-uint64", "0o17", "--an-int32", "010", "--a-uint32", "0b101"},
       "an_int32: 8 a_uint32: 5 an_int64: 16 a_uint64: 15 page { }", ""},
      {{"--an-int32", "-2147483648", "--a-bool", "--an-int", "123456789012345678901234567890"},
       "an_int32: -2147483648 a_bool: true an_int: \"123456789012345678901234567890\" page { }", ""},
      {{"--an-int32", "2147483648"}, "",
       "invalid argument \"2147483648\" for \"--an-int32\" flag: strconv.ParseInt: parsing \"2147483648\": value out "
       "of range"},
      {{"--a-uint32", "4294967296"}, "",
       "invalid argument \"4294967296\" for \"--a-uint32\" flag: strconv.ParseUint: parsing \"4294967296\": value out "
       "of range"},
      {{"--a-bool=maybe"}, "",
       "invalid argument \"maybe\" for \"--a-bool\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
  };
  for (const auto& c : cases) {
    Cmd cmd;
    ASSERT_FALSE(cmd.Build(tp::EchoRequest::default_instance()));
    auto req = cmd.Run<tp::EchoRequest>(c.args);
    if (c.request.empty()) {
      ASSERT_FALSE(req) << c.args[0];
      EXPECT_EQ(req.error().Message(), c.error);
      // A failed result holds no request, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(req) << req.error().Message();
    EXPECT_EQ(req->ShortDebugString(), c.request);
  }
}

TEST(FlagBuilder, DottedPositionalKeepsTheTopLevelFlag) {
  Cmd cmd;
  // The path claims just the nested field "bar". The top-level field "inner" is not used up by it
  // and must still get its own flag.
  cmd.options.add_positional_args()->set_proto_field("inner.bar");
  ASSERT_FALSE(cmd.Build(tp::Nested::default_instance()));
  EXPECT_NE(cmd.flags.Lookup("inner"), nullptr);
  EXPECT_NE(cmd.flags.Lookup("leaf"), nullptr);
  ASSERT_EQ(cmd.binder->positionalArgs().size(), 1u);
  EXPECT_EQ(cmd.binder->positionalArgs()[0].path, "inner.bar");
  // Positional arguments are registered on the binder's private flag set under their index, so
  // they can't clash with the command's own flag names.
  EXPECT_NE(cmd.binder->positionalFlagSet().Lookup("0"), nullptr);

  // With a prefix the derived names change, named options do not.
  Cmd page;
  ac::RpcCommandOptions none;
  // The prefix goes in front of the derived name, so the field "bar" becomes "page-bar".
  auto b = page.builder->addMessageFlags(page.slot, page.flags, tp::AMessage::default_instance(), none,
                                         namingOptions{"page-"});
  ASSERT_TRUE(b);
  EXPECT_NE(page.flags.Lookup("page-bar"), nullptr);
}

TEST(FlagBuilder, DefinedTypesReplaceBuiltIns) {
  // A custom type for the coin message: every coin field takes it.
  class upperValue final : public Value {
   public:
    // The text is copied, since the view need not stay valid after the call.
    errors::Error Set(std::string_view t) override {
      text_.assign(t);
      return {};
    }
    std::string String() const override { return text_; }
    std::string Type() const override { return "upper"; }
    errors::Result<FieldValue> Get(FieldValue) const override {
      // An unset holder returns an empty value, which leaves its field alone. The coin flags below
      // depend on this: they are not given in the run, and a string would not fit a message field.
      if (text_.empty()) return FieldValue();
      // The added "!" marks a value that really passed through this holder; a plain string flag
      // would return the text unchanged.
      return FieldValue(text_ + "!");
    }

   private:
    std::string text_;
  };
  Cmd cmd;
  // The replacement has to be defined before Build, because Build picks the holder of each field.
  // Messages are keyed by full name and scalars by their annotation text.
  cmd.builder->DefineMessageFlagType("halvoro.base.v1beta1.Coin", std::make_shared<PlainType<upperValue>>());
  cmd.builder->DefineScalarFlagType("halvoro.Int", std::make_shared<PlainType<upperValue>>());
  ASSERT_FALSE(cmd.Build(tp::EchoRequest::default_instance()));
  EXPECT_EQ(cmd.flags.Lookup("a-coin")->Value->Type(), "upper");
  // The list flag is made from the same element type, so replacing the type for one coin also
  // changes lists of coins.
  EXPECT_EQ(cmd.flags.Lookup("coins")->Value->Type(), "upper (repeated)");
  EXPECT_EQ(cmd.flags.Lookup("an-int")->Value->Type(), "upper");
  // The other built-ins stay.
  EXPECT_EQ(cmd.flags.Lookup("a-dec-coin")->Value->Type(), "halvoro.base.v1beta1.DecCoin");
  auto req = cmd.Run<tp::EchoRequest>({"--an-int", "7"});
  ASSERT_TRUE(req) << req.error().Message();
  EXPECT_EQ(req->an_int(), "7!");
  EXPECT_EQ(GetScalarType(*tp::EchoRequest::descriptor()->FindFieldByName("an_int")),
            std::make_pair(std::string("halvoro.Int"), true));
  // The second member is true for a field without the annotation too, so it can't be used to test
  // for presence; the empty text is what shows the absence.
  EXPECT_EQ(GetScalarType(*tp::EchoRequest::descriptor()->FindFieldByName("a_string")),
            std::make_pair(std::string(), true));
}

}  // namespace
}  // namespace framework::autocli::flag
