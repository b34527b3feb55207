// Unbundle: the walk of LOCAL.NET, packet by packet, and the routing of each
// packet by its main type: import, redistribution through P1.NET, or
// pass-on through LO.NET.
#include "inbound/unbundle.h"

#include <limits>
#include <string>

#include "control/numbers.h"
#include "control/run_log.h"
#include "formats/node_list.h"
#include "formats/packet_file.h"
#include "inbound/closing.h"
#include "inbound/import.h"

namespace kelp {
namespace {

constexpr int64_t kOnePieceMax = 12000;

struct WalkFiles {
  DosFile local, p1, lo;
};

// The first area whose subtype equals the minor type; 0 when none does.
int AreaOfPost(const Run& run, uint16_t minor) {
  for (int i = 1; i <= run.AreaCount(); ++i)
    if (run.areas[static_cast<size_t>(i)].subtype == static_cast<int32_t>(minor)) return i;
  return 0;
}

void PassOn(WalkFiles& f, const PacketAt& p) {
  AppendWithRange(f.lo, {}, f.local, p.pos, p.next - p.pos);
}

// Copies a pre-post of a hosted area to its subscribers as a post. The list
// file is created empty when missing, as the BBS's tools expect to find it.
void RedistributePrePost(Run& run, WalkFiles& f, const PacketAt& p) {
  const NetHeader& h = p.header;
  std::string listPath = run.host.netDir + "N" + PlainDecimal(h.minorType) + ".NET";
  int64_t size;
  {
    DosFile list(run.dos, listPath, OpenMode::kReadWrite);
    size = list.Size();
  }
  if (size == 0) return;
  // The sender has it already; our own node would get it back in local.net.
  std::vector<int16_t> nodes =
      UsableNodes(ReadNodeListFile(run.dos, listPath), h.fromSystem, run.host.netNode);
  if (nodes.empty()) return;
  if (nodes.size() > std::numeric_limits<uint16_t>::max()) nodes.resize(std::numeric_limits<uint16_t>::max());
  NetHeader out = h;
  out.mainType = kPost;
  out.listLength = static_cast<uint16_t>(nodes.size());
  out.toSystem = 0;  // addressed by its list, like every packet we address by list
  AppendWithRange(f.p1, EncodeHeaderAndList(out, nodes), f.local, p.textPos, h.textLength);
  ++run.totals.redistributed;
}

// Keeps the unreadable rest of LOCAL.NET in LOCAL.BAD, so no byte is lost.
void KeepDamagedTail(Run& run, WalkFiles& f, int64_t pos, int64_t size) {
  int64_t n = size - pos + 1;
  {
    DosFile bad(run.dos, run.host.netDir + "LOCAL.BAD", OpenMode::kReadWrite);
    AppendWithRange(bad, {}, f.local, pos, n);
  }
  std::string line = "Damaged packet at byte " + PlainDecimal(pos) + " of LOCAL.NET: " +
                     PlainDecimal(n) + " bytes kept in LOCAL.BAD";
  PrintLine(run.dos, line);
  RunLog(run, line);
}

void RoutePacket(Run& run, WalkFiles& f, const PacketAt& p) {
  const NetHeader& h = p.header;
  const uint16_t minor = h.minorType;
  run.dos.Print(ConsoleNumber(static_cast<int16_t>(h.mainType)) + "/" + ConsoleNumber(minor) + " ");

  int area = 0;
  if (h.mainType == kEmail) area = 1;
  else if (h.mainType == kPost || h.mainType == kPrePost) area = AreaOfPost(run, minor);
  const std::string base = area != 0 ? run.areas[static_cast<size_t>(area)].basePath : "deadmail";
  ++run.areas[static_cast<size_t>(area)].received;

  const int64_t length = h.textLength;
  const int64_t first = length > kOnePieceMax ? length / 2 : length;
  const int64_t second = length - first;
  const std::string n = PlainDecimal(minor);

  auto dataFile = [&](const char* name) {
    PrintLine(run.dos, std::string(" (") + name + "." + n + ") ");
    RunLog(run, std::string("Got ") + name + "." + n);
    PassOn(f, p);
  };

  switch (h.mainType) {
    case kEmail:
      run.dos.Print(" (Email) ");
      ++run.totals.emailsReceived;
      ImportMessage(run, h, area, base, f.local, p.textPos, first, second);
      break;
    case kPost:
      run.dos.Print(" (Post) ");
      ++run.totals.postsReceived;
      ImportMessage(run, h, area, base, f.local, p.textPos, first, second);
      break;
    case kPrePost:
      run.dos.Print(" (Pre-Post) ");
      ++run.totals.postsReceived;
      RedistributePrePost(run, f, p);
      ImportMessage(run, h, area, base, f.local, p.textPos, first, second);
      break;
    case kBbsListFile: dataFile("BBSLIST"); break;
    case kConnectFile: dataFile("CONNECT"); break;
    case kSubsFile: dataFile("SUBS"); break;
    case kNetInfoFromNc:
      PrintLine(run.dos, " (NetInfo from NC) ");
      PassOn(f, p);
      break;
    case kNetInfoFromGc:
      PrintLine(run.dos, " (NetInfo from GC)");
      PassOn(f, p);
      break;
    default:
      PrintLine(run.dos, " (Unknown-Passing to NETWORK2 for Processing)");
      PassOn(f, p);
      break;
  }
}

}  // namespace

void Unbundle(Run& run) {
  WalkFiles f;
  f.local = DosFile(run.dos, run.host.netDir + "LOCAL.NET", OpenMode::kReadWrite);
  f.p1 = DosFile(run.dos, run.host.netDir + "P1.NET", OpenMode::kReadWrite);
  f.lo = DosFile(run.dos, run.host.netDir + "LO.NET", OpenMode::kReadWrite);

  const int64_t size = f.local.Size();
  int64_t pos = 1;
  for (;;) {
    PacketAt p;
    PacketRead got = ReadPacketAt(f.local, pos, size, &p);
    if (got == PacketRead::kEnd) break;
    if (got == PacketRead::kDamaged) {
      KeepDamagedTail(run, f, pos, size);
      break;
    }
    RoutePacket(run, f, p);
    pos = p.next;
  }

  int64_t p1Size = f.p1.Size();
  int64_t loSize = f.lo.Size();
  f.local.Close();
  f.p1.Close();
  f.lo.Close();
  CloseUnbundle(run, p1Size, loSize);
}

}  // namespace kelp
