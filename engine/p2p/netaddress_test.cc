/*
 * Checks how peer addresses are parsed, printed, classified, ranked, compared and carried in
 * protobuf. Most tests are tables: each row is turned into an address by Addr, Proto or
 * NewNetAddressString, and the result is compared with the texts, flags or score in that row.
 * FakeResolver stands in for the system resolver wherever text is parsed, so no test depends on
 * DNS and lookups can be counted. Error rows fix the full message text, so rewording a message
 * breaks these tests. Several rows are wrong in two ways at once, to fix which check reports
 * first.
 */
#include "engine/p2p/netaddress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

#include "framework/errors/panic.h"
#include "olvenar/p2p/types.pb.h"

namespace engine::p2p {
namespace {

namespace fe = framework::errors;
using engine::libs::net::IP;

// Forty hex digits, which decode to the 20 bytes an ID needs. Tests cut it to 39 digits for an odd
// length or to 38 for 19 bytes, and append two digits for 21 bytes.
const std::string kID = "deadbeefdeadbeefdeadbeefdeadbeefdeadbeef";

// Names it knows resolve to their list; every other name fails. Counts the
// lookups, so that a literal IP can be seen to skip it.
class FakeResolver final : public engine::libs::net::IPResolver {
 public:
  // Filled by a test before it parses anything. Each text must be a literal IP, because LookupIP
  // dereferences the parse result without checking it.
  std::map<std::string, std::vector<std::string>> names;
  // LookupIP is const in the interface, so the counter has to be mutable to be raised there.
  mutable std::atomic<int> lookups{0};

