// Message bases: record access to the .dat, body access to the .bin, and
// the append of one message as an all-or-nothing unit over both files.
#include "formats/message_base.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "formats/packet_file.h"
#include "platform/dos_path.h"

namespace kelp {
namespace {

constexpr auto kRecordSize = static_cast<int64_t>(kMessageRecordSize);
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Byte position (from 1) of record n; n is checked by the callers.
int64_t RecordPos(int64_t n) { return (n - 1) * kRecordSize + 1; }

// Records beyond this would put their position past 64 bits.
bool RecordNumberTooLarge(int64_t n) { return n > std::numeric_limits<int64_t>::max() / kRecordSize; }

}  // namespace

MessageBase OpenMessageBase(Dos& dos, const std::string& basePath) {
  MessageBase base;
  base.basePath = basePath;
  base.dat = DosFile(dos, basePath + ".dat", OpenMode::kReadWrite);
  base.bin = DosFile(dos, basePath + ".bin", OpenMode::kReadWrite);
  return base;
}

int64_t RecordCount(MessageBase& base) { return base.dat.Size() / kRecordSize; }

MessageRecord ReadRecord(MessageBase& base, int64_t n) {
  if (n < 1) throw DosError(DosCode::kBadRecordNumber, "read record", base.basePath + ".dat");
  uint8_t bytes[kMessageRecordSize];
  if (RecordNumberTooLarge(n) || base.dat.ReadAt(RecordPos(n), bytes, sizeof bytes) < sizeof bytes)
    throw DosError(DosCode::kInputPastEndOfFile, "read record", base.basePath + ".dat");
  return DecodeMessageRecord(bytes);
}

void WriteRecord(MessageBase& base, int64_t n, const MessageRecord& r) {
  if (n < 1 || RecordNumberTooLarge(n))
    throw DosError(DosCode::kBadRecordNumber, "write record", base.basePath + ".dat");
  uint8_t bytes[kMessageRecordSize];
  EncodeMessageRecord(r, bytes);
  base.dat.WriteAt(RecordPos(n), bytes, sizeof bytes);
}

void AppendMessage(MessageBase& base, MessageRecord& rec, std::string_view head, DosFile* tailFrom,
                   int64_t tailPos, int64_t tailLength) {
  assert(tailLength >= 0 && (tailLength == 0 || tailFrom != nullptr));
  const int64_t binSize = base.bin.Size();
  const int64_t datSize = base.dat.Size();
  const int64_t textPos = binSize + 1;
  const int64_t textLen = static_cast<int64_t>(head.size()) + tailLength;
  if (textPos > kInt32Max || textLen > kInt32Max)
    throw DosError(DosCode::kOverflow, "append message", base.basePath + ".bin");

  // The new record overwrites a partial last record; keep its bytes so that
  // a failed append can put them back.
  const int64_t count = datSize / kRecordSize;
  const int64_t recordPos = RecordPos(count + 1);
  std::string tail(static_cast<size_t>(datSize - count * kRecordSize), '\0');
  if (!tail.empty() && base.dat.ReadAt(recordPos, tail.data(), tail.size()) < tail.size())
    throw DosError(DosCode::kInputPastEndOfFile, "append message", base.basePath + ".dat");

  rec.textPos = static_cast<int32_t>(textPos);
  rec.textLen = static_cast<int32_t>(textLen);
  try {
    WriteRecord(base, count + 1, rec);
    if (tailLength == 0) {
      if (!head.empty()) base.bin.WriteAt(textPos, head);
    } else {
      WriteWithRange(base.bin, textPos, head, *tailFrom, tailPos, tailLength);
    }
  } catch (...) {
    // Each repair is tried on its own; the first error is the one reported.
    try {
      base.bin.Truncate(binSize);
    } catch (...) {
    }
    try {
      base.dat.Truncate(datSize);
    } catch (...) {
    }
    try {
      if (!tail.empty()) base.dat.WriteAt(recordPos, tail);
    } catch (...) {
    }
    throw;
  }
}

std::string BaseKey(std::string_view basePath) {
  std::string key = LowerAscii(basePath);
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

bool BodyInside(MessageBase& base, const MessageRecord& r) {
  if (r.textPos < 1 || r.textLen < 0) return false;
  return static_cast<int64_t>(r.textPos) + r.textLen - 1 <= base.bin.Size();
}

std::string ReadBody(MessageBase& base, const MessageRecord& r) {
  if (r.textLen <= 0) return {};
  if (r.textPos < 1) throw DosError(DosCode::kBadRecordNumber, "read body", base.basePath + ".bin");
  // A body claimed beyond the file's end gives the bytes that are there;
  // the claim is measured against the file before anything is allocated.
  const int64_t left = std::max<int64_t>(0, base.bin.Size() - r.textPos + 1);
  std::string body(static_cast<size_t>(std::min<int64_t>(r.textLen, left)), '\0');
  if (body.empty()) return body;
  body.resize(base.bin.ReadAt(r.textPos, body.data(), body.size()));
  return body;
}

}  // namespace kelp
