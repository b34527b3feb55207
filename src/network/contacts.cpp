// contact.net upkeep: read, change in memory, replaced whole when changed.
#include "network/contacts.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "formats/contact_record.h"
#include "formats/node_list.h"
#include "network/route_table.h"
#include "platform/dos_path.h"
#include "run/batch.h"
#include "run/net_files.h"
#include "run/run_log.h"

namespace kelp {
namespace {

// One replace and no state: far less than this.
constexpr size_t kSlotSize = 1024;

std::string ReadIfThere(Run& run, const std::string& path) {
  if (!run.dos.FileSize(path)) return {};
  DosFile f(run.dos, path, OpenMode::kReadExisting);
  return ReadWhole(f);
}

bool IsContactReplace(Run& run, const FileReplace& r) {
  const std::string& dir = run.host.netDir;
  return r.path.compare(0, dir.size(), dir) == 0 && EqualsIgnoreAsciiCase(r.path.substr(dir.size()), kContactNet) &&
         r.side == NetFile(run, kContactSide);
}

// Finishes or undoes a write a stopped run left; false when the checkpoint
// is none of ours, and contact.net may not be written.
bool Settle(Run& run, CheckpointFile& checkpoint) {
  if (!run.dos.FileSize(checkpoint.Path())) return true;
  if (std::optional<CheckpointRecord> stopped = checkpoint.Load()) {
    const std::string* state = SettleCheckpoint(run.dos, *stopped, [&](const BatchEffect& e) {
      return e.replace && IsContactReplace(run, *e.replace) ? TargetPolicy::kWholeFile : TargetPolicy::kNotOurs;
    });
    if (!state) {
      RunLog(run, std::string(kContactCheckpoint) + " names files contact.net upkeep does not write: contact.net left as it is");
      run.workLeftUndone = true;
      return false;
    }
  }
  // Torn before its first record: nothing of the batch had landed.
  checkpoint.Remove();
  return true;
}

// contact.net's records, changed by `change`, written back when they differ.
void Upkeep(Run& run, const std::function<void(std::vector<ContactRecord>&)>& change) {
  CheckpointFile checkpoint(run.dos, NetFile(run, kContactCheckpoint), kSlotSize);
  if (!Settle(run, checkpoint)) return;
  ForgetNetFiles(run);
  const std::string path = NetFileToRead(run, kContactNet);
  const std::string before = ReadIfThere(run, path);
  std::vector<ContactRecord> records;
  // A torn last record is dropped, as WWIV reads only whole ones.
  for (size_t at = 0; at + kContactRecordSize <= before.size(); at += kContactRecordSize)
    records.push_back(DecodeContact(reinterpret_cast<const uint8_t*>(before.data() + at)));
  change(records);
  std::string after;
  for (const ContactRecord& r : records) after += EncodeContact(r);
  if (after == before) return;
  Batch batch;
  batch.Replace(path, NetFile(run, kContactSide), after);
  BatchWriter(checkpoint).Land(batch, {}, {});
  checkpoint.Remove();
  ForgetNetFiles(run);
}

// The node of a CALLOUT.NET line as WWIV reads it: the line, leading blanks
// aside, must begin with '@'; the number after the last '@' counts.
std::optional<uint16_t> CalloutNode(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line[first] != '@') return std::nullopt;
  uint32_t node = 0;
  for (size_t i = first; i < line.size(); ++i) {
    if (line[i] != '@') continue;
    size_t j = i + 1;
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
    node = 0;
    for (; j < line.size() && line[j] >= '0' && line[j] <= '9'; ++j) node = std::min<uint32_t>(node * 10 + (line[j] - '0'), 65535);
  }
  // WWIV makes records for 0 and 65535 too; neither is a node.
  if (node == 0 || node == 65535) return std::nullopt;
  return static_cast<uint16_t>(node);
}

}  // namespace

void UpdateContactsAfterRouting(Run& run) {
  const std::string table = ReadIfThere(run, NetFileToRead(run, kBbsDataNet));
  if (table.size() < kNodeRecordSize) return;
  const std::map<uint16_t, uint16_t> listed = DecodeNextHops(table);
  Upkeep(run, [&](std::vector<ContactRecord>& records) {
    std::erase_if(records, [&](const ContactRecord& r) { return !listed.count(r.node); });
    for (ContactRecord& r : records) {
      // The name the routing step writes and the session offers.
      const int64_t size = run.dos.FileSize(NetFile(run, WrittenSendFileName(r.node))).value_or(0);
      r.bytesWaiting = static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX));
    }
  });
}

void AddCalloutContacts(Run& run) {
  const std::string callout = NetFileToRead(run, kCallOutNet);
  if (!run.dos.FileSize(callout)) return;
  std::set<uint16_t> callers;
  for (const std::string& line : ReadTextLines(run.dos, callout))
    if (std::optional<uint16_t> n = CalloutNode(line)) callers.insert(*n);
  Upkeep(run, [&](std::vector<ContactRecord>& records) {
    for (const ContactRecord& r : records) callers.erase(r.node);
    for (uint16_t n : callers) {
      ContactRecord r;
      r.node = n;
      records.push_back(r);
    }
  });
}

}  // namespace kelp
