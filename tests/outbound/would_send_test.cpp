// B's rule for a record it scans, as a table: the record's marks and
// addressee by the area's plan and the network.
#include "outbound/would_send.h"

#include <gtest/gtest.h>

namespace kelp {
namespace {

// The rows also pin the order of the checks where two answers could apply: a record already sent
// is handled although its body is outside, and a missing addressee is reported before a missing
// body.
TEST(WouldSend, ByRecordPlanAndNetwork) {
  // The three networks differ in the sent bit they look for, in whether they are the WWIVLink
  // side, and in whether today's types are on. The last one decides if an e-mail without a user
  // number needs a name.
  const SendNetwork net{kSentWwivNet, false, false};
  const SendNetwork link{kSentWwivLink, true, false};
  const SendNetwork modern{kSentWwivNet, false, true};
  AreaPlan posts;
  posts.mainType = kPost;
  posts.sends = true;
  // A copy of the post plan with nothing but the sending switched off, so a different answer can
  // come from that field alone.
  AreaPlan silent = posts;
  silent.sends = false;
  AreaPlan email;
  email.mainType = kEmail;
  email.sends = true;
  struct Row {
    const char* what;
    // The rows refer to the plans and networks above instead of copying them, so those locals have
    // to stay alive and unchanged while the loop runs.
    const AreaPlan& plan;
    const SendNetwork& net;
    uint16_t sent, forwarded;
    int16_t destSystem, addresseeUser;
    const char* addresseeName;
    bool bodyInside;
    Sending want;
  } rows[] = {
      {"new post", posts, net, 0, 0, 0, 0, "", true, Sending::kSend},
      {"sent on this network already", posts, net, kSentWwivNet, 0, 0, 0, "", false, Sending::kHandled},
      {"sent on the other network only", posts, link, kSentWwivNet, 0, 0, 0, "", true, Sending::kSend},
      {"forwarded already", posts, net, 0, 1, 0, 0, "", true, Sending::kMarkOnly},
      {"an area with no list file", silent, net, 0, 0, 0, 0, "", true, Sending::kMarkOnly},
      {"body outside the .bin", posts, net, 0, 0, 0, 0, "", false, Sending::kNoBody},
      {"e-mail to a WWIVnet system", email, net, 0, 0, 10005, 3, "", true, Sending::kSend},
      {"e-mail to a local system, not the network's", email, net, 0, 0, 9999, 3, "", true, Sending::kMarkOnly},
      {"e-mail to a WWIVLink system", email, link, 0, 0, -5, 3, "", true, Sending::kSend},
      {"e-mail for WWIVnet, scanned for WWIVLink", email, link, 0, 0, 10005, 3, "", true, Sending::kMarkOnly},
      {"e-mail without a user number, legacy types", email, net, 0, 0, 10005, 0, "", true, Sending::kSend},
      {"e-mail without user or name, today's types", email, modern, 0, 0, 10005, 0, "   ", true,
       Sending::kNoAddressee},
      {"e-mail by name", email, modern, 0, 0, 10005, 0, "ANN", true, Sending::kSend},
      {"e-mail without an addressee nor a body: the addressee first", email, modern, 0, 0, 10005, 0, "", false,
       Sending::kNoAddressee},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    MessageRecord rec;
    // The mark is tested against the network's own bit, not for being nonzero: a record with
    // kSentWwivNet set is handled for WWIVnet but still goes out on WWIVLink.
    rec.sentFlags = r.sent;
    rec.forwardedMark = r.forwarded;
    rec.destSystem = r.destSystem;
    rec.addresseeUser = r.addresseeUser;
    rec.addresseeName = std::string(r.addresseeName);
    // The name is padded to 16 characters, as a fixed field holds it. An empty name therefore
    // arrives as 16 blanks, and has to count as no name.
    rec.addresseeName.resize(16, ' ');
    bool asked = false;
    // The body check is passed as a callback, so WouldSend decides whether it runs at all; the
    // flag records that it did.
    const Sending got = WouldSend(rec, r.plan, r.net, [&] {
      asked = true;
      return r.bodyInside;
    });
    EXPECT_EQ(got, r.want);
    // The .bin is measured only for a record that would otherwise go.
    EXPECT_EQ(asked, got == Sending::kSend || got == Sending::kNoBody);
  }
}

}  // namespace
}  // namespace kelp
