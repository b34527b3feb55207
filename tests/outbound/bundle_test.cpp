// Command B in-process: the handled convention, e-mail addressing, list
// files, packet bytes, console and log lines, and fault safety.
#include "outbound/bundle.h"

#include <gtest/gtest.h>

#include <optional>

#include "formats/bytes.h"
#include "formats/checkpoint_record.h"
#include "formats/scan_positions.h"
#include "platform/faulty_dos.h"
#include "support/in_process.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

using test::Field;
using test::ParseBase;
using test::ParsePackets;

// The in-memory DOS keeps C:\NET under /r/c/NET/, so tests pass DOS paths to the command but look
// at files through these names.
const std::string kNet = "/r/c/NET/";
const std::string kLink = "/r/c/LINK/";
const std::string kMsgs = "/r/c/TARN/MSGS/";

// A local message record with its body at `textPos`.
MessageRecord Local(const std::string& title, int32_t textPos, int32_t textLen, uint16_t sent = 0) {
  MessageRecord r;
  r.authorUser = 42;
  r.authorName = Field("Sys Op", 16);
  r.originSystem = 1;  // LocalSystem
  r.title = Field(title, 64);
  r.dateText = "Mon Jan 07  1991";  // the BBS keeps the year in the last four
  r.timeText = "14:05";
  r.sentFlags = sent;
  // Positions count from 1, so 0 is free to mean "not placed yet"; SetBase then fills in both
  // position and length.
  r.textPos = textPos;
  r.textLen = textLen;
  return r;
}

class Bundle : public ::testing::Test {
 protected:
  void SetUp() override {
    dos = MemoryDos();
    test::TarnSetup setup;
    setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 12, 0}, {"SYSOPS", 0, 30}};
    setup.host = {3, 1, 1234, "C:\\NET", 77, "C:\\LINK"};
    test::InstallTarn(dos, setup);
    dos.SetFile(kNet + "BBSDATA.IDX", "123456");
    dos.SetFile(kLink + "BBSDATA.IDX", "123456");
    dos.SetNow({2026, 12, 23, 9, 0, 0, 0, 0});
  }
  // Writes a base from records whose bodies are "body<i>".
  void SetBase(const std::string& name, std::vector<MessageRecord> recs) {
    std::string dat, bin;
    for (size_t i = 0; i < recs.size(); ++i) {
      std::string body = "body" + std::to_string(i + 1);
      if (recs[i].textPos == 0) {
        recs[i].textPos = static_cast<int32_t>(bin.size() + 1);
        recs[i].textLen = static_cast<int32_t>(body.size());
      }
      bin += body;
      dat += test::RecordBytes(recs[i]);
    }
    dos.SetFile(kMsgs + name + ".DAT", dat);
    dos.SetFile(kMsgs + name + ".BIN", bin);
  }
  std::vector<test::ParsedRecord> Base(const std::string& name) {
    return ParseBase(dos.GetFile(kMsgs + name + ".DAT").value_or(""), dos.GetFile(kMsgs + name + ".BIN").value_or(""));
  }
  std::vector<test::ParsedPacket> P0(const std::string& dir = kNet) {
    bool clean = false;
    auto p = ParsePackets(dos.GetFile(dir + "p0.net").value_or(""), &clean);
    EXPECT_TRUE(clean);
    return p;
  }
  test::RunResult Run(const std::string& tail = "B C:\\TARN") { return test::RunIn(dos, tail); }
  std::string Scan(const test::RunResult& r) {
    size_t at = r.console.find("\n\n", r.console.find(" Mode @"));
    return r.console.substr(at + 2);
  }
  std::string Log() { return dos.GetFile("/r/cwd/kelp.log").value_or(""); }
  MemoryDos dos;
};

