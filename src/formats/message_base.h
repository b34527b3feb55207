// Message bases: the .dat records and .bin bodies of one area, opened as a
// pair (both created empty when missing). Here are record access and the
// check that a body lies in the .bin; whoever appends messages keeps its own
// write order and rollback.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/message_record.h"
#include "platform/dos.h"

namespace kelp {

struct MessageBase {
  std::string basePath;  // without extension
  DosFile dat;
  DosFile bin;
};

MessageBase OpenMessageBase(Dos& dos, const std::string& basePath);

// The base's path in one spelling (letters lower-case, `\` between parts),
// for telling whether two areas name one base.
std::string BaseKey(std::string_view basePath);

// Records in the .dat (a partial last record is not counted).
int64_t RecordCount(MessageBase& base);
// Record n, counted from 1.
MessageRecord ReadRecord(MessageBase& base, int64_t n);
void WriteRecord(MessageBase& base, int64_t n, const MessageRecord& r);

// True when the record's body lies inside the .bin file.
bool BodyInside(MessageBase& base, const MessageRecord& r);

}  // namespace kelp
