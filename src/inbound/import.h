// ImportMessage: one e-mail, post or pre-post of LOCAL.NET written into the
// message base of its area, marked as handled for the network it came from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "run/run.h"
#include "formats/message_record.h"
#include "formats/net_header.h"
#include "platform/dos.h"

namespace kelp {

// A message made ready for its base: the record (textPos and textLen still
// to be set by whoever appends it) and the body's first part, which the
// text's second piece follows.
struct ImportedMessage {
  MessageRecord rec;
  std::string_view bodyHead;  // inside the caller's `firstPiece`
};

// The message's text lies in LOCAL.NET in two pieces: `firstPiece` (title,
// sender line, date line, start of the body), then bytes of body, which the
// caller copies through unread. `areaIndex` 1 is
// the e-mail area; `basePath` is the area's BasePath or "deadmail". Ends the
// console line that the walk began and counts the message (and a gateway
// re-addressing) in the run's totals. `users` keeps userfile.dat open
// across messages (opened when needed). `out` is filled whole; kept by the
// caller from message to message, it costs no allocation.
void ImportMessage(Run& run, const NetHeader& h, int areaIndex, const std::string& basePath,
                   std::string_view firstPiece, DosFile* users, ImportedMessage& out);

// The 16 bytes of userfile.dat that name user `user`: blanks for a user
// number below 1 and for bytes beyond the end of the file. A missing
// userfile.dat is created empty.
std::string AddresseeNameOf(Run& run, int16_t user, DosFile* users = nullptr);

}  // namespace kelp