  fe::Result<std::vector<IP>> LookupIP(std::string_view host) const override {
    // Counted before the name is searched, so failed lookups count too.
    ++lookups;
    auto it = names.find(std::string(host));
    if (it == names.end()) return fe::Fail(fe::Newf("lookup {}: no such host", host));
    std::vector<IP> ips;
    for (const auto& t : it->second) ips.push_back(*IP::Parse(t));
    return ips;
  }
};

// Builds the address field by field, without NewNetAddressString, so tests can use IDs the parser
// would refuse, such as an empty or a short one. An IP text that does not parse marks the test as
// failed but still returns an address, with an empty IP.
NetAddress Addr(const std::string& ip, uint16_t port = 26656, const std::string& id = kID) {
  auto parsed = IP::Parse(ip);
  EXPECT_TRUE(parsed.has_value()) << ip;
  return NetAddress{id, parsed.value_or(IP()), port};
}

// The expected outcome of a parse: success, or which of the three error classes must come back.
enum class Kind { kOK, kNoID, kInvalid, kLookup };

// Runs each row through the parser and checks the result text, or the error's message, class and
// Addr. Rows follow the order of the parser's steps, and rows with two mistakes show which step
// wins: a 39-digit ID with "@:x" reports the odd length, not the empty host or the bad port.
TEST(NetAddress, ParsesInOrderWithTheErrorsOfEachStep) {
  FakeResolver resolver;
  // Two addresses, so that taking any but the first would show up in the result.
  resolver.names["seed.example"] = {"192.0.2.7", "2400::9"};
  // 39 digits cannot be split into whole bytes, so this one fails in the hex decoder. The 42
  // digits of id42 decode well, to 21 bytes, and fail only on the size.
  const std::string id39 = kID.substr(0, 39);
  const std::string id42 = kID + "ab";
  struct Case {
    std::string in;
    Kind kind;
    std::string addr;  // the error's Addr, or the parsed String
    std::string text;  // the error's full text
  };
  // Accepted rows also show what is normalised: the IP is reprinted in its short lower-case form,
  // while the ID keeps its letters as given. Among the port rows, 70000 is all digits but above
  // 65535, so it is out of range, whereas an empty port and "+80" are syntax errors.
  const std::vector<Case> cases = {
      {kID + "@1.2.3.4:26656", Kind::kOK, kID + "@1.2.3.4:26656", ""},
      {"tcp://" + kID + "@1.2.3.4:26656", Kind::kOK, kID + "@1.2.3.4:26656", ""},
      // Upper-case hex is an ID too, and kept as written.
      {"DEADBEEFDEADBEEFDEADBEEFDEADBEEFDEADBEEF@1.2.3.4:1", Kind::kOK,
       "DEADBEEFDEADBEEFDEADBEEFDEADBEEFDEADBEEF@1.2.3.4:1", ""},
      {kID + "@[::1]:26656", Kind::kOK, kID + "@[::1]:26656", ""},
      {kID + "@[2001:0DB8:0:0::1]:7", Kind::kOK, kID + "@[2001:db8::1]:7", ""},
      // Step 2: not exactly one "@"; the full text, prefix included.
      {"1.2.3.4:26656", Kind::kNoID, "1.2.3.4:26656", "address (1.2.3.4:26656) does not contain ID"},
      {"tcp://1.2.3.4:26656", Kind::kNoID, "tcp://1.2.3.4:26656", "address (tcp://1.2.3.4:26656) does not contain ID"},
      {kID + "@" + kID + "@1.2.3.4:26656", Kind::kNoID, kID + "@" + kID + "@1.2.3.4:26656",
       "address (" + kID + "@" + kID + "@1.2.3.4:26656) does not contain ID"},
      {"", Kind::kNoID, "", "address () does not contain ID"},
      // Step 3: the ID, reported with the text after the prefix is removed;
      // an ID error comes before a bad host and port.
      {id39 + "@1.2.3.4:26656", Kind::kInvalid, id39 + "@1.2.3.4:26656",
       "invalid address (" + id39 + "@1.2.3.4:26656): odd length hex string"},
      {"tcp://" + id42 + "@1.2.3.4:26656", Kind::kInvalid, id42 + "@1.2.3.4:26656",
       "invalid address (" + id42 + "@1.2.3.4:26656): invalid hex length - got 21, expected 20"},
      {"@1.2.3.4:26656", Kind::kInvalid, "@1.2.3.4:26656", "invalid address (@1.2.3.4:26656): no ID"},
      {id39 + "@:x", Kind::kInvalid, id39 + "@:x", "invalid address (" + id39 + "@:x): odd length hex string"},
      // Step 4: host and port syntax, reported with the host:port text.
      {kID + "@1.2.3.4", Kind::kInvalid, "1.2.3.4", "invalid address (1.2.3.4): address 1.2.3.4: missing port in address"},
      {kID + "@::1:26656", Kind::kInvalid, "::1:26656",
       "invalid address (::1:26656): address ::1:26656: too many colons in address"},
      {kID + "@[::1:26656", Kind::kInvalid, "[::1:26656",
       "invalid address ([::1:26656): address [::1:26656: missing ']' in address"},
      // Step 5, before the port is looked at.
      {kID + "@:26656", Kind::kInvalid, ":26656", "invalid address (:26656): host is empty"},
      {kID + "@:x", Kind::kInvalid, ":x", "invalid address (:x): host is empty"},
      // Step 6: a name goes to the resolver, its first address is taken; a
      // failed lookup comes before a bad port.
      {kID + "@seed.example:26656", Kind::kOK, kID + "@192.0.2.7:26656", ""},
      {kID + "@nohost.example:x", Kind::kLookup, "nohost.example",
       "error looking up host (nohost.example): lookup nohost.example: no such host"},
      // Step 7: the port alone.
      {kID + "@1.2.3.4:70000", Kind::kInvalid, "70000", "invalid address (70000): parsing \"70000\": value out of range"},
      {kID + "@1.2.3.4:", Kind::kInvalid, "", "invalid address (): parsing \"\": invalid syntax"},
      {kID + "@1.2.3.4:+80", Kind::kInvalid, "+80", "invalid address (+80): parsing \"+80\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = NewNetAddressString(c.in, resolver);
    if (c.kind == Kind::kOK) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->String(), c.addr);
      // Successful rows end here; everything below reads the error, which exists only on failure.
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.text);
    // The message alone would not prove the class. fe::As finds the concrete error, so code that
    // branches on the type and reads Addr is covered as well.
    switch (c.kind) {
      case Kind::kNoID:
        ASSERT_NE(fe::As<ErrNetAddressNoID>(got.error()), nullptr);
        EXPECT_EQ(fe::As<ErrNetAddressNoID>(got.error())->Addr, c.addr);
        break;
      case Kind::kInvalid:
        ASSERT_NE(fe::As<ErrNetAddressInvalid>(got.error()), nullptr);
        EXPECT_EQ(fe::As<ErrNetAddressInvalid>(got.error())->Addr, c.addr);
        break;
      case Kind::kLookup:
        ASSERT_NE(fe::As<ErrNetAddressLookup>(got.error()), nullptr);
        EXPECT_EQ(fe::As<ErrNetAddressLookup>(got.error())->Addr, c.addr);
        break;
      // Not reached, since successful rows have already continued; it completes the switch over
      // Kind.
      case Kind::kOK:
        break;
    }
  }
}

// A literal IP, with or without brackets, must parse without a lookup. The resolver here knows no
// names, so a stray lookup would fail the parse as well as raise the counter.
TEST(NetAddress, LiteralIPsNeverReachTheResolver) {
  FakeResolver resolver;
  ASSERT_TRUE(NewNetAddressString(kID + "@1.2.3.4:1", resolver).has_value());
  ASSERT_TRUE(NewNetAddressString(kID + "@[fe80::1]:1", resolver).has_value());
  EXPECT_EQ(resolver.lookups.load(), 0);
  // Text-parsed IPv4 addresses hold the 16-byte form.
  EXPECT_EQ(NewNetAddressString(kID + "@1.2.3.4:1", resolver)->IP.size(), 16u);
  // The brackets belong to the text only: they are dropped when the host is parsed and put back by
  // DialString.
  auto loopback = NewNetAddressString(kID + "@[::1]:26656", resolver);
  ASSERT_TRUE(loopback.has_value());
  EXPECT_EQ(loopback->DialString(), "[::1]:26656");
  EXPECT_TRUE(loopback->Local());
}

// One bad text must not stop the others. Inputs 1 and 3 count as good, 2 and 4 as errors, and both
// lists keep the input order; 99999 fails because it is above 65535.
TEST(NetAddress, ParsesEachOfManyOnItsOwnInOrder) {
  FakeResolver resolver;
  auto [good, errs] = NewNetAddressStrings(
      {kID + "@1.1.1.1:1", "bad", kID + "@2.2.2.2:2", kID + "@3.3.3.3:99999"}, resolver);
  // ASSERT rather than EXPECT, because the lines after it index into the list.
  ASSERT_EQ(good.size(), 2u);
  EXPECT_EQ(good[0].DialString(), "1.1.1.1:1");
  EXPECT_EQ(good[1].DialString(), "2.2.2.2:2");
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].Message(), "address (bad) does not contain ID");
  EXPECT_EQ(errs[1].Message(), "invalid address (99999): parsing \"99999\": value out of range");
}