TEST_F(Bundle, ComposesTheExactPacket) {
  dos.SetFile(kNet + "N12.NET", "5\r\n1234\r\n7\r\n0\r\n9\r\n");
  SetBase("GENERAL", {Local("Hello", 0, 0)});
  auto r = Run();
  EXPECT_EQ(r.status, 0);
  auto p = P0();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].toSystem, 0);
  EXPECT_EQ(p[0].toUser, 0);
  EXPECT_EQ(p[0].fromSystem, 1234);
  EXPECT_EQ(p[0].fromUser, 42);
  EXPECT_EQ(p[0].mainType, 3);
  EXPECT_EQ(p[0].minorType, 12);
  // The fixture's clock, 2026-12-23 09:00:00, as seconds since 1970 in UTC.
  EXPECT_EQ(p[0].date, 1798016400u);
  EXPECT_EQ(p[0].method, 0);
  EXPECT_EQ(p[0].list, (std::vector<int16_t>{5, 7})) << "own node skipped, 0 ends the list";
  // The length is needed because of the NUL after the title: 6 for the title, 18 for the sender
  // line, 26 for the date line and 5 for the body make 55.
  EXPECT_EQ(p[0].text, std::string("Hello\0Sys Op #42 @1234\r\nMon Jan 07 14:05    1991\r\nbody1", 55));
  // EMAIL is scanned although its subtype is 0, while SYSOPS, which has a subtype only on the link
  // side, gets no line.
  EXPECT_EQ(Scan(r),
            "C:\\TARN\\MSGS\\EMAIL --> 0   0 sent.\n"
            "C:\\TARN\\MSGS\\GENERAL --> 12   1 sent.\n"
            " 1 mail sent.\n");
  // EMAIL sent nothing and so has no line in the log, unlike on the console.
  EXPECT_EQ(Log(), "*12-23-2026 09:00:00\r\nC:\\TARN\\MSGS\\GENERAL 1\r\nMail Sent: 1\r\n \r\n");
  ASSERT_EQ(dos.ProgramsRun().size(), 1u);
  EXPECT_EQ(dos.ProgramsRun()[0], std::vector<std::string>{"network1"});
  EXPECT_EQ(Base("GENERAL")[0].rec.sentFlags, 2);
}

TEST_F(Bundle, HandledConventionSearchesFromTheEnd) {
  dos.SetFile(kNet + "N12.NET", "5\r\n");
  // Bit 2 marks a message as handled for the network, bit 4 for the link. Searching back from the
  // end stops at "marked", so only the two records after it go out; the 4 on "new1" does not count
  // here, and its flags become 4 | 2 = 6.
  SetBase("GENERAL", {Local("old", 0, 0), Local("marked", 0, 0, 2), Local("new1", 0, 0, 4), Local("new2", 0, 0)});
  Run();
  auto p = P0();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].text.substr(0, 5), std::string("new1\0", 5));
  EXPECT_EQ(p[1].text.substr(0, 5), std::string("new2\0", 5));
  auto recs = Base("GENERAL");
  EXPECT_EQ(recs[0].rec.sentFlags, 0) << "before the last marked record: never sent";
  EXPECT_EQ(recs[2].rec.sentFlags, 6) << "bit or-ed in";
  EXPECT_EQ(recs[3].rec.sentFlags, 2);
  // A second run finds nothing new.
  dos.RemoveFile(kNet + "p0.net");
  // The last record now carries bit 2, so the search stops at once and nothing lies after it.
  auto again = Run();
  EXPECT_FALSE(dos.HasFile(kNet + "p0.net"));
  EXPECT_NE(Scan(again).find(" 0 mail sent.\n"), std::string::npos);
  EXPECT_EQ(dos.ProgramsRun().size(), 1u) << "network1 only after the first run";
}

// The search back for the last marked record reads the records after it;
// the scan takes them from what it read, not from the base again, also
// when there are more of them than one window of the scan holds.
TEST_F(Bundle, NewRecordsAreReadOnceAfterTheSearchForTheStart) {
  dos.SetFile(kNet + "N12.NET", "5\r\n");
  const struct {
    int records, marked;
    int64_t datReads;  // 0: not counted
  } cases[] = {
      {300, 200, 3},  // found in the third chunk back: three reads, no more
      {3000, 10, 0},  // the chunks outgrow the window: read as before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    std::vector<MessageRecord> recs;
    for (int i = 1; i <= c.records; ++i) recs.push_back(Local("m" + std::to_string(i), 0, 0, i == c.marked ? 2 : 0));
    SetBase("GENERAL", recs);
    dos.RemoveFile(kNet + "p0.net");
    dos.RemoveFile("/r/c/TARN/DATA/kelpscan.dat");
    FaultyDos faulty(dos);
    FaultPlan count;
    count.ops = kFaultRead;
    count.pathContains = "GENERAL.DAT";
    faulty.SetPlan(count);
    ASSERT_EQ(test::RunIn(dos, faulty, "B C:\\TARN").status, 0);
    if (c.datReads != 0) {
      EXPECT_EQ(faulty.Count(), c.datReads);
    }
    const auto p = P0();
    ASSERT_EQ(p.size(), static_cast<size_t>(c.records - c.marked));
    for (size_t i = 0; i < p.size(); ++i) {
      const std::string title = "m" + std::to_string(c.marked + 1 + static_cast<int>(i));
      ASSERT_EQ(p[i].text.substr(0, title.size() + 1), title + std::string(1, '\0')) << i;
    }
    const auto base = Base("GENERAL");
    for (size_t i = static_cast<size_t>(c.marked - 1); i < base.size(); ++i) ASSERT_EQ(base[i].rec.sentFlags, 2) << i;
  }
}

