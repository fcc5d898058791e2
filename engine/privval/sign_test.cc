// Signing through the file signer: the state files it leaves, the
// double-sign rule at and around the recorded step, and the records that
// loading refuses.
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/tempfile/tempfile.h"
#include "engine/privval/file.h"
#include "engine/privval/testutil_test.h"
#include "engine/types/canonical.h"
#include "framework/core/base64.h"
#include "framework/core/bytes.h"
#include "framework/errors/panic.h"

namespace engine::privval {
namespace {

using engine::types::PrecommitType;
using engine::types::PrevoteType;
using testing::FixedKey;
using testing::Home;
using testing::MakeProposal;
using testing::MakeVote;
using testing::Slurp;
using testing::Spit;
using testing::kChainID;

// From testdata/file_pv_vectors.py: the state file after each request of
// a fresh validator of the fixed key (a proposal, a prevote and a precommit
// at height 1 round 0; a nil precommit at height 2 round 3), and the
// extension signature of that precommit carrying "ext".
constexpr char kStateAfterProposal[] = R"({
  "height": "1",
  "round": 0,
  "step": 1,
  "signature": "X5o8dmYkl8Jkd1tlzQhbliUbrc/D4AhodAGtN4f2dOWee1zGIa9hPo4RQCSqCdTLkdYlf17VW5oUj6+3Ad79CA==",
  "signbytes": "77082011010000000000000020FFFFFFFFFFFFFFFFFF012A480A201111111111111111111111111111111111111111111111111111111111111111122408011220222222222222222222222222222222222222222222222222222222222222222232090880E2CFAA0610F4033A0A746573742D636861696E"
})";
// Files are compared byte for byte, so the indentation, the field order and the absence of a
// newline after the last brace all count.
constexpr char kStateAfterPrevote[] = R"({
  "height": "1",
  "round": 0,
  "step": 2,
  "signature": "Tibmfn6+PSzB0uWBxc1PNziup1jAT3NK/wwV4oEyTJ4rT9Ax3XwjbaE2C9z5NlxpaVcR1T1q0ammicV7lK8GDw==",
  "signbytes": "6C080111010000000000000022480A20111111111111111111111111111111111111111111111111111111111111111112240801122022222222222222222222222222222222222222222222222222222222222222222A090880E2CFAA0610F403320A746573742D636861696E"
})";
// The record has no place for the extension or its signature, which is why a repeated precommit
// needs its extension signed again.
constexpr char kStateAfterPrecommit[] = R"({
  "height": "1",
  "round": 0,
  "step": 3,
  "signature": "39A4NOlOTeLf+ps6EUcqLBPrwEse3Y+CziOqXesN6u2ssISrfpuWzhAQEwCFdxm7gpn7bWW3wVSpxofavTwpDw==",
  "signbytes": "6C080211010000000000000022480A20111111111111111111111111111111111111111111111111111111111111111112240801122022222222222222222222222222222222222222222222222222222222222222222A090880E2CFAA0610F403320A746573742D636861696E"
})";
constexpr char kStateAfterNilPrecommit[] = R"({
  "height": "2",
  "round": 3,
  "step": 3,
  "signature": "AnVY2vaIddslLj/09BgvQnPT8yDp+0MMYaTXD/k3nohD4QyBYKj5A0smgTWOtlD6/cSYVACp0plIbbUWpDriBg==",
  "signbytes": "2B08021102000000000000001903000000000000002A090880E2CFAA0610F403320A746573742D636861696E"
})";
// The same text as "signature" in kStateAfterPrecommit: the vote handed out and the record must
// carry one signature.
constexpr char kPrecommitSigB64[] =
    "39A4NOlOTeLf+ps6EUcqLBPrwEse3Y+CziOqXesN6u2ssISrfpuWzhAQEwCFdxm7gpn7bWW3wVSpxofavTwpDw==";
constexpr char kPrecommitExtSigB64[] =
    "BsXy0QNeKQfbeKFNbIJKzpWd6ZKbAieT7jVq8opH5tzjt7xYjm4ZGlHCbGLr9kHppTXy5TDhhoojZE91lURwDw==";

std::string B64(std::string_view raw) { return framework::core::Base64Encode(raw); }

