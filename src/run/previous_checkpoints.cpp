// The earlier releases' checkpoint layouts, read.
#include "run/previous_checkpoints.h"

#include <algorithm>
#include <climits>

#include "formats/bytes.h"
#include "formats/message_record.h"
#include "platform/dos_error.h"
#include "run/batch.h"
#include "run/run_log.h"

namespace kelp {
namespace {

constexpr size_t kOldestMaxPath = 512;  // the oldest release cut its paths there

}  // namespace

// Tries each candidate place for the second slot and accepts the table only if exactly one place
// fits. The sequence numbers then tell which of the two slots is current. With no fit, a lone
// first slot is believed only in a file too short to hold a second one elsewhere.
EarlierLayout FindEarlierSlot(std::string_view bytes, uint32_t magic, const std::vector<size_t>& secondAt,
                              size_t shortestSecondAt, EarlierSlot& out) {
  const std::optional<SlotFound> first = SlotAt(bytes, 0, bytes.size(), magic);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  // Eight bytes are the magic and the sequence number after it, the two fields read from a slot
  // whose write was cut short.
  auto magicAt = [&](size_t at) { return at <= bytes.size() && bytes.size() - at >= 8 && GetU32(p + at) == magic; };
  // The table is shown to match where the second slot is whole, or where
  // it holds the start of the write after the first slot's, cut short.
  struct Match {
    size_t at;
    std::optional<SlotFound> slot;
  };
  std::vector<Match> matches;
  for (size_t at : secondAt) {
    // Two formulas can give the same place; counted twice, it would look like two rival matches
    // and end in kTableUnknown. A place inside the first slot's header cannot be a slot.
    const auto same = [at](const Match& m) { return m.at == at; };
    if (at < kCheckpointSlotHeader || std::any_of(matches.begin(), matches.end(), same)) continue;
    // A first slot that runs into `at` tells that no second slot begins there.
    if (first && kCheckpointSlotHeader + first->payload.size() > at) continue;
    if (std::optional<SlotFound> second = SlotAt(bytes, at, bytes.size() - at, magic)) {
      matches.push_back({at, second});
    } else if (first && magicAt(at) && GetU32(p + at + 4) == first->seq + 1) {
      matches.push_back({at, std::nullopt});
    }
  }
  if (matches.size() == 1) {
    const Match& m = matches[0];
    // A match without a whole slot was recorded only with a first slot present, so *first is valid
    // in the else branch. Equal sequence numbers also choose the first slot.
    if (m.slot && (!first || m.slot->seq > first->seq))
      out = EarlierSlot{*m.slot, m.at, 0};
    else
      out = EarlierSlot{*first, 0, m.at};
    return EarlierLayout::kFound;
  }
  if (!matches.empty()) return EarlierLayout::kTableUnknown;
  if (!first) return EarlierLayout::kAbsent;
  // A file too short for a second slot under any table holds only the first.
  if (bytes.size() >= shortestSecondAt + kCheckpointSlotHeader) return EarlierLayout::kTableUnknown;
  out = EarlierSlot{*first, 0, secondAt.empty() ? shortestSecondAt : secondAt[0]};
  return EarlierLayout::kFound;
}

std::optional<std::pair<size_t, SlotFound>> TakeUpEarlierCheckpoint(Run& run, CheckpointFile& file,
                                                                    std::string_view bytes,
                                                                    const std::vector<EarlierCheckpointLayout>& layouts,
                                                                    size_t shortestSecondAt) {
  bool unknown = false;
  for (size_t i = 0; i < layouts.size(); ++i) {
    EarlierSlot found;
    const EarlierLayout got = FindEarlierSlot(bytes, layouts[i].magic, layouts[i].secondAt, shortestSecondAt, found);
    if (got == EarlierLayout::kFound) {
      file.TakeUpEarlier(found);
      return std::make_pair(i, found.slot);
    }
    // Remembered rather than thrown at once, since a later layout may still fit the file.
    unknown = unknown || got == EarlierLayout::kTableUnknown;
  }
  // Finding no slot is not enough to call the file empty of a record: one long enough for a second
  // slot under another table is refused too.
  if (!unknown && bytes.size() < shortestSecondAt + kCheckpointSlotHeader) return std::nullopt;
  // Its batch can be neither finished nor undone without the record, and
  // a record taken from the wrong slot would import or send a batch twice.
  const std::string& path = file.Path();
  // A path without a separator gives npos, and npos + 1 is 0, so the whole path is the name.
  const std::string name = path.substr(path.find_last_of("\\/:") + 1);
  RunLog(run, name + " holds no record where this area table puts one; an earlier release may have written it "
                     "under another table: put that table back and run again");
  throw DosError(DosCode::kPathFileAccessError, "earlier checkpoint", path, DosVerb::kRead);
}

size_t OldestWalkSlotSize(size_t areas) {
  // For 10 areas this is 512 + 1024 * 536 + 4 * 11 = 549420 bytes plus the slot header.
  return kCheckpointSlotHeader + 512 + 1024 * (kOldestMaxPath + 24) + 4 * (areas + 1);
}

std::optional<CheckpointRecord> DecodeOldestWalkPayload(std::string_view payload) {
  if (payload.size() < kOldestWalkPositionBytes) return std::nullopt;
  ByteReader r{payload.substr(kOldestWalkPositionBytes)};
  CheckpointRecord out;
  const uint32_t marks = r.Count(4 + 16);
  for (uint32_t i = 0; r.ok && i < marks; ++i) {
    FileMark m;
    m.path = r.Text(kOldestMaxPath);
    m.sizeBefore = r.I64();
    const int64_t growth = r.I64();
    // Skipped after its path and both sizes are read, so the reader stands at the next mark.
    if (m.sizeBefore < 0) continue;  // a file not involved
    // 1000 bytes with a growth of 200 end at 1200; a growth of -1, or one whose sum would
    // overflow, ends at INT64_MAX.
    m.sizeAfter = growth < 0 || growth > INT64_MAX - m.sizeBefore ? INT64_MAX : m.sizeBefore + growth;
    m.tailKnown = false;
    out.marks.push_back(std::move(m));
  }
  // A failed read ends the loop early, so the marks gathered so far are dropped here instead of
  // passing for the whole batch.
  if (!r.ok) return std::nullopt;
  out.state.assign(payload.substr(0, kOldestWalkPositionBytes));
  out.state.append(r.rest);
  return out;
}

std::optional<CheckpointRecord> DecodeOldestBundleRecord(std::string_view bytes, const std::string& p0Path,
                                                         uint32_t maxRecords) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  // 36 bytes are the 32 fixed ones and the checksum, so the fixed fields can be read once this
  // passes.
  if (bytes.size() < 36 || GetU32(p) != 0x4B304843) return std::nullopt;
  const uint32_t count = GetU32(p + 8), pathLen = GetU32(p + 12);
  // A base path of 20 bytes and 3 records make 32 + 20 + 24 + 4 = 80 bytes. The total is held
  // against the bytes at hand before the checksum loop relies on it.
  const size_t total = 32 + size_t{pathLen} + 8 * size_t{count} + 4;
  if (count == 0 || count > maxRecords || pathLen > 4096 || total > bytes.size()) return std::nullopt;
  uint32_t sum = 2166136261u;
  for (size_t i = 4; i < total - 4; ++i) sum = (sum ^ p[i]) * 16777619u;
  if (GetU32(p + total - 4) != sum) return std::nullopt;  // torn: the batch never began
  const auto i64 = [p](size_t at) {
    return static_cast<int64_t>(GetU32(p + at)) | (static_cast<int64_t>(GetU32(p + at + 4)) << 32);
  };
  FileMark packets{p0Path, i64(16), i64(24), 0, {}, {}, false};
  if (packets.sizeBefore < 0 || packets.sizeAfter < packets.sizeBefore) return std::nullopt;
  constexpr auto kRecordSize = static_cast<int64_t>(kMessageRecordSize);
  // Positions count from 1, so record 5 begins at 4 * kRecordSize + 1. The 64-bit 1 makes the
  // subtraction signed: a record number of 0 gives a negative position, refused below, instead of
  // wrapping.
  RecordPatch marks{(GetU32(p + 4) - int64_t{1}) * kRecordSize + 1, kMessageRecordSize, count, kMarkFields, {}, {}};
  if (marks.firstPos < 1) return std::nullopt;
  for (uint32_t i = 0; i < count; ++i) {
    const char* m = bytes.data() + 32 + pathLen + 8 * i;  // sent, forwarded; before, then after
    // The file stores sent before forwarded and the patch takes them the other way round: 01 00 02
    // 00 becomes 02 00 01 00.
    marks.before.append(m + 2, 2).append(m, 2);
    marks.after.append(m + 6, 2).append(m + 4, 2);
  }
  CheckpointRecord r;
  r.marks.push_back(std::move(packets));
  // The stored path has no extension, so it is added here; both sizes are 0 because this mark
  // carries a patch and no appended bytes.
  r.marks.push_back(FileMark{std::string(bytes.substr(32, pathLen)) + ".dat", 0, 0, 0, {}, {std::move(marks)}, false});
  return r;
}

// A log that is missing or has not grown past the recorded size cannot hold the totals, and a
// negative size gives no place to look from.
bool EarlierTotalsLogged(Dos& dos, const std::string& logPath, int64_t logSizeBefore) {
  if (logSizeBefore < 0) return false;
  const std::optional<int64_t> size = dos.FileSize(logPath);
  if (!size || *size <= logSizeBefore) return false;
  DosFile log(dos, logPath, OpenMode::kReadWrite);
  std::string tail(static_cast<size_t>(*size - logSizeBefore), '\0');
  // File positions count from 1: with 500 bytes before and 800 now, 300 are read from position
  // 501. A short read trims the text to what arrived.
  tail.resize(log.ReadAt(logSizeBefore + 1, tail.data(), tail.size()));
  return tail.find("Mail Received: Local") != std::string::npos;
}

}  // namespace kelp
