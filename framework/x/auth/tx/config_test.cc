/*
 * Runs transactions through a real TxConfig and checks the bytes, signatures and error texts that
 * come out. Env builds the default configuration; tests either feed hand-written bytes to its
 * decoder or fill a builder, take sign bytes from the mode handlers, sign them and decode the
 * result again. Signing follows a fixed order, because signer infos are part of what is signed:
 * first a signature without bytes, then the sign bytes, then the real signature. SignSend and
 * Verify hold that sequence for single keys, and the multisig test repeats it by hand. The
 * remaining tests cover enabled modes, signature files, auxiliary signers and the JSON coders.
 */
#include "framework/x/auth/tx/config.h"

#include <cctype>

#include <gtest/gtest.h>

#include "framework/crypto/keys/keys.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/errors/panic.h"
#include "framework/types/errors.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/signing/verify.h"

namespace framework::x::auth::tx {
namespace {

using namespace types::tx::testing;  // NOLINT
namespace sig = x::tx::signing;
namespace tsig = types::tx::signing;
using halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT;
using halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT_AUX;
using halvoro::tx::signing::v1beta1::SIGN_MODE_EIP_191;
using halvoro::tx::signing::v1beta1::SIGN_MODE_LEGACY_LODEX_JSON;

// Reads two digits and steps over one separator, so "0A 03" is read at offsets 0 and 3 and gives
// two bytes. The digits must be separated by exactly one character; an empty string gives no
// bytes.
core::Bytes Hex(std::string_view h) {
  core::Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 3) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Member order matters: cfg is initialised from cdc, so cdc has to be declared before it. The
// empty options ask for the default modes and coders.
struct Env {
  codec::ProtoCodec cdc{NewRegistry()};
  std::shared_ptr<TxConfig> cfg = NewTxConfigWithOptions(cdc, {}).value();
  const core::RequestContext& ctx = *core::Background();
};

TEST(TxVectors, DecodeErrors) {
  Env env;
  // The first byte of a field is its number times 8 plus its wire type. So 12 then 0A is field 2
  // before field 1, out of order. 85 00 spells the length 5 in two bytes where 05 would do. 08 is
  // field 1 with wire type 0, where a length-delimited field is expected.
  struct Case {
    const char* hex;
    const char* err;
  } cases[] = {
      {"12 00 0A 00", "txRaw must follow QDR-027, got tagNum 1 after tagNum 2: tx parse error"},
      {"0A 85 00", "length prefix varint for tagNum 1 is not as short as possible, read 2, only need 1: tx parse error"},
      {"08 01", "expected 2 wire type, got 0: tx parse error"},
  };
  for (const auto& c : cases) {
    auto r = env.cfg->GetTxDecoder()(Hex(c.hex));
    ASSERT_FALSE(r) << c.hex;
    EXPECT_EQ(r.error().Message(), c.err);
    EXPECT_TRUE(errors::Is(r.error(), types::ErrTxDecode));
  }
  // In turn: field 1 given twice, a memo byte that is not valid UTF-8, the undeclared field 4, and
  // the undeclared field 100 inside the body (A0 06 is 800, which is 100 times 8). Unlike field
  // 1025 in the next test, 100 is not in the non-critical range, so it is refused. The check
  // covers the ending of the text, not its details.
  for (const char* refused : {"0A 00 0A 00", "0A 03 12 01 FF", "22 00", "0A 03 A0 06 01"}) {
    auto r = env.cfg->GetTxDecoder()(Hex(refused));
    ASSERT_FALSE(r) << refused;
    EXPECT_TRUE(r.error().Message().ends_with("tx parse error")) << refused << ": " << r.error().Message();
  }
  // No bytes at all is a valid transaction with no fields set, and it encodes back to no bytes.
  auto empty = env.cfg->GetTxDecoder()("").value();
  EXPECT_TRUE(empty->GetProtoTx().body().messages().empty());
  EXPECT_EQ(DefaultTxEncoder(*empty).value(), "");
}

TEST(TxVectors, NonCriticalFieldsAndCaches) {
  Env env;
  // Body: memo "a" and an undeclared non-critical field 1025.
  const core::Bytes raw = Hex("0A 06 12 01 61 88 40 01");
  auto tx = env.cfg->GetTxDecoder()(raw).value();
  EXPECT_TRUE(tx->BodyHasUnknownNonCriticals());
  EXPECT_EQ(DefaultTxEncoder(*tx).value(), raw);  // as received
  // The value does not change, but setting it still drops the cached body bytes. The next encoding
  // is built from the declared fields, so field 1025 (88 40 01) disappears and the body length
  // falls from 6 to 3.
  tx->SetMemo("a");
  EXPECT_EQ(DefaultTxEncoder(*tx).value(), Hex("0A 03 12 01 61"));  // re-encoded without them

  // Zero seconds and zero nanos count as no timeout, so the getter reports none.
  tx->SetTimeoutTimestamp(0, 0);
  EXPECT_FALSE(tx->GetTimeoutTimeStamp());
  tx->SetTimeoutTimestamp(1, 0);
  // The timestamp is field 5 (2A) with length 2, holding seconds = 1 as 08 01; zero nanos are left
  // out. The body grows from 3 bytes to 7.
  EXPECT_EQ(DefaultTxEncoder(*tx).value(), Hex("0A 07 12 01 61 2A 02 08 01"));
}

// Unpacked messages are rebuilt in their deterministic form from declared
// fields only: out-of-order fields come back in order, and a non-critical
// field inside a message (allowed by the body walk) is dropped.
TEST(TxVectors, UnpackedMessagesAreRebuiltFromDeclaredFields) {
  Env env;
  const auto send = Send(kAddr1, kAddr2);
  const std::string canonical = send->SerializeAsString();
  // The two halves hold different fields of one message. Joined as rest then from, their encodings
  // are still valid protobuf, but the sender's field comes last.
  testpb::MsgSend from, rest;
  from.set_from_address(send->from_address());
  rest.set_to_address(send->to_address());
  *rest.mutable_amount() = send->amount();
  struct Case {
    const char* name;
    std::string value;
    bool declared_only;  // what a walk of it finds
  } cases[] = {
      {"in order", canonical, true},
      {"reversed", rest.SerializeAsString() + from.SerializeAsString(), true},
      {"non-critical field 1025", canonical + Hex("88 40 01"), false},
  };
  for (const auto& c : cases) {
    halvoro::tx::v1beta1::TxBody body;
    // The value is set as raw bytes because packing a message object would encode it anew and lose
    // the odd order and the extra field under test.
    auto* any = body.add_messages();
    any->set_type_url("/testpb.MsgSend");
    any->set_value(c.value);
    halvoro::tx::v1beta1::TxRaw raw;
    raw.set_body_bytes(body.SerializeAsString());
    auto tx = env.cfg->GetTxDecoder()(raw.SerializeAsString());
    ASSERT_TRUE(tx) << c.name << ": " << tx.error().Message();
    auto msgs = (*tx)->GetMsgs();
    ASSERT_TRUE(msgs.has_value() && msgs->size() == 1) << c.name;
    EXPECT_EQ((*msgs)[0]->SerializeAsString(), canonical) << c.name;
    // The same through UnpackBody, whichever way the bytes were checked.
    for (bool walked : {false, true}) {
      // walked = true tells UnpackBody that a walk found nothing but declared fields. That would
      // be untrue for the row with field 1025, so the combination is left out.
      if (walked && !c.declared_only) continue;
      auto anys = UnpackBody(env.cdc, body, walked);
      ASSERT_TRUE(anys) << c.name;
      EXPECT_EQ((*anys)[0].TypeUrl, "/testpb.MsgSend") << c.name;
      EXPECT_EQ((*anys)[0].Value, canonical) << c.name << " walked " << walked;
    }
  }
}

TEST(TxVectors, FeePayerChangesSigners) {
  Env env;
  auto b = env.cfg->NewTxBuilder();
  // An errors::Error is true when it holds a failure, so ASSERT_FALSE on one asserts success.
  ASSERT_FALSE(b->SetMsgs({Send(kAddr1, kAddr2)}));
  EXPECT_EQ(b->GetSigners().value().size(), 1u);
  b->SetFeePayer(core::Bytes(20, '\x03'));
  // The cached signer list is forgotten: the payer joins it, last.
  auto signers = b->GetSigners().value();
  ASSERT_EQ(signers.size(), 2u);
  EXPECT_EQ(signers[1], core::Bytes(20, '\x03'));
  EXPECT_EQ(b->FeePayer().value(), core::Bytes(20, '\x03'));
  // Fee payer and messages are set but nobody has signed, so the basic check ends at the missing
  // signatures.
  auto err = b->ValidateBasic();
  EXPECT_TRUE(errors::Is(err, types::ErrNoSignatures)) << err.Message();
}

// A send of 10stake signed by `priv` in `mode`, with fee 150stake, gas
// 200000, account 7, sequence 3 on chain "test-1".
struct Signed {
  // Keeps the encoded transaction with the signer data it was signed under. Verify needs both,
  // since chain id and account number are not carried in the transaction.
  core::Bytes bytes;
  sig::SignerData signer;
};

Signed SignSend(Env& env, const crypto::keys::PrivKeyPtr& priv, tsig::SignMode mode) {
  auto b = env.cfg->NewTxBuilder();
  EXPECT_FALSE(b->SetMsgs({Send(kAddr1, kAddr2)}));
  b->SetFeeAmount(types::Coins{types::NewInt64Coin("stake", 150)});
  b->SetGasLimit(200000);
  b->SetFeePayer(core::Bytes(20, '\x03'));  // someone else pays, so direct-aux is open to the sender
  auto pub = priv->PubKey();
  // The first pass records key, mode and sequence with an empty signature. They belong to the auth
  // info that direct mode signs, so they must be in place before GetSignBytes. Setting them
  // afterwards would change the signed bytes and break verification.
  EXPECT_FALSE(b->SetSignatures({{pub, std::make_shared<tsig::SingleSignatureData>(mode, ""), 3}}));
  // The sequence 3 here has to match the one given to SetSignatures. The address is fixed and is
  // not derived from `priv`.
  sig::SignerData sd{kAddr1, "test-1", 7, 3, std::nullopt};
  codec::types::Any packed;
  // An Any's type URL is a slash followed by the full message name.
  packed.TypeUrl = "/" + pub->AsMessage()->GetDescriptor()->full_name();
  packed.Value = pub->AsMessage()->SerializeAsString();
  sd.PubKey = packed;
  auto bytes = env.cfg->SignModeHandler().GetSignBytes(env.ctx, signing::InternalSignModeToAPI(mode).value(), sd,
                                                       b->GetSigningTxData());
  EXPECT_TRUE(bytes) << bytes.error().Message();
  auto s = priv->Sign(*bytes).value();
  // Same key, mode and sequence as in the first pass, so the auth info keeps its bytes and just
  // the signature is filled in.
  EXPECT_FALSE(b->SetSignatures({{pub, std::make_shared<tsig::SingleSignatureData>(mode, s), 3}}));
  return {DefaultTxEncoder(*b).value(), sd};
}

// Returns the first failure from decoding, reading signatures or verifying, and an empty error on
// success. Sign bytes are rebuilt from the decoded transaction, so changes made to s.bytes are
// noticed. It looks at the first signature alone, which must exist and carry a public key.
errors::Error Verify(Env& env, const Signed& s) {
  auto tx = env.cfg->GetTxDecoder()(s.bytes);
  if (!tx) return tx.error();
  auto sigs = (*tx)->GetSignaturesV2();
  if (!sigs) return sigs.error();
  return signing::VerifySignature(env.ctx, *(*sigs)[0].PubKey, s.signer, (*sigs)[0].Data, env.cfg->SignModeHandler(),
                                  (*tx)->GetSigningTxData());
}

TEST(TxSigning, EachModeRoundTripsAndVerifies) {
  Env env;
  auto priv = crypto::keys::NewPrivKey(crypto::keys::kSecp256k1, core::Bytes(32, '\x07'));
  for (auto mode : {SIGN_MODE_DIRECT, SIGN_MODE_DIRECT_AUX, SIGN_MODE_LEGACY_LODEX_JSON}) {
    Signed s = SignSend(env, priv, mode);
    auto tx = env.cfg->GetTxDecoder()(s.bytes).value();
    EXPECT_EQ(DefaultTxEncoder(*tx).value(), s.bytes) << tsig::SignModeName(mode);
    EXPECT_FALSE(Verify(env, s)) << tsig::SignModeName(mode);
    // One flipped body byte (the amount "10" becomes "11").
    Signed flipped = s;
    // Finds the coin's amount: field 2, length 2, then the digits. Offset 3 is the second digit,
    // after the tag, the length and '1'. The literal is split in two because a hex escape would
    // otherwise swallow the digits after it.
    const size_t at = flipped.bytes.find(core::Bytes("\x12\x02" "10"));
    ASSERT_NE(at, core::Bytes::npos);
    // The length stays the same, so the transaction still decodes and the failure comes from the
    // signature check.
    flipped.bytes[at + 3] = '1';
    EXPECT_EQ(Verify(env, flipped).Message(), "unable to verify single signer signature") << tsig::SignModeName(mode);
  }
}
TEST(TxSigning, DirectAuxRefusesTheFeePayer) {
  Env env;
  auto b = env.cfg->NewTxBuilder();
  ASSERT_FALSE(b->SetMsgs({Send(kAddr1, kAddr2)}));
  // No payer has been set, so the first signer, kAddr1, pays the fee and is the one refused.
  sig::SignerData payer{kAddr1, "c", 1, 0, std::nullopt};
  auto r = env.cfg->SignModeHandler().GetSignBytes(env.ctx, sig::SignMode::kDirectAux, payer, b->GetSigningTxData());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), std::string("fee payer ") + kAddr1 + " cannot sign with SIGN_MODE_DIRECT_AUX: unauthorized");
  // The payer's upper-case text names the same account: refused too, or a
  // relayer could change the fee this signature does not cover. So is the
  // signer's upper-case text when the first signer pays.
  {
    std::string upper = kAddr1;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    sig::SignerData shouting{upper, "c", 1, 0, std::nullopt};
    auto first = env.cfg->SignModeHandler().GetSignBytes(env.ctx, sig::SignMode::kDirectAux, shouting,
                                                         b->GetSigningTxData());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().Message(), std::string("fee payer ") + kAddr1 + " cannot sign with SIGN_MODE_DIRECT_AUX: unauthorized");
    // The signing data refers to the auth info by pointer. `auth` is an edited copy that must stay
    // alive through the call; the builder itself is not changed.
    auto data = b->GetSigningTxData();
    halvoro::tx::v1beta1::AuthInfo auth = *data.AuthInfo;
    auth.mutable_fee()->set_payer(upper);
    data.AuthInfo = &auth;
    auto shouted = env.cfg->SignModeHandler().GetSignBytes(env.ctx, sig::SignMode::kDirectAux, payer, data);
    ASSERT_FALSE(shouted);
    EXPECT_EQ(shouted.error().Message(), "fee payer " + upper + " cannot sign with SIGN_MODE_DIRECT_AUX: unauthorized");
  }
  b->SetFeePayer(core::Bytes(20, '\x02'));
  payer.Address = kAddr2;
  // A Result is false on failure, the reverse of an Error, so this expects a refusal: with an
  // explicit payer set, kAddr2 is now the one who may not use this mode.
  EXPECT_FALSE(env.cfg->SignModeHandler().GetSignBytes(env.ctx, sig::SignMode::kDirectAux, payer, b->GetSigningTxData()));
  // Direct sign bytes: the SignDoc of the bytes as they travel.
  auto direct = env.cfg->SignModeHandler().GetSignBytes(env.ctx, sig::SignMode::kDirect, payer, b->GetSigningTxData());
  halvoro::tx::v1beta1::SignDoc doc;
  ASSERT_TRUE(doc.ParseFromString(*direct));
  EXPECT_EQ(doc.body_bytes(), b->BodyBytes());
  EXPECT_EQ(doc.chain_id(), "c");
  EXPECT_EQ(doc.account_number(), 1u);
}