// Packets that a failed or killed B left in P0.NET go to network1 even when
// this run sends nothing itself; with none there, network1 is not run.
TEST_F(Bundle, PacketsLeftInP0GoToNetwork1) {
  struct Case {
    std::optional<std::string> p0;
    bool runs;
  };
  const std::string left = test::Packet(test::Hdr(kEmail, 0, 5, 1, 1234), {}, "left behind");
  // An empty P0.NET counts the same as none: only a file with bytes in it starts network1.
  const Case cases[] = {{left, true}, {std::string(), false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p0 ? std::to_string(c.p0->size()) + " bytes in P0.NET" : "no P0.NET");
    SetUp();
    dos.SetFile(kNet + "N12.NET", "5\r\n");
    SetBase("GENERAL", {Local("sent before", 0, 0, 2)});
    if (c.p0) dos.SetFile(kNet + "P0.NET", *c.p0);
    auto r = Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Scan(r),
              "C:\\TARN\\MSGS\\EMAIL --> 0   0 sent.\n"
              "C:\\TARN\\MSGS\\GENERAL --> 12   0 sent.\n"
              " 0 mail sent.\n");
    EXPECT_EQ(Log(), "") << "nothing sent: no log line";
    EXPECT_EQ(dos.ProgramsRun(), c.runs ? std::vector<std::vector<std::string>>{{"network1"}}
                                        : std::vector<std::vector<std::string>>{});
    if (c.runs) {
      EXPECT_EQ(dos.GetFile(kNet + "P0.NET"), left) << "left as it was for network1";
    }
  }
}

TEST_F(Bundle, EmailAddressingByMode) {
  struct Case {
    int16_t destSystem;
    uint16_t forwarded;
    bool link;
    int toSystem;  // -1: not sent
  };
  // Network mail goes to the destination less 10000, so 10005 reaches node 5 while 9999 stays.
  // Link mail goes to negative destinations with the sign dropped, so -7 reaches node 7. A
  // forwarded mark that is already set stops both.
  const Case cases[] = {
      {10005, 0, false, 5}, {9999, 0, false, -1}, {-7, 0, false, -1}, {0, 0, false, -1},
      {-7, 0, true, 7},     {10005, 0, true, -1}, {5, 0, true, -1},   {10005, 1, false, -1},
      {-7, 1, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.destSystem) + (c.link ? " link" : " net") + " fwd " + std::to_string(c.forwarded));
    SetUp();
    dos.RemoveFile(kNet + "p0.net");
    dos.RemoveFile(kLink + "p0.net");
    MessageRecord m = Local("mail", 0, 0);
    m.destSystem = c.destSystem;
    m.addresseeUser = 65536 + 9;  // low 16 bits: 9
    m.forwardedMark = c.forwarded;
    SetBase("EMAIL", {m});
    Run(c.link ? "B C:\\TARN /LINK" : "B C:\\TARN");
    auto recs = Base("EMAIL");
    // The flag is set even when the mail is not for this side, so later runs do not look at it
    // again.
    EXPECT_EQ(recs[0].rec.sentFlags, c.link ? 4 : 2);
    if (c.toSystem < 0) {
      EXPECT_FALSE(dos.HasFile((c.link ? kLink : kNet) + "p0.net"));
      EXPECT_EQ(recs[0].rec.forwardedMark, c.forwarded);
    } else {
      auto p = P0(c.link ? kLink : kNet);
      ASSERT_EQ(p.size(), 1u);
      EXPECT_EQ(p[0].toSystem, c.toSystem);
      EXPECT_EQ(p[0].toUser, 9);
      EXPECT_EQ(p[0].mainType, 2);
      EXPECT_EQ(p[0].minorType, 0);
      // Sending sets the mark that the last two cases start with, so mail that went out one way is
      // not sent again the other way.
      EXPECT_EQ(recs[0].rec.forwardedMark, 1);
    }
  }
}

