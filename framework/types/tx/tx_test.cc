/*
 * Pins the exact bytes, error texts and address order that the transaction code must yield.
 * Expected encodings are written as spaced hex, turned into bytes by a small helper and compared
 * with what the codec writes. The validity cases break a single thing in a valid transaction,
 * while the signer test edits one transaction step by step, so its statements depend on their
 * order. The last test splits a multisignature into mode info and signature bytes and puts it
 * together again.
 */
#include "framework/types/tx/tx.h"

#include <gtest/gtest.h>

#include "framework/crypto/multisig/multisig.h"
#include "framework/types/errors.h"
#include "framework/types/tx/signing/signature.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/tx/raw.h"

namespace framework::types::tx {
namespace {

namespace txpb = halvoro::tx::v1beta1;
using namespace testing;  // NOLINT

// Reads two hex digits and skips one separator per step: "12 01 61" is read at offsets 0, 3 and 6
// and gives three bytes. The bound i + 1 < size lets the last pair end the text without a
// separator, and empty text gives empty bytes.
core::Bytes Hex(std::string_view h) {
  core::Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 3) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string Deterministic(const google::protobuf::Message& m) { return codec::ProtoCodec().Marshal(&m).value(); }

// The SignDoc bytes read as field 1 (0A) with 3 bytes, field 3 (1A) with "c" and field 4 (20) as
// the varint 7. Nothing is written for what was left unset.
TEST(TxVectors, SignDocAndTxRawEncodings) {
  txpb::SignDoc doc;
  doc.set_body_bytes(Hex("12 01 61"));
  doc.set_chain_id("c");
  doc.set_account_number(7);
  EXPECT_EQ(Deterministic(doc), Hex("0A 03 12 01 61 1A 01 63 20 07"));

  txpb::TxRaw raw;
  raw.set_body_bytes(Hex("12 01 61"));
  // An empty element of a repeated field is still written, as 1A 00, so the count and position of
  // the signatures survive the encoding.
  raw.add_signatures("");
  raw.add_signatures(Hex("01"));
  EXPECT_EQ(Deterministic(raw), Hex("0A 03 12 01 61 1A 00 1A 01 01"));
  EXPECT_FALSE(x::auth::tx::RejectNonADR027TxRaw(Deterministic(raw)));
}

// In the case "0A 85 00" the two bytes 85 00 carry the value 5, which fits in one byte, so the
// longer prefix is refused; otherwise one transaction could have several encodings.
TEST(TxVectors, RawBytesCheck) {
  struct Case {
    const char* hex;
    const char* err;  // null: passes
  } cases[] = {
      {"", nullptr},
      {"0A 00 12 00 1A 00 1A 00", nullptr},
      {"22 00", nullptr},  // field 4 is left to the unknown-field check
      {"12 00 0A 00", "txRaw must follow QDR-027, got tagNum 1 after tagNum 2"},
      {"0A 85 00", "length prefix varint for tagNum 1 is not as short as possible, read 2, only need 1"},
      {"08 01", "expected 2 wire type, got 0"},
      // One signed body under two hashes: refused.
      {"0A 00 0A 00", "txRaw must follow QDR-027, got tagNum 1 after tagNum 1"},
      {"0A 01 61 12 00 12 00", "txRaw must follow QDR-027, got tagNum 2 after tagNum 2"},
      {"0A 05 01", "invalid length; unexpected EOF"},
      {"0A", "invalid length; unexpected EOF"},
      {"0A 80", "invalid length; unexpected EOF"},
  };
  for (const auto& c : cases) {
    auto err = x::auth::tx::RejectNonADR027TxRaw(Hex(c.hex));
    if (c.err == nullptr) {
      EXPECT_FALSE(err) << c.hex << ": " << err.Message();
    } else {
      ASSERT_TRUE(err) << c.hex;
      EXPECT_EQ(err.Message(), c.err) << c.hex;
    }
  }
}

// Passes ValidateBasic with no room to spare: the body is present but empty, gas sits on the upper
// bound, and there is one signature. Calling mutable_body() is enough to mark the body as present.
TxProto ValidTx() {
  TxProto tx;
  tx.mutable_body();
  tx.mutable_auth_info()->mutable_fee()->set_gas_limit(kMaxGasWanted);
  tx.add_signatures("s");
  return tx;
}

TEST(TxVectors, ValidateBasic) {
  EXPECT_EQ(ValidateBasic(nullptr).Message(), "bad Tx");
  auto tx = ValidTx();
  EXPECT_FALSE(ValidateBasic(&tx));
  tx.mutable_auth_info()->mutable_fee()->set_gas_limit(kMaxGasWanted + 1);
  auto err = ValidateBasic(&tx);
  EXPECT_EQ(err.Message(), "invalid gas supplied; 9223372036854775808 > 9223372036854775807: invalid request");
  EXPECT_TRUE(errors::Is(err, ErrInvalidRequest));

  struct Case {
    std::function<void(TxProto&)> change;
    const char* err;
  } cases[] = {
      {[](TxProto& t) { t.clear_body(); }, "missing TxBody"},
      {[](TxProto& t) { t.clear_auth_info(); }, "missing AuthInfo"},
      {[](TxProto& t) { t.mutable_auth_info()->clear_fee(); }, "missing fee"},
      {[](TxProto& t) { t.mutable_auth_info()->mutable_fee()->add_amount()->set_denom("stake"); },
       "invalid fee provided: null: insufficient fee"},
      {[](TxProto& t) {
         auto* c = t.mutable_auth_info()->mutable_fee()->add_amount();
         c->set_denom("stake");
         c->set_amount("-1");
       },
       "invalid fee provided: -1stake: insufficient fee"},
      {[](TxProto& t) { t.mutable_auth_info()->mutable_fee()->set_payer("nope"); },
       "Invalid fee payer address (decoding bech32 failed: invalid bech32 string length 4): invalid address"},
      {[](TxProto& t) { t.clear_signatures(); }, "no signatures supplied"},
  };
  // ValidateBasic stops at its first failure, so a fresh transaction is built per case; a change
  // left over from an earlier case could hide the error under test.
  for (const auto& c : cases) {
    auto t = ValidTx();
    c.change(t);
    EXPECT_EQ(ValidateBasic(&t).Message(), c.err);
  }
}

TEST(TxVectors, SignersAndFeePayer) {
  codec::ProtoCodec cdc(NewRegistry());
  TxProto tx = ValidTx();
  auto add = [&](const std::shared_ptr<testpb::MsgSend>& m) {
    auto a = codec::types::NewAnyWithValue(m).value();
    codec::ToProtoAny(a, tx.mutable_body()->add_messages());
  };
  add(Send(kAddr1, kAddr2));
  add(Send(kAddr1, kAddr3));
  auto s = GetSigners(tx, cdc).value();
  ASSERT_EQ(s.Addresses.size(), 1u);  // the repeated signer once
  EXPECT_EQ(s.Msgs.size(), 2u);
  EXPECT_EQ(FeePayer(tx, cdc).value(), core::Bytes(20, '\x01'));

  tx.mutable_auth_info()->mutable_fee()->set_payer(kAddr1);  // already a signer: keeps its place
  EXPECT_EQ(GetSigners(tx, cdc).value().Addresses.size(), 1u);

  tx.mutable_auth_info()->mutable_fee()->set_payer(kAddr3);  // not a signer: last
  s = GetSigners(tx, cdc).value();
  ASSERT_EQ(s.Addresses.size(), 2u);
  EXPECT_EQ(s.Addresses[1], core::Bytes(20, '\x03'));
  EXPECT_EQ(FeePayer(tx, cdc).value(), core::Bytes(20, '\x03'));

  // A payer or granter that does not decode is an error, not an abort.
  tx.mutable_auth_info()->mutable_fee()->set_payer("halvoro1bad");
  EXPECT_FALSE(FeePayer(tx, cdc).has_value());
  // The undecodable payer is removed before the granter is tried, and it stays unset for the final
  // check, where the messages go too.
  tx.mutable_auth_info()->mutable_fee()->clear_payer();
  tx.mutable_auth_info()->mutable_fee()->set_granter("bad");
  EXPECT_FALSE(FeeGranter(tx, cdc).has_value());
  tx.mutable_auth_info()->mutable_fee()->set_granter(kAddr2);
  EXPECT_EQ(FeeGranter(tx, cdc).value(), core::Bytes(20, '\x02'));
  tx.mutable_body()->clear_messages();
  EXPECT_FALSE(FeePayer(tx, cdc).has_value());  // neither payer nor signers
}

TEST(TxVectors, BitArrayAndSignatureData) {
  auto ba = crypto::multisig::NewCompactBitArray(3);
  ASSERT_TRUE(ba);
  crypto::multisig::SetIndex(*ba, 0, true);
  crypto::multisig::SetIndex(*ba, 2, true);
  // Bits fill a byte from its high end: indexes 0 and 2 give 1010 0000, which is A0. The 3 extra
  // bits are the ones in use in the last byte.
  EXPECT_EQ(ba->elems(), Hex("A0"));
  EXPECT_EQ(ba->extra_bits_stored(), 3u);
  EXPECT_EQ(crypto::multisig::BitArrayJSON(ba), "\"x_x\"");
  EXPECT_EQ(crypto::multisig::NumTrueBitsBefore(ba, 2), 1);
  // Count gives the length in bits, set or not, so a new array of 9 answers 9 and takes two bytes.
  EXPECT_EQ(crypto::multisig::Count(crypto::multisig::NewCompactBitArray(9)), 9);
  EXPECT_EQ(crypto::multisig::NewCompactBitArray(9)->elems().size(), 2u);
  EXPECT_FALSE(crypto::multisig::NewCompactBitArray(0));

  using namespace signing;  // NOLINT
  auto multi = std::make_shared<MultiSignatureData>();
  multi->BitArray = ba;
  multi->Signatures = {std::make_shared<SingleSignatureData>(halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT, "a"),
                       std::make_shared<SingleSignatureData>(halvoro::tx::signing::v1beta1::SIGN_MODE_LEGACY_LODEX_JSON, "bc")};
  auto [mi, sig] = SignatureDataToModeInfoAndSig(multi);
  ASSERT_TRUE(mi);
  ASSERT_EQ(mi->multi().mode_infos_size(), 2);
  EXPECT_EQ(sig, Hex("0A 01 61 0A 02 62 63"));  // MultiSignature{"a", "bc"}
  // Rebuilding needs both halves: the mode info carries the signing modes and the bytes carry the
  // signatures, matched by position.
  auto back = ModeInfoAndSigToSignatureData(*mi, sig).value();
  auto* m = dynamic_cast<const MultiSignatureData*>(back.get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(dynamic_cast<const SingleSignatureData&>(*m->Signatures[1]).Signature, "bc");

  auto three = *mi;
  three.mutable_multi()->add_mode_infos()->mutable_single();
  EXPECT_EQ(ModeInfoAndSigToSignatureData(three, sig).error().Message(), "expected 3 multisig signatures, got 2");
  // The appended 10 01 is field 2 as a varint, which MultiSignature does not know; dropping it
  // silently would let two byte strings mean the same signature.
  EXPECT_EQ(ModeInfoAndSigToSignatureData(*mi, sig + Hex("10 01")).error().Message(),
            "rejecting unrecognized fields found in MultiSignature");
  EXPECT_EQ(ModeInfoAndSigToSignatureData(txpb::ModeInfo(), "").error().Message(),
            "unexpected ModeInfo data type <nil>");

  auto [none, empty] = SignatureDataToModeInfoAndSig(nullptr);
  EXPECT_FALSE(none);
  EXPECT_TRUE(empty.empty());

  auto proto = SignatureDataToProto(multi);
  auto again = SignatureDataFromProto(proto);
  EXPECT_EQ(SignatureDataToModeInfoAndSig(again).second, sig);
}

}  // namespace
}  // namespace framework::types::tx