// Direct sign bytes are the SignDoc's encoding: fields in order, defaults
// left out (vectors written by hand, varints from Python).
TEST(TxSigning, DirectSignBytesVectors) {
  Env env;
  // Numbers are varints, seven bits a byte, lowest first: 300 is AC 02 (44 + 2 * 128) and the body
  // length 200 is C8 01 (72 + 128). The second row leaves out the empty body, empty chain id and
  // zero account number. The third has an account number above 2^63, which takes the full ten
  // bytes. Explicit string lengths fix how many bytes are expected.
  struct Case {
    std::string body, auth, chain;
    uint64_t number;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"B", "AA", "c", 300, std::string("\x0a\x01" "B" "\x12\x02" "AA" "\x1a\x01" "c" "\x20\xac\x02", 13)},
      {"", "AA", "", 0, std::string("\x12\x02" "AA", 4)},
      {std::string(200, 'x'), "", "test-1", 9557459484173603344ull,
       std::string("\x0a\xc8\x01", 3) + std::string(200, 'x') + "\x1a\x06" "test-1" +
           std::string("\x20\x90\xa4\xec\xaa\xb6\xd8\xba\xd1\x84\x01", 11)},
  };
  for (const auto& c : cases) {
    // Just the encoded parts are filled in. Direct mode copies them without parsing, so "B" and
    // "AA" need not be valid messages.
    sig::TxData data;
    data.BodyBytes = c.body;
    data.AuthInfoBytes = c.auth;
    sig::SignerData signer{kAddr1, c.chain, c.number, 0, std::nullopt};
    auto got = env.cfg->SignModeHandler().GetSignBytes(env.ctx, sig::SignMode::kDirect, signer, data);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
}