TEST(NetAddress, ProtocolPrefixAndIDText) {
  const std::vector<std::pair<std::string, std::string>> prefixes = {
      {"a://b://c", "b"}, {"tcp://1.2.3.4:5", "1.2.3.4:5"}, {"1.2.3.4:5", "1.2.3.4:5"}, {"://", ""}, {"x://", ""},
  };
  for (const auto& [in, want] : prefixes) EXPECT_EQ(removeProtocolIfDefined(in), want) << in;
  EXPECT_EQ(IDAddressString(kID, "tcp://0.0.0.0:26656"), kID + "@0.0.0.0:26656");

  // An empty expected text means the ID is valid, as an empty Error has an empty message. The last
  // row has 39 characters, so it is wrong in both digit and length; 0x67 is the letter g.
  const std::vector<std::pair<std::string, std::string>> ids = {
      {kID, ""},
      {"", "no ID"},
      {kID.substr(0, 39), "odd length hex string"},
      {kID + "ab", "invalid hex length - got 21, expected 20"},
      {kID.substr(0, 38), "invalid hex length - got 19, expected 20"},
      // A bad digit is found before the odd length.
      {"g" + kID.substr(0, 38), "invalid hex byte 0x67 at position 0"},
  };
  for (const auto& [id, want] : ids) EXPECT_EQ(validateID(id).Message(), want) << id;
}

