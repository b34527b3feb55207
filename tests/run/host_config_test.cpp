/*
 * Checks how the host's configuration files become the settings of a run. Raw byte buffers go
 * through the record decoders and plain strings through the path rule, so those are pinned down
 * without a disk. The fixture then writes a whole setup to an in-memory drive, sets the home
 * directory and the network mode on a Run, and calls LoadHostConfiguration, which needs both
 * beforehand. The mode decides whether the net or the link half of the host record and of each
 * base's subtypes ends up in the run. A load that fails throws DosError, and the drive must be
 * unchanged afterwards.
 */
#include "run/host_config.h"

#include <gtest/gtest.h>

#include "support/tarn_fixture.h"

namespace kelp {
namespace {

using test::InstallTarn;
using test::TarnSetup;

TEST(ConfigRecords, DecodeFieldsAtTheirOffsets) {
  // The x filling makes a decoder that starts early or reads past a 40-byte field show it in the
  // text; the padding blanks must be gone from the result.
  std::string sys(320, 'x');
  sys.replace(80, 40, std::string("D:\\BBS\\DATA") + std::string(29, ' '));
  sys.replace(280, 40, std::string("MSGS") + std::string(36, ' '));
  SysPathsRecord s = DecodeSysPaths(reinterpret_cast<const uint8_t*>(sys.data()));
  EXPECT_EQ(s.dataDir, "D:\\BBS\\DATA");
  EXPECT_EQ(s.msgDir, "MSGS");

  std::string db(185, '\0');
  db.replace(0, 8, "GENERAL ");
  db[85] = '\x17';                                   // 23
  // Four bytes, low byte first, signed: fe ff ff ff is -2. The other subtype, at 85, is small
  // enough that its low byte alone gives 23.
  db.replace(121, 4, std::string("\xfe\xff\xff\xff", 4));  // -2
  DatabaseRecord d = DecodeDatabase(reinterpret_cast<const uint8_t*>(db.data()));
  EXPECT_EQ(d.fileName, "GENERAL");
  EXPECT_EQ(d.netSubtype, 23);
  EXPECT_EQ(d.linkSubtype, -2);

  std::string nh(194, '\0');
  nh[10] = 5;
  nh[12] = 9;
  // Low byte first: 0x04D2 is 4 * 256 + 210 = 1234. The link node at 160 is read the same way but
  // signed, so 0xFFFB gives -5.
  nh.replace(60, 2, "\xd2\x04");  // 1234
  nh.replace(76, 32, std::string("C:\\NET") + std::string(26, ' '));
  nh.replace(160, 2, "\xfb\xff");  // -5
  nh.replace(162, 32, std::string("LNK") + std::string(29, ' '));
  NetHostRecord h = DecodeNetHost(reinterpret_cast<const uint8_t*>(nh.data()));
  EXPECT_EQ(h.maxAttempts, 5);
  EXPECT_EQ(h.localSystem, 9);
  EXPECT_EQ(h.netNode, 1234);
  EXPECT_EQ(h.netDir, "C:\\NET");
  EXPECT_EQ(h.linkNode, -5);
  EXPECT_EQ(h.linkDir, "LNK");
}

TEST(PathRule, SecondCharacterColonOnly) {
  struct Case {
    const char* field;
    const char* dataDir;
    const char* why;
  };
  // The backslash is added before the rule is applied, so a blank field arrives as a lone
  // backslash. Its second character is no colon, so it goes under HomeDir and the result ends in
  // two backslashes.
  const Case cases[] = {
      {"D:\\BBS\\DATA", "D:\\BBS\\DATA\\", "drive path stands"},
      {"DATA", "C:\\TARN\\DATA\\", "relative goes under HomeDir"},
      {"\\DATA", "C:\\TARN\\\\DATA\\", "backslash without drive also under HomeDir"},
      {"", "C:\\TARN\\\\", "blank field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ApplyPathRule("C:\\TARN", std::string(c.field) + "\\"), c.dataDir);
  }
  EXPECT_EQ(BasePathOf("C:\\TARN", "MSGS", {"GENERAL", 0, 0}), "C:\\TARN\\MSGS\\GENERAL");
  EXPECT_EQ(BasePathOf("C:\\TARN", "D:\\MSGS", {"GENERAL", 0, 0}), "D:\\MSGS\\GENERAL");
}

// The drive is a member, not a local of Load, so it outlives the Run that Load returns, and a
// second Load in the same test installs its setup over the first.
class LoadConfig : public ::testing::Test {
 protected:
  // The name is qualified because testing::Test has a member function called Run, which a bare Run
  // would find in here and in the TEST_F bodies.
  kelp::Run Load(const TarnSetup& setup, NetworkMode mode = NetworkMode::kWwivNet) {
    InstallTarn(dos, setup);
    kelp::Run run(dos);
    run.homeDir = "C:\\TARN";
    run.mode = mode;
    LoadHostConfiguration(run);
    return run;
  }
  MemoryDos dos;
};

TEST_F(LoadConfig, BuildsHostSettingsPerMode) {
  TarnSetup setup;
  // In order: attempts, local system, net node and directory, link node and directory. Link mode
  // must deliver the last two through the same netNode and netDir fields.
  setup.host = {4, 7, 1234, "C:\\NET", -5, "NET2"};
  kelp::Run net = Load(setup);
  EXPECT_EQ(net.host.netNode, 1234);
  EXPECT_EQ(net.host.netDir, "C:\\NET\\");
  EXPECT_EQ(net.host.localSystem, 7);
  EXPECT_EQ(net.host.maxAttempts, 4);
  EXPECT_EQ(net.host.dataDir, "C:\\TARN\\DATA\\");
  kelp::Run link = Load(setup, NetworkMode::kWwivLink);
  EXPECT_EQ(link.host.netNode, -5);
  EXPECT_EQ(link.host.netDir, "NET2\\") << "not completed with HomeDir";
  EXPECT_EQ(link.host.localSystem, 7);
  EXPECT_EQ(link.host.dataDir, net.host.dataDir);
}

TEST_F(LoadConfig, AreaTableTakesTheActiveNetworksSubtypes) {
  TarnSetup setup;
  // Each base has a net and a link subtype, and 0 keeps it out of that network's table. Net mode
  // gives the e-mail entry, then EMAIL, GEN and DUP: 4. Link mode gives the e-mail entry, then
  // LINKONLY and DUP: 3, as EMAIL's link subtype is 0.
  setup.bases = {{"EMAIL", 5, 0}, {"GEN", 10, 0}, {"LINKONLY", 0, 33}, {"DUP", 10, 44}, {"NONE", 0, 0}};
  kelp::Run net = Load(setup);
  ASSERT_EQ(net.AreaCount(), 4);
  EXPECT_EQ(net.areas.Subtype(1), 0) << "entry 1 is the e-mail area";
  EXPECT_EQ(net.areas.BasePath(1), "C:\\TARN\\MSGS\\EMAIL");
  EXPECT_EQ(net.areas.Subtype(2), 5) << "record 1 appears again with its subtype";
  EXPECT_EQ(net.areas.BasePath(2), "C:\\TARN\\MSGS\\EMAIL");
  EXPECT_EQ(net.areas.BasePath(3), "C:\\TARN\\MSGS\\GEN");
  EXPECT_EQ(net.areas.BasePath(4), "C:\\TARN\\MSGS\\DUP") << "same subtype, record order";

  kelp::Run link = Load(setup, NetworkMode::kWwivLink);
  ASSERT_EQ(link.AreaCount(), 3);
  EXPECT_EQ(link.areas.BasePath(1), "C:\\TARN\\MSGS\\EMAIL");
  EXPECT_EQ(link.areas.Subtype(2), 33);
  EXPECT_EQ(link.areas.Subtype(3), 44);
}

TEST_F(LoadConfig, PartialRecordIgnoredAndNoTableLimit) {
  TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}, {"A", 1, 0}};
  InstallTarn(dos, setup);
  std::string db = *dos.GetFile("/r/c/TARN/DATABASE.CFG");
  db += std::string(100, 'z');  // 470 bytes: 2 records and a tail
  dos.SetFile("/r/c/TARN/DATABASE.CFG", db);
  kelp::Run run(dos);
  run.homeDir = "C:\\TARN";
  LoadHostConfiguration(run);
  EXPECT_EQ(run.AreaCount(), 2);

