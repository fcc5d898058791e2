/*
 * Checks the direct JSON writer and reader against protobuf's own converter, which serves as the
 * reference for both text and binary. Built messages go through Marshal and the converter, and the
 * converter's text is then read back both ways; fixed texts and randomly edited ones go through
 * the reader alone. A direct call that succeeds must match the converter exactly, while a refusal
 * is compared with the outcome the case lists. SignedSend supplies the base message, and kTx the
 * base text. The last tests cover type resolvers and the fallback inside ProtoCodec.
 */
#include "framework/codec/proto_json_fast.h"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <string>
#include <vector>

#include "framework/codec/proto_codec.h"
#include "framework/codec/proto_json.h"
#include "framework/codec/types/interface_registry.h"
#include "halvoro/bank/v1beta1/tx.pb.h"
#include "halvoro/crypto/multisig/keys.pb.h"
#include "halvoro/crypto/secp256k1/keys.pb.h"
#include "halvoro/staking/v1beta1/staking.pb.h"
#include "halvoro/tx/v1beta1/tx.pb.h"
#include "testpb/testdata.pb.h"
#include "testpb/testpb.pb.h"
#include "testpb/unknonwnproto.pb.h"

namespace framework::codec::fastjson {
namespace {

namespace pb = google::protobuf;
namespace txpb = halvoro::tx::v1beta1;

// The converter's own path, as the codec took it before the direct one.
bool ConverterJSON(const pb::Message& m, std::string* out) {
  // These options define the text Marshal has to reproduce byte for byte, so changing one here
  // changes what the tests demand of the writer.
  pb::util::JsonPrintOptions opts;
  opts.add_whitespace = false;
  opts.always_print_primitive_fields = true;
  opts.always_print_enums_as_ints = false;
  opts.preserve_proto_field_names = true;
  std::unique_ptr<pb::util::TypeResolver> owned;
  // `owned` lives until the conversion has returned, so a resolver handed over through it outlasts
  // its use.
  auto* resolver = JSONTypeResolver(pb::DescriptorPool::generated_pool(), &owned);
  // The converter works from serialized bytes and a type URL, not from the message object, so `m`
  // is encoded first and named by "/" plus its full name.
  return pb::util::BinaryToJsonString(resolver, "/" + m.GetDescriptor()->full_name(), m.SerializeAsString(), out, opts)
      .ok();
}

// Returns whether the converter accepted the text. With unknown fields refused, a misspelt key
// makes it fail instead of being dropped.
bool ConverterBinary(std::string_view json, const pb::Descriptor* d, std::string* bin) {
  pb::util::JsonParseOptions opts;
  opts.ignore_unknown_fields = false;
  std::unique_ptr<pb::util::TypeResolver> owned;
  auto* resolver = JSONTypeResolver(pb::DescriptorPool::generated_pool(), &owned);
  return pb::util::JsonToBinaryString(resolver, "/" + d->full_name(), std::string(json), bin, opts).ok();
}

// Fills the Any by hand because Any::PackFrom would write the "type.googleapis.com/" prefix by
// default. Here the default is a bare slash, as in "/halvoro.bank.v1beta1.MsgSend", and a caller
// can pass another prefix.
void Pack(const pb::Message& m, pb::Any* any, const std::string& prefix = "/") {
  any->set_type_url(prefix + m.GetDescriptor()->full_name());
  any->set_value(m.SerializeAsString());
}

// Base transaction with two packed values, the message and the signer's public key. Cases change
// one part of it, so a refusal can be traced to that change.
txpb::Tx SignedSend() {
  txpb::Tx tx;
  halvoro::bank::v1beta1::MsgSend send;
  send.set_from_address("qvr1from");
  send.set_to_address("qvr1to");
  auto* c = send.add_amount();
  c->set_denom("stake");
  c->set_amount("10");
  Pack(send, tx.mutable_body()->add_messages());
  halvoro::crypto::secp256k1::PubKey pk;
  pk.set_key(std::string(33, '\x02'));
  auto* si = tx.mutable_auth_info()->add_signer_infos();
  Pack(pk, si->mutable_public_key());
  si->mutable_mode_info()->mutable_single()->set_mode(halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT);
  si->set_sequence(7);
  tx.mutable_auth_info()->mutable_fee()->set_gas_limit(200000);
  tx.add_signatures(std::string(64, '\xab'));
  return tx;
}

// Holds messages of different types in one list, each through an owned base pointer.
struct WriteCase {
  std::string name;
  std::unique_ptr<pb::Message> msg;
  bool direct;  // the direct writer must take it
};

// `add` stores a deep copy, so a block can go on changing its message and add it again. Changes
// pile up within a block, and the order of the calls decides what each case holds.
std::vector<WriteCase> WriteCases() {
  std::vector<WriteCase> cases;
  auto add = [&](std::string name, const pb::Message& m, bool direct) {
    // New() on the base reference gives an empty message of the same concrete type, which CopyFrom
    // requires.
    std::unique_ptr<pb::Message> copy(m.New());
    copy->CopyFrom(m);
    cases.push_back({std::move(name), std::move(copy), direct});
  };
  add("signed send", SignedSend(), true);
  add("empty tx", txpb::Tx(), true);
  {
    txpb::Tx tx = SignedSend();
    // mutable_fee() marks the field present and Clear() empties it without removing it, so this
    // differs from a transaction with no fee at all.
    tx.mutable_auth_info()->mutable_fee()->Clear();
    tx.mutable_body()->set_timeout_height(UINT64_MAX);
    tx.mutable_body()->set_unordered(true);
    add("unsigned, fee present but empty", tx, true);
  }
  {
    std::string ascii;
    // Covers 1 to 127, which takes in the control characters, the quote, the backslash and DEL,
    // each with its own escaping question. Zero is left out.
    for (int c = 1; c < 128; ++c) ascii.push_back(static_cast<char>(c));
    txpb::Tx tx = SignedSend();
    tx.mutable_body()->set_memo(ascii);
    add("memo of every ASCII character", tx, true);
    tx.mutable_body()->set_memo("caf\xc3\xa9 \xe2\x80\xa8");
    add("memo beyond ASCII", tx, false);
  }
  // Lengths 0 to 5 meet each base64 remainder twice. With byte 0xfb, one byte gives "+w==", two
  // give "+/s=" and three give "+/v7", so the padding and the two symbols of the standard alphabet
  // are all exercised.
  for (int n = 0; n <= 5; ++n) {
    txpb::Tx tx;
    tx.add_signatures(std::string(n, '\xfb'));
    add("signature of " + std::to_string(n) + " bytes", tx, true);
  }
  {
    txpb::Tx tx = SignedSend();
    auto* multi = tx.mutable_auth_info()->mutable_signer_infos(0)->mutable_mode_info()->mutable_multi();
    multi->mutable_bitarray()->set_extra_bits_stored(3);
    multi->mutable_bitarray()->set_elems("\xa0");
    multi->add_mode_infos()->mutable_single()->set_mode(halvoro::tx::signing::v1beta1::SIGN_MODE_LEGACY_LODEX_JSON);
    // The second inner mode is left at its zero value, which must still be written, and by name.
    multi->add_mode_infos()->mutable_single();
    add("multisignature mode", tx, true);
  }
  {
    txpb::Tx tx = SignedSend();
    // Proto3 enumerations are open, so 999 stays in the message although no name exists for it to
    // be written as.
    tx.mutable_auth_info()->mutable_signer_infos(0)->mutable_mode_info()->mutable_single()->set_mode(
        static_cast<halvoro::tx::signing::v1beta1::SignMode>(999));
    add("unknown sign mode", tx, false);
  }
  {
    txpb::Tx tx = SignedSend();
    tx.mutable_body()->mutable_timeout_timestamp()->set_seconds(1700000000);
    add("timeout timestamp", tx, false);
  }
  {
    txpb::Tx tx = SignedSend();
    // The packed bytes are untouched; the type URL alone makes the writer decline.
    tx.mutable_body()->mutable_messages(0)->set_type_url("/no.such.Type");
    add("unresolvable packed type", tx, false);
    tx.mutable_body()->mutable_messages(0)->set_type_url("");
    add("empty packed type", tx, false);
  }
  {
    txpb::Tx tx = SignedSend();
    halvoro::bank::v1beta1::MsgSend send;
    send.set_from_address("qvr1from");
    // Without a resolver the part before the slash may vary: this prefix is accepted just as the
    // bare slash is.
    Pack(send, tx.mutable_body()->add_messages(), "type.googleapis.com/");
    add("other type URL prefix", tx, true);
    // The name is a real type, but the missing slash is enough for a refusal. One such value
    // declines the whole transaction, including the two good messages before it.
    tx.mutable_body()->add_messages()->set_type_url("halvoro.bank.v1beta1.MsgSend");
    add("type URL without a slash, empty value", tx, false);
  }
  {
    txpb::Tx tx = SignedSend();
    // An explicit empty string, a field twice, an unknown field: packed bytes
    // that only the converter reads as they stand.
    for (const std::string& value : {std::string("\x0a\x00", 2), std::string("\x0a\x01x\x0a\x01y"),
                                    std::string("\x78\x01"), std::string("\x12\x01x\x0a\x01y")}) {
      // The fourth value holds each field once but in the wrong order: tag 0x12 is field 2 and
      // comes before tag 0x0a, field 1. Re-encoding it would give different bytes.
      tx.mutable_body()->mutable_messages(0)->set_value(value);
      add("packed bytes not canonical", tx, false);
    }
  }
  {
    txpb::Tx tx = SignedSend();
    tx.mutable_auth_info()->mutable_fee()->GetReflection()->MutableUnknownFields(tx.mutable_auth_info()->mutable_fee())->AddVarint(99, 1);
    add("unknown field", tx, false);
  }
  {
    halvoro::crypto::multisig::LegacyLodexPubKey multi;
    multi.set_threshold(2);
    halvoro::crypto::secp256k1::PubKey pk;
    pk.set_key("\x03\x01");
    Pack(pk, multi.add_public_keys());
    Pack(pk, multi.add_public_keys());
    txpb::Tx tx = SignedSend();
    // Puts packed keys inside a packed key, so the writer has to descend through two levels of
    // Any. Both inner keys are equal, and both must appear.
    Pack(multi, tx.mutable_auth_info()->mutable_signer_infos(0)->mutable_public_key());
    add("multisignature key", tx, true);
  }
  {
    testpb::Dog dog;
    dog.set_name("rex");
    testpb::HasAnimal has;
    Pack(dog, has.mutable_animal());
    has.set_x(-5);
    testpb::HasHasAnimal hh;
    Pack(has, hh.mutable_has_animal());
    add("packed in packed", hh, true);
  }
  {
    testpb::TestVersion1 v;
    // Setting a oneof member to zero still selects it, so it differs from an unset one although
    // the value is the default.
    v.set_e(0);
    v.mutable_a()->set_x(INT64_MIN);
    v.add_c()->mutable_f();
    v.add_h();
    add("oneof scalar member", v, false);
    // Needed before the next case, which expects success: the selected scalar member alone made
    // the previous one decline.
    v.clear_e();
    add("nested lists, oneof message member", v, true);
    v.mutable_k()->set_id(1);
    add("float field", v, false);
  }
  {
    testpb::Customer2 c;
    c.set_id(-1);
    c.set_industry(INT32_MIN);
    c.set_city(testpb::Customer2::Nairobi);
    add("negative integers, float", c, false);
  }
  {
    testpb::TestRepeatedUints u;
    add("empty repeated integers", u, true);
    // A zero inside a repeated field is an element and must be written, unlike a singular zero,
    // which is merely a default.
    u.add_nums(0);
    u.add_nums(1);
    u.add_nums(UINT64_MAX);
    add("repeated integers", u, true);
  }
  {
    halvoro::staking::v1beta1::Validator v;
    add("validator, times unset", v, true);
    // The same type passed just above with its times unset, so acceptance depends on what the
    // message holds and not on its type alone.
    v.mutable_unbonding_time()->set_seconds(1);
    add("validator, a time set", v, false);
  }
  {
    testpb::Scalars s;
    s.add_i64(-3);
    add("fixed and map fields", s, false);
  }
  return cases;
}

TEST(FastJSON, WriterMatchesConverter) {
  for (const WriteCase& c : WriteCases()) {
    SCOPED_TRACE(c.name);
    std::string want, got;
    const bool converter = ConverterJSON(*c.msg, &want);
    const bool direct = Marshal(*c.msg, &got);
    // Checked in both directions: a writer that starts declining a form it should take fails here,
    // even though falling back would still give correct output.
    EXPECT_EQ(direct, c.direct);
    if (direct) {
      ASSERT_TRUE(converter);
      EXPECT_EQ(got, want);
    }
    // What the converter wrote reads back the same both ways.
    if (!converter) continue;
    // Reached only if the converter produced text, since otherwise there is nothing to read back.
    std::string bin_want, bin_got;
    ASSERT_TRUE(ConverterBinary(want, c.msg->GetDescriptor(), &bin_want)) << want;
    const bool read = JSONToBinary(want, c.msg->GetDescriptor(), &bin_got);
    // If the writer declined the message, the reader may go either way on the text, because the
    // converter may have normalized what the writer refused. It must still match if it accepts.
    if (c.direct) {
      EXPECT_TRUE(read) << want;
    }
    if (read) {
      EXPECT_EQ(bin_got, bin_want) << want;
    }
  }
}

// Must stay a text the direct reader accepts: it is a positive case below and the starting point
// of the random edits. "@type" comes first in each packed value, and 64-bit integers are quoted,
// as the reader demands.
const char kTx[] =
    R"({"body":{"messages":[{"@type":"/halvoro.bank.v1beta1.MsgSend","from_address":"a","to_address":"b",)"
    R"("amount":[{"denom":"stake","amount":"10"}]}],"memo":"","timeout_height":"0","unordered":false,)"
    R"("extension_options":[],"non_critical_extension_options":[]},"auth_info":{"signer_infos":[{"public_key":)"
    R"({"@type":"/halvoro.crypto.secp256k1.PubKey","key":"AgIC"},"mode_info":{"single":{"mode":"SIGN_MODE_DIRECT"}},)"
    R"("sequence":"7"}],"fee":{"amount":[],"gas_limit":"200000","payer":"","granter":""}},"signatures":["qw=="]})";

// On a refusal the converter's verdict is not looked at, since the reader may decline valid text
// as well as bad text. On success the converter must agree on acceptance and on the bytes.
void ExpectReadAsConverter(const pb::Descriptor* d, const std::string& text, bool direct) {
  SCOPED_TRACE(text);
  std::string want, got;
  const bool converter = ConverterBinary(text, d, &want);
  const bool read = JSONToBinary(text, d, &got);
  EXPECT_EQ(read, direct);
  if (read) {
    ASSERT_TRUE(converter);
    EXPECT_EQ(got, want);
  }
}

// Texts the direct reader must get right or leave alone: each either
// matches the converter's binary or is declined.
TEST(FastJSON, ReaderMatchesConverter) {
  const pb::Descriptor* const T = txpb::Tx::descriptor();
  const pb::Descriptor* const B = txpb::TxBody::descriptor();
  // The flag says whether the reader must take the text, not whether the text is valid. Several
  // entries sit on either side of a limit: 18446744073709551615 is the largest uint64 and is read,
  // while one more is declined; a raw 0x7f in a string is read, while a raw 0x01 is declined.
  const std::vector<std::tuple<const pb::Descriptor*, std::string, bool>> texts = {
      {T, kTx, true},
      {T, std::string(" \n") + kTx + "\t ", true},
      {B, R"({ "memo" : "a\"\\\/\b\f\n\r\t\u0041\u007f" , "timeout_height" : "18446744073709551615" })", true},
      {B, R"({"memo":"\u00e9"})", false},
      {B, R"({"memo":"\ud83d\ude00"})", false},
      {B, "{\"memo\":\"caf\xc3\xa9\"}", false},
      {B, "{\"memo\":\"a\x01\"}", false},
      {B, "{\"memo\":\"a\x7f b\"}", true},
      {B, R"({"memo":"a","memo":"b"})", false},
      {B, R"({"memo":null})", false},
      {B, R"({"timeoutHeight":"5"})", false},
      {B, R"({"timeout_height":5})", false},
      {B, R"({"timeout_height":"05"})", false},
      {B, R"({"timeout_height":"-1"})", false},
      {B, R"({"timeout_height":"18446744073709551616"})", false},
      {B, R"({"timeout_height":"1e3"})", false},
      {B, R"({"unordered":"true"})", false},
      {B, R"({"unordered":true})", true},
      {B, R"({"extension_options":[{}]})", false},
      {B, R"({"messages":[{"from_address":"a","@type":"/halvoro.bank.v1beta1.MsgSend"}]})", false},
      {B, R"({"messages":[{"@type":"halvoro.bank.v1beta1.MsgSend"}]})", false},
      {B, R"({"messages":[{"@type":"x/halvoro.bank.v1beta1.MsgSend","to_address":""}]})", true},
      {B, R"({"messages":[{"@type":"/halvoro.bank.v1beta1.MsgSend","nope":1}]})", false},
      {B, R"({"messages":[{"@type":"/google.protobuf.Duration","value":"1s"}]})", false},
      {B, R"({"messages":[],})", false},
      {B, R"({"messages":[,]})", false},
      {B, R"({})", true},
      {B, R"({"memo":"x"} {})", false},
  };
  for (const auto& [d, text, direct] : texts) ExpectReadAsConverter(d, text, direct);
  // Integer, enumeration and bytes forms of other fields.
  const std::vector<std::pair<std::string, bool>> others = {
      {R"({"single":{"mode":"SIGN_MODE_DIRECT"}})", true},
      {R"({"single":{"mode":1}})", false},
      {R"({"single":{"mode":"NO_SUCH_MODE"}})", false},
      {R"({"single":{}, "multi":{}})", false},
      {R"({"multi":{"bitarray":{"extra_bits_stored":4294967295,"elems":"AA=="},"mode_infos":[]}})", true},
      {R"({"multi":{"bitarray":{"extra_bits_stored":4294967296}}})", false},
      {R"({"multi":{"bitarray":{"extra_bits_stored":-1}}})", false},
      {R"({"multi":{"bitarray":{"extra_bits_stored":"3"}}})", false},
      {R"({"multi":{"bitarray":{"elems":"AB=="}}})", false},
      {R"({"multi":{"bitarray":{"elems":"AA"}}})", false},
      {R"({"multi":{"bitarray":{"elems":"-_8="}}})", false},
      {R"({"multi":{"bitarray":{"elems":"+/8="}}})", true},
  };
  // Here 32-bit integers are bare numbers, and quoted ones are declined, the reverse of the 64-bit
  // rule. The limit is 4294967295. For bytes, "AA==" is read but "AB==" is not: B stands for 1, so
  // the four spare bits before the padding are not zero.
  for (const auto& [text, direct] : others) ExpectReadAsConverter(txpb::ModeInfo::descriptor(), text, direct);
}

// Resolves the listed type URLs, each to the prototype of the named type.
class ListResolver final : public types::AnyResolver {
 public:
  explicit ListResolver(std::vector<std::pair<std::string, std::string>> types) : types_(std::move(types)) {}
  errors::Result<const pb::Message*> ResolvePrototype(std::string_view url) const override {
    for (const auto& [u, name] : types_) {
      // Compares the whole URL, prefix included, and the first match wins.
      if (u != url) continue;
      // The listed name must be a message type linked into the test, because the lookup gives null
      // for others and the result goes straight to GetPrototype.
      const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
      // The prototype belongs to the generated factory, so callers must not delete it.
      return pb::MessageFactory::generated_factory()->GetPrototype(d);
    }
    return errors::Fail(errors::New("unknown type"));
  }

