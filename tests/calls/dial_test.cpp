// Commands D, Z and A in-process: call list and node data lookups, the send
// file, attempts and pauses, command lines, V<node>.LST and the unbundle.
#include "calls/dial.h"

#include <gtest/gtest.h>

#include "support/in_process.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

// Host-side path of the directory the program knows as C:\NET; the handler in Reset reaches the
// same files through the DOS path.
const std::string kNet = "/r/c/NET/";

// Builds one 68-byte BBSDATA.NET record: node number low byte first, then 13 bytes of phone, the
// rest zero. Node 12 starts with the bytes 0x0C 0x00. phone13 must hold at least 13 characters:
// replace() with a shorter string would shrink the record and shift those that follow it.
std::string NodeRecord(int16_t node, const std::string& phone13) {
  std::string r(68, '\0');
  r[0] = static_cast<char>(node & 0xFF);
  r[1] = static_cast<char>((node >> 8) & 0xFF);
  r.replace(2, 13, phone13.substr(0, 13));
  return r;
}

class Dial : public ::testing::Test {
 protected:
  void SetUp() override { Reset(3); }
  // Rebuilds the whole machine, so files, programs run and time slept never carry over between
  // table rows. It also puts succeedOn back to 1 and installs the handler again, so a test has to
  // set its own succeedOn, files and keys after this call.
  void Reset(int16_t maxAttempts) {
    dos = MemoryDos();
    test::TarnSetup setup;
    setup.host = {maxAttempts, 1, 1234, "C:\\NET", 77, "C:\\LINK"};
    test::InstallTarn(dos, setup);
    dos.SetFile(kNet + "BBSDATA.IDX", "123456");
    // The expected command lines depend on this clock: 2026-12-23 09:00:00 taken as UTC is
    // 1798016400 in Unix seconds, the value after /T, and the date file holds 261223.
    dos.SetNow({2026, 12, 23, 9, 0, 0, 0, 0});
    // The blank second line is what node 0 matches. Node 12 appears twice with different codes to
    // show that the first line wins, and 99 has no record in BBSDATA.NET.
    dos.SetFile(kNet + "CALLOUT.NET", "@12 %AB\r\n\r\n@99\r\n@7 %\r\n@8 %X\r\n@12 %ZZ\r\n@55 %<x\r\n");
    // Node 12 again has two records, and 66 has a record but no line in CALLOUT.NET. The 13th
    // phone character is never dialed: 555-1212-123x gives /P555-1212-123.
    dos.SetFile(kNet + "BBSDATA.NET", NodeRecord(12, "555-1212-123x") + NodeRecord(0, "000-0000-0000") +
                                          NodeRecord(7, std::string("777\0\0\0\0\0\0\0\0\0\0", 13)) +
                                          NodeRecord(8, "888-8888-8888") + NodeRecord(12, "second-recrd ") +
                                          NodeRecord(55, "555-5555-5555") + NodeRecord(66, "66>6666666666"));
    succeedOn = 1;
    attempts = 0;
    // Stands in for the external programs. It returns true for failed and successful attempts
    // alike, so the only sign of success is that the send file is gone.
    dos.OnProgram([this](MemoryDos& d, const std::vector<std::string>& argv, const auto&) {
      // The /N test keeps the answering command, NETWORK /B, out of the attempt count.
      if (argv[0] == "NETWORK" && argv.size() > 1 && argv[1].rfind("/N", 0) == 0) {
        if (++attempts >= succeedOn) {
          // The transfer takes the node's send file: the z-file when there is one.
          for (const char* f : {"z", "s"}) {
            // substr(2) drops "/N", so /N12 gives C:\NET\z12.NET and then C:\NET\s12.NET.
            std::string dosPath = std::string("C:\\NET\\") + f + argv[1].substr(2) + ".NET";
            if (d.FileSize(dosPath)) {
              d.Delete(dosPath);
              // Only one file is taken per call, so an s-file survives when a z-file was there to
              // send.
              break;
            }
          }
        }
      }
      return true;
    });
  }
  // Gives each program run as one line, in order, with the arguments joined by single blanks.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const auto& argv : dos.ProgramsRun()) {
      std::string line;
      for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
      out.push_back(line);
    }
    return out;
  }
  // Returns the console text after the first blank line that follows the " Mode @" banner, which
  // leaves just the output of the command itself.
  std::string After(const test::RunResult& r) {
    size_t at = r.console.find("\n\n", r.console.find(" Mode @"));
    return r.console.substr(at + 2);
  }
  MemoryDos dos;
  // Number of the attempt that first takes the send file. The value 99 is beyond every attempt
  // limit used here, so such calls never succeed through the handler.
  int succeedOn = 1;
  int attempts = 0;
};

