// Bad input files, command by command. Each row damages one file of a
// working TARN and says what the run must do with it: carry on (exit 0) and
// leave the stated files, or stop with the DOS report (exit 1) without
// writing what it should not. Every row also checks that no file landed
// outside the BBS's directories or under a name that holds a NUL.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/dos_path.h"
#include "support/in_process.h"
#include "support/packets.h"
#include "support/sandbox.h"
#include "support/tarn_fixture.h"

namespace kelp {
namespace {

using test::Hdr;

using test::Field;
using test::MessageText;
using test::Packet;
using test::ParseBase;
using test::ParsePackets;

using Files = std::map<std::string, std::string>;  // host path -> bytes

// These are host paths, where /r/c stands for drive C: of the in-memory DOS. Each of the directory
// constants ends in a slash so that a file name can be appended directly, whereas kWritableDirs
// below has none, because RunRows compares it with a path cut before its last slash.
const std::string kHome = "/r/c/TARN/";
const std::string kMsgs = "/r/c/TARN/MSGS/";
const std::string kData = "/r/c/TARN/DATA/";
const std::string kNet = "/r/c/NET/";
const std::string kCwd = "/r/cwd/";
const std::string kDate = "Mon Jan 07 14:05:33 1991";
// The directories a run may write in; anything else is a stray write.
const std::vector<std::string> kWritableDirs = {"/r/c/TARN", "/r/c/TARN/MSGS", "/r/c/TARN/DATA",
                                                "/r/c/NET",  "/r/c/LINK",      "/r/cwd"};

// Low byte first, as the network files store their numbers: 1234 is 0x04D2 and gives the bytes D2
// 04. Negative node numbers are cast to uint16_t by the callers, so -1 becomes FF FF.
std::string Le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// A post for GENERAL (subtype 10) that every LOCAL.NET row can lean on.
const std::string kGoodPost = Packet(Hdr(kPost, 10), {}, MessageText("a", "A #1 @9", kDate, "good"));

// `bytes` with `with` written over it from offset `at`.
std::string Patch(std::string bytes, size_t at, const std::string& with) {
  // As many bytes are replaced as are written, so the file keeps its size and every later field
  // its offset. The patch must lie inside the string: one that runs past the end would make the
  // file longer, and an offset beyond the end throws.
  bytes.replace(at, with.size(), with);
  return bytes;
}

MessageRecord LocalRecord(int32_t textPos, int32_t textLen, int16_t destSystem = 0) {
  MessageRecord r;
  r.authorUser = 42;
  r.authorName = Field("Sys Op", 16);
  r.originSystem = 1;  // LocalSystem
  r.destSystem = destSystem;
  r.title = Field("T", 64);
  r.dateText = "Mon Jan 07  1991";
  r.timeText = "14:05";
  r.textPos = textPos;
  r.textLen = textLen;
  return r;
}

// A BBSDATA.NET record; the phone field is NUL-padded to its 13 bytes.
std::string NodeRecord(int16_t node, const std::string& phone) {
  // The record is 68 bytes: the node number in bytes 0 and 1, the phone from byte 2 on. A longer
  // phone is cut to 13 characters, and a shorter one replaces only as many NULs as it has
  // characters, so the size stays 68 either way.
  std::string r(68, '\0');
  r.replace(0, 2, Le16(static_cast<uint16_t>(node)));
  r.replace(2, std::min<size_t>(phone.size(), 13), phone.substr(0, 13));
  return r;
}

// The defaulted comparison lets whole indexes be compared as vectors, order included.
struct IndexRecord {
  int16_t node;
  int32_t position;
  bool operator==(const IndexRecord&) const = default;
};

// Reads BBSDATA.IDX as records of 6 bytes, a 16-bit node and a 32-bit position, both low byte
// first: 05 00 01 00 00 00 is node 5 at position 1. A partial record at the end is dropped without
// a word, so a caller that cares must check the file's size as well.
std::vector<IndexRecord> ParseIndex(const std::string& b) {
  std::vector<IndexRecord> out;
  for (size_t o = 0; o + 6 <= b.size(); o += 6) {
    // The step through uint8_t stops a byte such as 0xFF from being sign-extended, which would set
    // all the higher bits of the value being put together.
    auto u8 = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[o + i])); };
    out.push_back({static_cast<int16_t>(u8(0) | u8(1) << 8),
                   static_cast<int32_t>(u8(2) | u8(3) << 8 | u8(4) << 16 | u8(5) << 24)});
  }
  return out;
}

// One bad input: how the TARN is damaged, the command run over it, and what
// must hold afterwards.
struct Row {
  // Shown by SCOPED_TRACE with each failure of the row, so it has to tell the row apart from its
  // neighbours.
  const char* why;
  // Runs on a freshly installed TARN and before the snapshot is taken, so what it writes counts as
  // the state the run found, not as something the run wrote.
  std::function<void()> damage;
  std::string command;
  const char* fatal;  // nullptr: the run carries on and exits 0 (3 for a call not made)
  // Runs last, after the checks common to all rows. `before` holds the files as the damage left
  // them, under their exact host paths. It may be empty, in which case only the common checks
  // apply.
  std::function<void(const Files& before, const std::string& console)> check;
};

