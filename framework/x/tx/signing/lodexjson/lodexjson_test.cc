/*
 * Pins the exact bytes of the sign document and of the encoder's output, since a changed byte
 * would invalidate signatures. The handler tests start from a complete Doc, alter one part and
 * call Sign, which serializes the messages at that moment. The encoder tests call Marshal directly
 * and compare whole strings or error messages. Several reuse one message across cases, so a field
 * that makes encoding fail has to be cleared before the next case.
 */
#include "framework/x/tx/signing/lodexjson/lodexjson.h"

#include <gtest/gtest.h>

#include "framework/crypto/keys/keys.h"
#include "framework/crypto/multisig/multisig.h"
#include "halvoro/auth/v1beta1/auth.pb.h"
#include "halvoro/tx/v1beta1/tx.pb.h"
#include "testpb/testpb.pb.h"

namespace framework::x::tx::signing::lodexjson {
namespace {

namespace txpb = halvoro::tx::v1beta1;

constexpr char kAddr1[] = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an";
constexpr char kAddr2[] = "halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9";

// A transaction that signs successfully as constructed, so a refusal in a test comes from the one
// part that test changed. The signer's 7 is the account number and 3 the sequence.
struct Doc {
  txpb::TxBody body;
  txpb::AuthInfo auth;
  SignerData signer{kAddr1, "test-1", 7, 3, std::nullopt};