TEST(TxSigning, MultisigWithDirectAndLodexJSONMembers) {
  Env env;
  std::vector<crypto::keys::PrivKeyPtr> privs;
  std::vector<crypto::keys::PubKeyPtr> pubs;
  for (char c = 1; c <= 3; ++c) {
    privs.push_back(crypto::keys::NewPrivKey(crypto::keys::kSecp256k1, core::Bytes(32, c)));
    pubs.push_back(privs.back()->PubKey());
  }
  // Two of the three keys must sign. Members 0 and 2 will, in different modes, and member 1 stays
  // out.
  auto key = crypto::multisig::NewLegacyLodexPubKey(2, pubs);
  auto b = env.cfg->NewTxBuilder();
  ASSERT_FALSE(b->SetMsgs({Send(kAddr1, kAddr2)}));
  b->SetFeeAmount(types::Coins{types::NewInt64Coin("stake", 150)});
  // The signer info (with its modes) is part of the signed auth info.
  auto placeholder = std::make_shared<tsig::MultiSignatureData>(crypto::multisig::NewMultisig(3));
  crypto::multisig::AddSignature(*placeholder, std::make_shared<tsig::SingleSignatureData>(SIGN_MODE_DIRECT, ""), 0);
  crypto::multisig::AddSignature(*placeholder, std::make_shared<tsig::SingleSignatureData>(SIGN_MODE_LEGACY_LODEX_JSON, ""), 2);
  ASSERT_FALSE(b->SetSignatures({{key, placeholder, 0}}));
  sig::SignerData sd{kAddr1, "test-1", 7, 0, std::nullopt};
  // Taken after the placeholder is set, so both members sign an auth info that already names the
  // signing positions and their modes.
  const auto data = b->GetSigningTxData();
  auto direct = env.cfg->SignModeHandler().GetSignBytes(env.ctx, sig::SignMode::kDirect, sd, data).value();
  auto legacy = env.cfg->SignModeHandler().GetSignBytes(env.ctx, sig::SignMode::kLegacyLodexJSON, sd, data).value();
  // The members sign different bytes for the same transaction, so verification has to pick the
  // sign bytes by each member's own mode.
  EXPECT_NE(direct, legacy);
  auto full = std::make_shared<tsig::MultiSignatureData>(crypto::multisig::NewMultisig(3));
  // Positions and modes must repeat those of the placeholder; otherwise the auth info would differ
  // from the one signed.
  crypto::multisig::AddSignature(*full, std::make_shared<tsig::SingleSignatureData>(SIGN_MODE_DIRECT, privs[0]->Sign(direct).value()), 0);
  crypto::multisig::AddSignature(*full, std::make_shared<tsig::SingleSignatureData>(SIGN_MODE_LEGACY_LODEX_JSON, privs[2]->Sign(legacy).value()), 2);
  ASSERT_FALSE(b->SetSignatures({{key, full, 0}}));
  Signed s{DefaultTxEncoder(*b).value(), sd};
  EXPECT_FALSE(Verify(env, s)) << Verify(env, s).Message();

  auto one = std::make_shared<tsig::MultiSignatureData>(crypto::multisig::NewMultisig(3));
  crypto::multisig::AddSignature(*one, full->Signatures[0], 0);
  // Pushing directly onto the list bypasses AddSignature, so the second signature has no bit set
  // for it. The threshold is measured by the bits, hence "have 1" although the list holds two.
  one->Signatures.push_back(full->Signatures[1]);  // two signatures, one bit
  auto tx = env.cfg->GetTxDecoder()(s.bytes).value();
  EXPECT_EQ(signing::VerifySignature(env.ctx, *key, sd, one, env.cfg->SignModeHandler(), tx->GetSigningTxData()).Message(),
            "not enough signatures set, have 1, expected 2");
  // A single signature at the multisig key: a failed check, no abort.
  EXPECT_EQ(signing::VerifySignature(env.ctx, *key, sd, full->Signatures[0], env.cfg->SignModeHandler(),
                                     tx->GetSigningTxData()).Message(),
            "unable to verify single signer signature");
}