TEST_F(Dial, CommandLineAndSuccessfulCall) {
  dos.SetFile(kNet + "S12.NET", "outbound");
  auto r = test::RunIn(dos, "D12 C:\\TARN");
  EXPECT_EQ(r.status, 0);
  // The text is cut where the unbundle begins its report, so only the output of the call is
  // compared.
  EXPECT_EQ(After(r).substr(0, After(r).find(" 0 mail received")),
            "Attempt: 1 \nNETWORK /N12 /A1 /P555-1212-123 /C0.000 /T1798016400 /MAB\n");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"NETWORK /N12 /A1 /P555-1212-123 /C0.000 /T1798016400 /MAB", "NETWORK1"}));
  EXPECT_EQ(dos.GetFile(kNet + "v12.lst"), "261223\r\n");
  EXPECT_NE(r.console.find(" 0 mail received by TARN.\n"), std::string::npos) << "the unbundle followed";
  EXPECT_GE(dos.SleptMs(), 4000) << "the pause follows the successful attempt too";
}

// What the log says of a call these cases not make.
const char* WhyNotCalled(const std::string& word) {
  if (word == "D99") return ": node not in BBSDATA.NET";
  if (word == "D66") return ": node not in CALLOUT.NET";
  return ": phone number refused";
}

TEST_F(Dial, CallListMatching) {
  struct Case {
    const char* word;
    const char* expectLine;  // nullptr: nothing runs
    const char* why;
  };
  const Case cases[] = {
      {"D", "NETWORK /N0 /A1 /P000-0000-000 /C0.000 /T1798016400", "node 0 matches the empty line"},
      {"D012", "NETWORK /N12 /A1 /P555-1212-123 /C0.000 /T1798016400 /MAB", "012 equals 12; first line and record win"},
      {"Z12", "NETWORK /N12 /A1 /P555-1212-123 /S0.000 /T1798016400 /MAB", "variant Z"},
      {"D7", "NETWORK /N7 /A1 /P777 /C0.000 /T1798016400", "% at the end: no /M; NULs end the phone"},
      {"D8", "NETWORK /N8 /A1 /P888-8888-888 /C0.000 /T1798016400 /MX", "one character code"},
      {"D99", nullptr, "in CALLOUT.NET, not in BBSDATA.NET"},
      {"D66", nullptr, "not in CALLOUT.NET"},
      {"D55", nullptr, "redirection in the percent code"},
      {"DIAL", "NETWORK /N0 /A1 /P000-0000-000 /C0.000 /T1798016400", "a word without a number is node 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Reset(3);
    auto r = test::RunIn(dos, std::string(c.word) + " C:\\TARN");
    // A call not made leaves the run's work undone, and the log says why.
    EXPECT_EQ(r.status, c.expectLine ? 0 : 3);
    const std::string log = dos.GetFile("/r/cwd/kelp.log").value_or("");
    // Skips the first log line, which is not part of the reason. substr throws when the start is
    // past the end, hence the min: for an empty log npos + 2 wraps to 1 and is clipped to 0. For a
    // call that is made both sides are empty, so the log is checked for refusals only.
    const std::string why = c.expectLine ? "" : log.substr(std::min(log.find("\r\n") + 2, log.size()));
    // c.word + 1 steps over the command letter, so D99 is logged as "Call to 99".
    EXPECT_EQ(why, c.expectLine ? "" : std::string("Call to ") + (c.word + 1) + WhyNotCalled(c.word) + "\r\n");
    if (c.expectLine) {
      ASSERT_FALSE(Lines().empty());
      EXPECT_EQ(Lines()[0], c.expectLine);
    } else {
      EXPECT_TRUE(Lines().empty());
      EXPECT_EQ(After(r), "");
    }
  }
}

TEST_F(Dial, RedirectionInThePhoneIsRefused) {
  // Lists node 66 so that the call list lookup passes and the > in its phone is the only thing
  // left to stop the call.
  dos.SetFile(kNet + "CALLOUT.NET", "@66\r\n");
  auto r = test::RunIn(dos, "D66 C:\\TARN");
  EXPECT_TRUE(Lines().empty());
}

// The 12 bytes of the phone field as stored. What follows a NUL is dropped
// from the argument; a blank anywhere would start an argument of its own.
TEST_F(Dial, PhoneHoldsDialingCharactersOnly) {
  struct Case {
    // A std::string with an explicit length, because a plain C string would end at the first NUL
    // and lose the bytes under test.
    std::string field;
    const char* phone;  // nullptr: refused, nothing runs
    const char* why;
  };
  // The literal "555-1212\0" "234" is split on purpose: written as one, \023 would be read as a
  // single octal escape and the field would come out wrong.
  const Case cases[] = {
      {"555-1212-123", "555-1212-123", "digits and dashes"},
      {std::string("+1,555*70#\0\0", 12), "+1,555*70#", "every dialing character, NUL-padded"},
      {std::string("555-1212\0" "234", 12), "555-1212", "what follows the NUL is dropped"},
      {std::string("555 /B\0\0\0\0\0\0", 12), nullptr, "a blank would pass /B on"},
      {"555-1212    ", nullptr, "blank-padded"},
      {std::string("555\0 /B\0\0\0\0\0", 12), nullptr, "a blank after the NUL still splits the line"},
      {std::string("555/B\0\0\0\0\0\0\0", 12), nullptr, "a slash"},
      {"555-CALL-NOW", nullptr, "letters"},
      {"555\t1212-123", nullptr, "a tab"},
      {"555-1212-12\xff", nullptr, "a byte above 127"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Together with the NUL appended below, the field must fill exactly the 13 bytes that
    // NodeRecord replaces.
    ASSERT_EQ(c.field.size(), 12u);
    Reset(3);
    dos.SetFile(kNet + "BBSDATA.NET", NodeRecord(12, c.field + '\0'));
    auto r = test::RunIn(dos, "D12 C:\\TARN");
    EXPECT_EQ(r.status, c.phone ? 0 : 3);
    if (c.phone) {
      ASSERT_FALSE(Lines().empty());
      EXPECT_EQ(Lines()[0], std::string("NETWORK /N12 /A1 /P") + c.phone + " /C0.000 /T1798016400 /MAB");
    } else {
      // The streamed Lines()[0] is evaluated only when the check fails, and then there is at least
      // one line to index.
      EXPECT_TRUE(Lines().empty()) << Lines()[0];
      EXPECT_EQ(After(r), "");
    }
  }
}

TEST_F(Dial, MissingNodeDataIsLeftEmptyAndMissingCallListIsFatal) {
  dos.RemoveFile(kNet + "BBSDATA.NET");
  test::RunIn(dos, "D12 C:\\TARN");
  // The lookup creates the missing file with no content, and the call is then not made because no
  // record is found.
  EXPECT_EQ(dos.GetFile(kNet + "bbsdata.net"), "");
  EXPECT_TRUE(Lines().empty());
  dos.RemoveFile(kNet + "CALLOUT.NET");
  auto r = test::RunIn(dos, "D12 C:\\TARN");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("File not found in module KELP"), std::string::npos);
}

TEST_F(Dial, NodeNumberOverflowIsFatal) {
  // 70000 does not fit in 16 bits. The run has to stop here rather than wrap round and call node
  // 4464.
  auto r = test::RunIn(dos, "D70000 C:\\TARN");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("\nOverflow in module KELP     at address "), std::string::npos);
}