// The fixture owns the in-memory DOS and the helpers that read it back. The rows' lambdas capture
// `this` and touch `dos` only when they are called, so they can all be built up front and still
// see the fresh TARN that RunRows installs for each row.
class BadInput : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // Replaces the whole DOS object instead of tidying it, so neither files nor the list of programs
  // run carry over from one row to the next. Without that, checks such as ProgramsRun()[0] would
  // look at an earlier row's run.
  void Reset() {
    dos = MemoryDos();
    test::InstallStandardTarn(dos);
  }

  // Copies the bytes, so the result stays as it was while the run goes on changing the DOS. Keys
  // are the paths in their stored case; lookups in a snapshot are therefore case-sensitive, unlike
  // those through File.
  Files Snapshot() const {
    Files out;
    for (const std::string& path : dos.Files()) out[path] = *dos.GetFile(path);
    return out;
  }
  // The bytes of a file found without regard to case, "<missing>" if none.
  std::string File(const std::string& hostPath) const {
    // Rows plant files in upper case and the program may name them in lower case, so the search
    // compares without case. The first match in the order of dos.Files() is returned.
    for (const std::string& path : dos.Files())
      if (EqualsIgnoreAsciiCase(path, hostPath)) return *dos.GetFile(path);
    // A marker and not an empty string, so that a file that exists with no bytes can be told from
    // one that is absent; Has relies on this.
    return "<missing>";
  }
  bool Has(const std::string& hostPath) const { return File(hostPath) != "<missing>"; }
  // The bytes of a file, "" when it is missing.
  std::string Content(const std::string& hostPath) const { return Has(hostPath) ? File(hostPath) : std::string(); }
  // Goes through Content, so a base whose files are absent is parsed from two empty strings and
  // not from the "<missing>" marker, which would look like damaged data.
  std::vector<test::ParsedRecord> Base(const std::string& name) const {
    return ParseBase(Content(kMsgs + name + ".dat"), Content(kMsgs + name + ".bin"));
  }
  // A file that ends inside a packet is reported as a failure here, but the packets read are still
  // returned. RunRows calls this for that check alone and drops the result. An absent file is read
  // as an empty one.
  std::vector<test::ParsedPacket> Packets(const std::string& hostPath) const {
    bool clean = false;
    auto packets = ParsePackets(Content(hostPath), &clean);
    EXPECT_TRUE(clean) << hostPath << " ends inside a packet";
    return packets;
  }
  std::string Log() const { return File(kCwd + "kelp.log"); }
  // Compares the program's name exactly, case included: rows ask for "network2" in one place and
  // for "NETWORK1" in another.
  bool Ran(const std::string& program) const {
    for (const auto& argv : dos.ProgramsRun())
      if (argv[0] == program) return true;
    return false;
  }
  // Plants both halves of a base under upper-case names: the records in .DAT and the text they
  // point into in .BIN. Rows that need one half to be absent call SetFile themselves.
  void SetBase(const std::string& name, const std::string& dat, const std::string& bin) {
    dos.SetFile(kMsgs + name + ".DAT", dat);
    dos.SetFile(kMsgs + name + ".BIN", bin);
  }
  void SetConfig(const std::string& name, const std::string& bytes) { dos.SetFile(kHome + name, bytes); }
  // The file must exist under exactly this name, since the result of GetFile is used without a
  // test. The damage helpers read it when the row runs, so a patch always starts from the freshly
  // installed bytes.
  std::string Config(const std::string& name) const { return *dos.GetFile(kHome + name); }

  // Files that existed keep their bytes; new ones (the run lock) are empty.
  // The log may only say why the run stopped or made no call.
  void ExpectNothingWritten(const Files& before) const {
    // Indexing the map creates an empty entry when there is no log, and an empty log passes the
    // check. The entry is then erased so that the loops below do not see it. A row must not plant
    // a kelp.log itself, because the first loop would then call it removed.
    Files after = Snapshot();
    ExpectLogSaysOnlyWhy(after["/r/cwd/kelp.log"]);
    after.erase("/r/cwd/kelp.log");
    for (const auto& [path, bytes] : before) {
      auto it = after.find(path);
      if (it == after.end())
        ADD_FAILURE() << path << " was removed";
      else
        EXPECT_TRUE(it->second == bytes) << path << " changed";
    }
    // The second direction of the comparison: a file that is new may only be empty. Files known
    // from before were already compared in the loop above.
    for (const auto& [path, bytes] : after) {
      if (!before.count(path)) {
        EXPECT_TRUE(bytes.empty()) << path << " was written";
      }
    }
  }

  // Takes the log apart at each CR LF. For a last line without one, find gives npos and min turns
  // that into the log's size, so the line is still checked and the next step goes past the end. An
  // empty line fails: its line[0] is the terminating NUL, which matches none of the allowed
  // starts.
  static void ExpectLogSaysOnlyWhy(const std::string& log) {
    for (size_t at = 0, end; at < log.size(); at = end + 2) {
      end = std::min(log.find("\r\n", at), log.size());
      const std::string line = log.substr(at, end - at);
      EXPECT_TRUE(line[0] == '*' || line.rfind("Stopped: ", 0) == 0 || line.rfind("Call to ", 0) == 0) << line;
    }
  }

  // No message, packet or log line was written (but why the run stopped);
  // a run's own bookkeeping in the network directory may stay behind for
  // the next run to finish.
  void ExpectNoMailWritten(const Files& before) const {
    // Walks over the files that exist now, so unlike ExpectNothingWritten it does not notice a
    // file that was removed.
    for (const auto& [path, bytes] : Snapshot()) {
      if (path == "/r/cwd/kelp.log") {
        ExpectLogSaysOnlyWhy(bytes);
        continue;
      }
      // rfind with position 0 tests for a prefix. Anything under the network directory passes as
      // bookkeeping except the three packet files, which carry mail onwards and so must stay as
      // they were, or empty if new.
      const bool bookkeeping = path.rfind(kNet, 0) == 0 && !EqualsIgnoreAsciiCase(path, kNet + "p0.net") &&
                               !EqualsIgnoreAsciiCase(path, kNet + "p1.net") &&
                               !EqualsIgnoreAsciiCase(path, kNet + "lo.net");
      if (bookkeeping) continue;
      auto it = before.find(path);
      EXPECT_TRUE(it == before.end() ? bytes.empty() : it->second == bytes) << path << " was written";
    }
  }

  // Runs every row on its own TARN: reset, damage, snapshot, run, common checks, then the row's
  // own. An ASSERT that fails inside a check leaves only that lambda, so the remaining rows still
  // run.
  void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.why);
      Reset();
      row.damage();
      // Must come after the damage. Taken earlier, the planted files would look like files written
      // by the run, and a deliberately removed file like one that the run deleted.
      const Files before = Snapshot();
      test::RunResult r = test::RunIn(dos, row.command);
      // The report line is matched from the line feed before the error text up to the word
      // "address"; the address itself is not compared. A row that expects "Path not found" thus
      // looks for "\nPath not found in module KELP     at address ".
      const std::string report = " in module KELP     at address ";
      if (row.fatal) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.console.find("\n" + std::string(row.fatal) + report), std::string::npos) << r.console;
      } else {
        // A call not made leaves work undone, and the log says so.
        const bool undone = dos.GetFile("/r/cwd/kelp.log").value_or("").find("\r\nCall to ") != std::string::npos;
        // A run that carries on ends with 0, or with 3 when its log has a "Call to" line. The
        // expected status is derived from the log, so a row does not have to state it. The search
        // includes the CR LF before the words, so it finds them only at the start of a line after
        // the first.
        EXPECT_EQ(r.status, undone ? 3 : 0);
        EXPECT_EQ(r.console.find(report), std::string::npos) << r.console;
      }
      for (const std::string& path : dos.Files()) {
        EXPECT_EQ(path.find('\0'), std::string::npos) << "a file name holds a NUL";
        // Old files were put there by the setup or the damage, perhaps on purpose outside the BBS,
        // so only new ones have to pass the directory check. The NUL check above covers both.
        if (before.count(path)) continue;
        // The path up to its last slash must equal an allowed directory exactly: "/r/c/NET/p0.net"
        // gives "/r/c/NET" and passes, while a file in a new subdirectory of it would be reported
        // as stray.
        const std::string dir = path.substr(0, path.find_last_of('/'));
        EXPECT_NE(std::find(kWritableDirs.begin(), kWritableDirs.end(), dir), kWritableDirs.end())
            << "stray file " << path;
      }
      // Packet files the network programs will read must hold whole packets.
      if (!row.fatal)
        for (const char* name : {"p0.net", "p1.net", "lo.net"}) Packets(kNet + name);
      if (row.check) row.check(before, r.console);
    }
  }

  // Shared by the damage, the run and the checks of a row; RunRows passes it to RunIn, and the
  // checks then read the files and the programs it recorded.
  MemoryDos dos;
};

// ---------------------------------------------------------------- start-up

