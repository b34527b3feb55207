// kelptool replay FILE --import: a real U on a kept LOCAL.NET, on a copy of
// the BBS or beside new mail; the lock, what it refuses, and kills.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/faulty_dos.h"
#include "support/in_process.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"
#include "support/tool_capture.h"
#include "tool/tool.h"

namespace kelp {
namespace {

using test::Hdr;
using test::MessageText;
using test::Packet;

const std::string kDate = "Mon Jan 07 14:05:33 1991";
const std::string kNet = "/r/c/NET/";

std::string Post(const std::string& title) {
  return Packet(Hdr(kPost, 10, 0, 0, 99), {}, MessageText(title, "ANN #7 @99", kDate, "body of " + title));
}

// Posts, an e-mail to a user here, and a damaged tail.
std::string Mail() {
  return Post("one") + Packet(Hdr(kEmail, 0, 1234, 5, 99), {}, MessageText("Hi", "JOE #7 @99", kDate, "mail")) +
         Post("two") + "tail!";
}

void InstallBbs(MemoryDos& dos) {
  test::InstallStandardTarn(dos);
  dos.AddDir(kNet + "kelpkeep");
  dos.SetEnv("KELP_LOCK_WAIT", "0");
}

test::ToolResult Replay(MemoryDos& mem, Dos& dos, std::vector<std::string> args) {
  args.insert(args.begin(), "replay");
  return test::CaptureTool(mem, [&] { return tool::RunKelpTool(args, dos); });
}

// The files U writes into: the bases, the statistics, what it kept aside.
std::map<std::string, std::string> Imported(MemoryDos& dos) {
  std::map<std::string, std::string> out;
  for (const std::string& f : dos.Files())
    if (f.rfind("/r/c/TARN/MSGS/", 0) == 0 || f.rfind("/r/c/TARN/DATA/stattarn", 0) == 0 ||
        f == kNet + "local.bad" || f == "/r/cwd/deadmail.dat")
      out[f] = *dos.GetFile(f);
  return out;
}

// A kept file replayed into a fresh copy of the BBS lands as the original
// U landed it, with the same console, and is itself left as it was.
TEST(Replay, AKeptFileGivesAFreshCopyOfTheBbsWhatTheOriginalUGaveIt) {
  MemoryDos original;
  InstallBbs(original);
  original.SetEnv("KELP_KEEP", "3");
  original.SetFile(kNet + "LOCAL.NET", Mail());
  const test::RunResult u = test::RunIn(original, "U C:\\TARN");
  ASSERT_EQ(u.status, 0);
  const std::optional<std::string> kept = original.GetFile(kNet + "kelpkeep/20261223-030000-001.net");
  ASSERT_EQ(kept, Mail());

  MemoryDos copy;
  InstallBbs(copy);
  copy.SetFile("/r/c/kept.net", *kept);
  const test::ToolResult r = Replay(copy, copy, {"C:\\KEPT.NET", "--import", "C:\\TARN"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, u.console);
  EXPECT_EQ(Imported(copy), Imported(original));
  EXPECT_EQ(copy.GetFile("/r/c/kept.net"), *kept);
  for (const char* left : {"local.net", "kelpu.wrk", "kelpu.sav", "kelprep.tmp", "kelpu.chk", "local.chk"})
    EXPECT_FALSE(copy.HasFile(kNet + left)) << left;
}

// Mail that network1 delivered meanwhile is walked too, before the file's.
TEST(Replay, TheFilesPacketsComeAfterWhatLocalNetHolds) {
  MemoryDos dos;
  InstallBbs(dos);
  dos.SetFile(kNet + "LOCAL.NET", Post("waiting"));
  dos.SetFile("/r/c/kept.net", Post("replayed"));
  const test::ToolResult r = Replay(dos, dos, {"C:\\KEPT.NET", "--import", "C:\\TARN"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> titles;
  for (const auto& rec : test::ParseBase(*dos.GetFile("/r/c/TARN/MSGS/general.dat"),
                                         *dos.GetFile("/r/c/TARN/MSGS/general.bin")))
    titles.push_back(rec.rec.title.substr(0, rec.rec.title.find('\0')));
  EXPECT_EQ(titles, (std::vector<std::string>{"waiting", "replayed"}));
}

TEST(Replay, WhatItRefusesChangesNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;  // the start of standard error
    bool locked;
  };
  const Case cases[] = {
      {{"C:\\KEPT.NET"}, 64, "kelptool: replay needs the TARN directory", false},
      {{"C:\\NONE.NET", "--import", "C:\\TARN"}, 2, "kelptool: no file C:\\NONE.NET", false},
      {{"C:\\NET\\local.net", "--import", "C:\\TARN"}, 2, "kelptool: C:\\NET\\local.net is what U walks itself", false},
      {{"C:\\KEPT.NET", "--import", "C:\\TARN"}, 75, "kelptool: KELP is already running on this BBS", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    MemoryDos dos;
    InstallBbs(dos);
    dos.SetFile("/r/c/kept.net", Post("replayed"));
    dos.SetFile(kNet + "LOCAL.NET", Post("waiting"));
    dos.SetFile("/r/c/TARN/DATA/kelp.lck", "");
    std::map<std::string, std::string> before;
    for (const std::string& f : dos.Files()) before[f] = *dos.GetFile(f);
    std::unique_ptr<DosLock> held;
    if (c.locked) held = dos.Lock("C:\\TARN\\DATA\\kelp.lck", 0);
    const test::ToolResult r = Replay(dos, dos, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    std::map<std::string, std::string> after;
    for (const std::string& f : dos.Files()) after[f] = *dos.GetFile(f);
    EXPECT_EQ(after, before);
  }
}

// FILE reached by another path to a file U walks (dot parts, a hard
// link), or the copy's own name, is refused with nothing changed: its
// packets would go in twice, or FILE itself be deleted as a stale copy.
TEST(Replay, AnotherNameOfAFileItWritesOrWalksIsRefused) {
  struct Case {
    const char* file;  // FILE as given
    const char* host;  // the file in NetDir it names
    bool link;         // FILE is a hard link to it, at /r/c/kept.net
  };
  const Case cases[] = {
      {"C:\\NET\\.\\LOCAL.NET", "LOCAL.NET", false},
      {"C:\\TARN\\..\\NET\\LOCAL.NET", "LOCAL.NET", false},
      {"C:\\KEPT.NET", "LOCAL.NET", true},
      {"C:\\KEPT.NET", "kelpu.wrk", true},
      {"C:\\NET\\KELPREP.TMP", "kelprep.tmp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.host);
    MemoryDos dos;
    InstallBbs(dos);
    dos.SetFile(kNet + c.host, Post("waiting"));
    if (c.link) {
      ASSERT_TRUE(dos.Link(std::string("C:\\NET\\") + c.host, "C:\\KEPT.NET"));
    }
    std::map<std::string, std::string> before;
    for (const std::string& f : dos.Files()) before[f] = *dos.GetFile(f);
    const test::ToolResult r = Replay(dos, dos, {c.file, "--import", "C:\\TARN"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("what U walks itself"), std::string::npos) << r.err;
    std::map<std::string, std::string> after;
    for (const std::string& f : dos.Files()) after[f] = *dos.GetFile(f);
    EXPECT_EQ(after, before);
  }
}

// Killed at any change, the file's packets were handed over whole or not
// at all: the next kelp U (or, while its copy was still on its way, the
// replay again) imports each post once.
TEST(Replay, KilledAtEveryChangeImportsEachPostOnce) {
  MemoryDos reference;
  InstallBbs(reference);
  reference.SetFile(kNet + "LOCAL.NET", Post("waiting"));
  reference.SetFile("/r/c/kept.net", Mail());
  ASSERT_EQ(Replay(reference, reference, {"C:\\KEPT.NET", "--import", "C:\\TARN"}).status, 0);
  int64_t k = 1;
  for (;; ++k) {
    MemoryDos dos;
    InstallBbs(dos);
    dos.SetFile(kNet + "LOCAL.NET", Post("waiting"));
    dos.SetFile("/r/c/kept.net", Mail());
    FaultyDos faulty(dos);
    FaultPlan plan;
    plan.ops = kFaultChanges;
    plan.failAt = k;
    plan.kill = true;
    faulty.SetPlan(plan);
    try {
      Replay(dos, faulty, {"C:\\KEPT.NET", "--import", "C:\\TARN"});
    } catch (const FaultKill&) {
    }
    if (!faulty.Fired()) break;
    // Until its copy is renamed in, the replay has handed nothing over.
    const bool handedOver = !dos.HasFile(kNet + "kelprep.tmp");
    const int status = handedOver ? test::RunIn(dos, "U C:\\TARN").status
                                  : Replay(dos, dos, {"C:\\KEPT.NET", "--import", "C:\\TARN"}).status;
    ASSERT_EQ(status, 0) << "killed at change " << k;
    EXPECT_EQ(Imported(dos), Imported(reference)) << "killed at change " << k;
  }
  EXPECT_GT(k, 10);
}

}  // namespace
}  // namespace kelp