TEST(TxSigning, EnabledSignModes) {
  Env env;
  ConfigOptions o;
  // Order matters: the first enabled mode becomes the default. The configuration in Env starts
  // with direct, this one with legacy JSON.
  o.EnabledSignModes = {SIGN_MODE_LEGACY_LODEX_JSON, SIGN_MODE_DIRECT};
  auto cfg = NewTxConfigWithOptions(env.cdc, o).value();
  EXPECT_EQ(cfg->SignModeHandler().DefaultMode(), sig::SignMode::kLegacyLodexJSON);
  EXPECT_EQ(env.cfg->SignModeHandler().DefaultMode(), sig::SignMode::kDirect);
  EXPECT_EQ(env.cfg->SignModeHandler().SupportedModes().size(), 3u);
  // No custom handler is supplied for this mode, so building the configuration panics instead of
  // returning an error.
  o.EnabledSignModes = {SIGN_MODE_EIP_191};
  try {
    (void)NewTxConfigWithOptions(env.cdc, o);
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_STREQ(p.what(), "nil handler");
  }
  // Asking a finished handler map for a mode it lacks is an ordinary error, not a panic. The mode
  // is refused first, so empty signer and transaction data are enough.
  auto r = env.cfg->SignModeHandler().GetSignBytes(env.ctx, sig::SignMode::kEIP191, {}, {});
  EXPECT_EQ(r.error().Message(), "unsupported sign mode SIGN_MODE_EIP_191");
}

