// ImportMessage: one e-mail, post or pre-post of LOCAL.NET written into the
// message base of its area, marked as handled for the network it came from.
#pragma once

#include <cstdint>
#include <string>

#include "control/run.h"
#include "formats/message_base.h"
#include "formats/net_header.h"
#include "platform/dos.h"

namespace kelp {

// The message's text lies at `textPos` of `local` in two pieces: `first`
// bytes (title, sender line, date line, start of the body), then `second`
// bytes of body, copied through unread. `areaIndex` 1 is the e-mail area;
// `base` is the open base of the area (its BasePath, or "deadmail"). Ends
// the console line that the walk began.
// `users` keeps userfile.dat open across messages (opened when needed).
void ImportMessage(Run& run, const NetHeader& h, int areaIndex, MessageBase& base,
                   DosFile& local, int64_t textPos, int64_t first, int64_t second,
                   DosFile* users = nullptr);

// The 16 bytes of userfile.dat that name user `user`: blanks for a user
// number below 1 and for bytes beyond the end of the file. A missing
// userfile.dat is created empty.
std::string AddresseeNameOf(Run& run, int16_t user, DosFile* users = nullptr);

}  // namespace kelp
