// Packet composition for the outbound scan: the head of a message's text
// (title, sender line, date line).
#pragma once

#include <string>

#include "run/run.h"
#include "formats/message_record.h"
#include "formats/net_header.h"

namespace kelp {

// Into `head` (its room is kept from message to message): the title with
// exactly one NUL, the sender line (local form, or the through-gateway form
// for messages written on another system) CR LF, and the date line from the
// dateText and timeText columns (24 characters) CR LF.
void ComposeHeadInto(const Run& run, const MessageRecord& r, std::string& head);

// The head of a new post (main type 26): the area's tag and a NUL, then
// the head above with a title that WWIV's field reader takes as one field:
// trailing blanks removed, cut at its first NUL, CR and LF made blanks, and
// "(no title)" for an empty one.
void ComposeNewPostHeadInto(const Run& run, const std::string& tag, const MessageRecord& r, std::string& head);

// The addressee's name as e-mail by name carries it: the field cut at its
// first NUL, trailing blanks removed; empty when there is none.
std::string AddresseeNameText(const MessageRecord& r);

// The head of e-mail by name (main type 7): the name and a NUL, then the
// head of ComposeHeadInto.
void ComposeByNameHeadInto(const Run& run, const MessageRecord& r, std::string& head);

}  // namespace kelp