TEST_F(BadInput, ConfigurationFiles) {
  // Cuts the file to its first `size` bytes. The sizes in the rows are one less than the whole:
  // 319 of 320 for SYSPATHS.CFG, 193 of 194 for NETHOST.CFG, and 184 for DATABASE.CFG, whose
  // records are 185 bytes long.
  auto shortFile = [this](const char* name, size_t size) {
    return [this, name, size] { SetConfig(name, Config(name).substr(0, size)); };
  };
  auto missing = [this](const char* name) { return [this, name] { dos.RemoveFile(kHome + name); }; };
  auto untouched = [this](const Files& before, const std::string&) { ExpectNothingWritten(before); };
  // The weaker check, for bundling runs that fail only when they reach a bad base name. By then
  // they may have left bookkeeping in the network directory, which `untouched` would report.
  auto noMail = [this](const Files& before, const std::string&) { ExpectNoMailWritten(before); };
  // Puts a sound post in LOCAL.NET before the damage. A run that wrongly got past its start-up
  // would then have something to import, and its trace would show up in the comparison; without
  // mail a missed stop could look the same as a proper one.
  auto withPost = [this](std::function<void()> damage) {
    return [this, damage] {
      dos.SetFile(kNet + "LOCAL.NET", kGoodPost);
      damage();
    };
  };
  // Text fields padded with NULs, as a C program would leave them.
  auto dataDirNuls = [this] {
    // The field is 40 bytes from offset 80, filled by 4 letters and 36 NULs. The message-base
    // field patched below is another 40 bytes at 280, the last in the file.
    SetConfig("SYSPATHS.CFG", Patch(Config("SYSPATHS.CFG"), 80, "DATA" + std::string(36, '\0')));
  };
  auto msgDirNuls = [this] {
    SetConfig("SYSPATHS.CFG", Patch(Config("SYSPATHS.CFG"), 280, "MSGS" + std::string(36, '\0')));
  };
  auto generalNameNul = [this] {
    // Offset 185 is the start of the second record, GENERAL's, and the name takes 8 bytes. The
    // length has to be given, because a string made from the bare literal would stop before the
    // NUL.
    SetConfig("DATABASE.CFG", Patch(Config("DATABASE.CFG"), 185, std::string("GENERAL\0", 8)));
  };
  auto emailNameNuls = [this] { SetConfig("DATABASE.CFG", Patch(Config("DATABASE.CFG"), 0, std::string(8, '\0'))); };
  auto emailNameDotDot = [this] {
    // The 8 bytes are E, a NUL and then \..\.. in full. Code that cuts the name at the NUL and
    // code that takes all 8 bytes would arrive at different paths; the rows expect neither to be
    // opened.
    SetConfig("DATABASE.CFG", Patch(Config("DATABASE.CFG"), 0, std::string("E\0\\..\\..", 8)));
  };
  auto linkDirNuls = [this] {
    // Seven characters and 25 NULs fill the 32 bytes from 162, the last field of the file. The
    // network directory at 76 is as wide, with six characters and 26 NULs.
    SetConfig("NETHOST.CFG", Patch(Config("NETHOST.CFG"), 162, "C:\\LINK" + std::string(25, '\0')));
  };
  auto msgDirAbove = [this] {
    SetConfig("SYSPATHS.CFG", Patch(Config("SYSPATHS.CFG"), 280, Field("..\\..\\ESCAPE", 40)));
  };
  auto netDirNuls = [this] {
    SetConfig("NETHOST.CFG", Patch(Config("NETHOST.CFG"), 76, "C:\\NET" + std::string(26, '\0')));
  };
  // The field all blanks, and an e-mail waiting to be bundled.
  auto blankDir = [this](size_t at) {
    return [this, at] {
      // The offset chooses the directory to blank, 76 for the network and 162 for WWIVLink; both
      // fields are 32 bytes wide, so the same run of blanks covers either.
      SetConfig("NETHOST.CFG", Patch(Config("NETHOST.CFG"), at, std::string(32, ' ')));
      SetBase("EMAIL", test::RecordBytes(LocalRecord(1, 4, 10005)), "body");
    };
  };
  auto allNul = [this](const char* name) {
    // Takes the size from the installed file, so the length is right and only the content is bad.
    // The run cannot stop for a short file and has to judge the fields themselves.
    return [this, name] { SetConfig(name, std::string(Config(name).size(), '\0')); };
  };
  // For runs that may get as far as looking at the message base: the post must still be in
  // LOCAL.NET byte for byte and must not have been filed. Otherwise a stop halfway would lose it,
  // or import it twice on the next run.
  auto postKeptUnimported = [this](const Files& before, const std::string&) {
    EXPECT_EQ(File(kNet + "LOCAL.NET"), kGoodPost) << "LOCAL.NET kept for the next run";
    EXPECT_TRUE(Base("general").empty());
    ExpectNothingWritten(before);
  };
  const std::vector<Row> rows = {
      {"SYSPATHS.CFG empty", withPost(shortFile("SYSPATHS.CFG", 0)), "U C:\\TARN", "Input past end of file", untouched},
      {"SYSPATHS.CFG one byte short", withPost(shortFile("SYSPATHS.CFG", 319)), "U C:\\TARN", "Input past end of file",
       untouched},
      {"DATABASE.CFG empty", withPost(shortFile("DATABASE.CFG", 0)), "U C:\\TARN", "Input past end of file", untouched},
      {"DATABASE.CFG shorter than one record", withPost(shortFile("DATABASE.CFG", 184)), "B C:\\TARN",
       "Input past end of file", untouched},
      {"NETHOST.CFG empty", withPost(shortFile("NETHOST.CFG", 0)), "U C:\\TARN", "Input past end of file", untouched},
      {"NETHOST.CFG one byte short", withPost(shortFile("NETHOST.CFG", 193)), "D12 C:\\TARN", "Input past end of file",
       untouched},
      {"SYSPATHS.CFG missing", withPost(missing("SYSPATHS.CFG")), "U C:\\TARN", "File not found", untouched},
      {"DATABASE.CFG missing", withPost(missing("DATABASE.CFG")), "B C:\\TARN", "File not found", untouched},
      {"NETHOST.CFG missing", withPost(missing("NETHOST.CFG")), "A C:\\TARN", "File not found", untouched},
      {"network directory padded with NULs: stops at start-up", withPost(netDirNuls), "U C:\\TARN", "Path not found",
       untouched},
      {"NETHOST.CFG all NULs: the network directory is no directory", withPost(allNul("NETHOST.CFG")), "U C:\\TARN",
       "Path not found", untouched},
      {"data directory padded with NULs: the run lock cannot be taken",
       [this, dataDirNuls] {
         dataDirNuls();
         // Mail to user 5 takes its addressee's name from USERFILE.DAT in the data directory, so
         // this packet too depends on the field that is damaged.
         dos.SetFile(kNet + "LOCAL.NET", Packet(Hdr(kEmail, 0, 1234, 5), {}, MessageText("T", "A #1 @9", kDate, "b")));
       },
       "U C:\\TARN", "Path not found",
       [this](const Files& before, const std::string&) {
         EXPECT_TRUE(Base("email").empty());
         ExpectNothingWritten(before);
       }},
      {"data directory padded with NULs, bundling", dataDirNuls, "B C:\\TARN", "Path not found", untouched},
      {"message-base directory padded with NULs", withPost(msgDirNuls), "U C:\\TARN", "Path not found",
       postKeptUnimported},
      {"SYSPATHS.CFG all NULs", withPost(allNul("SYSPATHS.CFG")), "B C:\\TARN", "Path not found", untouched},
      {"base name ends in a NUL: no file 'general' with .dat and .bin in one", withPost(generalNameNul), "U C:\\TARN",
       "Path not found", postKeptUnimported},
      {"base name ends in a NUL, bundling", generalNameNul, "B C:\\TARN", "Path not found", noMail},
      {"e-mail base name all NULs: a post for another area still lands", withPost(emailNameNuls), "U C:\\TARN", nullptr,
       [this](const Files&, const std::string&) { EXPECT_EQ(Base("general").size(), 1u); }},
      {"e-mail base name all NULs, bundling", emailNameNuls, "B C:\\TARN", "Path not found", noMail},
      {"a NUL before ..\\ parts in a base name", emailNameDotDot, "B C:\\TARN", "Path not found", noMail},
      {"DATABASE.CFG all NULs: one nameless e-mail base", allNul("DATABASE.CFG"), "B C:\\TARN", "Path not found",
       noMail},
      // C:\TARN\..\.. would be the parent of the drive's host directory.
      {"message-base directory climbing above the drive's root",
       [this, msgDirAbove] {
         msgDirAbove();
         // The directory is made to exist, so that a stop cannot come merely from its absence.
         // From /r/c/TARN the path ..\..\ESCAPE climbs to /r and on to /r/ESCAPE; the run has to
         // refuse it for leaving the drive's root.
         dos.AddDir("/r/ESCAPE");
         dos.SetFile(kNet + "LOCAL.NET", kGoodPost);
       },
       "U C:\\TARN", "Path not found", postKeptUnimported},
      {"WWIVLink directory padded with NULs", withPost(linkDirNuls), "U C:\\TARN /LINK", "Path not found", untouched},
      // A blank directory would be "\": P0.NET and the lists in the host's root.
      {"network directory blank, bundling", blankDir(76), "B C:\\TARN", "Path not found", untouched},
      {"network directory blank", withPost(blankDir(76)), "U C:\\TARN", "Path not found", untouched},
      {"WWIVLink directory blank, bundling on WWIVLink", blankDir(162), "B C:\\TARN /LINK", "Path not found",
       untouched},
  };
  RunRows(rows);
}

TEST_F(BadInput, ThousandsOfBases) {
  // 5000 records with subtypes 1 to 5000 over `names` base names; the last
  // one has a base of its own, A5000.
  auto install = [this](int names) {
    // EMAIL comes first, so the table has 5001 records in all. The names repeat in turn: with 50
    // of them, record 51 is A1 again and record 4999 is A49. With 5000 the formula gives each
    // record its own number.
    std::vector<DatabaseRecord> bases = {{"EMAIL", 0, 0}};
    for (int i = 1; i <= 5000; ++i)
      bases.push_back({"A" + std::to_string(i == 5000 ? 5000 : (i - 1) % names + 1), i, 0});
    SetConfig("DATABASE.CFG", test::DatabaseBytes(bases));
    // The subscriber list of subtype 5000, with node 5 alone. It gives the last area of the table
    // an address when the second row bundles.
    dos.SetFile(kNet + "N5000.NET", "5\r\n");
  };
  const std::vector<Row> rows = {
      {"5000 bases with subtypes: every one is an area for U",
       [this, install] {
         install(5000);
         // The first, a middle and the last subtype, so a table that is cut short anywhere before
         // its end loses at least the third post.
         dos.SetFile(kNet + "LOCAL.NET", Packet(Hdr(kPost, 1), {}, MessageText("a", "A #1 @9", kDate, "1")) +
                                             Packet(Hdr(kPost, 2500), {}, MessageText("b", "A #1 @9", kDate, "2")) +
                                             Packet(Hdr(kPost, 5000), {}, MessageText("c", "A #1 @9", kDate, "3")));
       },
       "U C:\\TARN", nullptr,
       [this](const Files&, const std::string& console) {
         EXPECT_NE(console.find("--> C:\\TARN\\MSGS\\A5000\n"), std::string::npos);
         for (const char* name : {"a1", "a2500", "a5000"}) EXPECT_EQ(Base(name).size(), 1u) << name;
         // A post that found no area would have ended up in this file.
         EXPECT_FALSE(Has(kCwd + "deadmail.dat"));
         EXPECT_NE(Log().find("Subtype 1 1\r\nSubtype 2500 1\r\nSubtype 5000 1\r\n"), std::string::npos);
       }},
      // Fewer names keep the in-memory directory small; the table is as long.
      {"5000 records with subtypes over 50 bases: B scans every area",
       [this, install] {
         install(50);
         // Only the very last record of the table has mail, so the scan must get through all the
         // others to find it.
         SetBase("A5000", test::RecordBytes(LocalRecord(1, 4)), "last");
       },
       "B C:\\TARN", nullptr,
       [this](const Files&, const std::string& console) {
         // The banner's own line ends are taken off the count, so its length does not matter here.
         // The 5001 lines are EMAIL and the 5000 records, repeated names included.
         const std::string banner = test::Banner();
         EXPECT_EQ(std::count(console.begin(), console.end(), '\n') - std::count(banner.begin(), banner.end(), '\n'),
                   2 + 5001 + 1)
             << "mode line, empty line, one line per area, the total";
         EXPECT_NE(console.find("C:\\TARN\\MSGS\\A5000 --> 5000   1 sent.\n 1 mail sent.\n"), std::string::npos);
         auto p0 = Packets(kNet + "p0.net");
         ASSERT_EQ(p0.size(), 1u);
         EXPECT_EQ(p0[0].minorType, 5000);
         EXPECT_EQ(p0[0].list, std::vector<int16_t>{5});
       }},
  };
  RunRows(rows);
}

// ---------------------------------------------------------------- command U