  // Far more records than are read at a time, each area in its place.
  std::vector<DatabaseRecord> many;
  // Every seventh record from i = 3 has subtype 0 and gets no area: 86 of the 600. The leading 1
  // in the expected count is the e-mail entry, made from record 0, which appears again as area 2.
  for (int32_t i = 0; i < 600; ++i) many.push_back({"X" + std::to_string(i), i % 7 == 3 ? 0 : 1000 + i, 0});
  setup.bases = many;
  kelp::Run big = Load(setup);
  ASSERT_EQ(big.AreaCount(), 1 + 600 - 86);
  // The area number a advances just for records with a subtype: i = 2 is area 4, i = 3 is skipped,
  // i = 4 is area 5.
  for (int32_t i = 0, a = 2; i < 600; ++i) {
    if (i % 7 == 3) continue;
    EXPECT_EQ(big.areas.Subtype(static_cast<size_t>(a)), 1000 + i);
    EXPECT_EQ(big.areas.BasePath(static_cast<size_t>(a)), "C:\\TARN\\MSGS\\X" + std::to_string(i));
    ++a;
  }
}

// Ten bytes are less than one record of any of the three files. A partial record is ignored after
// whole ones, but a file without a single whole record stops the load.
TEST_F(LoadConfig, MissingOrShortFilesAreFatalAndCreateNothing) {
  struct Case {
    const char* file;
    bool remove;
    DosCode code;
  };
  const Case cases[] = {
      {"SYSPATHS.CFG", true, DosCode::kFileNotFound},
      {"DATABASE.CFG", true, DosCode::kFileNotFound},
      {"NETHOST.CFG", true, DosCode::kFileNotFound},
      {"SYSPATHS.CFG", false, DosCode::kInputPastEndOfFile},
      {"DATABASE.CFG", false, DosCode::kInputPastEndOfFile},
      {"NETHOST.CFG", false, DosCode::kInputPastEndOfFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A new drive for each case, so that a file removed or cut in one does not fail the next.
    MemoryDos fresh;
    InstallTarn(fresh, TarnSetup{});
    std::string path = std::string("/r/c/TARN/") + c.file;
    if (c.remove) fresh.RemoveFile(path);
    else fresh.SetFile(path, std::string(10, ' '));
    // Taken after the damage is done, so the comparison shows what the load itself changed.
    auto before = fresh.Files();
    kelp::Run run(fresh);
    run.homeDir = "C:\\TARN";
    try {
      LoadHostConfiguration(run);
      ADD_FAILURE() << "loaded";
    } catch (const DosError& e) {
      EXPECT_EQ(e.code(), c.code);
    }
    EXPECT_EQ(fresh.Files(), before);
  }
}

TEST_F(LoadConfig, BlankDirectoryOfTheNetworkInUseIsPathNotFound) {
  struct Case {
    const char* netDir;
    const char* linkDir;
    NetworkMode mode;
    const char* netDirLoaded;  // nullptr: the load is refused
  };
  // The field is padded with blanks on disk, so 32 blanks and an empty text are the same case. A
  // blank directory of the network not in use does not stop the load.
  const Case cases[] = {
      {"", "C:\\LINK", NetworkMode::kWwivNet, nullptr},
      {"                                ", "C:\\LINK", NetworkMode::kWwivNet, nullptr},
      {"C:\\NET", "", NetworkMode::kWwivLink, nullptr},
      {"C:\\NET", "", NetworkMode::kWwivNet, "C:\\NET\\"},
      {"", "C:\\LINK", NetworkMode::kWwivLink, "C:\\LINK\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.netDir + "] [" + c.linkDir + "]");
    TarnSetup setup;
    setup.host.netDir = c.netDir;
    setup.host.linkDir = c.linkDir;
    if (c.netDirLoaded) {
      EXPECT_EQ(Load(setup, c.mode).host.netDir, c.netDirLoaded);
      continue;
    }
    try {
      Load(setup, c.mode);
      ADD_FAILURE() << "loaded";
    } catch (const DosError& e) {
      EXPECT_EQ(e.code(), DosCode::kPathNotFound);
    }
  }
}

}  // namespace
}  // namespace kelp
