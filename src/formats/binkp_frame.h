// BinkP frames as they go over the wire, and the texts the commands carry:
// addresses, M_FILE / M_GOT arguments.
//
//   offset width field
//   0      2     header, big-endian: bit 15 set for a command frame, bits
//                0-14 the length of what follows (1 to 32767 for a command,
//                0 to 32767 for data)
//   2      1     command frames only: the command number (M_NUL 0 ... M_SKIP 10)
//   3      n-1   command frames only: the argument text (no NUL is sent;
//                trailing NULs that a peer sends are dropped on reading)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp {

enum class BinkpCommand : uint8_t {
  kNul = 0,
  kAdr = 1,
  kPwd = 2,
  kFile = 3,
  kOk = 4,
  kEob = 5,
  kGot = 6,
  kErr = 7,
  kBsy = 8,
  kGet = 9,
  kSkip = 10,
};

// The most bytes a frame may carry after its header.
inline constexpr size_t kMaxFrameBody = 0x7fff;

// "M_FILE" for the log; "M_?" for a number no command has.
std::string_view BinkpCommandName(uint8_t id);

struct BinkpFrame {
  bool command = false;
  uint8_t id = 0;     // for a command frame
  std::string body;   // the argument text, or the data
};

// A command frame; `text` is cut to what a frame holds.
std::string EncodeCommand(BinkpCommand id, std::string_view text);
// The header of a data frame of `n` bytes (n <= kMaxFrameBody); the data
// follows it.
std::string DataHeader(size_t n);

// Cuts frames out of a byte stream as it arrives.
class FrameReader {
 public:
  // Takes the next bytes of the stream.
  void Feed(std::string_view bytes) { pending_.append(bytes); }
  // The next whole frame, if one is there. A command frame of length 0
  // holds no command: that is a broken stream, and `bad` is set.
  std::optional<BinkpFrame> Next(bool* bad);
  // Bytes taken but not yet part of a whole frame.
  size_t Pending() const { return pending_.size() - used_; }

 private:
  std::string pending_;
  size_t used_ = 0;
};

// An FTN address as BinkP carries it: zone:net/node[.point][@domain].
struct FtnAddress {
  int zone = 0;
  int net = 0;
  int node = 0;
  int point = 0;
  std::string domain;  // lower case; empty when none was given
};
// nullopt when `text` is no such address (numbers out of 0..65535 too).
std::optional<FtnAddress> ParseFtnAddress(std::string_view text);
// The blank-separated words of a text (M_ADR's list, M_FILE's arguments).
std::vector<std::string> SplitWords(std::string_view text);

// M_FILE, M_GOT, M_GET and M_SKIP name a file: "name size time [offset ...]".
struct FileArgs {
  std::string name;
  int64_t size = 0;
  int64_t time = 0;
  int64_t offset = 0;  // M_FILE and M_GET only; 0 when not given
};
// nullopt unless the name, size and time are there (size and time decimal,
// not negative); words after the offset (WWIV's CRC) are ignored.
std::optional<FileArgs> ParseFileArgs(std::string_view text);

}  // namespace kelp