TEST_F(BadInput, LocalNetPackets) {
  auto local = [this](const std::string& bytes) { return [this, bytes] { dos.SetFile(kNet + "LOCAL.NET", bytes); }; };
  // The damaged part goes to LOCAL.BAD and is reported; what came before lands.
  auto keptInLocalBad = [this](size_t at, std::string tail, size_t goodBefore) {
    return [this, at, tail, goodBefore](const Files&, const std::string& console) {
      // The position counts from 1. After one good packet the damage is therefore at
      // kGoodPost.size() + 1, and a file that is bad from its start reports byte 1.
      const std::string line = "Damaged packet at byte " + std::to_string(at) +
                               " of LOCAL.NET: " + std::to_string(tail.size()) + " bytes kept in LOCAL.BAD";
      EXPECT_NE(console.find("\n" + line + "\n"), std::string::npos) << console;
      EXPECT_NE(Log().find(line + "\r\n"), std::string::npos);
      // The tail must be kept byte for byte, including any good packet behind the damage: once a
      // length cannot be believed, there is no telling where the next packet starts.
      EXPECT_EQ(File(kNet + "LOCAL.BAD"), tail);
      EXPECT_EQ(Base("general").size(), goodBefore);
      // The damaged bytes have moved to LOCAL.BAD, so nothing is left for the next run to trip
      // over again.
      EXPECT_FALSE(Has(kNet + "LOCAL.NET"));
    };
  };
  // A packet header is 24 bytes; the 32-bit text length is at offset 18 and the 16-bit list length
  // at 12. This one claims 4,294,967,295 bytes of text and has ten.
  const std::string fourGb = Patch(Packet(Hdr(kPost, 10), {}, "short text"), 18, "\xff\xff\xff\xff");
  // A header and ten more bytes, 34 in all, while a list of 65,535 nodes at two bytes each would
  // need 131,070.
  const std::string longList = Patch(Packet(Hdr(kPost, 10), {}, ""), 12, "\xff\xff") + "0123456789";
  // Header, list and text would add up to more than 32 bits can hold: in 32-bit arithmetic the sum
  // wraps round to 131,093, a size that looks plausible. The length check must therefore not be
  // done in that width.
  const std::string bothMax = Patch(Patch(Packet(Hdr(kEmail, 0), {}, "x"), 12, "\xff\xff"), 18, "\xff\xff\xff\xff");
  const std::string junkFf(1000, '\xff');
  const std::string junkNul(1000, '\0');
  std::string big3Mb(3 << 20, 'L');
  const std::string bbsList = Packet(Hdr(kBbsListFile, 3), {}, big3Mb);
  std::string longPre = MessageText("Pre", "B #7 @99", kDate, "");
  while (longPre.size() < 40000) longPre += static_cast<char>('a' + longPre.size() % 26);
  std::string noCr(70000, 'z');

  // One message record with an empty body, and the good post after it.
  auto emptyBody = [this](const char* base) {
    return [this, base](const Files&, const std::string&) {
      auto recs = Base(base);
      // The good post after the empty packet lands in GENERAL as well, so that base has two
      // records when it is the one under test, and any other base has one. An empty body still
      // gets a valid position, 1, with length 0.
      ASSERT_EQ(recs.size(), std::string(base) == "general" ? 2u : 1u);
      EXPECT_TRUE(recs[0].bodyInside);
      EXPECT_EQ(recs[0].rec.textLen, 0);
      EXPECT_EQ(recs[0].rec.textPos, 1);
      EXPECT_EQ(Base("general").back().body, "\ngood");
    };
  };
  // The good post follows the short e-mail so that the check can tell whether the walk through
  // LOCAL.NET went on after it.
  auto oneByteEmail = [this, local](const std::string& text, int16_t toUser) {
    return local(Packet(Hdr(kEmail, 0, 1234, toUser), {}, text) + kGoodPost);
  };
  auto oneByteChecked = [this](int16_t toUser, const std::string& name) {
    return [this, toUser, name](const Files&, const std::string&) {
      auto recs = Base("email");
      ASSERT_EQ(recs.size(), 1u);
      // The body starts no earlier than the text's second character, so a text of one byte leaves
      // none. The message is filed for its user all the same.
      EXPECT_EQ(recs[0].rec.textLen, 0);
      EXPECT_EQ(recs[0].rec.addresseeUser, toUser);
      EXPECT_EQ(recs[0].rec.addresseeName, Field(name, 16));
      EXPECT_EQ(Base("general").size(), 1u) << "the walk goes on after it";
      EXPECT_NE(Log().find("Routed 0"), std::string::npos);
    };
  };
  auto withCheckpoint = [this, local](const std::string& chk) {
    return [this, local, chk] {
      dos.SetFile(kNet + "LOCAL.CHK", chk);
      // Builds the damage and calls it at once; without the last pair of parentheses the statement
      // would plant nothing.
      local(kGoodPost + Packet(Hdr(kPost, 10), {}, MessageText("b", "B #2 @9", kDate, "second")))();
    };
  };
  auto bothOnce = [this](const Files&, const std::string&) {
    auto recs = Base("general");
    // Two records mean that the bad checkpoint neither skipped a packet nor made one land twice.
    // Both work files must be gone at the end, or the next run would start from them.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].body, "\ngood");
    EXPECT_EQ(recs[1].body, "\nsecond");
    EXPECT_FALSE(Has(kNet + "LOCAL.NET"));
    EXPECT_FALSE(Has(kNet + "LOCAL.CHK"));
  };
  const std::vector<Row> rows = {
      {"a header claiming 4 GB of text after a good packet", local(kGoodPost + fourGb), "U C:\\TARN", nullptr,
       keptInLocalBad(kGoodPost.size() + 1, fourGb, 1)},
      {"a header claiming 4 GB of text as the first packet", local(fourGb + kGoodPost), "U C:\\TARN", nullptr,
       keptInLocalBad(1, fourGb + kGoodPost, 0)},
      {"a list of 65535 nodes in a file of 34 bytes", local(kGoodPost + longList), "U C:\\TARN", nullptr,
       keptInLocalBad(kGoodPost.size() + 1, longList, 1)},
      {"list and text lengths both at their maximum", local(kGoodPost + bothMax), "U C:\\TARN", nullptr,
       keptInLocalBad(kGoodPost.size() + 1, bothMax, 1)},
      {"a tail of 23 bytes of 0xFF", local(kGoodPost + std::string(23, '\xff')), "U C:\\TARN", nullptr,
       keptInLocalBad(kGoodPost.size() + 1, std::string(23, '\xff'), 1)},
      {"a tail of two NUL bytes", local(kGoodPost + std::string(2, '\0')), "U C:\\TARN", nullptr,
       keptInLocalBad(kGoodPost.size() + 1, std::string(2, '\0'), 1)},
      {"1000 bytes of 0xFF: no packet at all", local(junkFf), "U C:\\TARN", nullptr, keptInLocalBad(1, junkFf, 0)},
      {"1000 NUL bytes: 41 empty packets of main type 0 passed on, a 16-byte tail kept", local(junkNul), "U C:\\TARN",
       nullptr,
       [this](const Files&, const std::string& console) {
         size_t unknown = 0;
         // A zeroed header has no list and no text, so every 24 NUL bytes are a complete packet:
         // 41 of them take 984 of the 1000 bytes and leave 16, too few for a header. The search
         // moves on by one character after each hit, which is enough to count each once.
         for (size_t at = 0; (at = console.find("(Unknown-Passing", at)) != std::string::npos; ++at) ++unknown;
         EXPECT_EQ(unknown, 41u);
         EXPECT_EQ(File(kNet + "LOCAL.BAD"), std::string(16, '\0'));
         EXPECT_EQ(File(kNet + "local.net"), std::string(41 * 24, '\0')) << "LO.NET handed over as local.net";
         EXPECT_TRUE(Ran("network2"));
       }},
      {"e-mail to a local user with a zero-length text", local(Packet(Hdr(kEmail, 0, 1234, 5), {}, "") + kGoodPost),
       "U C:\\TARN", nullptr,
       [this, emptyBody](const Files& b, const std::string& c) {
         // Runs the shared check first and then adds what only this row expects; the arguments are
         // passed through unchanged.
         emptyBody("email")(b, c);
         EXPECT_EQ(Base("email")[0].rec.addresseeName, "Jane Doe        ");
         EXPECT_EQ(Base("email")[0].rec.title, Field("", 64));
       }},
      {"a post with a zero-length text", local(Packet(Hdr(kPost, 10), {}, "") + kGoodPost), "U C:\\TARN", nullptr,
       emptyBody("general")},
      {"a pre-post with a zero-length text is still redistributed",
       [this, local] {
         // The redistribution list of subtype 23, whose base is HOSTED. Node 12 is neither the
         // sender nor this system, so it stays on the list.
         dos.SetFile(kNet + "N23.NET", "12\r\n");
         local(Packet(Hdr(kPrePost, 23), {}, "") + kGoodPost)();
       },
       "U C:\\TARN", nullptr,
       [this, emptyBody](const Files& b, const std::string& c) {
         emptyBody("hosted")(b, c);
         auto p1 = Packets(kNet + "p1.net");
         ASSERT_EQ(p1.size(), 1u);
         EXPECT_EQ(p1[0].list, std::vector<int16_t>{12});
         EXPECT_EQ(p1[0].text, "");
       }},
      {"a data file with a zero-length text is passed on", local(Packet(Hdr(kSubsFile, 4), {}, "") + kGoodPost),
       "U C:\\TARN", nullptr,
       [this](const Files&, const std::string&) {
         EXPECT_EQ(File(kNet + "local.net"), Packet(Hdr(kSubsFile, 4), {}, ""));
         EXPECT_EQ(Base("general").size(), 1u);
       }},
      {"a post whose text has neither NUL nor CR",
       local(Packet(Hdr(kPost, 10), {}, "plain words @ no ends") + kGoodPost), "U C:\\TARN", nullptr,
       [this](const Files&, const std::string&) {
         auto recs = Base("general");
         ASSERT_EQ(recs.size(), 2u);
         // Without a NUL there is no title, and without a CR no date line either. The 21 bytes of
         // text give a body of 20; by the same rule 200 bytes of 0xFF give 199, and the e-mail of
         // 70,000 gives 69,999.
         EXPECT_EQ(recs[0].rec.title, Field("", 64));
         EXPECT_EQ(recs[0].rec.dateText, Field(" ", 16));
         EXPECT_EQ(recs[0].body, "lain words @ no ends") << "from the text's second character on";
         EXPECT_EQ(recs[1].body, "\ngood");
       }},
      {"a post whose text is 200 bytes of 0xFF",
       local(Packet(Hdr(kPost, 10), {}, std::string(200, '\xff')) + kGoodPost), "U C:\\TARN", nullptr,
       [this](const Files&, const std::string&) {
         auto recs = Base("general");
         ASSERT_EQ(recs.size(), 2u);
         EXPECT_EQ(recs[0].body, std::string(199, '\xff'));
         EXPECT_EQ(recs[0].rec.authorName, Field("", 16)) << "no letter, no name";
       }},
      {"a post whose text is 50 NUL bytes", local(Packet(Hdr(kPost, 10), {}, std::string(50, '\0')) + kGoodPost),
       "U C:\\TARN", nullptr,
       [this](const Files&, const std::string&) {
         auto recs = Base("general");
         ASSERT_EQ(recs.size(), 2u);
         EXPECT_EQ(recs[0].rec.title, Field(std::string(1, '\0'), 64)) << "the title ends at the first NUL";
         EXPECT_EQ(recs[0].body, std::string(48, '\0'));
       }},
      {"e-mail with a text of one letter", oneByteEmail("x", 5), "U C:\\TARN", nullptr, oneByteChecked(5, "Jane Doe")},
      {"e-mail with a text of one NUL", oneByteEmail(std::string(1, '\0'), 5), "U C:\\TARN", nullptr,
       oneByteChecked(5, "Jane Doe")},
      {"e-mail with a text of one CR", oneByteEmail("\r", 5), "U C:\\TARN", nullptr, oneByteChecked(5, "Jane Doe")},
      {"e-mail of one byte to the gateway user finds no address", oneByteEmail("*", 2), "U C:\\TARN", nullptr,
       oneByteChecked(2, std::string(16, 'u'))},
      {"e-mail of 70000 bytes without NUL or CR is filed whole",
       local(Packet(Hdr(kEmail, 0, 1234, 5), {}, noCr) + kGoodPost), "U C:\\TARN", nullptr,
       [this, noCr](const Files&, const std::string&) {
         auto recs = Base("email");
         ASSERT_EQ(recs.size(), 1u);
         EXPECT_EQ(recs[0].body, noCr.substr(1));
         EXPECT_EQ(Base("general").size(), 1u);
       }},
      {"a pre-post of 40000 bytes is redistributed and filed whole",
       [this, local, longPre] {
         dos.SetFile(kNet + "N23.NET", "12\r\n");
         local(Packet(Hdr(kPrePost, 23), {}, longPre))();
       },
       "U C:\\TARN", nullptr,
       [this, longPre](const Files&, const std::string&) {
         auto p1 = Packets(kNet + "p1.net");
         ASSERT_EQ(p1.size(), 1u);
         EXPECT_EQ(p1[0].text, longPre);
         auto recs = Base("hosted");
         ASSERT_EQ(recs.size(), 1u);
         // The expected body is cut out of the text itself: past the date and the one character
         // behind it. It begins with the line feed that also leads the "\ngood" expected in other
         // rows.
         EXPECT_EQ(recs[0].body, longPre.substr(longPre.find(kDate) + kDate.size() + 1));
       }},
      // A walk's checkpoint that is not one: the walk starts at byte 1.
      {"a LOCAL.CHK of 0xFF bytes", withCheckpoint(std::string(4096, '\xff')), "U C:\\TARN", nullptr, bothOnce},
      {"a LOCAL.CHK of NUL bytes", withCheckpoint(std::string(4096, '\0')), "U C:\\TARN", nullptr, bothOnce},
      {"a LOCAL.CHK with its mark and nothing after", withCheckpoint("KCHK"), "U C:\\TARN", nullptr, bothOnce},
      {"a BBSLIST file of 3 MB is passed on whole", local(bbsList + kGoodPost), "U C:\\TARN", nullptr,
       [this, bbsList](const Files&, const std::string&) {
         // Compared inside EXPECT_TRUE so that a failure does not print two strings of 3 MB.
         EXPECT_TRUE(File(kNet + "local.net") == bbsList) << "LO.NET handed over as local.net";
         EXPECT_EQ(Base("general").size(), 1u);
       }},
  };
  RunRows(rows);
}

