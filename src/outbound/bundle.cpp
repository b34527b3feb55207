// BundleMail: the outbound scan of every area of the table, one packet per
// new message into P0.NET.
//
// Order of effects for one record (the files after a normal run are as if
// the record were marked first and then its packet appended):
//  1. the packet is composed whole, then appended to P0.NET (cut back on
//     failure);
//  2. only then is the record written back with the sent bit (and, for
//     e-mail, forwardedMark 1); if that write fails, P0.NET is cut back
//     again and the record restored, so a record is never marked as sent
//     without its packet, nor a packet left for an unmarked record;
//  3. a kill between 1 and 2 leaves at most that one packet to be sent
//     again by the next run; no message is ever lost;
//  4. P0.CHK holds the size P0.NET had when the run began, and is removed
//     when the run ends; a run that finds it walks what the stopped run
//     appended and cuts away a packet that a kill left half written.
#include "outbound/bundle.h"

#include <limits>
#include <string>
#include <vector>

#include "control/net_clock.h"
#include "control/numbers.h"
#include "control/run_log.h"
#include "formats/bytes.h"
#include "formats/message_base.h"
#include "formats/node_list.h"
#include "formats/packet_file.h"
#include "netprog/run_command_line.h"
#include "outbound/compose.h"

namespace kelp {
namespace {

struct AreaPlan {
  uint16_t mainType = 0;
  bool sends = false;  // an area with no list file sends nothing
  std::vector<int16_t> nodes;
};

AreaPlan PlanArea(Run& run, int a) {
  AreaPlan plan;
  if (a == 1) {
    plan.mainType = kEmail;
    plan.sends = true;
    return plan;
  }
  const std::string subtype = PlainDecimal(run.areas[static_cast<size_t>(a)].subtype);
  const struct {
    const char* prefix;
    uint16_t type;
  } lists[] = {{"N", kPost}, {"NN", kPrePost}};
  for (const auto& l : lists) {
    std::string path = run.host.netDir + l.prefix + subtype + ".NET";
    std::optional<int64_t> size = run.dos.FileSize(path);
    if (size && *size != 0) {
      plan.mainType = l.type;
      plan.sends = true;
      // Our own node would get the post back in local.net.
      std::vector<int16_t> more = UsableNodes(ReadNodeListFile(run.dos, path), run.host.netNode, run.host.netNode);
      plan.nodes.insert(plan.nodes.end(), more.begin(), more.end());
    } else if (size) {
      run.dos.Delete(path);
    }
  }
  if (plan.nodes.size() > std::numeric_limits<uint16_t>::max())
    plan.nodes.resize(std::numeric_limits<uint16_t>::max());
  return plan;
}

// The record number of the last record that carries the sent bit; 0 when
// none does. Only the records after it are read again.
int64_t LastHandled(MessageBase& base, uint16_t bit) {
  for (int64_t r = RecordCount(base); r >= 1; --r)
    if (ReadRecord(base, r).sentFlags & bit) return r;
  return 0;
}

// Cuts P0.NET back to its last whole packet after the start size that a
// stopped run noted, then notes this run's start size.
void RepairAndNoteStart(DosFile& p0, DosFile& mark) {
  uint8_t noted[8];
  int64_t size = p0.Size();
  if (mark.Size() >= 8 && mark.ReadAt(1, noted, 8) == 8) {
    int64_t pos = static_cast<int64_t>(GetU32(noted)) | (static_cast<int64_t>(GetU32(noted + 4)) << 32);
    if (pos >= 0 && pos < size) {
      PacketAt p;
      for (++pos; ReadPacketAt(p0, pos, size, &p) == PacketRead::kPacket;) pos = p.next;
      if (pos <= size) {
        p0.Truncate(pos - 1);
        size = pos - 1;
      }
    }
  }
  PutU32(noted, static_cast<uint32_t>(size));
  PutU32(noted + 4, static_cast<uint32_t>(size >> 32));
  mark.WriteAt(1, noted, 8);
}

}  // namespace

void BundleMail(Run& run) {
  const uint16_t bit = run.IsLink() ? kSentWwivLink : kSentWwivNet;
  DosFile p0(run.dos, run.host.netDir + "P0.NET", OpenMode::kReadWrite);
  DosFile mark(run.dos, run.host.netDir + "P0.CHK", OpenMode::kReadWrite);
  RepairAndNoteStart(p0, mark);

  for (int a = 1; a <= run.AreaCount(); ++a) {
    const AreaEntry& area = run.areas[static_cast<size_t>(a)];
    run.dos.Print(area.basePath + " -->" + ConsoleNumber(area.subtype) + " ");
    AreaPlan plan = PlanArea(run, a);
    MessageBase base = OpenMessageBase(run.dos, area.basePath);
    int32_t count = 0;

    const int64_t last = RecordCount(base);
    for (int64_t r = LastHandled(base, bit) + 1; r <= last; ++r) {
      const MessageRecord before = ReadRecord(base, r);
      MessageRecord rec = before;
      rec.sentFlags = static_cast<uint16_t>(rec.sentFlags | bit);

      bool send = before.forwardedMark == 0 && plan.sends;
      NetHeader h;
      if (send && plan.mainType == kEmail) {
        if (run.IsLink() ? rec.destSystem >= 0 : rec.destSystem < 10000) {
          send = false;
        } else {
          h.toSystem = static_cast<int16_t>(run.IsLink() ? -rec.destSystem : rec.destSystem - 10000);
          h.toUser = static_cast<int16_t>(rec.addresseeUser);
          rec.forwardedMark = 1;
        }
      }
      if (send && !BodyInside(base, rec)) {
        // Bytes that are not the message must not go into the network.
        RunLog(run, "No body for message " + PlainDecimal(r) + " of " + area.basePath + "; not sent");
        send = false;
      }
      if (!send) {
        WriteRecord(base, r, rec);
        continue;
      }

      h.fromSystem = run.host.netNode;
      h.fromUser = rec.originSystem == run.host.localSystem ? static_cast<int16_t>(rec.authorUser) : 2;
      h.mainType = plan.mainType;
      h.minorType = static_cast<uint16_t>(area.subtype);
      h.listLength = static_cast<uint16_t>(plan.nodes.size());
      h.date = static_cast<uint32_t>(NetClock(run.dos));
      h.method = 0;
      std::string text = ComposeHead(run, rec) + ReadBody(base, rec);
      h.textLength = static_cast<uint32_t>(text.size());

      const int64_t p0Size = p0.Size();
      AppendPacket(p0, h, plan.nodes, text);
      try {
        WriteRecord(base, r, rec);
      } catch (const DosError&) {
        try {
          p0.Truncate(p0Size);
          WriteRecord(base, r, before);
        } catch (const DosError&) {
          // The first error is the one reported.
        }
        throw;
      }
      ++count;
      ++run.totals.mailSent;
    }

    PrintLine(run.dos, ConsoleNumber(count) + "sent.");
    if (count != 0) RunLog(run, area.basePath + SignedDecimal(count));
  }

  if (run.totals.mailSent != 0) {
    RunLog(run, "Mail Sent:" + SignedDecimal(run.totals.mailSent));
    RunLog(run, " ");
  }
  PrintLine(run.dos, ConsoleNumber(run.totals.mailSent) + "mail sent.");
  p0.Close();
  mark.Close();
  run.dos.Delete(run.host.netDir + "P0.CHK");
  if (run.totals.mailSent != 0) RunCommandLine(run.dos, "network1");
}

}  // namespace kelp
