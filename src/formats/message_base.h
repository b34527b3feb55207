// Message bases: the .dat records and .bin bodies of one area, opened as a
// pair (both created empty when missing).
//
// Write order of an import:
//  1. the record is written first (as the BBS expects), then the body;
//  2. both files' sizes are noted before;
//  3. on any failure both are cut back (the .dat's partial tail restored),
//     then the error goes on: no half message is left behind.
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

// Appends one message: sets rec.textPos to the .bin size + 1 and rec.textLen
// to the body's length, writes the record as record count + 1, then the
// body: `head` followed by `tailLength` bytes of `tailFrom` at `tailPos`
// (tailFrom may be null when tailLength is 0).
void AppendMessage(MessageBase& base, MessageRecord& rec, std::string_view head,
                   DosFile* tailFrom, int64_t tailPos, int64_t tailLength);

// True when the record's body lies inside the .bin file.
bool BodyInside(MessageBase& base, const MessageRecord& r);
// The record's body (textLen bytes from textPos); a body that runs past
// the end of the .bin gives the bytes that are there, a textLen of 0 or
// less gives none, and a textPos below 1 is "Bad record number".
std::string ReadBody(MessageBase& base, const MessageRecord& r);

}  // namespace kelp