 private:
  std::vector<std::pair<std::string, std::string>> types_;
};

// With a resolver, the direct paths succeed only where every packed value
// resolves through it to the type they read; ResolveAnys then has nothing
// left to refuse.
TEST(FastJSON, ResolverHoldsEveryPackedValue) {
  // substr(1) drops the leading slash, turning each URL into the full type name that the resolver
  // looks up.
  const std::string send = "/halvoro.bank.v1beta1.MsgSend", pk = "/halvoro.crypto.secp256k1.PubKey";
  const ListResolver all({{send, send.substr(1)}, {pk, pk.substr(1)}});
  const ListResolver no_key({{send, send.substr(1)}});
  // The URL resolves, but to Coin instead of MsgSend, which tests that the resolved type is
  // compared and not merely found.
  const ListResolver other_type({{send, "halvoro.base.v1beta1.Coin"}, {pk, pk.substr(1)}});
  const txpb::Tx tx = SignedSend();
  std::string want, got, bin;
  ASSERT_TRUE(ConverterJSON(tx, &want));
  ASSERT_TRUE(Marshal(tx, &got, &all));
  EXPECT_EQ(got, want);
  EXPECT_TRUE(JSONToBinary(want, txpb::Tx::descriptor(), &bin, &all));
  // Another type under the URL may still read the bytes; the direct paths
  // leave that to the converter's path all the same.
  for (const ListResolver* r : {&no_key, &other_type}) {
    // `got` is undefined after a refusal, so its content is not checked.
    EXPECT_FALSE(Marshal(tx, &got, r));
    EXPECT_FALSE(JSONToBinary(want, txpb::Tx::descriptor(), &bin, r));
  }
  // ResolveAnys returns an error that tests true on failure, so false here means every packed
  // value resolved.
  EXPECT_FALSE(ResolveAnys(tx, all));
  EXPECT_TRUE(ResolveAnys(tx, no_key));
}

// Texts the direct reader declines part way decode through the converter
// alone, with nothing of the reader's left in the bytes.
TEST(FastJSON, DeclinedTextsDecodeThroughTheConverter) {
  ProtoCodec cdc;
  txpb::TxBody body;
  // The bare 5 makes the direct reader decline after it has already met `memo`. Bytes left over
  // from that attempt would reach the converter's result, so the fields are checked after the
  // fallback.
  ASSERT_FALSE(cdc.UnmarshalJSON(R"({"memo":"x","timeout_height":5,"unordered":true})", &body));
  EXPECT_EQ(body.memo(), "x");
  EXPECT_EQ(body.timeout_height(), 5u);
  EXPECT_TRUE(body.unordered());
  auto err = cdc.UnmarshalJSON(R"({"memo":"x","nope":1})", &body);
  ASSERT_TRUE(err);
  std::string bin;
  // Confirms that the converter itself refuses the unknown field, so the codec's error above
  // matches its verdict.
  EXPECT_FALSE(ConverterBinary(R"({"memo":"x","nope":1})", txpb::TxBody::descriptor(), &bin));
}

// Small edits of a transaction's text: whatever the direct reader accepts,
// the converter accepts with the same binary.
TEST(FastJSON, EditedTextsReadAsTheConverterReadsThem) {
  // A fixed seed with plain remainders gives the same edits on every standard library, because the
  // output of mt19937 is specified while that of the distributions is not.
  std::mt19937 rng(20261231);
  // Mixes JSON punctuation, number and escape characters and base64 symbols with a control
  // character and a non-ASCII byte, so edits tend to land near the grammar's edges.
  const std::string alphabet = "{}[]\":,.-+0123456789eE\\/ufnrtbaAZ= \x01\xc3";
  const std::string base = kTx;
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = base;
    const int edits = rng() % 4 == 0 ? 2 : 1;
    // Two erasures cannot empty a text of this length, but the check also keeps the remainder
    // below from dividing by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0:
          // Removes one to three characters; erase stops at the end of the string if fewer remain.
          text.erase(at, 1 + rng() % 3);
          break;
        case 1:
          text.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        default:
          text[at] = alphabet[rng() % alphabet.size()];
      }
    }
    std::string want, got;
    // A refusal proves nothing either way, so only accepted texts are compared.
    if (!JSONToBinary(text, txpb::Tx::descriptor(), &got)) continue;
    ++accepted;
    ASSERT_TRUE(ConverterBinary(text, txpb::Tx::descriptor(), &want)) << text;
    ASSERT_EQ(got, want) << text;
  }
  // Guards against an empty pass: a reader that declined everything would satisfy the loop.
  // Changing the seed, the alphabet or kTx shifts this count.
  EXPECT_GT(accepted, 300);
}

}  // namespace
}  // namespace framework::codec::fastjson