TEST_F(BadInput, MessageBasesUnderImport) {
  auto withPost = [this](const std::string& dat, const std::string& bin) {
    // The same post arrives in every row, so only the state of GENERAL decides how the import
    // behaves.
    return [this, dat, bin] {
      SetBase("GENERAL", dat, bin);
      dos.SetFile(kNet + "LOCAL.NET", kGoodPost);
    };
  };
  // Two sound records for a .bin of "abcd": the first points at "ab" from position 1, the second
  // at "cd" from position 3.
  const std::string two = test::RecordBytes(LocalRecord(1, 2)) + test::RecordBytes(LocalRecord(3, 2));
  const std::vector<Row> rows = {
      {".dat with a 50-byte partial last record: the import writes over it",
       withPost(two + std::string(50, 'p'), "abcd"), "U C:\\TARN", nullptr,
       [this, two](const Files&, const std::string&) {
         std::string dat = File(kMsgs + "general.dat");
         // Exactly three records: the new one starts where the 50 stray bytes did. Appending
         // behind them would shift it off the record boundary and make it unreadable.
         EXPECT_EQ(dat.size(), 3 * kMessageRecordSize);
         EXPECT_EQ(dat.substr(0, two.size()), two);
         auto recs = Base("general");
         ASSERT_EQ(recs.size(), 3u);
         // The .bin held 4 bytes and positions count from 1, so the new body starts at 5. In the
         // last row below it held 2, and the new body starts at 3 although the old records claim
         // to reach much further.
         EXPECT_EQ(recs[2].rec.textPos, 5);
         EXPECT_EQ(recs[2].body, "\ngood");
       }},
      {".dat shorter than one record", withPost(std::string(100, 'p'), ""), "U C:\\TARN", nullptr,
       [this](const Files&, const std::string&) {
         auto recs = Base("general");
         ASSERT_EQ(recs.size(), 1u);
         // None of the 100 bytes form a record, so the new one becomes the first and covers them
         // all.
         EXPECT_EQ(File(kMsgs + "general.dat").size(), kMessageRecordSize);
         EXPECT_EQ(recs[0].body, "\ngood");
       }},
      {"records whose bodies lie past the .bin are left as they are",
       withPost(test::RecordBytes(LocalRecord(1000, 10)) + test::RecordBytes(LocalRecord(-5, INT_MAX)), "xy"), "U C:\\TARN",
       nullptr,
       [this](const Files& before, const std::string&) {
         // The snapshot is asked for the upper-case name that SetBase used, since its keys are
         // case-sensitive.
         EXPECT_EQ(File(kMsgs + "general.dat").substr(0, 2 * kMessageRecordSize), before.at(kMsgs + "GENERAL.DAT"));
         auto recs = Base("general");
         ASSERT_EQ(recs.size(), 3u);
         EXPECT_EQ(recs[2].rec.textPos, 3);
         EXPECT_EQ(recs[2].body, "\ngood");
       }},
  };
  RunRows(rows);
}

