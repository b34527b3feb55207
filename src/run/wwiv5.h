// The opt-in mode for today's WWIV network: the switch KELP_WWIV5, the
// areas' tags from NetDir + KELPTAGS.NET, and the list files named by tag.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "formats/node_list.h"
#include "run/run.h"

namespace kelp {

// A start-up that refuses to go on before it has changed anything; the
// message is the console line (exit status 1).
class StartupRefused : public std::runtime_error {
 public:
  explicit StartupRefused(const std::string& line) : std::runtime_error(line) {}
};

// Reads KELP_WWIV5 for the run's network ("1", "WWIVNET" or "WWIVLINK" in
// any letter case; unset or empty: off). Any other value is refused.
void ReadWwiv5Switch(Run& run);

// With the mode on: gives every area its tag. A line of KELPTAGS.NET that
// is not "<subtype> <tag>" for an area of the table, or names one twice,
// or whose tag is not 1 to 7 characters above 0x20 and no blank, is
// refused as "Bad line N of KELPTAGS.NET".
void LoadAreaTags(Run& run);
// Indexes the tags the areas have for AreaOfTag (LoadAreaTags does it).
void IndexAreaTags(Run& run);

// The first area (table order, e-mail excluded) whose tag equals the
// subtype text, ASCII letter case ignored; 0 when none does (and before
// LoadAreaTags, or in the legacy mode).
int AreaOfTag(const Run& run, std::string_view subtypeText);

// The tag an add or drop request asks for: the text up to its first NUL
// (`field`), blanks trimmed at both ends.
std::string RequestTag(std::string_view field);

// The name of the area's subscriber list (N<tag>.NET) or host list
// (NN<tag>.NET); in the legacy mode the tag is the plain decimal of the
// subtype.
std::string SubscriberListName(const Run& run, int area);
std::string HostListName(const Run& run, int area);
// The DOS paths to read those lists by, in NetDir (see NetFileToRead).
std::string SubscriberListPath(Run& run, int area);
std::string HostListPath(Run& run, int area);
// The list a pre-post of subtype `minor` goes on to: in the modern mode
// the subscriber list of its area, else (or with no area, 0) N<minor>.NET.
std::string PrePostListName(const Run& run, int area, uint16_t minor);
std::string PrePostListPath(Run& run, int area, uint16_t minor);

// How the run's network spells node numbers in list files and log lines:
// in the modern mode 1 to 65535, in the legacy one signed 16-bit numbers.
inline NodeSpelling NodeSpellingOf(const Run& run) {
  return run.wwiv5 ? NodeSpelling::kUnsigned : NodeSpelling::kSigned;
}

// Hosted here: the subscriber list has content, the host list is missing
// or empty.
bool HostedHere(Run& run, int area);

}  // namespace kelp