TEST(TxSigning, SignatureJSONRoundTrip) {
  Env env;
  auto pub = crypto::keys::NewPrivKey(crypto::keys::kSecp256k1, core::Bytes(32, '\x05'))->PubKey();
  std::vector<SignatureV2> sigs{{pub, std::make_shared<tsig::SingleSignatureData>(SIGN_MODE_DIRECT, "ab"), 4}};
  auto json = env.cfg->MarshalSignatureJSON(sigs).value();
  auto back = env.cfg->UnmarshalSignatureJSON(json).value();
  ASSERT_EQ(back.size(), 1u);
  // Equals compares the keys themselves; the one read back is a different object.
  EXPECT_TRUE(back[0].PubKey->Equals(*pub));
  EXPECT_EQ(back[0].Sequence, 4u);
  // A cast to a reference throws when the type does not match, so this also checks that a single
  // signature came back.
  EXPECT_EQ(dynamic_cast<const tsig::SingleSignatureData&>(*back[0].Data).Signature, "ab");
}

// A signature file entry without data is refused at any depth of a
// multisignature, with one error; a complete nesting still reads.
TEST(TxSigning, SignatureJSONRefusesEntriesWithoutData) {
  Env env;
  const std::string single = R"({"single":{"mode":"SIGN_MODE_DIRECT","signature":"YWI="}})";
  // A multisignature holding one single signature and one further multisignature, which in turn
  // holds a single one. The sizes 2 and 1 checked below come from this shape.
  const std::string nested_ok = R"({"multi":{"signatures":[)" + single + R"(,{"multi":{"signatures":[)" + single + "]}}]}}";
  auto ok = env.cfg->UnmarshalSignatureJSON(R"({"signatures":[{"data":)" + nested_ok + "}]}");
  ASSERT_TRUE(ok) << ok.error().Message();
  const auto& outer = dynamic_cast<const tsig::MultiSignatureData&>(*(*ok)[0].Data);
  ASSERT_EQ(outer.Signatures.size(), 2u);
  EXPECT_EQ(dynamic_cast<const tsig::MultiSignatureData&>(*outer.Signatures[1]).Signatures.size(), 1u);

  // In the last case complete entries stand beside the empty one, so a valid neighbour must not
  // hide it.
  for (const std::string& data : {
           std::string("{}"),                                          // top level
           std::string(R"({"multi":{"signatures":[{}]}})"),            // one level down
           R"({"multi":{"signatures":[)" + single + R"(,{"multi":{"signatures":[)" + single + ",{}]}}]}}",  // two
       }) {
    auto r = env.cfg->UnmarshalSignatureJSON(R"({"signatures":[{"data":)" + data + "}]}");
    ASSERT_FALSE(r) << data;
    EXPECT_EQ(r.error().Message(), "signature descriptor has no data") << data;
  }
}

