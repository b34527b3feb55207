// ImportMessage: one e-mail, post or pre-post of LOCAL.NET written into the
// message base of its area, marked as handled for the network it came from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/run.h"
#include "formats/message_record.h"
#include "formats/net_header.h"
#include "platform/dos.h"

namespace kelp {

// A message made ready for its base: the record (textPos and textLen still
// to be set by whoever appends it) and where its body starts in the first
// piece of the text; the rest of that piece and the second piece follow.
struct ImportedMessage {
  MessageRecord rec;
  size_t bodyOffset = 0;
  // E-mail to this node for a user number that userfile.dat holds no record
  // of, not re-addressed by a gateway address.
  bool toUnknownUser = false;
};

// The first piece of a message's text, as the import reads it: a few
// searches and short copies, so that a piece too large for memory can be
// read from its file as it goes.
class TextPiece {
 public:
  static constexpr size_t npos = std::string_view::npos;
  virtual ~TextPiece() = default;
  virtual size_t size() const = 0;
  // The position of the first `c` (of any byte of `set`, of `needle`) at
  // or after `from`; npos when there is none.
  virtual size_t find(char c, size_t from) const = 0;
  virtual size_t find_first_of(std::string_view set, size_t from) const = 0;
  virtual size_t find(std::string_view needle, size_t from) const = 0;
  // Up to n bytes at `from` (fewer at the end); valid until the next call.
  virtual std::string_view substr(size_t from, size_t n) const = 0;
};

// A first piece held in memory.
class MemoryPiece : public TextPiece {
 public:
  explicit MemoryPiece(std::string_view s) : s_(s) {}
  size_t size() const override { return s_.size(); }
  size_t find(char c, size_t from) const override { return s_.find(c, from); }
  size_t find_first_of(std::string_view set, size_t from) const override { return s_.find_first_of(set, from); }
  size_t find(std::string_view needle, size_t from) const override { return s_.find(needle, from); }
  std::string_view substr(size_t from, size_t n) const override {
    return from >= s_.size() ? std::string_view() : s_.substr(from, n);
  }

 private:
  std::string_view s_;
};

// A first piece read from `file` at `pos`, `n` bytes, a bounded stretch at
// a time.
class FilePiece : public TextPiece {
 public:
  FilePiece(DosFile& file, int64_t pos, size_t n) : file_(file), pos_(pos), n_(n) {}
  size_t size() const override { return n_; }
  size_t find(char c, size_t from) const override;
  size_t find_first_of(std::string_view set, size_t from) const override;
  size_t find(std::string_view needle, size_t from) const override;
  std::string_view substr(size_t from, size_t n) const override;

 private:
  // Scans from `from` in stretches that overlap by `overlap` bytes; `hit`
  // gives a position in the stretch or npos.
  template <class Hit>
  size_t Scan(size_t from, size_t overlap, Hit hit) const;
  std::string_view Stretch(size_t from, size_t n) const;
  DosFile& file_;
  int64_t pos_;
  size_t n_;
  mutable std::string buf_;
};

// Where a message goes: its area (1 is the e-mail area), that area's
// BasePath or "deadmail", and userfile.dat kept open across messages
// (opened when needed; null: opened for this message alone).
struct ImportInto {
  int area;
  const std::string& basePath;
  DosFile* users;
};

// The message's text lies in LOCAL.NET in two pieces: `firstPiece` (title,
// sender line, date line, start of the body), then bytes of body, which the
// caller copies through unread. Ends the console line that the walk began
// and counts the message (and a gateway re-addressing) in the run's totals.
// `out` is filled whole; kept by the caller from message to message, it
// costs no allocation.
void ImportMessage(Run& run, const NetHeader& h, const ImportInto& into, const TextPiece& firstPiece,
                   ImportedMessage& out);

// The first piece of a message text of `length` bytes, from which the
// import takes title, sender line and date line: the whole text up to
// 12000 bytes, the first half of a longer one.
int64_t FirstPieceLength(int64_t length);

// The most bytes of a title: the record's field.
inline constexpr size_t kTitleBytes = 64;

// Where the title of a first piece ends: past its first NUL (the title is
// the bytes before that, the NUL included, cut to kTitleBytes); 0, an empty
// title, when the piece holds no NUL.
size_t TitleEnd(const TextPiece& first);

// The field that starts the text of a new post (its tag) or of e-mail by
// name (the addressee's name): it ends at the text's first NUL, or with the
// text. The message follows the NUL (nothing follows when there is none).
struct LeadingField {
  size_t end = 0;
  size_t messageStart = 0;
};
LeadingField LeadingFieldOf(const TextPiece& text);

// The 16 bytes of userfile.dat that name user `user`: blanks for a user
// number below 1 and for bytes beyond the end of the file. A missing
// userfile.dat is created empty.
std::string AddresseeNameOf(Run& run, int16_t user, DosFile* users = nullptr);

// True when userfile.dat holds the name of user `user` whole (`users` as
// AddresseeNameOf has opened it).
bool UserOnFile(int16_t user, DosFile& users);

// The names of userfile.dat's users in order, user 1 first, trailing
// blanks left out (`users` as AddresseeNameOf opens it).
std::vector<std::string> UserNames(Run& run, DosFile& users);

// The user that e-mail by name goes to: the first of `names` that equals
// `name` without regard to ASCII letter case; nullopt when none does.
std::optional<int16_t> UserNamed(const std::vector<std::string>& names, std::string_view name);

// The stretches of a body of `n` bytes at `pos` (of whatever file holds
// it; `t` is its bytes) that the import keeps. WWIV's hidden lines (0x04
// "0" at a line's start: routing lines, program ids) are left out with
// their line ends in the modern mode (`wwiv5`), the first 4096 of them;
// every other byte stays as it arrived.
std::vector<std::pair<int64_t, int64_t>> BodyStretchesKept(bool wwiv5, const TextPiece& t, int64_t pos, int64_t n);

}  // namespace kelp
