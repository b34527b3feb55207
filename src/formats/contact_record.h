// contact.net: one 34-byte record per node, as WWIV's tools keep it beside
// the packets (packed, little-endian).
//
//   offset width field
//   0      2     system number (node)
//   2      2     contacts: sessions, failed or not
//   4      2     failed sessions
//   6      4     first contact (UNIX seconds)
//   10     4     last contact
//   14     4     last contact that sent something
//   18     4     last try
//   22     4     bytes received, all sessions
//   26     4     bytes sent, all sessions
//   30     4     bytes waiting to be sent
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelp {

inline constexpr size_t kContactRecordSize = 34;

struct ContactRecord {
  uint16_t node = 0;
  uint16_t contacts = 0;
  uint16_t fails = 0;
  uint32_t firstContact = 0;
  uint32_t lastContact = 0;
  uint32_t lastContactSent = 0;
  uint32_t lastTry = 0;
  uint32_t bytesReceived = 0;
  uint32_t bytesSent = 0;
  uint32_t bytesWaiting = 0;
};

ContactRecord DecodeContact(const uint8_t* p);
std::string EncodeContact(const ContactRecord& r);

// A session with the node at `start`: a contact, and on failure a failed
// one; what a session that went well sent and received is added.
void CountSession(ContactRecord& r, uint32_t start, bool ok, uint32_t sent, uint32_t received);

}  // namespace kelp