TEST(TxBuilder, AuxSignerData) {
  Env env;
  auto key = crypto::keys::NewPrivKey(crypto::keys::kSecp256k1, core::Bytes(32, '\x09'))->PubKey();
  // The auxiliary signer's own view of the body. It travels as encoded bytes inside the sign
  // document, and its memo and timeout height are compared with the builder's or taken over by it.
  halvoro::tx::v1beta1::TxBody aux_body;
  auto any = codec::types::NewAnyWithValue(Send(kAddr1, kAddr2)).value();
  codec::ToProtoAny(any, aux_body.add_messages());
  aux_body.set_memo("aux memo");
  aux_body.set_timeout_height(9);
  halvoro::tx::v1beta1::AuxSignerData data;
  data.set_address(kAddr1);
  data.set_mode(SIGN_MODE_DIRECT_AUX);
  data.set_sig("s");
  data.mutable_sign_doc()->set_body_bytes(aux_body.SerializeAsString());
  data.mutable_sign_doc()->set_sequence(5);
  data.mutable_sign_doc()->mutable_public_key()->set_type_url("/halvoro.crypto.secp256k1.PubKey");
  data.mutable_sign_doc()->mutable_public_key()->set_value(key->AsMessage()->SerializeAsString());

  // A differing memo: refused, nothing changed.
  auto b = env.cfg->NewTxBuilder();
  b->SetMemo("mine");
  // Saved so that the refused call can be shown to have left the encoded body alone, not just the
  // memo.
  const core::Bytes before = b->BodyBytes();
  EXPECT_EQ(b->AddAuxSignerData(data).Message(), "TxBuilder has memo mine, got aux memo in AuxSignerData: invalid request");
  EXPECT_EQ(b->BodyBytes(), before);

  // An empty builder takes the body and places the signer at its position.
  b = env.cfg->NewTxBuilder();
  // A separate payer adds a second required signer, which is what gives the builder two signer
  // positions below.
  b->SetFeePayer(core::Bytes(20, '\x03'));
  // The call in the failure message is evaluated just when the assertion fails, so on success the
  // data is added once.
  ASSERT_FALSE(b->AddAuxSignerData(data)) << b->AddAuxSignerData(data).Message();
  EXPECT_EQ(b->GetMemo(), "aux memo");
  EXPECT_EQ(b->GetTimeoutHeight(), 9u);
  const auto& tx = b->GetProtoTx();
  // The sender's position is filled, and the payer's is reserved with an empty signature until the
  // payer signs. Infos and signatures share the same index.
  ASSERT_EQ(tx.auth_info().signer_infos_size(), 2);  // sender, then the payer
  EXPECT_EQ(tx.auth_info().signer_infos(0).sequence(), 5u);
  EXPECT_EQ(tx.signatures(0), "s");
  EXPECT_EQ(tx.signatures(1), "");

  data.set_address(kAddr2);  // signs nothing and does not pay
  EXPECT_EQ(b->AddAuxSignerData(data).Message(), std::string("address ") + kAddr2 + " is not a signer: internal logic error");
  data.set_mode(SIGN_MODE_DIRECT);
  // The signature is missing and the address is still no signer, yet the error names the mode: it
  // is checked ahead of both.
  data.clear_sig();
  EXPECT_EQ(b->AddAuxSignerData(data).Message(),
            "AuxTxBuilder can only sign with SIGN_MODE_DIRECT_AUX or SIGN_MODE_LEGACY_LODEX_JSON: invalid request");
}

