// contact.net records.
#include "formats/contact_record.h"

#include "formats/bytes.h"

namespace kelp {

ContactRecord DecodeContact(const uint8_t* p) {
  ContactRecord r;
  r.node = GetU16(p);
  r.contacts = GetU16(p + 2);
  r.fails = GetU16(p + 4);
  r.firstContact = GetU32(p + 6);
  r.lastContact = GetU32(p + 10);
  r.lastContactSent = GetU32(p + 14);
  r.lastTry = GetU32(p + 18);
  r.bytesReceived = GetU32(p + 22);
  r.bytesSent = GetU32(p + 26);
  r.bytesWaiting = GetU32(p + 30);
  return r;
}

std::string EncodeContact(const ContactRecord& r) {
  std::string out(kContactRecordSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  PutU16(p, r.node);
  PutU16(p + 2, r.contacts);
  PutU16(p + 4, r.fails);
  PutU32(p + 6, r.firstContact);
  PutU32(p + 10, r.lastContact);
  PutU32(p + 14, r.lastContactSent);
  PutU32(p + 18, r.lastTry);
  PutU32(p + 22, r.bytesReceived);
  PutU32(p + 26, r.bytesSent);
  PutU32(p + 30, r.bytesWaiting);
  return out;
}

void CountSession(ContactRecord& r, uint32_t start, bool ok, uint32_t sent, uint32_t received) {
  ++r.contacts;
  if (r.firstContact == 0) r.firstContact = start;
  r.lastContact = start;
  r.lastTry = start;
  if (!ok) {
    ++r.fails;
    return;
  }
  if (sent != 0) {
    r.lastContactSent = start;
    r.bytesWaiting = 0;
    r.bytesSent += sent;
  }
  r.bytesReceived += received;
}

}  // namespace kelp
