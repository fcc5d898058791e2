// The accounts module inside the engine, end to end: the engine over
// goleveldb, auth from its provider, the stub bank module, the ante chain.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "framework/core/bytes.h"
#include "framework/x/auth/testutil/app.h"
#include "olvenar/aci/types.pb.h"

namespace framework::x::auth {
namespace {

using testutil::AuthApp;
namespace sdk = ::framework::types;

// sha256 of nothing (Python hashlib): the hash of a store without commits.
constexpr char kEmptyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Merges the attributes of all events of one type into one map. When two such events carry the
// same key, the later value overwrites the earlier one. Reading an absent key with [] yields an
// empty string, so a missing attribute shows up as a failed comparison.
std::map<std::string, std::string> Attributes(const olvenar::aci::ExecTxResult& r, std::string_view type) {
  std::map<std::string, std::string> out;
  for (const auto& e : r.events()) {
    if (e.type() != type) continue;
    for (const auto& a : e.attributes()) out[a.key()] = a.value();
  }
  return out;
}

TEST(AuthAppE2E, SignedSendThroughTheChain) {
  const std::string dir = ::testing::TempDir() + "/authapp_e2e_" + std::to_string(::getpid());
  // An earlier run that broke off could have left a directory under the same process id, and
  // InitChain has to start from a database without blocks.
  std::filesystem::remove_all(dir);
  // Declared before both AuthApp objects, so it is destroyed after them, also when an ASSERT
  // returns early.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }  // after the database is closed
  } cleanup{dir};
  const testutil::Key alice = testutil::NewKey(1), bob = testutil::NewKey(2);
  core::Bytes tx;
  std::string hash1;
  {
    // The end of the inner scope destroys this app and closes its database, so that the second
    // AuthApp can open the same directory. Only tx and hash1, declared outside, carry over.
    AuthApp app(dir);
    auto init = app.App().InitChain(app.InitChainRequest(AuthApp::AppState({{alice.Text, "1000stake"}})));
    ASSERT_TRUE(init) << init.error().Message();
    EXPECT_EQ(core::HexLower(init->app_hash()), kEmptyHash);

    tx = app.Sign(alice, 0, 0, {AuthApp::Send(alice.Text, bob.Text, "5stake")},
                  sdk::Coins{sdk::NewInt64Coin("stake", 10)});
    // Genesis writes reach the check state only with the first commit.
    olvenar::aci::RequestCheckTx early;
    early.set_tx(tx);
    auto before = app.App().CheckTx(early);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->code(), 9u) << before->log();

    auto block = app.App().FinalizeBlock(AuthApp::Block(1, {tx}));
    ASSERT_TRUE(block) << block.error().Message();
    ASSERT_EQ(block->tx_results_size(), 1);
    const auto& r = block->tx_results(0);
    EXPECT_EQ(r.code(), 0u) << r.log();
    EXPECT_EQ(Attributes(r, "tx")["acc_seq"], alice.Text + "/0");
    auto message = Attributes(r, "message");
    EXPECT_EQ(message["action"], "/halvoro.bank.v1beta1.MsgSend");
    EXPECT_EQ(message["sender"], alice.Text);
    EXPECT_EQ(message["module"], "bank");
    EXPECT_EQ(message["msg_index"], "0");
    hash1 = block->app_hash();
    EXPECT_NE(core::HexLower(hash1), kEmptyHash);
    ASSERT_TRUE(app.App().Commit());

    // The next send (sequence 1) passes the check once; its bytes again
    // meet the raised sequence.
    olvenar::aci::RequestCheckTx check;
    check.set_tx(app.Sign(alice, 0, 1, {AuthApp::Send(alice.Text, bob.Text, "1stake")},
                          sdk::Coins{sdk::NewInt64Coin("stake", 10)}));
    auto first = app.App().CheckTx(check);
    ASSERT_TRUE(first);
    // Passing raises alice's sequence in the check state from 1 to 2 without a block. The same
    // bytes still carry 1, hence "expected 2, got 1" below.
    EXPECT_EQ(first->code(), 0u) << first->log();
    auto again = app.App().CheckTx(check);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code(), 32u);
    EXPECT_EQ(again->log(), "account sequence mismatch, expected 2, got 1: incorrect account sequence");
  }
  AuthApp app(dir);  // reopened
  const olvenar::aci::ResponseInfo info = app.App().Info({});
  EXPECT_EQ(info.last_block_height(), 1);
  EXPECT_EQ(info.last_block_app_hash(), hash1);

  const sdk::Context at1 = app.Committed();
  auto acc = app.Keeper->GetAccount(at1, alice.Address);
  ASSERT_TRUE(acc);
  // 1 and not 2: the send in block 1 raised the committed sequence from 0, while the increase made
  // by CheckTx lived in the check state only.
  EXPECT_EQ(acc->GetSequence(), 1u);
  ASSERT_TRUE(acc->GetPubKey());
  EXPECT_TRUE(acc->GetPubKey()->Equals(*alice.Pub));
  auto fees = app.Keeper->GetModuleAccount(at1, "fee_collector");
  ASSERT_TRUE(fees);
  EXPECT_EQ(fees->GetAccountNumber(), 9557459484173603344u);
  EXPECT_EQ(app.Bank->Balances(at1, fees->GetAddress()).String(), "10stake");
  EXPECT_EQ(app.Bank->Balances(at1, bob.Address).String(), "5stake");
  // 1000 from genesis less the 5 sent and the 10 paid as fee. The 1stake send was only checked, so
  // neither its amount nor its fee is missing here.
  EXPECT_EQ(app.Bank->Balances(at1, alice.Address).String(), "985stake");

  auto block2 = app.App().FinalizeBlock(AuthApp::Block(2, {tx}, 1700000005));
  ASSERT_TRUE(block2);
  // These bytes carry sequence 0 and the account stands at 1, so the transaction fails while
  // FinalizeBlock itself succeeds. The unchanged app hash below shows that the refused transaction
  // left no fee or sequence change in the state.
  EXPECT_EQ(block2->tx_results(0).code(), 32u) << block2->tx_results(0).log();
  EXPECT_EQ(block2->app_hash(), hash1);
  ASSERT_TRUE(app.App().Commit());
}

}  // namespace
}  // namespace framework::x::auth