TEST_F(BadInput, UserFile) {
  // A user record is 370 bytes and user n's name takes 16 bytes from (n - 1) * 370 + 16. For user
  // 5 that is 1496, so a file of 370 * 4 + 20 bytes holds 4 characters of it and one of 370 * 4 +
  // 16 holds none. For user -5 the formula gives -2204, which lies before the file.
  auto email = [this](const std::string& users, int16_t toUser) {
    return [this, users, toUser] {
      dos.SetFile(kData + "USERFILE.DAT", users);
      dos.SetFile(kNet + "LOCAL.NET",
                  Packet(Hdr(kEmail, 0, 1234, toUser), {}, MessageText("T", "A #1 @9", kDate, "b")));
    };
  };
  auto name = [this](int16_t toUser, const std::string& expected) {
    return [this, toUser, expected](const Files& before, const std::string&) {
      auto recs = Base("email");
      // The message is filed even when no name can be found; a bad user file may cost the name but
      // not the mail.
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(recs[0].rec.addresseeUser, toUser);
      EXPECT_EQ(recs[0].rec.destSystem, 1);
      EXPECT_EQ(recs[0].rec.addresseeName, expected);
      EXPECT_EQ(File(kData + "USERFILE.DAT"), before.at(kData + "USERFILE.DAT")) << "only read";
    };
  };
  // What the name field holds when nothing could be read. A name that is cut off by the end of the
  // file is filled up with the same blanks.
  const std::string blank(16, ' ');
  const std::vector<Row> rows = {
      {"an empty user file", email("", 5), "U C:\\TARN", nullptr, name(5, blank)},
      {"the file ends 4 bytes into user 5's name", email(std::string(370 * 4 + 20, 'n'), 5), "U C:\\TARN", nullptr,
       name(5, "nnnn" + std::string(12, ' '))},
      {"the file ends just before user 5's name", email(std::string(370 * 4 + 16, 'n'), 5), "U C:\\TARN", nullptr,
       name(5, blank)},
      {"the file ends inside user 4's record", email(std::string(370 * 3 + 100, 'n'), 5), "U C:\\TARN", nullptr,
       name(5, blank)},
      {"user 32767, far past the end", email(std::string(370, 'n'), 32767), "U C:\\TARN", nullptr, name(32767, blank)},
      {"a negative user number", email(std::string(370 * 6, 'n'), -5), "U C:\\TARN", nullptr, name(-5, blank)},
      {"a user file of NUL bytes: the name is copied as it stands", email(std::string(370 * 6, '\0'), 5), "U C:\\TARN",
       nullptr, name(5, std::string(16, '\0'))},
  };
  RunRows(rows);
}

// ---------------------------------------------------------------- list files

TEST_F(BadInput, NodeListFiles) {
  // B: one new post in GENERAL, addressed by N10.NET.
  auto bundle = [this](const std::string& list, const std::string& hosts = "") {
    // N10.NET lists the subscribers of subtype 10, GENERAL's. NN10.NET, the host list, is created
    // only when a row supplies one, because its mere presence can change the packet's main type.
    return [this, list, hosts] {
      dos.SetFile(kNet + "N10.NET", list);
      if (!hosts.empty()) dos.SetFile(kNet + "NN10.NET", hosts);
      SetBase("GENERAL", test::RecordBytes(LocalRecord(1, 4)), "body");
    };
  };
  // Expects one packet with exactly these nodes in this order. An empty vector still demands the
  // packet, just with no list. The row with a junk host list passes kPrePost: its subscriber, 5,
  // stays on the list.
  auto sentTo = [this](std::vector<int16_t> nodes, uint16_t mainType = kPost) {
    return [this, nodes, mainType](const Files&, const std::string&) {
      auto p0 = Packets(kNet + "p0.net");
      ASSERT_EQ(p0.size(), 1u);
      EXPECT_EQ(p0[0].mainType, mainType);
      EXPECT_EQ(p0[0].list, nodes);
    };
  };
  // U: a pre-post of HOSTED (subtype 23) from node 99, redistributed by N23.NET.
  auto redistribute = [this](const std::string& list) {
    return [this, list] {
      dos.SetFile(kNet + "N23.NET", list);
      // The sender is node 99, which rows put on the list to see that the post is not sent back to
      // where it came from.
      dos.SetFile(kNet + "LOCAL.NET", Packet(Hdr(kPrePost, 23), {}, MessageText("P", "A #7 @99", kDate, "b")));
    };
  };
  auto redistributedTo = [this](std::vector<int16_t> nodes) {
    return [this, nodes](const Files&, const std::string&) {
      auto p1 = Packets(kNet + "p1.net");
      // An empty list means no packet at all here, whereas sentTo above expects one with an empty
      // list. The local copy has to land in both cases.
      if (nodes.empty()) {
        EXPECT_TRUE(p1.empty());
      } else {
        ASSERT_EQ(p1.size(), 1u);
        EXPECT_EQ(p1[0].list, nodes);
      }
      EXPECT_EQ(Base("hosted").size(), 1u) << "imported either way";
    };
  };
  std::string manyLines;
  // The numbers run from 1 to 1000 and start again, so entry 999 is 1000 and entry 1000 is 1. Of
  // the 70,000 lines only 65,535 fit, the largest count in the packet's 16-bit list length.
  for (int i = 0; i < 70000; ++i) manyLines += std::to_string(1 + i % 1000) + "\r\n";
  // A number that does not fit 16 bits costs only its own line, while a line of junk ends the
  // list. In "5\0007" the escape is \000, a NUL, followed by the digit 7; the length of 8 keeps
  // the bytes after it. The result {5, 9} shows that the rest of that line is dropped and the next
  // one is read.
  const std::vector<Row> rows = {
      {"a number of 20 digits is skipped", bundle("99999999999999999999\r\n5\r\n"), "B C:\\TARN", nullptr, sentTo({5})},
      {"a number of 10000 digits is skipped", bundle(std::string(10000, '9') + "\r\n5\r\n"), "B C:\\TARN", nullptr,
       sentTo({5})},
      {"an exponent beyond any range is skipped", bundle("1e999\r\n5\r\n-1e999\r\n7\r\n"), "B C:\\TARN", nullptr,
       sentTo({5, 7})},
      {"the edges of 16 bits", bundle("32767\r\n32768\r\n-32768\r\n-32769\r\n65536\r\n"), "B C:\\TARN", nullptr,
       sentTo({32767, -32768})},
      {"negative node numbers within 16 bits are kept", bundle("-5\r\n7\r\n"), "B C:\\TARN", nullptr, sentTo({-5, 7})},
      {"our own node is skipped", bundle("1234\r\n5\r\n"), "B C:\\TARN", nullptr, sentTo({5})},
      {"no line end at all", bundle("5"), "B C:\\TARN", nullptr, sentTo({5})},
      {"blanks between digits on one line read as one number", bundle("5 7 9"), "B C:\\TARN", nullptr, sentTo({579})},
      {"NUL bytes only: the list ends at once", bundle(std::string(8, '\0')), "B C:\\TARN", nullptr, sentTo({})},
      {"0xFF bytes only: the list ends at once", bundle(std::string(8, '\xff')), "B C:\\TARN", nullptr, sentTo({})},
      {"a NUL ends the number it follows", bundle(std::string("5\0007\r\n9\r\n", 8)), "B C:\\TARN", nullptr,
       sentTo({5, 9})},
      {"junk after good lines ends the list", bundle("5\r\n\xff\xfe\r\n7\r\n"), "B C:\\TARN", nullptr, sentTo({5})},
      {"70000 lines: the list is cut to what listLength can count", bundle(manyLines), "B C:\\TARN", nullptr,
       [this](const Files&, const std::string&) {
         auto p0 = Packets(kNet + "p0.net");
         ASSERT_EQ(p0.size(), 1u);
         ASSERT_EQ(p0[0].list.size(), 65535u);
         EXPECT_EQ(p0[0].list[0], 1);
         EXPECT_EQ(p0[0].list[999], 1000);
         EXPECT_EQ(p0[0].list[1000], 1);
       }},
      {"a host list of junk beside a good subscriber list", bundle("5\r\n", "\xff\r\n7\r\n"), "B C:\\TARN", nullptr,
       sentTo({5}, kPrePost)},
      {"pre-post: huge and negative numbers", redistribute("70000\r\n-12\r\n1e30\r\n34\r\n"), "U C:\\TARN", nullptr,
       redistributedTo({-12, 34})},
      {"pre-post: the sender's and our own node skipped", redistribute("99\r\n1234\r\n34"), "U C:\\TARN", nullptr,
       redistributedTo({34})},
      {"pre-post: a list of binary junk", redistribute(std::string("\0\xff\x01\x02", 4)), "U C:\\TARN", nullptr,
       redistributedTo({})},
  };
  RunRows(rows);
}

// ---------------------------------------------------------------- command B