TEST_F(Dial, SendFileChoice) {
  struct Case {
    const char* z;  // nullptr: missing
    const char* s;
    int succeedOn;
    int expectAttempts;
    bool zLeft, sLeft;
    const char* why;
  };
  // With succeedOn 2 the first attempt leaves the file and the second takes it. With no data to
  // send there is no file whose disappearance could be awaited, so the call counts as successful
  // after one attempt; otherwise 99 would use up all five.
  const Case cases[] = {
      {"zdata", "sdata", 2, 2, false, true, "z-file with data wins"},
      {"", "sdata", 2, 2, false, false, "empty z-file deleted; the s-file is used"},
      {nullptr, nullptr, 99, 1, false, false, "neither: the first attempt succeeds"},
      {"", "", 99, 1, false, false, "both empty: deleted, first attempt succeeds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Reset(5);
    succeedOn = c.succeedOn;
    // nullptr leaves the file missing, while "" creates an empty one; the two are separate cases.
    if (c.z) dos.SetFile(kNet + "Z12.NET", c.z);
    if (c.s) dos.SetFile(kNet + "S12.NET", c.s);
    test::RunIn(dos, "D12 C:\\TARN");
    EXPECT_EQ(attempts, c.expectAttempts);
    EXPECT_EQ(dos.HasFile(kNet + "Z12.NET"), c.zLeft);
    EXPECT_EQ(dos.HasFile(kNet + "S12.NET"), c.sLeft);
    EXPECT_TRUE(dos.HasFile(kNet + "v12.lst"));
  }
}

TEST_F(Dial, AttemptsAndPauses) {
  struct Case {
    int16_t maxAttempts;
    int keys;
    int keysAfterMs;
    int expectAttempts;
    const char* why;
  };
  // In the last row the pauses last about 4 s each, so a key at 6000 ms falls in the second one,
  // which runs from about 4 s to 8 s. Attempt 3 is then never made.
  const Case cases[] = {
      {0, 0, 0, 1, "MaxAttempts 0: one attempt"},
      {1, 0, 0, 1, "MaxAttempts 1: one attempt"},
      {3, 0, 0, 3, "all attempts fail"},
      {3, 1, 0, 3, "a key already waiting is discarded"},
      {3, 2, 0, 1, "a second waiting key ends the attempts"},
      {3, 1, 6000, 2, "a key typed during the second pause ends them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Reset(c.maxAttempts);
    dos.SetTerminal(true, false);
    if (c.keys) dos.PushKeys(c.keys, c.keysAfterMs);
    succeedOn = 99;
    // Without a send file the first attempt would count as a success and no retry would happen.
    dos.SetFile(kNet + "S12.NET", "stays");
    auto r = test::RunIn(dos, "D12 C:\\TARN");
    EXPECT_EQ(attempts, c.expectAttempts);
    EXPECT_EQ(r.status, 3) << "the call's work is left undone";
    const std::string log = dos.GetFile("/r/cwd/kelp.log").value_or("");
    EXPECT_EQ(log.substr(std::min(log.find("\r\n") + 2, log.size())),
              "Call to 12 failed after " + std::to_string(c.expectAttempts) + " attempts\r\n");
    EXPECT_TRUE(dos.HasFile(kNet + "S12.NET")) << "a failed call keeps its send file";
    EXPECT_FALSE(dos.HasFile(kNet + "v12.lst"));
    EXPECT_EQ(Lines().size(), static_cast<size_t>(c.expectAttempts)) << "no NETWORK1, no unbundle";
    EXPECT_EQ(r.console.find("mail received"), std::string::npos);
    std::string expectPrefix;
    for (int i = 1; i <= c.expectAttempts; ++i)
      expectPrefix += "Attempt: " + std::to_string(i) + " \nNETWORK /N12";
    std::string seen;
    // Takes 24 characters from each "Attempt:", the exact length of "Attempt: 1 \nNETWORK /N12",
    // so the attempt numbers must stay single digits.
    for (size_t at = 0; (at = r.console.find("Attempt:", at)) != std::string::npos; at += 8)
      seen += r.console.substr(at, 24);
    EXPECT_EQ(seen, expectPrefix);
  }
}

TEST_F(Dial, PauseAcrossMidnightEndsAtOnce) {
  dos.SetNow({2026, 12, 23, 23, 59, 58, 0, 0});
  succeedOn = 99;
  dos.SetFile(kNet + "S12.NET", "stays");
  test::RunIn(dos, "D12 C:\\TARN");
  EXPECT_EQ(attempts, 3);
  // The first pause ends at midnight (2 s), the next two after 4 s each.
  EXPECT_LT(dos.SleptMs(), 10500);
  // Three pauses of 2 + 4 + 4 s make about 10 s, which shows that the last failed attempt is
  // followed by a pause too. Without midnight it would be about 12 s.
  EXPECT_GE(dos.SleptMs(), 9900);
}

TEST_F(Dial, SecondSuccessReplacesTheDateFile) {
  dos.SetFile(kNet + "V12.LST", "991231\r\nold line\r\n");
  // No send file exists, so both runs succeed at the first attempt and write the date file. The
  // old content has to go entirely, including its second line.
  test::RunIn(dos, "D12 C:\\TARN");
  EXPECT_EQ(dos.GetFile(kNet + "V12.LST"), "261223\r\n");
  dos.SetNow({2027, 1, 2, 9, 0, 0, 0, 0});
  test::RunIn(dos, "D12 C:\\TARN");
  EXPECT_EQ(dos.GetFile(kNet + "V12.LST"), "270102\r\n");
}

TEST_F(Dial, SuccessfulCallUnbundlesWhatItReceived) {
  succeedOn = 2;
  dos.SetFile(kNet + "S12.NET", "outbound");
  NetHeader h;
  h.mainType = kPost;
  h.fromSystem = 12;
  dos.OnProgram([this, h](MemoryDos& d, const std::vector<std::string>& argv, const auto&) {
    if (argv[0] == "NETWORK" && ++attempts >= succeedOn) d.RemoveFile(kNet + "S12.NET");
    // The packet appears only when NETWORK1 runs, so finding its mail in the console shows that
    // the unbundle comes after that step.
    if (argv[0] == "NETWORK1")
      d.SetFile(kNet + "LOCAL.NET", test::Packet(h, {}, test::MessageText("t", "A #1 @12", "Mon Jan 07 14:05:33 1991", "b")));
    return true;
  });
  auto r = test::RunIn(dos, "D12 C:\\TARN");
  EXPECT_EQ(attempts, 2);
  EXPECT_NE(r.console.find(" 3 / 0   (Post) --> C:\\TARN\\MSGS\\EMAIL\n 1 mail received by TARN.\n"), std::string::npos);
  EXPECT_FALSE(dos.HasFile(kNet + "LOCAL.NET"));
}

TEST_F(Dial, AnswerLogsRunsTransferAndUnbundles) {
  for (bool link : {false, true}) {
    SCOPED_TRACE(link);
    Reset(3);
    // Reset puts this file in the NET directory only; the /LINK run gets its own copy in the other
    // one.
    dos.SetFile("/r/c/LINK/BBSDATA.IDX", "123456");
    auto r = test::RunIn(dos, link ? "A C:\\TARN /LINK" : "A C:\\TARN");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"NETWORK /B /T1798016400", "NETWORK1"}));
    std::string log = dos.GetFile("/r/cwd/kelp.log").value_or("");
    // Compares the log up to the first "Mail", leaving out what is logged after the answering
    // line.
    EXPECT_EQ(log.substr(0, log.find("Mail")),
              std::string("*12-23-2026 09:00:00\r\n") + (link ? "Answering WWIVLink call\r\n" : "Answering WWIVnet call\r\n"));
    EXPECT_NE(r.console.find(" 0 mail received by TARN."), std::string::npos);
  }
}

}  // namespace
}  // namespace kelp
