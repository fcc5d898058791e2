/*
 * Pins which error, and often which exact message, the light client's header checks give for a
 * trusted and an untrusted signed header. Blocks are signed with keys from one pool, so a case
 * picks its overlap with the trusted validators by listing key indexes. The table-driven tests set
 * the clock by hand, run VerifyAdjacent or VerifyNonAdjacent, and reduce the returned error to a
 * Kind through kindOf. Others go through Verify and VerifyBackwards, and the last ones cover trust
 * levels, trust options and error texts without a signed chain.
 */
#include "engine/light/verifier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/light/verifier_test_util.h"

namespace engine::light {
namespace {

namespace fe = framework::errors;
using engine::types::Header;
using engine::types::LightBlockPtr;
using engine::types::ValidatorSetPtr;
using testutil::ChainTime;
using testutil::KeyPool;
using testutil::SignLightBlock;

// Heights lie ten seconds apart on ChainTime, so an hour keeps the low test heights well inside
// the trusting period unless a case moves the clock.
constexpr Duration kPeriod = std::chrono::hours(1);
// The future-time case expects this value printed as 10s, so a change here also changes that text.
constexpr Duration kDrift = std::chrono::seconds(10);

// Plain stands for an error with none of the three typed kinds, so a case expecting it also
// asserts that the failure was not wrapped as an invalid header.
enum class Kind { None, Plain, Expired, Invalid, CantTrust };

Kind kindOf(const Error& err) {
  if (!err) return Kind::None;
  if (fe::As<ErrOldHeaderExpired>(err)) return Kind::Expired;
  if (fe::As<ErrNewValSetCantBeTrusted>(err)) return Kind::CantTrust;
  if (fe::As<ErrInvalidHeader>(err)) return Kind::Invalid;
  return Kind::Plain;
}

// Puts the whole offset into the nanosecond argument and leaves it to Time::Unix to carry it into
// seconds. ChainTime(1) plus an hour passes 3600000000000, and one nanosecond less than a full
// second passes -1, so the helper depends on values outside 0 to 999999999 being accepted.
framework::core::Time plus(framework::core::Time t, Duration d) {
  return framework::core::Time::Unix(t.UnixSeconds(), t.Nanosecond() + d.count());
}

// Members are initialised in declaration order: six needs keys, and trusted needs both, so the
// order must stay. googletest builds a new fixture for each test, so a test may alter its blocks
// without affecting another.
class LightVerification : public ::testing::Test {
 protected:
  KeyPool keys{12};
  // Six validators of power 10, 60 in total. The voting power cases count on this: one third is 20
  // and two thirds is 40.
  ValidatorSetPtr six = keys.First(6);
  // The trusted block: height 1, signed by validators 0 to 5, naming them next.
  LightBlockPtr trusted = SignLightBlock(keys, 1, ChainTime(1), six, six, nullptr);