// Fixes the printed forms, which Equals and Same compare. In "1:0:0:2:0:0:0:3" the run of three
// zeros beats the earlier run of two; of two equal runs the first is shortened; and a single zero
// group stays "0".
TEST(NetAddress, TextForms) {
  // IPv6 texts from Python's ipaddress (str(IPv6Address(...))), which
  // compresses the first longest run of two or more zero groups.
  const std::vector<std::pair<std::string, std::string>> ipv6 = {
      {"2001:0db8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"fe80:0:0:0:0:0:0:0", "fe80::"},
      {"0:1:0:1:0:1:0:1", "0:1:0:1:0:1:0:1"},
      {"0064:ff9b::0102:0304", "64:ff9b::102:304"},
      {"::0102:0304", "::102:304"},
      {"0:0:0:0:0:0:0:0", "::"},
  };
  for (const auto& [in, want] : ipv6) {
    EXPECT_EQ(Addr(in, 80).DialString(), "[" + want + "]:80") << in;
  }
  // IPv4 in either form prints dotted.
  EXPECT_EQ(Addr("::ffff:1.2.3.4", 1).DialString(), "1.2.3.4:1");
  // The 4-byte form, which parsing from text does not produce, must print like the 16-byte one.
  const NetAddress four{kID, IP::FromBytes("\x01\x02\x03\x04"), 5};
  EXPECT_EQ(four.String(), kID + "@1.2.3.4:5");
  EXPECT_EQ(Addr("1.2.3.4", 5, "").String(), "1.2.3.4:5");
  // The free functions take a pointer, so they can answer for a missing address where a member
  // call could not.
  EXPECT_EQ(String(nullptr), "<nil-NetAddress>");
  EXPECT_EQ(DialString(nullptr), "<nil-NetAddress>");
  const NetAddress a = Addr("1.2.3.4");
  EXPECT_EQ(String(&a), a.String());
}

TEST(NetAddress, ValidityLocalityAndRoutability) {
  struct Case {
    std::string ip;
    std::string valid;  // Valid's text, empty when valid
    bool local, routable;
  };
  const std::vector<Case> cases = {
      {"10.1.2.3", "", false, false},
      {"192.0.2.1", "", false, true},
      {"0.0.0.0", "invalid IP", true, false},
      {"0.1.2.3", "", true, false},
      {"127.0.0.1", "", true, false},
      {"127.255.0.9", "", true, false},
      {"::1", "", true, false},
      {"::", "invalid IP", false, false},
      {"255.255.255.255", "invalid IP", false, false},
      {"2001:db8::1", "invalid IP", false, false},
      {"172.16.0.1", "", false, false},
      {"172.31.255.255", "", false, false},
      {"172.32.0.1", "", false, true},
      {"192.168.9.9", "", false, false},
      {"169.254.1.1", "", false, false},
      {"fe80::1", "", false, false},
      {"fe80:0:0:1::1", "", false, true},  // outside fe80::/64
      {"fc00::1", "", false, false},
      {"2001:10::1", "", false, false},
      {"2001::1", "", false, true},
      {"2400::1", "", false, true},
      {"::ffff:10.0.0.1", "", false, false},  // the IPv4 ranges see mapped forms
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    const NetAddress a = Addr(c.ip);
    EXPECT_EQ(a.Valid().Message(), c.valid);
    EXPECT_EQ(a.Local(), c.local);
    EXPECT_EQ(a.Routable(), c.routable);
  }
  // The ID comes first, and its error is wrapped.
  const NetAddress no_id = Addr("0.0.0.0", 1, "");
  EXPECT_EQ(no_id.Valid().Message(), "invalid ID: no ID");
  EXPECT_FALSE(no_id.Routable());
  const NetAddress short_id = Addr("192.0.2.1", 1, kID.substr(0, 38));
  // An Error is true when it holds a failure, so this asserts that the address is not valid; the
  // next line needs that failure to ask for its cause.
  ASSERT_TRUE(short_id.Valid());
  EXPECT_EQ(short_id.Valid()->Cause().Message(), "invalid hex length - got 19, expected 20");
  // The IP is routable by itself; the short ID makes the address invalid, and that is enough to
  // deny it.
  EXPECT_FALSE(short_id.Routable());
  EXPECT_EQ((NetAddress{kID, IP(), 1}).Valid().Message(), "no IP");
}

// Compares the complete set of ranges an address falls in, so a range that matches too much fails
// just as one that matches too little.
TEST(NetAddress, RangeTable) {
  // Gathers the names of the ranges that claim the address, so a failing row prints exactly which
  // ones matched.
  const auto holding = [](const NetAddress& a) {
    std::set<std::string> s;
    if (a.RFC1918()) s.insert("1918");
    if (a.RFC3849()) s.insert("3849");
    if (a.RFC3927()) s.insert("3927");
    if (a.RFC3964()) s.insert("3964");
    if (a.RFC4193()) s.insert("4193");
    if (a.RFC4380()) s.insert("4380");
    if (a.RFC4843()) s.insert("4843");
    if (a.RFC4862()) s.insert("4862");
    if (a.RFC6052()) s.insert("6052");
    if (a.RFC6145()) s.insert("6145");
    if (a.OnionCatTor()) s.insert("onion");
    return s;
  };
  // Neighbours mark the edges: 2001:1f::1 is the last block of 2001:10::/28 and 2001:20::1 lies
  // past it; fdff::1 is still in fc00::/7 and fe00::1 is not. The OnionCat prefix lies inside
  // fc00::/7, so its address belongs to two ranges.
  const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
      {"10.0.0.0", {"1918"}},
      {"10.255.255.255", {"1918"}},
      {"11.0.0.0", {}},
      {"192.168.0.1", {"1918"}},
      {"192.169.0.1", {}},
      {"172.16.0.0", {"1918"}},
      {"172.15.255.255", {}},
      {"::ffff:172.20.0.1", {"1918"}},
      {"2001:db8:ffff::1", {"3849"}},
      {"2001:db9::1", {}},
      {"169.254.0.1", {"3927"}},
      {"2002::1", {"3964"}},
      {"2003::1", {}},
      {"fc00::1", {"4193"}},
      {"fdff::1", {"4193"}},
      {"fe00::1", {}},
      {"2001::1", {"4380"}},
      {"2001:0:ffff::1", {"4380"}},
      {"2001:10::1", {"4843"}},
      {"2001:1f::1", {"4843"}},
      {"2001:20::1", {}},
      {"fe80::abcd", {"4862"}},
      {"64:ff9b::1.2.3.4", {"6052"}},
      {"64:ff9b:1::1", {}},
      {"::ffff:0:1.2.3.4", {"6145"}},
      // ::ffff:0:0/96 is the IPv4-mapped prefix, not RFC 6145's; an IPv4
      // address is never in an IPv6 range.
      {"::ffff:1.2.3.4", {}},
      {"1.2.3.4", {}},
      {"fd87:d87e:eb43::1", {"4193", "onion"}},
      {"fd87:d87e:eb44::1", {"4193"}},
  };
  for (const auto& [ip, want] : cases) EXPECT_EQ(holding(Addr(ip)), want) << ip;
}

