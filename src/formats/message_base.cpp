// Message bases: record access to the .dat, and where bodies lie in the .bin.
#include "formats/message_base.h"

#include <algorithm>
#include <limits>

#include "platform/dos_path.h"

namespace kelp {
namespace {

constexpr auto kRecordSize = static_cast<int64_t>(kMessageRecordSize);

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
  if (n < 1) throw DosError(DosCode::kBadRecordNumber, "read record", base.basePath + ".dat", DosVerb::kRead);
  uint8_t bytes[kMessageRecordSize];
  if (RecordNumberTooLarge(n) || base.dat.ReadAt(RecordPos(n), bytes, sizeof bytes) < sizeof bytes)
    throw DosError(DosCode::kInputPastEndOfFile, "read record", base.basePath + ".dat", DosVerb::kRead);
  return DecodeMessageRecord(bytes);
}

void WriteRecord(MessageBase& base, int64_t n, const MessageRecord& r) {
  if (n < 1 || RecordNumberTooLarge(n))
    throw DosError(DosCode::kBadRecordNumber, "write record", base.basePath + ".dat", DosVerb::kWrite);
  uint8_t bytes[kMessageRecordSize];
  EncodeMessageRecord(r, bytes);
  base.dat.WriteAt(RecordPos(n), bytes, sizeof bytes);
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

}  // namespace kelp