TEST_F(BadInput, MessageBasesUnderBundle) {
  // GENERAL: a good record, the bad one, a good one; N10.NET addresses them.
  auto between = [this](int32_t textPos, int32_t textLen) {
    // The .bin has 10 bytes, "body1" at 1 to 5 and "body3" at 6 to 10. A bad record of (11, 5)
    // starts just past them, and (7, 5) covers 7 to 11 and ends one too far. With both values at
    // INT_MAX their sum no longer fits 32 bits.
    return [this, textPos, textLen] {
      dos.SetFile(kNet + "N10.NET", "5\r\n");
      SetBase(
          "GENERAL",
          test::RecordBytes(LocalRecord(1, 5)) + test::RecordBytes(LocalRecord(textPos, textLen)) + test::RecordBytes(LocalRecord(6, 5)),
          "body1body3");
    };
  };
  auto secondNotSent = [this](const Files&, const std::string& console) {
    auto p0 = Packets(kNet + "p0.net");
    ASSERT_EQ(p0.size(), 2u);
    // Only the last 5 characters are compared, because the packet's text has the title, author and
    // date in front of the body.
    EXPECT_EQ(p0[0].text.substr(p0[0].text.size() - 5), "body1");
    EXPECT_EQ(p0[1].text.substr(p0[1].text.size() - 5), "body3");
    // The record without a body is marked as well, so later runs do not find it and report it
    // again.
    for (const auto& r : Base("general")) EXPECT_EQ(r.rec.sentFlags, kSentWwivNet) << "all marked";
    EXPECT_NE(Log().find("No body for message 2 of C:\\TARN\\MSGS\\GENERAL; not sent\r\n"), std::string::npos) << Log();
    EXPECT_NE(console.find("GENERAL --> 10   2 sent.\n"), std::string::npos);
  };
  // For bases that yield nothing to send: no packet, no call of the network program, and a total
  // of 0.
  auto nothingSent = [this](const Files&, const std::string& console) {
    EXPECT_TRUE(Packets(kNet + "p0.net").empty());
    EXPECT_FALSE(Ran("network1"));
    EXPECT_NE(console.find(" 0 mail sent.\n"), std::string::npos);
  };
  std::string longBody(40000, 'x');
  const std::vector<Row> rows = {
      {"body starts one byte past the .bin", between(11, 5), "B C:\\TARN", nullptr, secondNotSent},
      {"body ends one byte past the .bin", between(7, 5), "B C:\\TARN", nullptr, secondNotSent},
      {"textPos 0", between(0, 5), "B C:\\TARN", nullptr, secondNotSent},
      {"negative textPos", between(-5, 5), "B C:\\TARN", nullptr, secondNotSent},
      {"most negative textPos", between(INT_MIN, 10), "B C:\\TARN", nullptr, secondNotSent},
      {"negative textLen", between(1, -1), "B C:\\TARN", nullptr, secondNotSent},
      {"textLen of 2 GB", between(1, INT_MAX), "B C:\\TARN", nullptr, secondNotSent},
      {"textPos and textLen both at 2 GB", between(INT_MAX, INT_MAX), "B C:\\TARN", nullptr, secondNotSent},
      {"e-mail for WWIVnet whose body is missing",
       [this] { SetBase("EMAIL", test::RecordBytes(LocalRecord(50, 5, 10005)), "body"); }, "B C:\\TARN", nullptr,
       [this, nothingSent](const Files& b, const std::string& c) {
         nothingSent(b, c);
         // Marked although it was not sent, the same rule as for posts.
         EXPECT_EQ(Base("email")[0].rec.sentFlags, kSentWwivNet);
         EXPECT_NE(Log().find("No body for message 1 of C:\\TARN\\MSGS\\EMAIL; not sent"), std::string::npos);
       }},
      {".dat with a partial last record: whole records sent, the tail left alone",
       [this] {
         dos.SetFile(kNet + "N10.NET", "5\r\n");
         SetBase("GENERAL", test::RecordBytes(LocalRecord(1, 5)) + test::RecordBytes(LocalRecord(6, 5)) + std::string(90, '\xff'),
                 "body1body2");
       },
       "B C:\\TARN", nullptr,
       [this](const Files& before, const std::string&) {
         EXPECT_EQ(Packets(kNet + "p0.net").size(), 2u);
         // Compares what lies behind the two whole records, the 90 stray bytes: marking the
         // records rewrites parts of this file and must not touch or cut the tail.
         EXPECT_EQ(File(kMsgs + "general.dat").substr(2 * kMessageRecordSize),
                   before.at(kMsgs + "GENERAL.DAT").substr(2 * kMessageRecordSize));
       }},
      {".dat shorter than one record",
       [this] {
         dos.SetFile(kNet + "N10.NET", "5\r\n");
         // 180 bytes are less than one record, so there is nothing to scan and nothing to mark.
         SetBase("GENERAL", std::string(180, '\0'), "body");
       },
       "B C:\\TARN", nullptr,
       [this, nothingSent](const Files& before, const std::string& c) {
         nothingSent(before, c);
         EXPECT_EQ(File(kMsgs + "general.dat"), before.at(kMsgs + "GENERAL.DAT"));
       }},
      {".dat of 0xFF bytes: the last record carries the sent bit",
       [this] {
         dos.SetFile(kNet + "N10.NET", "5\r\n");
         // With every bit set, the records look as if they had been sent already. The file must
         // therefore come back byte for byte, unlike the NUL records of the next row, which are
         // all marked.
         SetBase("GENERAL", std::string(3 * kMessageRecordSize, '\xff'), "body");
       },
       "B C:\\TARN", nullptr,
       [this, nothingSent](const Files& before, const std::string& c) {
         nothingSent(before, c);
         EXPECT_EQ(File(kMsgs + "general.dat"), before.at(kMsgs + "GENERAL.DAT"));
       }},
      {".dat of NUL records: all marked, none has a body",
       [this] {
         dos.SetFile(kNet + "N10.NET", "5\r\n");
         SetBase("GENERAL", std::string(3 * kMessageRecordSize, '\0'), "body");
       },
       "B C:\\TARN", nullptr,
       [this, nothingSent](const Files& b, const std::string& c) {
         nothingSent(b, c);
         auto recs = Base("general");
         ASSERT_EQ(recs.size(), 3u);
         for (const auto& r : recs) EXPECT_EQ(r.rec.sentFlags, kSentWwivNet);
         EXPECT_NE(Log().find("No body for message 3 of C:\\TARN\\MSGS\\GENERAL; not sent"), std::string::npos);
       }},
      {"records with a missing .bin",
       [this] {
         dos.SetFile(kNet + "N10.NET", "5\r\n");
         // Only the .DAT is planted. The check compares the .bin with "" and not with "<missing>",
         // so it expects the run to have created an empty one.
         dos.SetFile(kMsgs + "GENERAL.DAT", test::RecordBytes(LocalRecord(1, 5)));
       },
       "B C:\\TARN", nullptr,
       [this, nothingSent](const Files& b, const std::string& c) {
         nothingSent(b, c);
         EXPECT_EQ(File(kMsgs + "general.bin"), "");
         EXPECT_EQ(Base("general")[0].rec.sentFlags, kSentWwivNet);
       }},
      {"a body of 40000 bytes is sent whole",
       [this, longBody] {
         dos.SetFile(kNet + "N10.NET", "5\r\n");
         SetBase("GENERAL", test::RecordBytes(LocalRecord(1, static_cast<int32_t>(longBody.size()))), longBody);
       },
       "B C:\\TARN", nullptr,
       [this, longBody](const Files&, const std::string&) {
         auto p0 = Packets(kNet + "p0.net");
         ASSERT_EQ(p0.size(), 1u);
         // Guards the line below: if the text were shorter than the body, the subtraction of sizes
         // would wrap and substr would throw.
         ASSERT_GT(p0[0].text.size(), longBody.size());
         EXPECT_EQ(p0[0].text.substr(p0[0].text.size() - longBody.size()), longBody);
       }},
  };
  RunRows(rows);
}

// ---------------------------------------------------------------- node index

TEST_F(BadInput, NodeIndexList) {
  // BBSDATA.IDX missing, so start-up builds it; LOCAL.NET is empty.
  auto ind = [this](const std::string& bytes) {
    return [this, bytes] {
      // The index must go, because start-up builds a new one only when there is none to use.
      dos.RemoveFile(kNet + "BBSDATA.IDX");
      dos.SetFile(kNet + "BBSDATA.IND", bytes);
    };
  };
  // Entry 1 empty, entries 2 to 65536 all different: position 65536 must
  // survive in the 32-bit position field.
  std::string distinct = Le16(0);
  std::vector<IndexRecord> distinctIndex;
  for (int32_t i = 2; i <= 65536; ++i) {
    // Gives 1 to 32767 for entries 2 to 32768, and -1 to -32768 for entries 32769 to 65536. These
    // are all the 16-bit values except 0, each once; 0 marks an empty entry and gets no index
    // record.
    const auto node = static_cast<int16_t>(i <= 32768 ? i - 1 : 32768 - i);
    distinct += Le16(static_cast<uint16_t>(node));
    distinctIndex.push_back({node, i});
  }
  // The index is ordered by node as a signed number, so -32768 comes first, at position 65536.
  std::sort(distinctIndex.begin(), distinctIndex.end(),
            [](const IndexRecord& a, const IndexRecord& b) { return a.node < b.node; });
  auto indexIs = [this](std::vector<IndexRecord> expected) {
    return [this, expected](const Files&, const std::string& console) {
      EXPECT_TRUE(ParseIndex(File(kNet + "BBSDATA.IDX")) == expected);
      // ParseIndex ignores an incomplete record at the end, so the size is checked to rule out
      // stray bytes.
      EXPECT_EQ(File(kNet + "BBSDATA.IDX").size(), 6 * expected.size());
      EXPECT_NE(console.find("Writing New Index...\nDone!\n"), std::string::npos);
    };
  };
  std::vector<IndexRecord> allMinusOne;
  // All nodes are equal, so only the positions show the order, and they must still rise from 1 to
  // 65536.
  for (int32_t i = 1; i <= 65536; ++i) allMinusOne.push_back({-1, i});
  // 100,000 entries with repeats and empty positions.
  std::string mixed;
  std::map<int16_t, std::vector<int32_t>> mixedPositions;
  for (int32_t i = 1; i <= 100000; ++i) {
    // Spreads the entries over -1000 to 1000: the first gives 7919 % 2001 - 1000 = 916. As 7919
    // and 2001 share no factor, each value comes up 49 or 50 times. The product stays below 800
    // million and fits 32 bits.
    const auto node = static_cast<int16_t>((i * 7919) % 2001 - 1000);
    mixed += Le16(static_cast<uint16_t>(node));
    // Entries of 0 are empty positions. They are left out here but still counted, so the entries
    // after them keep their true positions.
    if (node != 0) mixedPositions[node].push_back(i);
  }
  const std::vector<Row> rows = {
      {"odd size: the last byte is ignored", ind(Le16(5) + Le16(3) + "\x07"), "U C:\\TARN", nullptr,
       indexIs({{3, 2}, {5, 1}})},
      {"one byte: no entry, nothing built", ind("\x07"), "U C:\\TARN", nullptr,
       [this](const Files&, const std::string& console) {
         EXPECT_FALSE(Has(kNet + "BBSDATA.IDX"));
         EXPECT_EQ(File(kNet + "BBSDATA.IND"), "\x07");
         EXPECT_EQ(console.find("Creating BBSDATA.IDX"), std::string::npos);
       }},
      {"131,072 bytes: 65,536 entries, positions past 65535", ind(distinct), "U C:\\TARN", nullptr,
       indexIs(distinctIndex)},
      {"131,073 bytes: the same and an ignored byte", ind(distinct + "\xff"), "U C:\\TARN", nullptr,
       indexIs(distinctIndex)},
      {"131,072 bytes of 0xFF: 65,536 equal entries keep their order", ind(std::string(131072, '\xff')), "U C:\\TARN",
       nullptr, indexIs(allMinusOne)},
      {"131,072 NUL bytes: an empty index", ind(std::string(131072, '\0')), "U C:\\TARN", nullptr, indexIs({})},
      {"100,000 entries with repeats", ind(mixed), "U C:\\TARN", nullptr,
       [this, mixedPositions](const Files&, const std::string&) {
         auto idx = ParseIndex(File(kNet + "BBSDATA.IDX"));
         std::map<int16_t, std::vector<int32_t>> got;
         for (size_t i = 0; i < idx.size(); ++i) {
           if (i > 0) {
             EXPECT_LE(idx[i - 1].node, idx[i].node);
           }
           got[idx[i].node].push_back(idx[i].position);
         }
         // The order of equal nodes is not compared in this row: the loop above demands rising
         // nodes only, and sorting the positions makes the rest independent of their order.
         for (auto& [node, positions] : got) std::sort(positions.begin(), positions.end());
         EXPECT_TRUE(got == mixedPositions) << "every non-zero entry once, at its position";
       }},
  };
  RunRows(rows);
}