TEST_F(Bundle, ListFilesChooseTheMainType) {
  struct Case {
    const char* subs;  // nullptr: missing
    const char* hosts;
    int mainType;      // -1: nothing sent
    std::vector<int16_t> list;
  };
  // Any node from the NN file makes the type 5, otherwise it is 3, and nodes from the N file come
  // first in the list. A file holding just "0" still yields a packet, with an empty list, whereas
  // empty or missing files yield none. 70000 and -40000 do not fit 16 bits and are dropped; -3
  // fits and stays.
  const Case cases[] = {
      {"5\r\n7\r\n0\r\n9\r\n", nullptr, 3, {5, 7}},
      {nullptr, "2\r\n", 5, {2}},
      {"5\r\n", "2\n", 5, {5, 2}},
      {"0\r\n", nullptr, 3, {}},
      {"", "", -1, {}},
      {nullptr, nullptr, -1, {}},
      {"70000\r\n-40000\r\n-3\r\n", nullptr, 3, {-3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subs ? c.subs : "-") + "/" + (c.hosts ? c.hosts : "-"));
    SetUp();
    dos.RemoveFile(kNet + "p0.net");
    dos.RemoveFile(kNet + "N12.NET");
    dos.RemoveFile(kNet + "NN12.NET");
    if (c.subs) dos.SetFile(kNet + "N12.NET", c.subs);
    if (c.hosts) dos.SetFile(kNet + "NN12.NET", c.hosts);
    SetBase("GENERAL", {Local("post", 0, 0)});
    auto r = Run();
    // Because of this mark, a list file added later does not send out old posts.
    EXPECT_EQ(Base("GENERAL")[0].rec.sentFlags, 2) << "marked either way";
    if (c.mainType < 0) {
      EXPECT_FALSE(dos.HasFile(kNet + "p0.net"));
      EXPECT_NE(Scan(r).find("GENERAL --> 12   0 sent.\n"), std::string::npos);
      EXPECT_EQ(Log(), "") << "count 0: no log line";
    } else {
      auto p = P0();
      ASSERT_EQ(p.size(), 1u);
      EXPECT_EQ(p[0].mainType, c.mainType);
      EXPECT_EQ(p[0].list, c.list);
    }
    if (c.subs && !*c.subs) {
      EXPECT_FALSE(dos.HasFile(kNet + "N12.NET")) << "empty list file deleted";
    }
    if (!c.subs) {
      EXPECT_FALSE(dos.HasFile(kNet + "n12.net")) << "missing list file not created";
    }
  }
}

TEST_F(Bundle, GatewayFormForMessagesFromElsewhere) {
  dos.SetFile(kLink + "N30.NET", "8\r\n");
  // Flag 2 does not hold the message back, because a link run looks at bit 4 only; afterwards the
  // flags are 2 | 4 = 6.
  MessageRecord m = Local("fwd", 0, 0, 2);  // imported on WWIVnet
  m.originSystem = 11234;
  m.authorUser = 7;
  m.authorName = Field("JOE SMITH ", 16);
  m.dateText = "Mon Jan 07 1991 ";
  m.title = Field(std::string("fwd\0", 4), 64);
  SetBase("SYSOPS", {m});
  Run("B C:\\TARN /LINK");
  auto p = P0(kLink);
  ASSERT_EQ(p.size(), 1u);
  // An origin other than the local system puts the gateway's user 2 and link node 77 in the
  // header. The real author, user 7 at 11234, survives only in the sender line of the text.
  EXPECT_EQ(p[0].fromUser, 2);
  EXPECT_EQ(p[0].fromSystem, 77);
  EXPECT_EQ(p[0].text, std::string("fwd\0JOE SMITH #7 @11234 Halcyon Thru Gateway #2 @77\r\n"
                                   "Mon Jan 07 14:05    991 \r\nbody1", 84))
      << "one NUL only; the imported year's last four characters";
  EXPECT_EQ(Base("SYSOPS")[0].rec.sentFlags, 6);
}