// Counts the state writes that reach the disk layer; can fail the rename.
class CountingLayer final : public engine::libs::tempfile::FileLayer {
 public:
  // Signing opens one new file for each state write, so this count stands for the number of
  // writes. It goes up before the real call, so a failed open would count as well.
  int OpenExclusive(const std::string& path, mode_t perm) override {
    ++opens;
    return real->OpenExclusive(path, perm);
  }
  ssize_t Write(int fd, const void* p, size_t n) override { return real->Write(fd, p, n); }
  int Fsync(int fd) override { return real->Fsync(fd); }
  int Close(int fd) override { return real->Close(fd); }
  // The failure comes before the real rename: the new file has been written by then, but the state
  // file still has its old content. errno is set because the layer reports failures the way the
  // system calls do.
  int Rename(const std::string& from, const std::string& to) override {
    if (fail_rename) {
      errno = EIO;
      return -1;
    }
    return real->Rename(from, to);
  }
  int SyncDir(const std::string& dir) override { return real->SyncDir(dir); }
  int Unlink(const std::string& path) override { return real->Unlink(path); }

  // Borrowed, not owned: this class does not delete it.
  engine::libs::tempfile::FileLayer* real = engine::libs::tempfile::PosixFileLayer();
  int opens = 0;
  bool fail_rename = false;
};

// A fresh validator of the fixed key, its files saved.
struct Signer {
  // Must stay declared before pv, whose initializer reads the paths from it.
  Home home;
  FilePV pv = NewFilePV(FixedKey(), home.key, home.state);
  CountingLayer layer;
  Signer() {
    // Saved before the counting layer is put in place, so opens starts at 0 and counts what
    // signing writes. An Error is true when something failed, so EXPECT_FALSE means success here
    // and below.
    EXPECT_FALSE(pv.Save());
    // pv now points into this same object, so a Signer must not be copied or moved.
    pv.LastSignState.fileLayer = &layer;
  }
};

// One signer takes all four requests, and their order matters: height/round/step goes 1/0/1,
// 1/0/2, 1/0/3, then 2/3/3. Each write replaces the record before it, so the file is read after
// every request.
TEST(FilePV, StateFilesAfterSigningEqualTheVectors) {
  Signer s;
  auto proposal = MakeProposal(1, 0);
  ASSERT_FALSE(s.pv.SignProposal(kChainID, proposal));
  EXPECT_EQ(Slurp(s.home.state), kStateAfterProposal);

  auto prevote = MakeVote(PrevoteType, 1, 0);
  ASSERT_FALSE(s.pv.SignVote(kChainID, prevote));
  EXPECT_EQ(Slurp(s.home.state), kStateAfterPrevote);
  EXPECT_TRUE(prevote.extension_signature().empty());

  auto precommit = MakeVote(PrecommitType, 1, 0);
  // Allowed here because this is a precommit for a block; a prevote or a nil precommit with an
  // extension is refused.
  precommit.set_extension("ext");
  ASSERT_FALSE(s.pv.SignVote(kChainID, precommit));
  EXPECT_EQ(Slurp(s.home.state), kStateAfterPrecommit);
  EXPECT_EQ(B64(precommit.signature()), kPrecommitSigB64);
  EXPECT_EQ(B64(precommit.extension_signature()), kPrecommitExtSigB64);

  auto nil = MakeVote(PrecommitType, 2, 3, /*nil=*/true);
  ASSERT_FALSE(s.pv.SignVote(kChainID, nil));
  EXPECT_EQ(Slurp(s.home.state), kStateAfterNilPrecommit);
  // A nil precommit is signed without an extension signature, unlike the precommit for a block
  // above.
  EXPECT_TRUE(nil.extension_signature().empty());
  // LH, LR and LS show the height, round and step of the last record.
  EXPECT_EQ(s.pv.String(), "PrivValidator{65B60673D6ED884BF01C2C222D82ADA0740F29AC LH:2, LR:3, LS:3}");

  // What was written loads back and keeps refusing.
  auto loaded = LoadFilePV(s.home.key, s.home.state);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  // This vote names a block while the record at 2/3/3 is for nil, so the reloaded signer finds the
  // step taken by different data.
  auto again = MakeVote(PrecommitType, 2, 3);
  EXPECT_EQ(loaded->SignVote(kChainID, again).Message(), "error signing vote: conflicting data");
}

