// The network-data step: updates replace their files, the rest is held.
#include "network/network_data.h"

#include <algorithm>
#include <optional>

#include "formats/bytes.h"
#include "formats/node_list.h"
#include "formats/packet_file.h"
#include "platform/dos_path.h"
#include "run/batch.h"
#include "run/net_files.h"
#include "run/run_log.h"

namespace kelp {
namespace {

// Loads LOCAL.NET into memory and walks it packet by packet; an update's data replaces its file at
// once, while a packet to be held joins a batch. The batch lands on the held-data file only after
// the walk, with a state that lets a later run tell whether it had landed. The packet and text
// views handed between the steps point into that one buffer, which lives until the batch is down.
constexpr size_t kSlotSize = 1024;
constexpr size_t kSignatureBytes = 146;
// Both go to Land with the held batch. A later run compares the settled state with the second to
// learn that only LOCAL.NET's deletion is left.
constexpr const char* kApplying = "R";
constexpr const char* kApplied = "D";
constexpr size_t kMaxNamedFile = 8;

// The file a type 1 update of `minor` replaces; empty for the minors that
// name none.
std::string FileOfMinor(uint16_t minor) {
  // Minor 9 never gets here, since Decide takes that name from the packet; an empty result makes
  // Decide hold the packet.
  switch (minor) {
    case 1: return kWrittenBbsList;
    case 2: return kWrittenConnect;
    case 3: return kWrittenSubsLst;
    case 4:
    case 6: return kWrittenWwivNews;
    case 7: return kWrittenCateg;
    case 8: return kWrittenNetworks;
    case 16: return kWrittenBinkp;
    default: return "";
  }
}

// With letters and digits alone, no dot, separator or drive colon can come from the packet; Decide
// adds the extension itself.
bool SafeName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNamedFile &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

struct Update {
  std::string file;      // empty: held
  // A view into the caller's buffer, valid only while that lives.
  std::string_view data;
  std::string why;       // why it is held
};

// What one packet does. `text` is its text with any method-1 head dropped.
Update Decide(Run& run, const NetHeader& h, std::string_view text) {
  // Tested before the types, so even a subs.lst update is held when its method is above 1.
  if (h.method > 1) return {"", {}, "method " + std::to_string(h.method) + " is not read here"};
  if (h.mainType == kSubsFile) return {kWrittenSubsLst, text, ""};
  if (h.mainType != kNetInfoFromNc)
    return {"", {}, "type " + std::to_string(h.mainType) + "/" + std::to_string(h.minorType) + " is not for this BBS"};
  if (h.minorType != 9) {
    std::string file = FileOfMinor(h.minorType);
    if (file.empty()) return {"", {}, "type 1/" + std::to_string(h.minorType) + " names no file"};
    return {file, text, ""};
  }
  // A named file: flags (bit 0 overwrite, bit 1 zip), the name, NUL, data.
  const size_t nul = text.find('\0', 2);
  // Four bytes are the least: two of flags, one of name, the NUL. For flags 1, "AB", NUL, data,
  // the NUL is at offset 4, the name is the 2 bytes from offset 2, and the data from offset 5 goes
  // to ab.net.
  if (text.size() < 4 || nul == std::string_view::npos) return {"", {}, "a named file without its name"};
  const uint16_t flags = GetU16(reinterpret_cast<const uint8_t*>(text.data()));
  const std::string_view name = text.substr(2, nul - 2);
  if (!SafeName(name)) return {"", {}, "a named file may not be called \"" + std::string(name) + "\""};
  const std::string file = LowerAscii(name) + ((flags & 2) ? ".zip" : ".net");
  // Tested on the finished name, as the zip bit decides which file would be overwritten.
  if (!(flags & 1) && run.dos.FileSize(NetFile(run, file))) return {"", {}, file + " is there and may not be replaced"};
  return {file, text.substr(nul + 1), ""};
}

void WriteWhole(Run& run, std::string_view bytes, const std::string& name) {
  const std::string temp = NetFile(run, kDataTemp);
  {
    DosFile f(run.dos, temp, OpenMode::kReadWrite);
    // Drops whatever a stopped run left in the temporary file; without it, shorter new data would
    // keep the old tail.
    f.Truncate(0);
    if (!bytes.empty()) f.WriteAt(1, bytes.data(), bytes.size());
  }
  run.dos.Rename(temp, NetFile(run, name));
}

// Settles what a stopped run left. True when that run had applied all of
// LOCAL.NET, which only remained to be deleted (and is now).
bool FinishedByStoppedRun(Run& run, CheckpointFile& checkpoint, const std::string& localNet) {
  Dos& dos = run.dos;
  if (!dos.FileSize(checkpoint.Path())) return false;
  if (std::optional<CheckpointRecord> stopped = checkpoint.Load()) {
    const std::string* state = SettleCheckpoint(dos, *stopped, [&](const BatchEffect& e) {
      return e.mark && e.mark->path == NetFile(run, kHeldDataNet) ? TargetPolicy::kAppendLog
                                                                     : TargetPolicy::kNotOurs;
    });
    if (state && *state == kApplied) {
      // May be gone already: a run can stop between deleting LOCAL.NET and removing the
      // checkpoint.
      if (dos.FileSize(localNet)) dos.Delete(localNet);
      checkpoint.Remove();
      return true;
    }
  }
  checkpoint.Remove();
  return false;
}

// What the packets of LOCAL.NET came to.
struct Outcome {
  Batch held;                         // appends to the held-data file
  std::vector<std::string> lines;     // for the log
  std::vector<std::string> replaced;  // the files replaced, once each
  bool listsChanged = false;
};

void ApplyPackets(Run& run, std::string_view bytes, BatchTarget& held, Outcome& out) {
  const auto size = static_cast<int64_t>(bytes.size());
  // Positions count from 1, offsets in `bytes` from 0. With size 100 and a first packet whose next
  // is 41, the packet is the 40 bytes from offset 0.
  for (int64_t pos = 1; pos <= size;) {
    PacketAt p;
    const PacketRead r = DecodePacketAt(bytes.substr(static_cast<size_t>(pos - 1)), pos, size, &p);
    if (r == PacketRead::kEnd) break;
    if (r == PacketRead::kDamaged) {
      // Without a whole packet there is no next position to go on from, so the entire rest is
      // held: from byte 41 of 100, 60 bytes.
      out.held.AppendView(held, bytes.substr(static_cast<size_t>(pos - 1)));
      out.lines.push_back("Held " + std::to_string(size - pos + 1) + " bytes of network data from byte " +
                          std::to_string(pos) + ": no whole packet there");
      break;
    }
    const std::string_view packet = bytes.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(p.next - pos));
    std::string_view text = bytes.substr(static_cast<size_t>(p.textPos - 1), p.header.textLength);
    // Moved on before the branches below, so each `continue` goes to the next packet.
    pos = p.next;
    if (p.header.mainType == kDeletedPacket) continue;
    // A text of 146 bytes or fewer stays as it is; one of 147 keeps its last byte.
    if (p.header.method == 1 && text.size() > kSignatureBytes) text.remove_prefix(kSignatureBytes);
    const Update u = Decide(run, p.header, text);
    if (u.file.empty()) {
      // The packet as it came, header and any method-1 head included, not the trimmed text.
      out.held.AppendView(held, packet);
      out.lines.push_back("Held network data from @" + std::to_string(static_cast<uint16_t>(p.header.fromSystem)) +
                          " in " + kHeldDataNet + ": " + u.why);
      continue;
    }
    WriteWhole(run, u.data, u.file);
    // Judged by file name, not by minor, so a named file that lands on either list counts too.
    if (u.file == kWrittenBbsList || u.file == kWrittenConnect) out.listsChanged = true;
    // Of two updates to one file the later stands, and the log names the file once.
    if (std::find(out.replaced.begin(), out.replaced.end(), u.file) == out.replaced.end()) out.replaced.push_back(u.file);
  }
}

}  // namespace