// ---------------------------------------------------------------- command D

TEST_F(BadInput, CallListAndNodeData) {
  // Unless a row brings its own node data, node 12 is known with a phone, so that only the call
  // list decides whether a call is made.
  auto calls = [this](const std::string& callout, const std::string& nodes = NodeRecord(12, "555-1212-1234")) {
    return [this, callout, nodes] {
      dos.SetFile(kNet + "CALLOUT.NET", callout);
      dos.SetFile(kNet + "BBSDATA.NET", nodes);
    };
  };
  auto noCall = [this](const Files& before, const std::string& console) {
    // No program at all may have run, neither the transfer program nor the one that processes what
    // it received.
    EXPECT_TRUE(dos.ProgramsRun().empty());
    EXPECT_EQ(console.find("Attempt:"), std::string::npos);
    ExpectNothingWritten(before);
  };
  // The transfer program's command line of the one attempt, then NETWORK1.
  auto called = [this](const std::vector<std::string>& argv) {
    return [this, argv](const Files&, const std::string&) {
      // An ASSERT, because the next two lines index the list and would read past its end if fewer
      // programs had run.
      ASSERT_GE(dos.ProgramsRun().size(), 2u);
      EXPECT_EQ(dos.ProgramsRun()[0], argv);
      EXPECT_EQ(dos.ProgramsRun()[1], std::vector<std::string>{"NETWORK1"});
      EXPECT_EQ(File(kNet + "V12.LST"), "261223\r\n");
    };
  };
  auto line = [](const std::string& phone, const std::string& code) {
    // The phone field has 13 characters but only the first 12 are expected here: "555-1212-1234"
    // is dialled as 555-1212-123. An empty code leaves "/M" alone.
    return std::vector<std::string>{"NETWORK", "/N12", "/A1", "/P" + phone, "/C0.000", "/T1797994800", "/M" + code};
  };
  auto untouched = [this](const Files& before, const std::string&) { ExpectNothingWritten(before); };
  // The first byte is a NUL, so the length has to be given; without it the string would be empty.
  // There is no line end in it, so the rows add their own where a good line is to follow.
  const std::string junk = std::string("\0\xff\x01\xfe\x7f", 5) + std::string(300, '\xff');
  const std::string huge(1 << 20, 'q');
  // Three kinds of outcome: junk around a good line leaves the call as it would be without it, a
  // list or node file without a usable entry makes no call, and a node number beyond 16 bits stops
  // the run with "Overflow". In BBSDATA.NET only whole records of 68 bytes count, so a node in a
  // tail of 40 bytes is not found.
  const std::vector<Row> rows = {
      {"CALLOUT.NET of binary junk", calls(junk), "D12 C:\\TARN", nullptr, noCall},
      {"binary junk lines before the node's line", calls(junk + "\r\n\xff\n@12 %AB\r\n"), "D12 C:\\TARN", nullptr,
       called(line("555-1212-123", "AB"))},
      {"CR-only line ends", calls("\r\xff\r@12 %AB\r"), "D12 C:\\TARN", nullptr, called(line("555-1212-123", "AB"))},
      {"one line of 1 MB without a line end", calls(huge), "D12 C:\\TARN", nullptr, noCall},
      {"a line of 1 MB before the node's line", calls(huge + "\r\n@12 %AB\r\n"), "D12 C:\\TARN", nullptr,
       called(line("555-1212-123", "AB"))},
      {"the node's line is 1 MB long with its % at the end", calls("@12 " + huge + "%Q"), "D12 C:\\TARN", nullptr,
       called(line("555-1212-123", "Q"))},
      {"NUL bytes after the %: the option ends at the NUL", calls(std::string("@12 %\0\0\r\n", 9)), "D12 C:\\TARN",
       nullptr, called(line("555-1212-123", ""))},  // "/M" alone
      {"0xFF bytes after the %", calls("@12 %\xff\xfe\r\n"), "D12 C:\\TARN", nullptr,
       called(line("555-1212-123", "\xff\xfe"))},
      {"an empty CALLOUT.NET", calls(""), "D12 C:\\TARN", nullptr, noCall},
      {"node number of 6 digits", calls("@12\r\n"), "D99999 C:\\TARN", "Overflow", untouched},
      {"node number below -32768", calls("@12\r\n"), "D-32769 C:\\TARN", "Overflow", untouched},
      {"node number of 400 digits", calls("@12\r\n"), "Z" + std::string(400, '7') + " C:\\TARN", "Overflow", untouched},
      {"node number with a huge exponent", calls("@12\r\n"), "D1E999 C:\\TARN", "Overflow", untouched},
      {"BBSDATA.NET of 2 records and 30 bytes",
       calls("@12 %AB\r\n", NodeRecord(7, "777") + NodeRecord(12, "2-222-2222-2!") + std::string(30, '\xff')),
       "D12 C:\\TARN", nullptr, called(line("2-222-2222-2", "AB"))},
      {"BBSDATA.NET of 67 bytes: no whole record", calls("@12 %AB\r\n", NodeRecord(12, "555-1212-1234").substr(0, 67)),
       "D12 C:\\TARN", nullptr, noCall},
      {"the node only in the partial last record",
       calls("@12 %AB\r\n", NodeRecord(7, "777") + NodeRecord(12, "555-1212-1234").substr(0, 40)), "D12 C:\\TARN",
       nullptr, noCall},
      {"BBSDATA.NET of 0xFF bytes", calls("@12 %AB\r\n", std::string(68 * 3, '\xff')), "D12 C:\\TARN", nullptr, noCall},
  };
  RunRows(rows);
}

// ---------------------------------------------------------------- on the host

// The real host layer ends a file name at a NUL; a NUL-padded base name
// must stop the run before GENERAL's .dat and .bin become one file "general".
TEST(BadInputOnHost, NulInABaseNameReachesNoHostFile) {
  test::TarnSetup setup;
  // GENERAL has to be the second base, since the patch below goes to offset 185, the start of the
  // second record.
  setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 10, 0}};
  test::Sandbox box(setup);
  std::string db = box.Read("c/TARN/DATABASE.CFG");
  box.Write("c/TARN/DATABASE.CFG", Patch(db, 185, std::string("GENERAL\0", 8)));
  // One index record's worth of bytes. The file only has to exist, so that start-up does not set
  // out to build an index.
  box.Write("c/NET/BBSDATA.IDX", "123456");
  box.Write("c/NET/LOCAL.NET", kGoodPost);
  auto r = box.Run({"U", "C:\\TARN"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nPath not found in module KELP     at address "), std::string::npos) << r.out;
  // The directory must be empty, not just free of a file named "general": the run has to stop
  // before it creates anything for the base.
  EXPECT_EQ(box.List("c/TARN/MSGS"), std::vector<std::string>{});
  EXPECT_EQ(box.Read("c/NET/LOCAL.NET"), kGoodPost);
}

}  // namespace
}  // namespace kelp