// Every request against a validator whose last signature is the precommit
// of the vectors (height 1, round 0, step 3, "ext" extension).
TEST(FilePV, RequestsAroundTheRecordedStep) {
  // kReused means the recorded signature comes back and nothing is written, kNewSignature means
  // one write and a record that moves on, and kRefused means an error with the vote and the file
  // left alone.
  enum Outcome { kReused, kNewSignature, kRefused };
  struct Case {
    const char* name;
    std::function<olvenar::types::Vote()> vote;
    Outcome outcome;
    std::string error;  // kRefused
  };
  // The default gives exactly the vote that is signed first; another `sec` changes its timestamp
  // and nothing else.
  const auto precommit = [](int64_t sec = 0) {
    auto v = MakeVote(PrecommitType, 1, 0, false, sec);
    v.set_extension("ext");
    return v;
  };
  // Height is compared first, then round, then step. Height 0 round 5 is a height regression
  // although 5 is above the recorded round 0, and a prevote (step 2) at round 1 is accepted
  // although the recorded step is 3.
  const Case cases[] = {
      {"the same precommit", [&] { return precommit(); }, kReused, ""},
      {"another timestamp", [&] { return precommit(9); }, kReused, ""},
      {"the same precommit, another extension",
       [&] {
         // The vote's own sign bytes do not cover the extension, so a different one is no conflict
         // and the recorded vote signature still fits.
         auto v = precommit();
         v.set_extension("other");
         return v;
       },
       kReused, ""},
      {"another block",
       [&] {
         auto v = precommit();
         // The block is part of the sign bytes, so this is a second, conflicting vote for the same
         // step.
         testing::SetBlock(v.mutable_block_id(), 0x33);
         return v;
       },
       kRefused, "error signing vote: conflicting data"},
      {"nil at the same step",
       [&] { return MakeVote(PrecommitType, 1, 0, /*nil=*/true); }, kRefused,
       "error signing vote: conflicting data"},
      {"a prevote after it", [&] { return MakeVote(PrevoteType, 1, 0); }, kRefused,
       "error signing vote: step regression at height 1 round 0. Got 2, last step 3"},
      {"an earlier height", [&] { return MakeVote(PrecommitType, 0, 5); }, kRefused,
       "error signing vote: height regression. Got 0, last height 1"},
      {"the next round", [&] { return MakeVote(PrevoteType, 1, 1); }, kNewSignature, ""},
      {"the next height", [&] { return MakeVote(PrevoteType, 2, 0); }, kNewSignature, ""},
      {"a prevote with an extension",
       [&] {
         // Height 2 is past the record, and the same prevote without an extension is signed in the
         // case above, so the extension alone causes the refusal.
         auto v = MakeVote(PrevoteType, 2, 0);
         v.set_extension("ext");
         return v;
       },
       kRefused, "error signing vote: unexpected vote extension - extensions are only allowed in non-nil precommits"},
      {"a nil precommit with an extension",
       [&] {
         // Also past the record, so that the nil vote's extension is what gets refused.
         auto v = MakeVote(PrecommitType, 2, 0, /*nil=*/true);
         v.set_extension("ext");
         return v;
       },
       kRefused, "error signing vote: unexpected vote extension - extensions are only allowed in non-nil precommits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new signer for each case, because a case that signs moves the record.
    Signer s;
    auto first = precommit();
    ASSERT_FALSE(s.pv.SignVote(kChainID, first));
    // Taken after the first precommit, so the checks below measure what the second request writes.
    const int writes = s.layer.opens;
    auto vote = c.vote();
    // SignVote changes the vote in place, its timestamp included, so the request is kept as it was
    // asked.
    const auto asked = vote;
    Error err = s.pv.SignVote(kChainID, vote);
    switch (c.outcome) {
      case kRefused:
        EXPECT_EQ(err.Message(), c.error);
        // A caller that overlooks the error must not find a signature in the vote.
        EXPECT_TRUE(vote.signature().empty());
        EXPECT_TRUE(vote.extension_signature().empty());
        EXPECT_EQ(s.layer.opens, writes);
        EXPECT_EQ(Slurp(s.home.state), kStateAfterPrecommit);
        break;
      case kReused: {
        ASSERT_FALSE(err) << err.Message();
        // Equality with the fixed text shows that this is the recorded signature, which a check by
        // verification alone would not.
        EXPECT_EQ(B64(vote.signature()), kPrecommitSigB64);
        // The timestamp is the one signed, so the signature verifies.
        EXPECT_EQ(vote.timestamp().seconds(), testing::kTime);
        EXPECT_TRUE(s.pv.Key.PubKey->VerifySignature(engine::types::VoteSignBytes(kChainID, vote), vote.signature()));
        // The extension is signed afresh, whatever it holds now.
        EXPECT_TRUE(s.pv.Key.PubKey->VerifySignature(engine::types::VoteExtensionSignBytes(kChainID, asked),
                                                     vote.extension_signature()));
        EXPECT_EQ(s.layer.opens, writes) << "a reused signature writes nothing";
        EXPECT_EQ(Slurp(s.home.state), kStateAfterPrecommit);
        break;
      }
      case kNewSignature:
        ASSERT_FALSE(err) << err.Message();
        EXPECT_TRUE(s.pv.Key.PubKey->VerifySignature(engine::types::VoteSignBytes(kChainID, vote), vote.signature()));
        // Exactly one more: the new record is written once, neither skipped nor repeated.
        EXPECT_EQ(s.layer.opens, writes + 1);
        EXPECT_EQ(s.pv.LastSignState.Height, asked.height());
        EXPECT_EQ(s.pv.LastSignState.Round, asked.round());
        // Computed from the vote as handed back, so the record matches what the caller will send
        // out.
        EXPECT_EQ(s.pv.LastSignState.SignBytes.Bytes(), engine::types::VoteSignBytes(kChainID, vote));
        break;
    }
  }
}

TEST(FilePV, ProposalsAroundTheRecordedStep) {
  struct Case {
    const char* name;
    // Moves the record on before the request is made; null where the first proposal stays the last
    // record.
    std::function<void(FilePV&)> before;  // after the proposal at 1/0
    olvenar::types::Proposal proposal;
    std::string error;  // empty: the recorded signature comes back
  };
  // The POL round belongs to the signed bytes, so changing it is a conflict, whereas a changed
  // timestamp is not.
  auto other_pol = MakeProposal(1, 0);
  other_pol.set_pol_round(0);
  const Case cases[] = {
      {"the same proposal", nullptr, MakeProposal(1, 0), ""},
      {"another timestamp", nullptr, MakeProposal(1, 0, 30), ""},
      {"another POL round", nullptr, other_pol, "error signing proposal: conflicting data"},
      {"after the prevote",
       [](FilePV& pv) {
         // Moves the record from step 1 to step 2, so the same proposal that would otherwise be
         // answered again is now a step regression.
         auto v = MakeVote(PrevoteType, 1, 0);
         // Inside a lambda, ASSERT_FALSE returns from the lambda alone; the test is marked as
         // failed but the case runs on.
         ASSERT_FALSE(pv.SignVote(kChainID, v));
       },
       MakeProposal(1, 0), "error signing proposal: step regression at height 1 round 0. Got 1, last step 2"},
      {"an earlier round",
       [](FilePV& pv) {
         // Round 4 is ahead of round 0, so this one is signed and leaves the record at 1/4; the
         // request for round 0 then goes backwards.
         auto p = MakeProposal(1, 4);
         ASSERT_FALSE(pv.SignProposal(kChainID, p));
       },
       MakeProposal(1, 0), "error signing proposal: round regression at height 1. Got 0, last round 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Signer s;
    auto first = MakeProposal(1, 0);
    ASSERT_FALSE(s.pv.SignProposal(kChainID, first));
    // An empty std::function throws when called, hence the check.
    if (c.before) c.before(s.pv);
    auto p = c.proposal;
    Error err = s.pv.SignProposal(kChainID, p);
    if (!c.error.empty()) {
      EXPECT_EQ(err.Message(), c.error);
      EXPECT_TRUE(p.signature().empty());
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    // Also holds for the case with another timestamp: the first signature is returned and the time
    // it was made for is put back into the proposal.
    EXPECT_EQ(p.signature(), first.signature());
    EXPECT_EQ(p.timestamp().seconds(), testing::kTime);
  }
}

// At the recorded step with no sign bytes (a record kept without its
// signature) nothing can be compared, so nothing is signed.
TEST(FilePV, TheRecordedStepWithoutSignBytesIsRefused) {
  Signer s;
  // The round is left at the fresh validator's 0, so together with the step below the record sits
  // exactly at the requested 1/0/2.
  s.pv.LastSignState.Height = 1;
  s.pv.LastSignState.Step = kStepPrevote;
  auto v = MakeVote(PrevoteType, 1, 0);
  EXPECT_EQ(s.pv.SignVote(kChainID, v).Message(), "error signing vote: no SignBytes found");
  // Sign bytes are now present but there is still no signature to go with them. Such a record
  // contradicts itself, and the answer is a Panic instead of an error.
  s.pv.LastSignState.SignBytes = engine::libs::bytes::HexBytes("x");
  EXPECT_THROW(s.pv.SignVote(kChainID, v), framework::errors::Panic);
}

// The panic names the type as the protocol does, or gives its number where
// the type has no name.
TEST(FilePV, AnUnknownVoteTypePanics) {
  // The types are held as int because 7 is not a named value of the enum.
  const std::pair<int, const char*> cases[] = {
      {olvenar::types::SIGNED_MSG_TYPE_PROPOSAL, "Unknown vote type: SIGNED_MSG_TYPE_PROPOSAL"},
      {olvenar::types::SIGNED_MSG_TYPE_UNKNOWN, "Unknown vote type: SIGNED_MSG_TYPE_UNKNOWN"},
      {7, "Unknown vote type: 7"},
  };
  for (const auto& [type, text] : cases) {
    Signer s;
    auto v = MakeVote(PrevoteType, 1, 0);
    v.set_type(static_cast<olvenar::types::SignedMsgType>(type));
    try {
      s.pv.SignVote(kChainID, v);
      ADD_FAILURE() << "signed type " << type;
    } catch (const framework::errors::Panic& p) {
      EXPECT_EQ(p.text(), text);
    }
    // Nothing was recorded.
    EXPECT_EQ(s.pv.LastSignState.Step, 0);
  }
}

// A state write that fails hands out nothing, and leaves the record in
// memory as it was: a caller that goes on must not be given, for the same
// step, a signature that never reached the disk.
TEST(FilePV, AFailedWriteHandsOutNothing) {
  Signer s;
  auto prevote = MakeVote(PrevoteType, 1, 0);
  // Leaves a good record at step 2, in memory and on disk, for the failed writes below to be
  // compared with.
  ASSERT_FALSE(s.pv.SignVote(kChainID, prevote));
  s.layer.fail_rename = true;
  auto precommit = MakeVote(PrecommitType, 1, 0);
  // A write failure is thrown as a Panic, not returned as an Error like a refusal.
  EXPECT_THROW(s.pv.SignVote(kChainID, precommit), framework::errors::Panic);
  EXPECT_TRUE(precommit.signature().empty());
  EXPECT_EQ(s.pv.LastSignState.Step, kStepPrevote);
  // The failed rename left the previous file in place, so disk and memory still agree on the
  // prevote.
  EXPECT_EQ(Slurp(s.home.state), kStateAfterPrevote);
  // Height 2 is ahead of the record, so the failed write is what stops this proposal, not the
  // double-sign rule.
  auto proposal = MakeProposal(2, 0);
  EXPECT_THROW(s.pv.SignProposal(kChainID, proposal), framework::errors::Panic);
  EXPECT_TRUE(proposal.signature().empty());

  s.layer.fail_rename = false;
  // Nil conflicts with the block precommit that failed at this same step. Had that attempt stayed
  // in the record, this would be refused as conflicting data; signing it is right because the
  // other signature was not handed out.
  auto nil = MakeVote(PrecommitType, 1, 0, /*nil=*/true);
  ASSERT_FALSE(s.pv.SignVote(kChainID, nil));
  EXPECT_EQ(s.pv.LastSignState.SignBytes.Bytes(), engine::types::VoteSignBytes(kChainID, nil));
}

// Each record below breaks exactly one rule of what signing leaves; every
// other check passes (the bytes are signed by the key unless the case is
// about the signature).
TEST(FilePV, LoadRefusesARecordSigningCannotLeave) {
  // One key serves as the validator's key and as the default signer, so the signature check passes
  // unless a case names another signer.
  const auto key = FixedKey();
  const auto vote_bytes = [](engine::types::SignedMsgType t, int64_t h, int32_t r) {
    return engine::types::VoteSignBytes(kChainID, MakeVote(t, h, r));
  };
  struct Case {
    const char* name;
    int64_t height;
    int32_t round;
    // An int for easy writing in the table; it is narrowed to the record's int8_t when the record
    // is filled.
    int step;
    std::string sign_bytes;
    std::optional<std::string> signer_seed;  // another key signs
    std::string cause;                       // empty: loads
  };
  // Most cases start from this vote at 7/2/3. Its length prefix is a single byte, which the
  // substr(1) case depends on to remove exactly the prefix.
  const std::string precommit = vote_bytes(PrecommitType, 7, 2);
  // In "another height" the record says 7 while the bytes are a vote for 8 with a valid signature,
  // so comparing the two is what exposes it. The cases for another round and for the wrong step
  // work the same way.
  const Case cases[] = {
      {"the precommit itself", 7, 2, 3, precommit, std::nullopt, ""},
      {"the proposal itself", 7, 2, 1, engine::types::ProposalSignBytes(kChainID, MakeProposal(7, 2)), std::nullopt,
       ""},
      {"bytes that do not decode", 7, 2, 3, "\x03\x0a\xff\xff", std::nullopt,
       "\"signbytes\" are not the canonical vote of height 7 round 2 step 3"},
      {"no length prefix", 7, 2, 3, precommit.substr(1), std::nullopt,
       "\"signbytes\" are not the canonical vote of height 7 round 2 step 3"},
      {"a byte after the frame", 7, 2, 3, precommit + std::string(1, 0), std::nullopt,
       "\"signbytes\" are not the canonical vote of height 7 round 2 step 3"},
      {"another height", 7, 2, 3, vote_bytes(PrecommitType, 8, 2), std::nullopt,
       "\"signbytes\" are not the canonical vote of height 7 round 2 step 3"},
      {"another round", 7, 2, 3, vote_bytes(PrecommitType, 7, 1), std::nullopt,
       "\"signbytes\" are not the canonical vote of height 7 round 2 step 3"},
      {"a prevote at the precommit step", 7, 2, 3, vote_bytes(PrevoteType, 7, 2), std::nullopt,
       "\"signbytes\" are not the canonical vote of height 7 round 2 step 3"},
      {"a vote at the proposal step", 7, 2, 1, vote_bytes(PrevoteType, 7, 2), std::nullopt,
       "\"signbytes\" are not the canonical proposal of height 7 round 2 step 1"},
      {"sign bytes at step 0", 7, 2, 0, precommit, std::nullopt, "\"signbytes\" at step 0, where nothing is signed"},
      {"another key's signature", 7, 2, 3, precommit, "other", "\"signature\" does not verify under the key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    FilePV pv = NewFilePV(key, h.key, h.state);
    // The fields are set directly because signing would not produce these records.
    pv.LastSignState.Height = c.height;
    pv.LastSignState.Round = c.round;
    pv.LastSignState.Step = static_cast<int8_t>(c.step);
    pv.LastSignState.SignBytes = engine::libs::bytes::HexBytes(c.sign_bytes);
    // Made in every case, but it signs only where the case has a signer_seed.
    engine::crypto::ed25519::PrivKey other = engine::crypto::ed25519::GenPrivKeyFromSecret(c.signer_seed.value_or(""));
    // The case's own bytes are signed, even malformed ones, so a refusal cannot be put down to a
    // bad signature.
    pv.LastSignState.Signature = c.signer_seed ? *other.Sign(c.sign_bytes) : *key->Sign(c.sign_bytes);
    // Saving does not judge the record, so the contradictory state reaches the disk and loading
    // has to refuse it.
    ASSERT_FALSE(pv.Save());
    auto loaded = LoadFilePV(h.key, h.state);
    if (c.cause.empty()) {
      EXPECT_TRUE(loaded) << loaded.error().Message();
      continue;
    }
    ASSERT_FALSE(loaded);
    // The whole message is compared, so the error must name the state file as well as the cause.
    EXPECT_EQ(loaded.error().Message(), "Error reading PrivValidator state from " + h.state + ": " + c.cause);
  }
}

}  // namespace
}  // namespace engine::privval
