// Writes the demo TARN BBS used by `make demo` into a directory:
// configuration, message-base, data and network directories (drive C: is
// <dir>/c), a node list and a small BBSDATA.IND.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "formats/message_record.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelp_demo_bbs <directory>\n");
    return 2;
  }
  std::string root = argv[1];
  kelp::test::TarnSetup setup;
  setup.bases = {{"EMAIL", 0, 0}, {"GENERAL", 1, 0}, {"SYSOPS", 2, 7}, {"LINKCHAT", 0, 3}};
  setup.host = {3, 1, 1234, "C:\\NET", 77, "C:\\LINK"};
  kelp::test::InstallTarnOnDisk(root, setup);

  // Node numbers 1, 5, 1234, 7 at positions 1 to 4.
  WriteFile(root + "/c/NET/BBSDATA.IND", std::string("\x01\x00\x05\x00\xd2\x04\x07\x00", 8));
  WriteFile(root + "/c/NET/N1.NET", "5\r\n7\r\n0\r\n");
  // The node data the network programs keep: the same nodes, 68 bytes each
  // with the node number first, so that `kelptool doctor` finds every
  // listed node.
  std::string nodes;
  for (int16_t n : {1, 5, 1234, 7}) {
    std::string rec(68, '\0');
    rec[0] = static_cast<char>(n & 0xFF);
    rec[1] = static_cast<char>((n >> 8) & 0xFF);
    nodes += rec;
  }
  WriteFile(root + "/c/NET/BBSDATA.NET", nodes);
  // SYSOPS starts empty: its first post makes the first record.
  WriteFile(root + "/c/TARN/MSGS/SYSOPS.DAT", "");
  WriteFile(root + "/c/TARN/MSGS/SYSOPS.BIN", "");

  // New local messages for B: a post in GENERAL (subscribers 5 and 7) and an
  // e-mail to WWIVnet node 5, user 1.
  auto record = [](const std::string& title, int16_t destSystem, int32_t textPos, int32_t textLen) {
    kelp::MessageRecord r;
    r.authorUser = 1;
    r.authorName = kelp::FitField("Sysop", 16);
    r.originSystem = 1;
    r.destSystem = destSystem;
    r.addresseeUser = destSystem ? 1 : 0;
    r.title = kelp::FitField(title, 64);
    r.dateText = "Wed Dec 23  2026";
    r.timeText = "21:07";
    r.textPos = textPos;
    r.textLen = textLen;
    std::string b(kelp::kMessageRecordSize, '\0');
    kelp::EncodeMessageRecord(r, reinterpret_cast<uint8_t*>(b.data()));
    return b;
  };
  const std::string post = "\r\nWelcome to the demo BBS.\r\n";
  const std::string mail = "\r\nHello node 5.\r\n";
  WriteFile(root + "/c/TARN/MSGS/GENERAL.DAT", record("Welcome", 0, 1, static_cast<int32_t>(post.size())));
  WriteFile(root + "/c/TARN/MSGS/GENERAL.BIN", post);
  WriteFile(root + "/c/TARN/MSGS/EMAIL.DAT", record("Hello", 10005, 1, static_cast<int32_t>(mail.size())));
  WriteFile(root + "/c/TARN/MSGS/EMAIL.BIN", mail);

  // The user file: user 1 is the sysop.
  std::string users(2 * 370, ' ');
  users.replace(16, 16, "Sysop           ");
  WriteFile(root + "/c/TARN/DATA/USERFILE.DAT", users);

  // Inbound mail for U: an e-mail to the sysop, a post, a pre-post of the
  // hosted area 1 (redistributed to 5 and 7) and a network data file.
  auto header = [](uint16_t mainType, uint16_t minor, int16_t toSystem, int16_t toUser) {
    kelp::NetHeader h;
    h.mainType = mainType;
    h.minorType = minor;
    h.toSystem = toSystem;
    h.toUser = toUser;
    h.fromSystem = 5;
    h.fromUser = 3;
    h.date = 1798059600;
    return h;
  };
  const std::string date = "Wed Dec 23 21:00:00 2026";
  std::string local =
      kelp::test::Packet(header(kelp::kEmail, 0, 1234, 1), {},
                         kelp::test::MessageText("Re: Hello", "ALICE #3 @5", date, "Hi sysop!\r\n")) +
      kelp::test::Packet(header(kelp::kPost, 2, 0, 0), {},
                         kelp::test::MessageText("Sysop tips", "ALICE #3 @5", date, "Back up nightly.\r\n")) +
      kelp::test::Packet(header(kelp::kPrePost, 1, 1234, 0), {},
                         kelp::test::MessageText("Hello all", "ALICE #3 @5", date, "First post.\r\n")) +
      kelp::test::Packet(header(kelp::kBbsListFile, 1, 0, 0), {}, "1234 Demo BBS\r\n");
  WriteFile(root + "/c/NET/LOCAL.NET", local);
  return 0;
}