TEST_F(Bundle, RecordsWithoutABodyAreMarkedButNotSent) {
  dos.SetFile(kNet + "N12.NET", "5\r\n");
  // The four bodies fill 20 bytes. "far" asks for 100 bytes from position 3 and runs past the end,
  // and "neg" has a negative length; the position of "zero" is broken further down.
  SetBase("GENERAL", {Local("ok", 0, 0), Local("far", 3, 100), Local("neg", 1, -1), Local("zero", 0, 5)});
  // textPos 0 is filled by SetBase; make record 4's textPos 0 after the fact.
  std::string dat = *dos.GetFile(kMsgs + "GENERAL.DAT");
  // Records are 181 bytes, so the fourth starts at offset 3 * 181 = 543. It is decoded, changed
  // and encoded again to leave its other fields alone.
  MessageRecord z = DecodeMessageRecord(reinterpret_cast<const uint8_t*>(dat.data()) + 3 * 181);
  z.textPos = 0;
  dat.replace(3 * 181, 181, test::RecordBytes(z));
  dos.SetFile(kMsgs + "GENERAL.DAT", dat);
  auto r = Run();
  EXPECT_EQ(P0().size(), 1u);
  EXPECT_NE(Scan(r).find("GENERAL --> 12   1 sent.\n"), std::string::npos);
  std::string log = Log();
  // The log counts messages from 1, so these are all but "ok".
  for (int n : {2, 3, 4})
    EXPECT_NE(log.find("No body for message " + std::to_string(n) + " of C:\\TARN\\MSGS\\GENERAL; not sent\r\n"),
              std::string::npos) << log;
  for (const auto& rec : Base("GENERAL")) EXPECT_EQ(rec.rec.sentFlags, 2);
}

TEST_F(Bundle, FailedAppendOrMarkLeavesNothingHalfDone) {
  dos.SetFile(kNet + "N12.NET", "5\r\n");
  dos.SetFile(kNet + "P0.NET", "earlier");
  SetBase("GENERAL", {Local("a", 0, 0), Local("b", 0, 0)});
  const std::string datBefore = *dos.GetFile(kMsgs + "GENERAL.DAT");
  struct Case {
    const char* path;
    bool partial;
  };
  // Sending touches two files, the packet file and the base. Whichever write fails, whole or part
  // way, both must read as they did before, or a message would be lost or sent twice.
  const Case cases[] = {{"p0.net", false}, {"p0.net", true}, {"general.dat", false}, {"general.dat", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.partial ? " partial" : ""));
    // The faults wrap the fixture's own DOS, so its files can be checked directly afterwards.
    // There is no SetUp between cases: each one relies on the previous one having been undone
    // completely.
    FaultyDos faulty(dos);
    FaultPlan plan;
    plan.ops = kFaultWrite;
    plan.pathContains = c.path;
    plan.failAt = 1;
    plan.partialWrite = c.partial;
    faulty.SetPlan(plan);
    auto r = test::RunIn(dos, faulty, "B C:\\TARN");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.console.find("Disk full in module KELP"), std::string::npos);
    EXPECT_EQ(*dos.GetFile(kNet + "P0.NET"), "earlier") << "cut back to where the packet began";
    EXPECT_EQ(*dos.GetFile(kMsgs + "GENERAL.DAT"), datBefore) << "record restored";
  }
  // The run after the faults sends each message exactly once.
  Run();
  // The first 7 bytes are "earlier", which is not a packet and must be skipped before parsing.
  auto p = ParsePackets(dos.GetFile(kNet + "P0.NET")->substr(7));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].text.substr(0, 2), std::string("a\0", 2));
  EXPECT_EQ(p[1].text.substr(0, 2), std::string("b\0", 2));
}