  Doc() {
    testpb::MsgSend send;
    send.set_from_address(kAddr1);
    send.set_to_address(kAddr2);
    auto* c = send.add_amount();
    c->set_denom("stake");
    c->set_amount("10");
    auto* any = body.add_messages();
    any->set_type_url("/testpb.MsgSend");
    any->set_value(send.SerializeAsString());
    auto* fee = auth.mutable_fee()->add_amount();
    fee->set_denom("stake");
    fee->set_amount("150");
    auth.mutable_fee()->set_gas_limit(200000);
  }
  errors::Result<core::Bytes> Sign() const {
    // The raw bytes are made from the current messages, so edits after construction reach both.
    // TxData points into this Doc, which outlives the call.
    TxData d{&body, &auth, body.SerializeAsString(), auth.SerializeAsString(), false};
    return SignModeHandler({}).GetSignBytes(*core::Background(), signer, d);
  }
};

TEST(LodexJSON, SignDocument) {
  Doc d;
  // Python: json.dumps(doc, sort_keys=True, separators=(',', ':')).
  EXPECT_EQ(d.Sign().value(),
            R"({"account_number":"7","chain_id":"test-1","fee":{"amount":[{"amount":"150","denom":"stake"}],"gas":"200000"},"memo":"","msgs":[{"type":"halvoro-sdk/MsgSend","value":{"amount":[{"amount":"10","denom":"stake"}],"from_address":"halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an","to_address":"halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9"}}],"sequence":"3"})");

  // Covers the empty and optional forms: no messages gives null while an empty fee amount gives
  // [], and the timeout and unordered keys, missing from the document above, appear once set.
  Doc empty;
  empty.body.clear_messages();
  empty.auth.mutable_fee()->clear_amount();
  empty.body.set_memo("<>&\xff");
  empty.body.set_unordered(true);
  // 60 s plus 500000000 ns is written as 00:01:00.5, with the trailing zeros of the fraction
  // dropped.
  empty.body.mutable_timeout_timestamp()->set_seconds(60);
  empty.body.mutable_timeout_timestamp()->set_nanos(500000000);
  EXPECT_EQ(empty.Sign().value(),
            R"({"account_number":"7","chain_id":"test-1","fee":{"amount":[],"gas":"200000"},"memo":"\u003c\u003e\u0026\ufffd","msgs":null,"sequence":"3","timeout_timestamp":"1970-01-01T00:01:00.5Z","unordered":true})");
}

TEST(LodexJSON, HandlerRefusals) {
  Doc d;
  d.signer.Address.clear();
  EXPECT_EQ(d.Sign().error().Message(), "got empty address in SIGN_MODE_LEGACY_LODEX_JSON handler: invalid request");
  Doc ext;
  // An option in the non-critical list is refused just like one in the critical list.
  ext.body.add_non_critical_extension_options()->set_type_url("/testpb.NoSigner");
  EXPECT_EQ(ext.Sign().error().Message(),
            "SIGN_MODE_LEGACY_LODEX_JSON does not support protobuf extension options: invalid request");
  Doc nofee;
  nofee.auth.clear_fee();
  EXPECT_EQ(nofee.Sign().error().Message(), "fee cannot be nil when tipper is not signer");
  Doc unknown;  // a non-critical field the node does not know: refused here
  // The extra bytes are added only to the raw body while the parsed body stays unchanged, so only
  // the walk over BodyBytes can notice them. The handler does not read the empty auth bytes.
  TxData data{&unknown.body, &unknown.auth, unknown.body.SerializeAsString() + "\x88\x40\x01", "", false};
  EXPECT_FALSE(SignModeHandler({}).GetSignBytes(*core::Background(), unknown.signer, data));
}

TEST(LodexJSON, OneofsAndFieldRules) {
  // Underscores vanish and start a new capital, a letter after a digit is capitalized too (2x
  // gives 2X), and the other letters are lowered, so ABC gives Abc.
  EXPECT_EQ(OneofKey("validators"), "Validators");
  EXPECT_EQ(OneofKey("my_oneof2x"), "MyOneof2X");
  EXPECT_EQ(OneofKey("ABC"), "Abc");
  Encoder e;
  testpb::LodexOneof o;
  // max_tokens lies outside the oneof. An unset oneof is still written, as null under its OneofKey
  // name; a set one becomes a type and value envelope.
  o.set_max_tokens("5");
  EXPECT_EQ(e.Marshal(o).value(), R"({"Validators":null,"max_tokens":"5"})");
  o.set_allow_list("v");
  EXPECT_EQ(e.Marshal(o).value(),
            R"({"Validators":{"type":"halvoro-sdk/StakeAuthorization/AllowList","value":{"allow_list":"v"}},"max_tokens":"5"})");
  // The message is empty, so the error depends on the type's declaration and not on a value being
  // set.
  EXPECT_EQ(e.Marshal(testpb::LodexBadOneof()).error().Message(),
            "field y within a oneof must have the lodex.oneof_type_name option set");

  testpb::LodexFields f;
  // The field is written under the name address. The unset list, n32 and n64 still appear, n64 as
  // a string and n32 as a bare number.
  f.set_validator_addr("va");
  EXPECT_EQ(e.Marshal(f).value(), R"({"address":"va","list":null,"n32":0,"n64":"0"})");
  // The same message encoded while d was unset; the unsupported type is reported once d holds a
  // value.
  f.set_d(1.5);
  EXPECT_EQ(e.Marshal(f).error().Message(), "unknown type float64");
  f.clear_d();
  // Embedded JSON is normalized, not copied: keys are sorted at each level, 1e21 becomes 1e+21 and
  // 0.50 becomes 0.5, while 1e-7 and 100 keep their form.
  f.set_inline_(R"({"b":[{"z":1,"a":null}],"a":1e21,"c":1e-7,"d":0.50,"e":100})");
  EXPECT_EQ(e.Marshal(f).value(),
            R"({"address":"va","inline":{"a":1e+21,"b":[{"a":null,"z":1}],"c":1e-7,"d":0.5,"e":100},"list":null,"n32":0,"n64":"0"})");
  f.set_inline_("{");
  EXPECT_EQ(e.Marshal(f).error().Message(), "could not normalize JSON: invalid JSON bytes");
  f.clear_inline_();

  // The accepted value is one second below the refused one: 9223372036 is rejected even with zero
  // nanos.
  f.mutable_dur()->set_seconds(9223372035);
  EXPECT_TRUE(e.Marshal(f));
  // The negative end too: -9223372036 s and -0.999999999 s do not fit in
  // int64 nanoseconds.
  for (int64_t s : {int64_t{9223372036}, int64_t{-9223372036}}) {
    f.mutable_dur()->set_seconds(s);
    // A protobuf Duration needs nanos of the same sign as its seconds, so the negative case uses
    // negative nanos.
    f.mutable_dur()->set_nanos(s < 0 ? -999999999 : 0);
    auto r = e.Marshal(f);
    // An assertion rather than an expectation, because error() below may be read only if encoding
    // failed.
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error().Message(), std::to_string(s) + " seconds would overflow an int64 when represented as nanoseconds");
  }
  f.clear_dur();
  f.mutable_ts()->set_nanos(-1);
  EXPECT_TRUE(e.Marshal(f).error().Message().starts_with("nanos must be non-negative on timestamp"));
  f.clear_ts();
  f.mutable_any();  // an Any without a type URL
  EXPECT_FALSE(e.Marshal(f));