bool ApplyNetworkData(Run& run) {
  Dos& dos = run.dos;
  const std::string localNet = NetFile(run, kHandOffLocalNet);
  CheckpointFile checkpoint(dos, NetFile(run, kDataCheckpoint), kSlotSize);
  // Comes before the test for LOCAL.NET, because a checkpoint can outlast that file.
  if (FinishedByStoppedRun(run, checkpoint, localNet)) return false;
  if (!dos.FileSize(localNet)) return false;

  std::string bytes;
  {
    DosFile in(dos, localNet, OpenMode::kReadExisting);
    bytes = ReadWhole(in);
  }
  BatchTarget held;
  held.Open(dos, NetFile(run, kHeldDataNet));
  Outcome out;
  ApplyPackets(run, bytes, held, out);
  if (!out.held.Empty()) BatchWriter(checkpoint).Land(out.held, kApplying, kApplied);
  held.Close();
  // A missing file counts as 1 and is left alone; only one that exists with size 0 is deleted.
  if (!dos.FileSize(NetFile(run, kHeldDataNet)).value_or(1)) dos.Delete(NetFile(run, kHeldDataNet));
  // Must precede the checkpoint's removal: a stop between the two in the other order would leave
  // LOCAL.NET to be applied again and its held packets appended twice.
  dos.Delete(localNet);
  checkpoint.Remove();
  ForgetNetFiles(run);
  for (const std::string& f : out.replaced) out.lines.push_back("Network data: " + f + " replaced");
  if (!out.lines.empty()) RunLog(run, out.lines);
  return out.listsChanged;
}

}  // namespace kelp