// The score depends on direction: from 2001::1 to 2400::1 it is kReachIPv6Weak, but the other way
// round it is kReachTeredo. An unroutable address of ours gives kReachUnreachable, while an
// unroutable target gives kReachDefault.
TEST(NetAddress, ReachabilityScores) {
  struct Case {
    std::string ours, other;
    int score;
  };
  const std::vector<Case> cases = {
      {"10.0.0.1", "192.0.2.1", kReachUnreachable},
      {"2001::1", "10.0.0.1", kReachDefault},
      {"2001::1", "2001::2", kReachTeredo},
      {"2001::1", "192.0.2.1", kReachIPv4},
      {"2001::1", "2400::1", kReachIPv6Weak},
      {"192.0.2.1", "192.0.2.2", kReachIPv4},
      {"192.0.2.1", "2400::1", kReachDefault},
      {"192.0.2.1", "10.0.0.1", kReachDefault},
      {"2400::1", "fc00::1", kReachDefault},
      {"2400::1", "2001::1", kReachTeredo},
      {"2400::1", "192.0.2.1", kReachIPv4},
      {"2400::1", "2002::1", kReachIPv6Weak},
      {"2400::1", "64:ff9b::102:304", kReachIPv6Weak},
      {"2400::1", "::ffff:0:102:304", kReachIPv6Weak},
      {"2400::1", "2400::2", kReachIPv6Strong},
  };
  for (const Case& c : cases) EXPECT_EQ(Addr(c.ours).ReachabilityTo(Addr(c.other)), c.score) << c.ours << " to " << c.other;
}

// Same accepts either a shared ID or a shared dial string, while Equals needs both parts to match.
// Two empty IDs do not count as a shared ID, as the third row shows. The last row pairs the 4-byte
// and 16-byte forms of one IP, which match because texts are compared.
TEST(NetAddress, SameAndEquals) {
  const std::string other_id = "00112233445566778899aabbccddeeff00112233";
  struct Case {
    NetAddress a, b;
    bool same, equals;
  };
  const std::vector<Case> cases = {
      {Addr("1.2.3.4"), Addr("5.6.7.8"), true, false},                          // one ID
      {Addr("1.2.3.4", 1, kID), Addr("1.2.3.4", 1, other_id), true, false},     // one dial string
      {Addr("1.2.3.4", 1, ""), Addr("1.2.3.4", 2, ""), false, false},
      {Addr("1.2.3.4", 1, ""), Addr("5.6.7.8", 1, kID), false, false},
      {Addr("1.2.3.4"), Addr("1.2.3.4"), true, true},
      {NetAddress{kID, IP::FromBytes("\x01\x02\x03\x04"), 26656}, Addr("1.2.3.4"), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.String() + " vs " + c.b.String());
    EXPECT_EQ(c.a.Same(c.b), c.same);
    EXPECT_EQ(c.a.Equals(c.b), c.equals);
  }
}

