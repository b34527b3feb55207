// The files of the network directory that KELP reads and the network
// programs write: on a POSIX host they write lower-case names
// (bbsdata.net), so a file may stand there under two spellings, the one a
// DOS tree brought and the one written since. The most recently changed
// is read.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "run/run.h"

namespace kelp {

// The files of a directory that one name names, letter case ignored.
struct Spellings {
  std::vector<std::string> names;  // every such file (no directory), in byte order
  // The one to read: the most recently changed; of several changed at the
  // same time the exact spelling, else the first in byte order (as a DOS
  // lookup would pick). Empty when `names` is.
  std::string chosen;
  bool newer = false;  // `chosen` changed after every other spelling
};

// The names of a directory's entries (in byte order) that are spelled more
// than one way: by lower-case name, every spelling in byte order.
using SpelledApart = std::map<std::string, std::vector<std::string>>;
SpelledApart SeveralSpellings(const std::vector<std::string>& names);

// Which of `spellings` (entries of `dir`, a DOS directory path ending in a
// backslash as NetDir does, that equal `name` without regard to letter
// case, in byte order) to read, by their times as `dos` has them. A
// spelling gone since the listing, a directory or one unreadable is left
// out.
Spellings SpellingsOf(Dos& dos, const std::string& dir, const std::vector<std::string>& spellings,
                      std::string_view name);

// The log's line for a choice among spellings: "Two spellings of NAME in
// NETDIR: read SPELLING, the newer".
std::string SpellingsLine(const Run& run, std::string_view name, const Spellings& s);

// The DOS path by which to read NetDir + `name` (BBSDATA.NET, a list file):
// NetDir + `name` as given while there is at most one spelling, so that
// lookups, reports and logs stay as they were; else NetDir + the chosen
// spelling, and the first time in the run for that name KELP.LOG gets
// "Two spellings of NAME in NETDIR: read SPELLING, the newer" (unless the
// run writes nothing). NetDir is listed once until ForgetNetFiles, and a
// name gives the same path until then, so that what a run keeps by path
// stays one entry. Never throws for the listing: a NetDir that cannot be
// listed reads `name` as given.
std::string NetFileToRead(Run& run, std::string_view name);

// Whether NetFileToRead chose among two spellings of `name` or more. An
// empty file so chosen is not deleted as an empty one is: the older
// spelling would be read in its place.
bool ReadAmongSpellings(Run& run, std::string_view name);

// NetDir may have changed under the run (a program ran): NetFileToRead
// looks again.
void ForgetNetFiles(Run& run);

}  // namespace kelp