TEST(TxBuilder, SignatureCountsAndJSON) {
  Env env;
  auto b = env.cfg->NewTxBuilder();
  ASSERT_FALSE(b->SetMsgs({Send(kAddr1, kAddr2)}));
  auto pub = crypto::keys::NewPrivKey(crypto::keys::kSecp256k1, core::Bytes(32, '\x04'))->PubKey();
  // SetSignatures accepts an entry without data and more entries than there are signers. The count
  // is checked later, by ValidateBasic: the message has one signer, two signatures are given.
  ASSERT_FALSE(b->SetSignatures({{pub, nullptr, 0}, {pub, std::make_shared<tsig::SingleSignatureData>(SIGN_MODE_DIRECT, "x"), 1}}));
  auto sigs = b->GetSignaturesV2().value();
  ASSERT_EQ(sigs.size(), 2u);
  EXPECT_FALSE(sigs[0].Data);  // no mode info: the key alone
  EXPECT_TRUE(sigs[0].PubKey->Equals(*pub));
  auto err = b->ValidateBasic();
  EXPECT_EQ(err.Message(), "wrong number of signers; expected 1, got 2: unauthorized");

  auto json = env.cfg->GetTxJSONEncoder()(*b).value();
  auto back = env.cfg->GetTxJSONDecoder()(json).value();
  // The JSON coders do not apply that check, so even this transaction survives the round trip.
  // Comparing binary encodings covers body, auth info and signatures together.
  EXPECT_EQ(DefaultTxEncoder(*back).value(), DefaultTxEncoder(*b).value());
  // An unknown JSON field name is refused, with the same error kind as malformed binary input.
  EXPECT_TRUE(errors::Is(env.cfg->GetTxJSONDecoder()("{\"nope\":1}").error(), types::ErrTxDecode));
}

}  // namespace
}  // namespace framework::x::auth::tx