  EncoderOptions pretty;
  pretty.Indent = "  ";
  Encoder indented(pretty);
  testpb::LodexFields small;
  EXPECT_EQ(indented.Marshal(small).value(), "{\n  \"list\": null,\n  \"n32\": 0,\n  \"n64\": \"0\"\n}");
  EncoderOptions keep;
  // Without sorting the keys come as n64, n32, list; the default order is alphabetical.
  keep.DoNotSortFields = true;
  Encoder unsorted(keep);
  EXPECT_EQ(unsorted.Marshal(small).value(), R"({"n64":"0","n32":0,"list":null})");
}

TEST(LodexJSON, KeysAndAccounts) {
  Encoder e;
  // A fixed private key makes the public key, and so the base64 text below, the same on every run.
  auto k1 = crypto::keys::NewPrivKey(crypto::keys::kSecp256k1, core::Bytes(32, '\x01'))->PubKey();
  google::protobuf::Any any;
  any.set_type_url("/halvoro.crypto.secp256k1.PubKey");
  any.set_value(k1->AsMessage()->SerializeAsString());
  // Base64 of the 33 key bytes 031b84c5...: by Python's base64 module.
  EXPECT_EQ(e.Marshal(any).value(), R"({"type":"olvenar/PubKeySecp256k1","value":"AxuExVZ7EmRAmV0+1aq6BWXXHhg0YEgZ/5wX9enV3QeP"})");

  // One key repeated three times is enough here, as only the nesting of the member keys and the
  // threshold, written as a string, are checked.
  std::vector<crypto::keys::PubKeyPtr> keys{k1, k1, k1};
  auto multi = crypto::multisig::NewLegacyLodexPubKey(2, keys);
  auto out = e.Marshal(*multi->AsMessage()).value();
  EXPECT_TRUE(out.starts_with(R"({"type":"olvenar/PubKeyMultisigThreshold","value":{"pubkeys":[{"type":"olvenar/PubKeySecp256k1",)"))
      << out;
  EXPECT_TRUE(out.ends_with(R"(],"threshold":"2"}})")) << out;

  // With no base account set, its fields still appear with zero or empty values. They sit directly
  // beside name and permissions instead of in a nested object, and account_number is a bare
  // number, unlike the string in the sign document.
  halvoro::auth::v1beta1::ModuleAccount acc;
  acc.set_name("fee_collector");
  EXPECT_EQ(e.Marshal(acc).value(),
            R"({"type":"halvoro-sdk/ModuleAccount","value":{"account_number":0,"address":"","name":"fee_collector","permissions":null,"public_key":"","sequence":0}})");
  acc.mutable_base_account()->set_address(kAddr1);
  acc.mutable_base_account()->set_account_number(4);
  acc.add_permissions("burner");
  EXPECT_EQ(e.Marshal(acc).value(),
            std::string(R"({"type":"halvoro-sdk/ModuleAccount","value":{"account_number":4,"address":")") + kAddr1 +
                R"(","name":"fee_collector","permissions":["burner"],"public_key":"","sequence":0}})");
}

}  // namespace
}  // namespace framework::x::tx::signing::lodexjson