// Fills the message without any check, so bad values can be sent in. The port is 32 bits wide as
// in the message, which lets a row hold 65536.
olvenar::p2p::NetAddress Proto(const std::string& id, const std::string& ip, uint32_t port) {
  olvenar::p2p::NetAddress pb;
  pb.set_id(id);
  pb.set_ip(ip);
  pb.set_port(port);
  return pb;
}

// Converts each message, checks the text or the error, and sends good results through ToProto and
// back.
TEST(NetAddress, ProtobufForm) {
  struct Case {
    olvenar::p2p::NetAddress pb;
    std::string err;   // empty: converts
    std::string text;  // String of the result
  };
  // 65535 is the largest port that fits 16 bits and 65536 the first that does not. The row with a
  // zero byte gives explicit lengths, or the text would end at that byte: 8 is the seven
  // characters plus the zero, and 27 is the 19 characters of the message before them plus those 8.
  const std::vector<Case> cases = {
      {Proto(kID, "1.2.3.4", 65535), "", kID + "@1.2.3.4:65535"},
      {Proto("not an id", "::1", 0), "", "not an id@[::1]:0"},  // the ID is not checked
      {Proto(kID, "1.2.3.4", 65536), "invalid port number 65536", ""},
      {Proto(kID, "1.2.3", 1), "invalid IP address 1.2.3", ""},
      {Proto(kID, "", 1), "invalid IP address ", ""},
      {Proto(kID, "bad", 70000), "invalid IP address bad", ""},  // the IP first
      // Dotted parts with leading zeros, zones and trailing bytes are not IPs.
      {Proto(kID, "01.2.3.4", 1), "invalid IP address 01.2.3.4", ""},
      {Proto(kID, "fe80::1%eth0", 1), "invalid IP address fe80::1%eth0", ""},
      {Proto(kID, std::string("1.2.3.4\0", 8), 1), std::string("invalid IP address 1.2.3.4\0", 27), ""},
      {Proto(kID, "::ffff:1.2.3.4", 1), "", kID + "@1.2.3.4:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pb.ShortDebugString());
    auto got = NetAddressFromProto(c.pb);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->String(), c.text);
    // Back to protobuf and again: the same address.
    auto again = NetAddressFromProto(got->ToProto());
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->Equals(*got));
  }
  // A mapped IPv6 address is written to protobuf as dotted IPv4.
  EXPECT_EQ(Addr("::ffff:1.2.3.4").ToProto().ip(), "1.2.3.4");

  // The second and third entries are both bad; the error must be that of the second.
  auto first_bad = NetAddressesFromProto({Proto(kID, "1.1.1.1", 1), Proto(kID, "x", 1), Proto(kID, "1.1.1.1", 70000)});
  ASSERT_FALSE(first_bad.has_value());
  EXPECT_EQ(first_bad.error().Message(), "invalid IP address x");
  // An empty ID is accepted here, and the result then prints as its dial string alone.
  auto all = NetAddressesFromProto({Proto(kID, "1.1.1.1", 1), Proto("", "2400::1", 2)});
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].String(), "[2400::1]:2");

  auto one = std::make_shared<const NetAddress>(Addr("1.2.3.4"));
  // The same pointer given twice yields two messages: null entries are dropped, repeats are not.
  const auto pbs = NetAddressesToProto({nullptr, one, nullptr, one});
  ASSERT_EQ(pbs.size(), 2u);
  EXPECT_EQ(pbs[0].ShortDebugString(), Proto(kID, "1.2.3.4", 26656).ShortDebugString());
}

// Takes a good ID first, then one of three digits, which must throw instead of returning an error.
TEST(NetAddress, FromAConnectionsRemoteEnd) {
  const TCPAddr remote{*IP::Parse("2400::7"), 4000};
  const NetAddress a = NewNetAddress(kID, remote);
  EXPECT_EQ(a.String(), kID + "@[2400::7]:4000");
  try {
    (void)NewNetAddress("abc", remote);
    // Reached only if nothing was thrown; without it, accepting the bad ID would let the test
    // pass.
    FAIL() << "a bad ID was accepted";
  } catch (const fe::Panic& p) {
    EXPECT_EQ(p.text(), "Invalid ID abc: odd length hex string (addr: [2400::7]:4000)");
  }
}

}  // namespace
}  // namespace engine::p2p
