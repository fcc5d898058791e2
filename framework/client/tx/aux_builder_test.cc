/*
 * Tests auxiliary signing through makeAuxSignerData and through the builder on its own. One test
 * compares documents and signatures with fixed vectors, one covers the modes and signers that are
 * refused, one signs against an in-process application, and the last walks the builder from one
 * error to the next. The offline cases share AuxEnv, whose context keeps what a test changes in
 * it, so the order of steps inside a test matters.
 */
#include "framework/client/tx/aux_builder.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <gtest/gtest.h>

#include "framework/client/tx/vector_env_test.h"
#include "framework/core/bytes.h"

namespace framework::client::tx {
namespace {

namespace vec = vectors;

using testutil::BankSend;

// The factory's memo and fee are set and must stay out of the signed data.
struct AuxEnv : testutil::VectorEnv {
  // The note and the fees are set so that their absence from the signed body shows they were left
  // out, not merely never given.
  AuxEnv() {
    ctx.IsAux = true;
    Set("note", "not signed");
    Set("fees", "9stake");
  }
  errors::Result<halvoro::tx::v1beta1::AuxSignerData> Make(std::string mode) {
    // The mode stays in the context after the call, while the factory is made anew each time, so a
    // change to the context takes effect on the next call.
    ctx.SignModeStr = std::move(mode);
    auto f = NewFactoryCLI(ctx, cmd.Flags());
    if (!f) return errors::Fail(f.error());
    return makeAuxSignerData(ctx, *f, Msgs());
  }
};

TEST(AuxSignerData, SignaturesMatchTheIndependentVectors) {
  AuxEnv env;
  const auto pub = env.kr->Key("vec").value().PubKey;
  // One row for each mode: the text given on the command line, the expected signed document and
  // signature in hex, and the mode the data must report.
  struct Case {
    const char* mode;
    const char* doc;
    const char* sig;
    halvoro::tx::signing::v1beta1::SignMode want;
  };
  const Case cases[] = {
      {"direct-aux", vec::kAuxDirectAuxDoc, vec::kAuxDirectAuxSig, SignMode::SIGN_MODE_DIRECT_AUX},
      {"lodex-json", vec::kAuxLodexJsonDoc, vec::kAuxLodexJsonSig, SignMode::SIGN_MODE_LEGACY_LODEX_JSON},
  };
  for (const Case& c : cases) {
    auto aux = env.Make(c.mode);
    ASSERT_TRUE(aux.has_value()) << aux.error().Message();
    EXPECT_EQ(aux->mode(), c.want);
    EXPECT_EQ(aux->address(), types::AccAddress(pub->Address()).String());
    EXPECT_EQ(aux->sign_doc().chain_id(), vec::kChain);
    EXPECT_EQ(aux->sign_doc().account_number(), vec::kAccount);
    EXPECT_EQ(aux->sign_doc().sequence(), vec::kSequence);
    const core::Bytes doc = core::HexDecode(c.doc).value();
    // Verifying against the vector's document shows that exactly those bytes were signed. The next
    // check also pins the signature itself, which works only while signing gives the same result
    // every time.
    EXPECT_TRUE(pub->VerifySignature(doc, aux->sig())) << c.mode;
    EXPECT_EQ(core::HexLower(aux->sig()), c.sig) << c.mode;
    // The body holds only the messages: neither memo nor fee.
    halvoro::tx::v1beta1::TxBody body;
    // The body is read back from the encoded bytes, which are what the assembler receives.
    ASSERT_TRUE(body.ParseFromString(aux->sign_doc().body_bytes()));
    EXPECT_EQ(body.messages_size(), 1);
    EXPECT_EQ(body.memo(), "");
    EXPECT_EQ(body.timeout_height(), 0u);
  }
  // Direct-aux signs the encoded sign document itself.
  auto aux = env.Make("direct-aux").value();
  EXPECT_EQ(core::HexLower(aux.sign_doc().SerializeAsString()), vec::kAuxDirectAuxDoc);
}

TEST(AuxSignerData, OnlyTheTwoAuxModes) {
  AuxEnv env;
  // The empty string stands for no mode given; it gets the same refusal as the two modes that name
  // something else.
  for (const char* mode : {"", "direct", "eip-191"}) {
    auto aux = env.Make(mode);
    ASSERT_FALSE(aux.has_value()) << mode;
    EXPECT_EQ(aux.error().Message(),
              "AuxTxBuilder can only sign with SIGN_MODE_DIRECT_AUX or SIGN_MODE_LEGACY_LODEX_JSON: invalid request")
        << mode;
  }
  // The mode passed here is an accepted one, so the failure comes from looking up the signer.
  env.ctx.From = "nobody";
  EXPECT_FALSE(env.Make("direct-aux").has_value());
}

TEST(AuxSignerData, OnlineTakesTheChainsAccountData) {
  testutil::InProcessApp node;
  cli::Command cmd;
  flags::AddTxFlagsToCmd(cmd);
  Context ctx = node.ClientContext();
  ctx.IsAux = true;
  ctx.SignModeStr = "direct-aux";
  // The flags carry 9 so that the check on the factory can tell values that were ignored from
  // values that were never set.
  ASSERT_FALSE(cmd.Flags().Set("account-number", "9"));
  ASSERT_FALSE(cmd.Flags().Set("sequence", "9"));
  auto f = NewFactoryCLI(ctx, cmd.Flags()).value();
  ASSERT_EQ(f.AccountNumber(), 0u);  // online the flags are not read
  // The factory is now forced to 9, which leaves only the chain's answer to explain the zeros
  // expected below.
  auto aux = makeAuxSignerData(ctx, f.WithAccountNumber(9).WithSequence(9),
                               {BankSend(node.AliceText, node.BobText, "1")});
  ASSERT_TRUE(aux.has_value()) << aux.error().Message();
  EXPECT_EQ(aux->sign_doc().account_number(), 0u);
  EXPECT_EQ(aux->sign_doc().sequence(), 0u);
  // Zero is also the default of both fields, so the query count is what proves that the node was
  // asked.
  EXPECT_GT(node.Node->queries, 0);
  // Assembled into a transaction, the data is what the builder accepts.
  auto b = node.App->TxConfig()->NewTxBuilder();
  // The call returns an error, so false means the data was accepted.
  EXPECT_FALSE(b->AddAuxSignerData(*aux));
}

TEST(AuxSignerData, BuilderStepsAndTheirErrors) {
  AuxTxBuilder empty;
  // No setter has run yet, so there is no aux data to read. In the next builder a single
  // SetSignMode creates every part, and the error moves on to the empty body.
  EXPECT_EQ(empty.GetSignBytes().error().Message(),
            "aux tx is nil, call setters on AuxTxBuilder first: internal logic error");
  EXPECT_FALSE(empty.GetAuxSignerData().has_value());

  AuxTxBuilder b;
  b.SetSignMode(SignMode::SIGN_MODE_DIRECT_AUX);
  EXPECT_EQ(b.GetSignBytes().error().Message(), "body bytes cannot be empty: invalid request");
  ASSERT_FALSE(b.SetMsgs({BankSend(vec::kFrom, vec::kTo, "10")}));
  // The body now encodes to something, so the check goes on to the key, the next part still
  // absent.
  EXPECT_EQ(b.GetSignBytes().error().Message(), "public key cannot be empty: invalid pubkey");
  ASSERT_FALSE(b.SetPubKey(app::testing::NewKey(1).Pub));
  auto first = b.GetSignBytes();
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  // New messages clear the encoded body; the next sign bytes hold them.
  ASSERT_FALSE(b.SetMsgs({BankSend(vec::kFrom, vec::kTo, "11")}));
  // Signature and address are filled in so that the cleared body is what the validation complains
  // about.
  b.SetSignature("sig");
  b.SetAddress(vec::kFrom);
  EXPECT_EQ(b.GetAuxSignerData().error().Message(), "body bytes cannot be empty: invalid request");
  auto second = b.GetSignBytes();
  ASSERT_TRUE(second.has_value());
  // The amounts 10 and 11 are the only difference between the two documents, so equal bytes would
  // mean the old body was still in use.
  EXPECT_NE(*first, *second);
  halvoro::tx::v1beta1::SignDocDirectAux doc;
  ASSERT_TRUE(doc.ParseFromString(*second));
  halvoro::tx::v1beta1::TxBody body;
  ASSERT_TRUE(body.ParseFromString(doc.body_bytes()));
  halvoro::bank::v1beta1::MsgSend sent;
  ASSERT_TRUE(sent.ParseFromString(body.messages(0).value()));
  EXPECT_EQ(sent.amount(0).amount(), "11");
  EXPECT_TRUE(b.GetAuxSignerData().has_value());

  // Body and key are complete by now, so only the mode can be at fault.
  b.SetSignMode(SignMode::SIGN_MODE_DIRECT);
  EXPECT_EQ(b.GetSignBytes().error().Message(), "got unknown sign mode SIGN_MODE_DIRECT: invalid request");
}

}  // namespace
}  // namespace framework::client::tx
