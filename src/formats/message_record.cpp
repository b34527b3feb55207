// MessageRecord codec: the 181-byte .dat record, field by field at the
// offsets of the table in message_record.h.
#include "formats/message_record.h"

#include <cstring>

#include "formats/bytes.h"

namespace kelp {

// Moves message records between their 181 stored bytes and a MessageRecord, and fits texts to
// fixed widths. DecodeMessageRecordInto fills a record that the caller may reuse,
// DecodeMessageRecord wraps it for a new one, and EncodeMessageRecord writes the fields back at
// the same offsets. ClearMessageRecord returns a used record to its defaults. A field's offset and
// width have to agree between decoder and encoder.
void DecodeMessageRecordInto(const uint8_t* b, MessageRecord& r) {
  // assign() keeps the texts' room, so a reused record costs no allocation.
  auto text = [b](std::string& field, size_t at, size_t width) {
    // Trailing blanks stay in, unlike with TakeText, so each text comes out at its full width.
    field.assign(reinterpret_cast<const char*>(b + at), width);
  };
  r.authorUser = GetI32(b + 0);
  r.addresseeUser = GetI32(b + 4);
  text(r.authorName, 8, 16);
  text(r.addresseeName, 24, 16);
  r.originSystem = GetI16(b + 40);
  r.destSystem = GetI16(b + 42);
  text(r.originLabel, 44, 16);
  text(r.title, 60, 64);
  r.forwardedMark = GetU16(b + kForwardedMarkOffset);
  text(r.dateText, 126, 16);
  text(r.timeText, 142, 5);
  r.word147 = GetU16(b + 147);
  r.word149 = GetU16(b + 149);
  r.word151 = GetU16(b + 151);
  // These bytes are carried along as they are, so that encoding the record again writes them back
  // unchanged.
  for (size_t i = 0; i < r.reserved153.size(); ++i) r.reserved153[i] = b[153 + i];
  r.sentFlags = GetU16(b + kSentFlagsOffset);
  for (size_t i = 0; i < r.reserved167.size(); ++i) r.reserved167[i] = b[167 + i];
  r.textPos = GetI32(b + 173);
  r.textLen = GetI32(b + 177);
}

MessageRecord DecodeMessageRecord(const uint8_t* b) {
  MessageRecord r;
  DecodeMessageRecordInto(b, r);
  return r;
}

namespace {

// PutText for a field whose width the compiler knows: a text already of
// that width (as decoded and PutField texts are) is one fixed-size copy.
template <size_t kWidth>
void PutFieldText(uint8_t* b, std::string_view text) {
  if (text.size() >= kWidth)
    std::memcpy(b, text.data(), kWidth);
  else
    PutText(b, kWidth, text);
}

}  // namespace

void EncodeMessageRecord(const MessageRecord& r, uint8_t* b) {
  PutI32(b + 0, r.authorUser);
  PutI32(b + 4, r.addresseeUser);
  PutFieldText<16>(b + 8, r.authorName);
  PutFieldText<16>(b + 24, r.addresseeName);
  PutI16(b + 40, r.originSystem);
  PutI16(b + 42, r.destSystem);
  PutFieldText<16>(b + 44, r.originLabel);
  PutFieldText<64>(b + 60, r.title);
  PutU16(b + kForwardedMarkOffset, r.forwardedMark);
  PutFieldText<16>(b + 126, r.dateText);
  PutFieldText<5>(b + 142, r.timeText);
  PutU16(b + 147, r.word147);
  PutU16(b + 149, r.word149);
  PutU16(b + 151, r.word151);
  for (size_t i = 0; i < r.reserved153.size(); ++i) b[153 + i] = r.reserved153[i];
  PutU16(b + kSentFlagsOffset, r.sentFlags);
  for (size_t i = 0; i < r.reserved167.size(); ++i) b[167 + i] = r.reserved167[i];
  PutI32(b + 173, r.textPos);
  PutI32(b + 177, r.textLen);
}

std::string FitField(std::string_view text, size_t width) {
  std::string field;
  PutField(field, text, width);
  return field;
}

// At width 5, ABCDEFG becomes ABCDE and AB gains three blanks.
void PutField(std::string& field, std::string_view text, size_t width) {
  field.assign(text.substr(0, width));
  field.resize(width, ' ');
}

// Assigning field by field lets the strings keep their room. A field added to MessageRecord has to
// be added here too, or a reused record carries its old value along.
void ClearMessageRecord(MessageRecord& r) {
  static const MessageRecord kFresh;
  r.authorUser = kFresh.authorUser;
  r.addresseeUser = kFresh.addresseeUser;
  r.authorName.assign(kFresh.authorName);
  r.addresseeName.assign(kFresh.addresseeName);
  r.originSystem = kFresh.originSystem;
  r.destSystem = kFresh.destSystem;
  r.originLabel.assign(kFresh.originLabel);
  r.title.assign(kFresh.title);
  r.forwardedMark = kFresh.forwardedMark;
  r.dateText.assign(kFresh.dateText);
  r.timeText.assign(kFresh.timeText);
  r.word147 = kFresh.word147;
  r.word149 = kFresh.word149;
  r.word151 = kFresh.word151;
  r.reserved153 = kFresh.reserved153;
  r.sentFlags = kFresh.sentFlags;
  r.reserved167 = kFresh.reserved167;
  r.textPos = kFresh.textPos;
  r.textLen = kFresh.textLen;
}

}  // namespace kelp