// B's own position in a base (KELPSCAN.DAT) across runs, and what the BBS
// may do to the base between them.
class BundlePosition : public Bundle {
 protected:
  const std::string kPositions = "/r/c/TARN/DATA/kelpscan.dat";
  // A B run: the titles it sent, whose P0.NET then goes.
  std::vector<std::string> RunB() {
    EXPECT_EQ(Run().status, 0);
    std::vector<std::string> titles;
    for (const auto& p : P0()) titles.push_back(p.text.substr(0, p.text.find('\0')));
    dos.RemoveFile(kNet + "p0.net");
    return titles;
  }
  // As the BBS or the import appends a message.
  void Append(const std::string& name, const MessageRecord& r) {
    std::string dat = dos.GetFile(kMsgs + name + ".DAT").value_or("");
    std::string bin = dos.GetFile(kMsgs + name + ".BIN").value_or("");
    test::AppendMessage(dat, bin, r, "body of " + r.title.substr(0, r.title.find(' ')));
    dos.SetFile(kMsgs + name + ".DAT", dat);
    dos.SetFile(kMsgs + name + ".BIN", bin);
  }
  // The base rewritten with only the records `keep` (numbered from 1), their
  // bodies moved together, as a pack or a restore leaves it.
  void Rebuild(const std::string& name, const std::vector<size_t>& keep, bool clearMarks = false) {
    const auto recs = Base(name);
    std::string dat, bin;
    for (size_t n : keep) {
      MessageRecord r = recs[n - 1].rec;
      if (clearMarks) r.sentFlags = r.forwardedMark = 0;
      test::AppendMessage(dat, bin, r, recs[n - 1].body);
    }
    dos.SetFile(kMsgs + name + ".DAT", dat);
    dos.SetFile(kMsgs + name + ".BIN", bin);
  }
  // KELPSCAN.DAT as an earlier release wrote it for the same positions: no
  // rule field, each fingerprint over the whole record but the two marks.
  void AsEarlierRelease() {
    const ScanPositions now = DecodeScanPositions(dos.GetFile(kPositions).value_or("")).value();
    std::string out;
    ByteWriter w{out};
    w.U32(0x4E43534B);  // "KSCN"
    w.U32(static_cast<uint32_t>(now.size()));
    for (const auto& [key, p] : now) {
      const std::string dat = *dos.GetFile(kMsgs + "GENERAL.DAT");
      ASSERT_EQ(key, "c:\\tarn\\msgs\\general|N");
      w.Text(key);
      w.I64(p.record);
      const auto* raw = reinterpret_cast<const uint8_t*>(dat.data()) + (p.record - 1) * kMessageRecordSize;
      w.I64(static_cast<int64_t>(RecordFingerprint(raw, FingerprintRule::kWholeRecord)));
    }
    w.U32(static_cast<uint32_t>(HashBytes(out.data(), out.size())));
    dos.SetFile(kPositions, out);
  }
  void RewriteBytes(const std::string& name, size_t record, size_t at, size_t width) {
    std::string dat = *dos.GetFile(kMsgs + name + ".DAT");
    for (size_t i = 0; i < width; ++i) dat[(record - 1) * kMessageRecordSize + at + i] = '\x5A';
    dos.SetFile(kMsgs + name + ".DAT", dat);
  }
  static MessageRecord Imported(const std::string& title) {
    MessageRecord r = Local(title, 0, 0, kSentWwivNet);
    r.originSystem = 10099;
    return r;
  }
};

using Titles = std::vector<std::string>;

// The BBS keeps its own things (a read count, say) in bytes of the record at
// B's position and rewrites them between two runs; positions of an earlier
// release are taken on too. Either way B goes on from its position, so a
// local post written before an import is sent (and nothing twice).
TEST_F(BundlePosition, LocalPostBeforeAnImportIsSentAfterTheBbsRewroteItsBytes) {
  struct Case {
    size_t at, width;  // the BBS's bytes rewritten; width 0: none
    bool earlierRelease;
  };
  const Case cases[] = {{147, 1, false}, {147, 18, false}, {167, 6, false}, {0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at) + "+" + std::to_string(c.width) + (c.earlierRelease ? " earlier release" : ""));
    SetUp();
    dos.SetFile(kNet + "N12.NET", "5\r\n");
    SetBase("GENERAL", {Local("first", 0, 0)});
    ASSERT_EQ(RunB(), Titles{"first"});
    if (c.earlierRelease) AsEarlierRelease();
    Append("GENERAL", Local("local", 0, 0));
    Append("GENERAL", Imported("imported"));
    RewriteBytes("GENERAL", 1, c.at, c.width);
    EXPECT_EQ(RunB(), Titles{"local"});
    EXPECT_EQ(RunB(), Titles{}) << "from its new position";
  }
}