  // Signs a block in which vals is both the current and the next set. It is linked to trusted
  // whatever its height, and a zero time means the regular ChainTime of the height. The edit runs
  // before the commit is signed, so an edited header still has signatures that match it.
  LightBlockPtr at(int64_t height, ValidatorSetPtr vals, const std::function<void(Header&)>& edit = nullptr,
                   framework::core::Time time = {}) {
    return SignLightBlock(keys, height, time.IsZero() ? ChainTime(height) : time, vals, vals, trusted,
                          testutil::kLightChainID, edit);
  }
};

struct VerifyCase {
  std::string name;
  LightBlockPtr untrusted;
  ValidatorSetPtr untrustedVals;  // the block's own when absent
  framework::core::Time now;
  Kind want;
  std::string text;  // the whole message when not empty
};

TEST_F(LightVerification, AdjacentRules) {
  auto h2 = at(2, six);
  auto t2 = h2->SignedHeader->Header->Time;
  // The trusted header's time plus the period. The cases at this instant and one nanosecond
  // earlier fix the boundary: now equal to expiry is already expired.
  auto expiry = plus(ChainTime(1), kPeriod);
  // Thirty minutes after the trusted header, so a clock near this block's time is still before
  // expiry and the drift check decides. With a drift of 10s, now is 29m50s after the trusted time:
  // the header time equals now plus drift and is refused, while one nanosecond more on the clock
  // lets it pass.
  auto fromFuture = at(2, six, nullptr, plus(ChainTime(1), std::chrono::minutes(30)));
  auto futureTime = fromFuture->SignedHeader->Header->Time;
  // Equal times are the boundary: a new header has to be strictly later than the trusted one.
  auto sameTime = at(2, six, nullptr, ChainTime(1));
  // Shares no key with six. One case passes it beside a header built for six, another builds the
  // block itself from it, and the two fail with different kinds.
  auto otherSet = keys.Set({6, 7, 8, 9, 10, 11});
  auto halfSigned = at(2, six);
  // Replaces the commit but keeps its block ID, so the header still matches and the missing votes
  // decide. Four of six sign: 40 of 60 is exactly two thirds, and the check needs more than that.
  halfSigned->SignedHeader->Commit =
      testutil::SignCommit(keys, *six, halfSigned->SignedHeader->Commit->BlockID, 2, testutil::kLightChainID, "CCCCAA");
  // Header and signatures both use the other chain ID, so the block is consistent in itself and
  // fails for not matching the trusted chain.
  auto otherChain = SignLightBlock(keys, 2, ChainTime(2), six, six, trusted, "other-chain");

  std::vector<VerifyCase> cases = {
      {"valid", h2, nullptr, plus(t2, std::chrono::seconds(1)), Kind::None, ""},
      {"expired at the instant", h2, nullptr, expiry, Kind::Expired,
       "old header has expired at " + expiry.String() + " (now: " + expiry.String() + ")"},
      {"one ns before expiry", h2, nullptr, plus(expiry, Duration(-1)), Kind::None, ""},
      {"time equal to now plus drift", fromFuture, nullptr, plus(futureTime, -kDrift), Kind::Invalid,
       "invalid header: new header has a time from the future " + futureTime.String() + " (now: " +
           plus(futureTime, -kDrift).String() + "; max clock drift: 10s)"},
      {"one ns less than now plus drift", fromFuture, nullptr, plus(futureTime, -kDrift + Duration(1)), Kind::None,
       ""},
      {"same time as trusted", sameTime, nullptr, t2, Kind::Invalid,
       "invalid header: expected new header time " + ChainTime(1).String() + " to be after old header time " +
           ChainTime(1).String()},
      {"vals not the header's", h2, otherSet, t2, Kind::Invalid, ""},
      {"next validators mismatch is plain", at(2, otherSet), nullptr, t2, Kind::Plain,
       "expected old header next validators (" + HexBytes(six->Hash()).String() +
           ") to match those from new header (" + HexBytes(otherSet->Hash()).String() + ")"},
      {"two thirds not reached", halfSigned, nullptr, t2, Kind::Invalid, ""},
      {"another chain", otherChain, nullptr, t2, Kind::Invalid, ""},
      {"not adjacent", at(3, six), nullptr, ChainTime(3), Kind::Plain, "headers must be adjacent in height"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto vals = c.untrustedVals ? c.untrustedVals : c.untrusted->ValidatorSet;
    Error err = VerifyAdjacent(trusted->SignedHeader.get(), c.untrusted->SignedHeader.get(), vals.get(), kPeriod,
                               c.now, kDrift);
    EXPECT_EQ(kindOf(err), c.want) << err.Message();
    if (!c.text.empty()) {
      EXPECT_EQ(err.Message(), c.text);
    }
  }
}

TEST_F(LightVerification, AdjacentChecksWrapTheInnerFailure) {
  auto otherChain = SignLightBlock(keys, 2, ChainTime(2), six, six, trusted, "other-chain");
  Error err = VerifyAdjacent(trusted->SignedHeader.get(), otherChain->SignedHeader.get(), six.get(), kPeriod,
                             ChainTime(2), kDrift);
  const auto* inv = fe::As<ErrInvalidHeader>(err);
  ASSERT_NE(inv, nullptr);
  // With position 0, rfind can match nowhere but at the start, so this is a prefix test that
  // leaves the inner text open.
  EXPECT_EQ(inv->Reason.Message().rfind("untrustedHeader.ValidateBasic failed: ", 0), 0u) << inv->Reason.Message();
  // The basic check's own error stays reachable below the context.
  ASSERT_TRUE(inv->Reason->HasCause());
  EXPECT_FALSE(inv->Reason->Cause().IsAbsent());
}

TEST_F(LightVerification, NonAdjacentRules) {
  // Keys 0, 1 and 2 hold 30 of the 60 trusted power, above the 20 that the trusting check must
  // exceed, so the jump is accepted.
  auto third = keys.Set({0, 1, 2, 6, 7, 8});     // half of the trusted power stays
  // Key 0 alone brings 10 where more than 20 is needed. The block is fully signed by its own set,
  // so the failure comes from the overlap with the trusted one.
  auto mostly = keys.Set({0, 6, 7, 8, 9, 10});   // one sixth stays
  auto h3 = at(3, six);
  // The signed power of 40 passes the trusting check, which needs more than 20, then fails the
  // two-thirds check, which needs more than 40. Expecting Invalid rather than CantTrust tells the
  // two stages apart.
  auto shortCommit = at(3, six);
  shortCommit->SignedHeader->Commit = testutil::SignCommit(keys, *six, shortCommit->SignedHeader->Commit->BlockID,
                                                           3, testutil::kLightChainID, "CCCCAA");
  auto now = ChainTime(4);
  // The last two cases put the untrusted block at the trusted height. Before expiry the height is
  // refused; at the expiry instant the same height gives Expired, so expiry has to be checked
  // before the heights are compared.
  std::vector<VerifyCase> cases = {
      {"valid", h3, nullptr, now, Kind::None, ""},
      {"half the trusted set changed", at(3, third), nullptr, now, Kind::None, ""},
      {"too little trusted power", at(3, mostly), nullptr, now, Kind::CantTrust,
       "cant trust new val set: invalid commit -- insufficient voting power: got 10, needed more than 20"},
      {"trusting passes, two thirds not reached", shortCommit, nullptr, now, Kind::Invalid, ""},
      {"adjacent", at(2, six), nullptr, now, Kind::Plain, "headers must be non adjacent in height"},
      {"equal height", at(1, six, [](Header& h) { h.AppHash = HexBytes(std::string(32, 'z')); }), nullptr, now,
       Kind::Invalid, "invalid header: expected new header height 1 to be greater than one of old header 1"},
      {"equal height after expiry", at(1, six), nullptr, plus(ChainTime(1), kPeriod), Kind::Expired, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto vals = c.untrustedVals ? c.untrustedVals : c.untrusted->ValidatorSet;
    // Unlike VerifyAdjacent, this takes the trusted set as well, because the trusting check counts
    // how much of that set's power signed the new commit.
    Error err = VerifyNonAdjacent(trusted->SignedHeader.get(), six.get(), c.untrusted->SignedHeader.get(),
                                  vals.get(), kPeriod, c.now, kDrift, DefaultTrustLevel);
    EXPECT_EQ(kindOf(err), c.want) << err.Message();
    if (!c.text.empty()) {
      EXPECT_EQ(err.Message(), c.text);
    }
  }
}

// The block at height 5 plays the trusted one, and a clock at ChainTime(6) keeps it unexpired. The
// lower block is also older, so the expected text requires the heights to be compared before the
// times.
TEST_F(LightVerification, NonAdjacentLowerHeightFailsAfterTheExpiryCheck) {
  auto high = at(5, six);
  auto low = at(3, six);
  Error err = VerifyNonAdjacent(high->SignedHeader.get(), six.get(), low->SignedHeader.get(), six.get(), kPeriod,
                                ChainTime(6), kDrift, DefaultTrustLevel);
  EXPECT_EQ(kindOf(err), Kind::Invalid);
  EXPECT_EQ(err.Message(), "invalid header: expected new header height 3 to be greater than one of old header 5");
}

TEST_F(LightVerification, TrustingFailuresOtherThanPowerComeBackUnwrapped) {
  auto h3 = at(3, six);
  // No trusted set.
  Error err = VerifyNonAdjacent(trusted->SignedHeader.get(), nullptr, h3->SignedHeader.get(), six.get(), kPeriod,
                                ChainTime(4), kDrift, DefaultTrustLevel);
  EXPECT_EQ(kindOf(err), Kind::Plain);
  EXPECT_EQ(err.Message(), "nil validator set");

  // A forged signature of a trusted validator.
  auto forged = at(3, six);
  // Flipping one bit spoils the signature in slot 0 and leaves the rest of the commit as it was.
  // Plain rather than Invalid shows that the trusting check met the signature first and passed its
  // error on without a wrapper.
  forged->SignedHeader->Commit->Signatures[0].Signature[0] ^= 1;
  err = VerifyNonAdjacent(trusted->SignedHeader.get(), six.get(), forged->SignedHeader.get(), six.get(), kPeriod,
                          ChainTime(4), kDrift, DefaultTrustLevel);
  EXPECT_EQ(kindOf(err), Kind::Plain) << err.Message();
  EXPECT_NE(err.Message().find("signature"), std::string::npos) << err.Message();
}

TEST_F(LightVerification, VerifyPicksThePathByHeight) {
  // Adjacent: another set altogether is a next-validators mismatch, never
  // a question of trust, even though the trusted set signed nothing.
  auto otherSet = keys.Set({6, 7, 8, 9, 10, 11});
  auto h2 = at(2, otherSet);
  Error err = Verify(trusted->SignedHeader.get(), six.get(), h2->SignedHeader.get(), otherSet.get(), kPeriod,
                     ChainTime(3), kDrift, DefaultTrustLevel);
  EXPECT_EQ(kindOf(err), Kind::Plain) << err.Message();

  // The same disjoint set one height further takes the non-adjacent path, where none of the
  // trusted power signed.
  auto h3 = at(3, otherSet);
  err = Verify(trusted->SignedHeader.get(), six.get(), h3->SignedHeader.get(), otherSet.get(), kPeriod, ChainTime(4),
               kDrift, DefaultTrustLevel);
  EXPECT_EQ(kindOf(err), Kind::CantTrust) << err.Message();

  auto ok = at(2, six);
  // The adjacent path needs neither the trusted set nor the trust level: a null set and a level of
  // 0/0, which ValidateTrustLevel rejects, still verify.
  EXPECT_FALSE(Verify(trusted->SignedHeader.get(), nullptr, ok->SignedHeader.get(), six.get(), kPeriod, ChainTime(3),
                      kDrift, Fraction{0, 0}));
}

TEST_F(LightVerification, MissingHeadersAreRefused) {
  auto h3 = at(3, six);
  EXPECT_TRUE(Verify(nullptr, six.get(), h3->SignedHeader.get(), six.get(), kPeriod, ChainTime(4), kDrift,
                     DefaultTrustLevel));
  // Default-constructed, with no header or commit filled in, so it has to be refused before a
  // height or time is read from it.
  engine::types::SignedHeader empty;
  EXPECT_EQ(kindOf(Verify(trusted->SignedHeader.get(), six.get(), &empty, six.get(), kPeriod, ChainTime(4), kDrift,
                          DefaultTrustLevel)),
            Kind::Invalid);
  EXPECT_EQ(kindOf(VerifyBackwards(nullptr, trusted->SignedHeader->Header.get())), Kind::Invalid);
}

TEST_F(LightVerification, BackwardsRules) {
  auto h2 = at(2, six);
  // Borrowed from h2, which has to outlive the pointer. Its LastBlockID names trusted, so
  // trusted's header is the one that links.
  auto* newer = h2->SignedHeader->Header.get();
  // Same height, time and validators as trusted but another app hash, so it gets past the chain
  // and time checks and fails at the hash link.
  auto fork1 = SignLightBlock(keys, 1, ChainTime(1), six, six, nullptr, testutil::kLightChainID,
                              [](Header& h) { h.AppHash = HexBytes(std::string(32, 'q')); });
  auto otherChain = SignLightBlock(keys, 1, ChainTime(1), six, six, nullptr, "other-chain");
  // A copy, so that the fixture's trusted header keeps its values for the other cases.
  Header late = *trusted->SignedHeader->Header;
  // Equal times again mark the boundary: the older header has to be strictly before the newer one.
  late.Time = newer->Time;
  Header broken = *trusted->SignedHeader->Header;
  broken.Height = -1;
  struct Case {
    std::string name;
    const Header* untrusted;
    std::string reason;  // empty: success
  };
  std::vector<Case> cases = {
      {"linked", trusted->SignedHeader->Header.get(), ""},
      {"another chain", otherChain->SignedHeader->Header.get(), "header belongs to another chain"},
      {"not older", &late,
       "expected older header time " + newer->Time.String() + " to be before new header time " +
           newer->Time.String()},
      {"hash not linked", fork1->SignedHeader->Header.get(),
       "older header hash " + fork1->SignedHeader->Header->Hash().String() +
           " does not match trusted header's last block " + newer->LastBlockID.Hash.String()},
      {"invalid header", &broken, broken.ValidateBasic().Message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = VerifyBackwards(c.untrusted, newer);
    if (c.reason.empty()) {
      EXPECT_FALSE(err) << err.Message();
      continue;
    }
    EXPECT_EQ(kindOf(err), Kind::Invalid);
    EXPECT_EQ(err.Message(), "invalid header: " + c.reason);
  }
}

TEST(LightVerificationTrustLevel, Bounds) {
  constexpr uint64_t kMax = UINT64_MAX;
  struct Case {
    Fraction lvl;
    bool ok;
  };
  // A level passes when its denominator is not zero, its numerator is not above the denominator,
  // and three times the numerator is at least the denominator. For 3*2^61 over 2^63 the tripled
  // numerator is 9*2^61, which wraps to 2^61 in 64 bits and would look too small, so a plain
  // uint64_t product cannot decide it. Near the lower bound, 2^62 tripled is one short of its
  // denominator, while 2^62+1 tripled exceeds it by 2.
  std::vector<Case> cases = {
      {{1, 3}, true},
      {{1, 1}, true},
      {{2, 3}, true},
      {{1, 4}, false},
      {{2, 1}, false},
      {{0, 0}, false},
      {{0, 1}, false},
      // Large levels: the product by 3 passes 2^64.
      {{kMax, kMax}, true},
      {{uint64_t{3} << 61, uint64_t{1} << 63}, true},           // 3/4
      {{uint64_t{1} << 62, (uint64_t{3} << 62) + 1}, false},     // just below 1/3
      {{(uint64_t{1} << 62) + 1, (uint64_t{3} << 62) + 1}, true},  // just above 1/3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lvl.String());
    Error err = ValidateTrustLevel(c.lvl);
    EXPECT_EQ(!err, c.ok) << err.Message();
    if (!c.ok) {
      EXPECT_EQ(err.Message(), "trustLevel must be within [1/3, 1], given " + c.lvl.String());
    }
  }
  // Spells out 1/4 as a literal, because the loop builds its expected text with the same String
  // method that the message may use.
  EXPECT_EQ(ValidateTrustLevel({1, 4}).Message(), "trustLevel must be within [1/3, 1], given 1/4");
}

TEST(LightVerificationTrustOptions, ValidateBasic) {
  HexBytes hash32(std::string(32, 'h'));
  struct Case {
    std::string name;
    TrustOptions opts;
    std::string text;
  };
  std::vector<Case> cases = {
      {"valid", {std::chrono::hours(1), 1, hash32}, ""},
      {"zero period before zero height", {Duration(0), 0, hash32}, "negative or zero period"},
      {"negative period", {Duration(-1), 1, hash32}, "negative or zero period"},
      {"zero height", {Duration(1), 0, hash32}, "zero or negative height"},
      {"31-byte hash", {Duration(1), 1, HexBytes(std::string(31, 'h'))},
       "expected hash size to be 32 bytes, got 31 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The valid case compares with an empty text, so it relies on an absent error having an empty
    // message.
    EXPECT_EQ(c.opts.ValidateBasic().Message(), c.text);
  }
}

TEST(LightVerificationErrors, Texts) {
  EXPECT_EQ(ErrLightClientAttack.Message(),
            "attempted attack detected.\n\tLight client received valid conflicting header from witness.\n"
            "\tUnable to verify header. Evidence has been sent to both providers.\n"
            "\tCheck logs for full evidence and trace");
  // The doubled spaces here and in the next check are part of the expected text, so tidying the
  // message breaks both.
  EXPECT_NE(ErrFailedHeaderCrossReferencing.Message().find("don't have the  blocks"), std::string::npos);
  EXPECT_NE(ErrFailedHeaderCrossReferencing.Message().find("your witnesses  or review"), std::string::npos);
  Error inner = fe::New("inner");
  Error vf = NewErrVerificationFailed(3, 7, inner);
  EXPECT_EQ(vf.Message(), "verify from #3 to #7 failed: inner");
  // NewErrVerificationFailed keeps the inner error in the chain that fe::Is walks.
  // NewErrInvalidHeader does not, so code looking for its cause has to go through the Reason
  // field.
  EXPECT_TRUE(fe::Is(vf, inner));
  EXPECT_FALSE(fe::Is(NewErrInvalidHeader(inner), inner));
  EXPECT_EQ(NewErrBadWitness(inner, 2).Message(), "Witness 2 returned error: inner");
  // The arguments are the witness's hash, its index and the primary's hash. Bytes print as two
  // upper-case hex digits, so 0x01 becomes 01.
  EXPECT_EQ(NewErrProposerPrioritiesDiverge(HexBytes("\x01\xab"), 1, HexBytes("\xcd")).Message(),
            "validator set's proposer priority hashes do not match: witness[1]=01AB, primary=CD");
}

}  // namespace
}  // namespace engine::light
