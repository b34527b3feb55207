// The routing decision as a table: packet kinds by mode by area table, the
// list files given by a fake that notes what was asked of it.
#include "inbound/route.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "inbound/sub_request.h"
#include "platform/memory_dos.h"
#include "run/wwiv5.h"

namespace kelp {
namespace {

// Every header that Table::Decide builds comes from this node. It also stands in the subscriber
// lists, so that a decision which leaves the sender out can be told from one that copies the list.
constexpr int16_t kSender = 9;

// Answers from plain members that a test fills in, and appends each question to `asked` before
// answering. The tests compare `asked` as a whole vector, so an extra read, a missing read and a
// changed order all fail.
class FakeLists : public RouteLists {
 public:
  std::vector<int> hosted;
  std::map<std::string, std::vector<int16_t>> subscribers;
  std::vector<std::string> disallowed;
  std::optional<std::vector<std::string>> allowed;
  std::map<std::string, std::vector<int16_t>> requests;
  std::vector<std::string> asked;  // what the decision read, in order

  bool Hosted(int area) override {
    asked.push_back("hosted " + std::to_string(area));
    return std::find(hosted.begin(), hosted.end(), area) != hosted.end();
  }
  // A path that no test filled in reads as an empty list, because operator[] inserts one. Map
  // nodes do not move, so the returned reference stays good while later calls add other paths.
  const std::vector<int16_t>& Subscribers(const std::string& path) override {
    asked.push_back(path);
    return subscribers[path];
  }
  const std::vector<std::string>& Disallowed() override {
    asked.push_back("DISALLOW");
    return disallowed;
  }
  // A null pointer stands for no ALLOW list at all, which is not the same as a list without the
  // tag: in RequestStatus the first lets the add through with 0, while a list of just GEN gives 3.
  const std::vector<std::string>* Allowed() override {
    asked.push_back("ALLOW");
    return allowed ? &*allowed : nullptr;
  }
  const std::vector<int16_t>& RequestList(const std::string& path) override {
    asked.push_back("request " + path);
    return requests[path];
  }
};

// Areas: 1 e-mail, 2 GENERAL (subtype 10, tag GEN), 3 HOSTED (subtype 23,
// tag HOST, hosted here with subscribers 5, 5, the sender and 7).
struct Table {
  // Declared before `run`, which is constructed from it; members are built in the order they are
  // declared.
  MemoryDos dos;
  Run run{dos};
  PostAreas posts;
  FakeLists lists;
  explicit Table(bool modern) {
    run.wwiv5 = modern;
    run.areas.Add(0, "C:\\MSGS\\EMAIL");
    run.areas.Add(10, "C:\\MSGS\\GENERAL");
    run.areas.Add(23, "C:\\MSGS\\HOSTED");
    run.areas.SetTag(2, modern ? "GEN" : "10");
    run.areas.SetTag(3, modern ? "HOST" : "23");
    // Comes after both SetTag calls, so the index is made from the final tags. The legacy table
    // gets no index, and its tags are just the subtype digits.
    if (modern) IndexAreaTags(run);
    lists.hosted = {3};
    const std::vector<int16_t> subs = {5, 5, kSender, 7};
    // The list file is named after the tag of area 3, so the modern pre-post of subtype 23 also
    // has to end at NHOST.NET: no N23.NET is filled in there, and an empty list would not give the
    // expected 5, 5, 7.
    lists.subscribers[modern ? "NHOST.NET" : "N23.NET"] = subs;
    lists.subscribers["N99.NET"] = {kSender};
    lists.requests["NHOST.NET"] = {12};
  }
  // Builds a header from kSender and runs the real decision on it. The field is handed over when
  // ReadsFirstField says this type has one in this mode; otherwise the decision sees an empty
  // view, whatever the case holds.
  Action Decide(uint16_t mainType, uint16_t minor, std::string_view field = {}, uint16_t method = 0) {
    NetHeader h;
    h.mainType = mainType;
    h.minorType = minor;
    h.method = method;
    h.fromSystem = kSender;
    Action a;
    a.redistribute = {1, 2, 3};  // left from an earlier packet: replaced
    kelp::Decide(h, ReadsFirstField(run, mainType) ? field : std::string_view(), RouteTable{run, posts}, lists, a);
    return a;
  }
};

// `counted` and `area` are separate results. An imported post of GENERAL has 2 in both, an add
// request answered for area 3 counts under 0, and the deleted mark has -1 because it is not
// counted at all.
struct Expected {
  ActionKind kind;
  PacketRole role;
  int counted;
  int area;
  std::vector<int16_t> redistribute;
};

struct Case {
  const char* what;
  bool modern;
  uint16_t mainType, minor;
  std::string field;
  Expected want;
};

// Uses EXPECT throughout, so one wrong field does not hide the others, and the trace names the
// table row that failed.
void Check(const Case& c, const Action& a) {
  SCOPED_TRACE(c.what);
  EXPECT_EQ(a.kind, c.want.kind);
  EXPECT_EQ(a.role, c.want.role);
  EXPECT_EQ(a.counted, c.want.counted);
  EXPECT_EQ(a.area, c.want.area);
  EXPECT_EQ(a.redistribute, c.want.redistribute);
}

using K = ActionKind;
using R = PacketRole;

TEST(Decide, ByKindModeAndAreaTable) {
  // The hosted list is 5, 5, 9, 7. A pre-post drops the sender 9 and keeps the rest as it stands,
  // giving 5, 5, 7; a new post also drops the repeat, giving 5, 7. Rows without a redistribution
  // expect an empty list, which also proves that the 1, 2, 3 planted by Decide was cleared.
  const Case cases[] = {
      // The legacy mode: mail by subtype, every other type passed on.
      {"e-mail", false, kEmail, 0, "", {K::kImport, R::kEmail, 1, 1, {}}},
      {"post of a known subtype", false, kPost, 10, "", {K::kImport, R::kPost, 2, 2, {}}},
      {"post of no area: deadmail", false, kPost, 77, "", {K::kImport, R::kPost, 0, 0, {}}},
      {"pre-post: to its list less the sender, duplicates kept", false, kPrePost, 23, "",
       {K::kImport, R::kPrePost, 3, 3, {5, 5, 7}}},
      {"pre-post of no area, whose list names only the sender", false, kPrePost, 99, "",
       {K::kImport, R::kPrePost, 0, 0, {}}},
      {"BBS list", false, kBbsListFile, 4, "", {K::kPassOn, R::kBbsList, 0, 0, {}}},
      {"connect file", false, kConnectFile, 1, "", {K::kPassOn, R::kConnect, 0, 0, {}}},
      {"subs file", false, kSubsFile, 1, "", {K::kPassOn, R::kSubs, 0, 0, {}}},
      {"net info from the NC", false, kNetInfoFromNc, 0, "", {K::kPassOn, R::kNetInfoFromNc, 0, 0, {}}},
      {"net info from the GC", false, kNetInfoFromGc, 0, "", {K::kPassOn, R::kNetInfoFromGc, 0, 0, {}}},
      {"new post: a type the legacy mode does not know", false, kNewPost, 0, "HOST",
       {K::kPassOn, R::kUnknownPassed, 0, 0, {}}},
      {"a deleted mark: unknown too", false, kDeletedPacket, 0, "", {K::kPassOn, R::kUnknownPassed, 0, 0, {}}},
      // Today's types.
      {"deleted mark: not even counted", true, kDeletedPacket, 0, "", {K::kStepOver, R::kDeleted, -1, 0, {}}},
      {"e-mail", true, kEmail, 0, "", {K::kImport, R::kEmail, 1, 1, {}}},
      {"e-mail by name", true, kEmailByName, 0, "", {K::kImport, R::kEmailByName, 1, 1, {}}},
      {"post by subtype", true, kPost, 10, "", {K::kImport, R::kPost, 2, 2, {}}},
      {"pre-post: to the hosted area's subscriber list", true, kPrePost, 23, "",
       {K::kImport, R::kPrePost, 3, 3, {5, 5, 7}}},
      {"new post of a hosted area: each subscriber once, not the sender", true, kNewPost, 0, "host",
       {K::kImport, R::kNewPost, 3, 3, {5, 7}}},
      {"new post of an area not hosted", true, kNewPost, 0, "GEN", {K::kImport, R::kNewPost, 2, 2, {}}},
      {"new post of no area", true, kNewPost, 0, "NOPE", {K::kImport, R::kNewPost, 0, 0, {}}},
      {"the network's notice", true, kNetInfoFromNc, 0, "", {K::kImport, R::kNotice, 1, 1, {}}},
      {"net info of another subtype", true, kNetInfoFromNc, 3, "", {K::kPassOn, R::kNetInfoFromNc, 0, 0, {}}},
      {"subs file", true, kSubsFile, 2, "", {K::kPassOn, R::kSubs, 0, 0, {}}},
      {"SSM", true, kSsm, 0, "", {K::kStepOver, R::kSsm, 0, 0, {}}},
      {"add request for a hosted area, tag in blanks", true, kSubAddRequest, 0, "  host ",
       {K::kAnswer, R::kSubAdd, 0, 3, {}}},
      {"drop request for an area not hosted", true, kSubDropRequest, 0, "GEN",
       {K::kPassOn, R::kUnknownPassed, 0, 0, {}}},
      {"an answer to a request, for network2", true, 18, 0, "", {K::kPassOn, R::kUnknownPassed, 0, 0, {}}},
      {"BBS list: not for network2 any more", true, kBbsListFile, 0, "", {K::kKeepAside, R::kUnknownKept, 0, 0, {}}},
      {"a type nobody knows", true, 42, 0, "", {K::kKeepAside, R::kUnknownKept, 0, 0, {}}},
  };
  for (const Case& c : cases) {
    // A new table for each row, so neither the post areas nor the lists carry anything over from
    // the row before.
    Table t(c.modern);
    Check(c, t.Decide(c.mainType, c.minor, c.field));
  }
}

TEST(Decide, ReadsListsOnlyForWhatItDecides) {
  Table legacy(false);
  // Subtype 23 is the hosted area, yet an ordinary post to it reads no list. `asked` adds up over
  // the calls on one table, so the pre-post below must add exactly one entry.
  legacy.Decide(kPost, 23);
  legacy.Decide(kEmail, 0);
  EXPECT_TRUE(legacy.lists.asked.empty());
  legacy.Decide(kPrePost, 23);
  EXPECT_EQ(legacy.lists.asked, std::vector<std::string>{"N23.NET"});

  Table modern(true);
  modern.Decide(kNewPost, 0, "GEN");  // not hosted: its list is not read
  EXPECT_EQ(modern.lists.asked, std::vector<std::string>{"hosted 2"});
}

// Checks the status of a request and how far the reading went to reach it. The request list holds
// just node 12, so an add from node 9 gives 0 and a drop gives 2. A refusal with 3 stops the
// reading at the list that caused it.
TEST(Decide, RequestStatus) {
  struct Row {
    const char* what;
    uint16_t mainType;
    std::vector<std::string> disallowed;
    std::optional<std::vector<std::string>> allowed;
    int status;
    std::vector<std::string> asked;  // after the hosted check
  } rows[] = {
      {"add granted", kSubAddRequest, {}, std::nullopt, 0, {"DISALLOW", "ALLOW", "request NHOST.NET"}},
      {"drop of a node not on the list", kSubDropRequest, {}, std::nullopt, 2,
       {"DISALLOW", "ALLOW", "request NHOST.NET"}},
      {"disallowed node, its line in blanks", kSubAddRequest, {"1", " 9 "}, std::nullopt, 3,
       {"DISALLOW"}},
      {"ALLOW.NET there without the tag", kSubAddRequest, {}, std::vector<std::string>{"GEN"}, 3,
       {"DISALLOW", "ALLOW"}},
      {"ALLOW.NET names the tag, in another case", kSubAddRequest, {}, std::vector<std::string>{" host "}, 0,
       {"DISALLOW", "ALLOW", "request NHOST.NET"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Table t(true);
    t.lists.disallowed = r.disallowed;
    t.lists.allowed = r.allowed;
    const Action a = t.Decide(r.mainType, 0, "HOST");
    EXPECT_EQ(a.kind, ActionKind::kAnswer);
    EXPECT_EQ(a.status, r.status);
    std::vector<std::string> want = {"hosted 3"};
    want.insert(want.end(), r.asked.begin(), r.asked.end());
    EXPECT_EQ(t.lists.asked, want);
  }
  Table t(true);
  // With the sender already on the request list, the same add gives 4 instead of 0.
  t.lists.requests["NHOST.NET"] = {kSender};
  EXPECT_EQ(t.Decide(kSubAddRequest, 0, "HOST").status, 4);
  // A bad tag or node 0 is answered before any list is read.
  t.lists.asked.clear();
  // An empty tag and one of eight characters both give 255. Node 0 with a well-formed tag gives 3,
  // the same status as a disallowed node.
  EXPECT_EQ(SubRequestStatus("", kSender, true, "N.NET", t.lists, NodeSpelling::kUnsigned), 255);
  EXPECT_EQ(SubRequestStatus("TOOLONGX", kSender, true, "N.NET", t.lists, NodeSpelling::kUnsigned), 255);
  EXPECT_EQ(SubRequestStatus("HOST", 0, true, "NHOST.NET", t.lists, NodeSpelling::kUnsigned), 3);
  EXPECT_TRUE(t.lists.asked.empty());
}

}  // namespace
}  // namespace kelp