// A base packed and refilled, or restored from a backup, between two runs:
// the record at B's position is another message, so B starts after the last
// record with the sent bit and sends every new message. A base restored to
// the same records as they were before B marked them is still the same base:
// nothing goes twice.
TEST_F(BundlePosition, BaseRebuiltBetweenRunsSendsItsNewMessages) {
  struct Case {
    const char* what;
    std::vector<size_t> keep;  // of the five records B sent
    bool clearMarks;
    Titles posts;              // the BBS's posts after the rebuild
  };
  const Case cases[] = {
      {"packed, refilled", {1, 5}, false, {"n1", "n2", "n3", "n4"}},
      {"restored, refilled", {1, 2, 3}, false, {"n1", "n2", "n3"}},
      {"restored to before B marked", {1, 2, 3, 4, 5}, true, {"n1"}},
  };
  for (const Case& c : cases) {
    for (bool earlierRelease : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (earlierRelease ? ", earlier release's positions" : ""));
      SetUp();
      dos.SetFile(kNet + "N12.NET", "5\r\n");
      SetBase("GENERAL", {Local("a1", 0, 0), Local("a2", 0, 0), Local("a3", 0, 0), Local("a4", 0, 0), Local("a5", 0, 0)});
      ASSERT_EQ(RunB(), (Titles{"a1", "a2", "a3", "a4", "a5"}));
      if (earlierRelease) AsEarlierRelease();
      Rebuild("GENERAL", c.keep, c.clearMarks);
      for (const std::string& t : c.posts) Append("GENERAL", Local(t, 0, 0));
      EXPECT_EQ(RunB(), c.posts);
    }
  }
}

// B writes its positions in today's layout, an earlier release's entries
// taken on with the rest.
TEST_F(BundlePosition, PositionsAreWrittenBackInTodaysLayout) {
  dos.SetFile(kNet + "N12.NET", "5\r\n");
  SetBase("GENERAL", {Local("first", 0, 0)});
  RunB();
  AsEarlierRelease();
  Append("GENERAL", Local("second", 0, 0));
  ASSERT_EQ(RunB(), Titles{"second"});
  const std::string bytes = dos.GetFile(kPositions).value_or("");
  EXPECT_EQ(bytes.substr(0, 4), "KSC2");
  const std::optional<ScanPositions> p = DecodeScanPositions(bytes);
  ASSERT_TRUE(p && p->size() == 1);
  const ScanPosition& at = p->begin()->second;
  EXPECT_EQ(at.record, 2);
  EXPECT_EQ(at.rule, FingerprintRule::kIdentity);
  const std::string dat = *dos.GetFile(kMsgs + "GENERAL.DAT");
  EXPECT_EQ(at.fingerprint,
            RecordFingerprint(reinterpret_cast<const uint8_t*>(dat.data()) + kMessageRecordSize, FingerprintRule::kIdentity));
}

// A B stopped while its new positions take their place is settled by
// whichever command runs next: the positions written whole are put in
// place, ones cut short dropped; no KELPSCAN.NEW is left behind.
TEST_F(BundlePosition, PositionsOfAStoppedRunAreSettledByTheNextRun) {
  auto prepare = [this] {
    SetUp();
    dos.SetFile(kNet + "N12.NET", "5\r\n");
    SetBase("GENERAL", {Local("first", 0, 0)});
    RunB();
    Append("GENERAL", Local("second", 0, 0));
  };
  prepare();
  const std::string before = *dos.GetFile(kPositions);
  RunB();
  const std::string after = *dos.GetFile(kPositions);
  ASSERT_NE(before, after);
  struct Case {
    const char* why;
    unsigned op;
    bool landed;
  } cases[] = {
      {"stopped before the rename", kFaultRename, true},
      {"stopped half way through the write", kFaultWrite, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    prepare();
    {
      FaultyDos faulty(dos);
      FaultPlan plan;
      plan.ops = c.op;
      plan.pathContains = "kelpscan.new";
      plan.failAt = 1;
      plan.partialWrite = true;
      plan.kill = true;
      faulty.SetPlan(plan);
      EXPECT_THROW(test::RunIn(dos, faulty, "B C:\\TARN"), FaultKill);
    }
    ASSERT_TRUE(dos.GetFile("/r/c/TARN/DATA/kelpscan.new"));
    EXPECT_EQ(Run("U C:\\TARN").status, 0);
    EXPECT_FALSE(dos.GetFile("/r/c/TARN/DATA/kelpscan.new"));
    EXPECT_EQ(dos.GetFile(kPositions), c.landed ? after : before);
  }
}

}  // namespace
}  // namespace kelp
