// The dead-mail ledger: deadmail.net beside deadmail.dat, where U keeps each
// post it files in deadmail as it came (KELP_DEADMAIL_LEDGER=1). Its posts
// are read as U's routing would take them under today's area table, and
// re-tossed into the areas that now exist by U's own import, in one batch
// behind deadmail.chk with the ledger's new bytes, so that a stop leaves
// the BBS as before or as after.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/message_record.h"
#include "formats/packet_file.h"
#include "run/run.h"

namespace kelp {

// "deadmail.net", "deadmail.chk".
std::string LedgerPath();
std::string RetossCheckpointPath();

struct LedgerPost {
  PacketAt at;
  // "subtype N", or in the modern mode for a new post "tag T": as the
  // closing log names it.
  std::string key;
  std::string title;  // as the import cuts it
  // The area today's table gives it; 0 while it has none.
  int area = 0;
};

struct Ledger {
  std::string bytes;
  std::vector<LedgerPost> posts;
  int64_t damagedAt = 0;  // a tail that holds no whole packet (0: none)
};

// The ledger as it is now (empty when there is none); read only.
Ledger ReadLedger(Run& run);

// Imports the posts of the ledger that `selected` takes and that today's
// table has an area for, and takes them out of the ledger; the others,
// and a damaged tail, stay as they were. Prints U's console line for each.
// Returns the posts re-tossed, in ledger order.
std::vector<LedgerPost> RetossLedger(Run& run, const std::function<bool(const LedgerPost&)>& selected);

// Finishes or undoes a re-toss that was stopped: every command that writes
// the bases does this first.
void SettleStoppedRetoss(Run& run);

}  // namespace kelp
