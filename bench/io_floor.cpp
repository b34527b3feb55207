// The least an unbundle can do on this disk: U's data movement and nothing
// else, on one thread with plain POSIX calls. LOCAL.NET is read in windows
// of 3 MB; each packet's text is appended to the file of its area, the
// appends of a window gathered into one writev per file; then LOCAL.NET is
// deleted. No records, no checkpoint, no log: what is left of U's time
// above this is the program's own.
//   io_floor <LOCAL.NET> <output dir> [areas]
// Areas are laid out as gen_large_bbs lays them out: subtypes 0 to
// areas - 1 (default 200) each have an area, whose file is S<subtype>.TXT
// (e-mail, minor type 0, lands in S0.TXT); posts and pre-posts to other
// subtypes go to DEAD.TXT, every other main type to PASS.TXT. Prints
// nothing but errors.
#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/net_header.h"

namespace {

constexpr size_t kWindow = size_t{3} << 20;
#ifdef IOV_MAX
constexpr size_t kMaxIov = IOV_MAX;
#else
constexpr size_t kMaxIov = 1024;
#endif

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "io_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

uint16_t U16(const unsigned char* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
uint32_t U32(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

struct Output {
  std::string path;
  int fd = -1;
  std::vector<iovec> pending;  // this window's appends
};

class Outputs {
 public:
  Outputs(const std::string& dir, size_t areas) : files_(areas + 2) {
    for (size_t s = 0; s < areas; ++s) files_[s].path = dir + "/S" + std::to_string(s) + ".TXT";
    files_[areas].path = dir + "/DEAD.TXT";
    files_[areas + 1].path = dir + "/PASS.TXT";
    areas_ = areas;
  }
  ~Outputs() {
    for (Output& o : files_)
      if (o.fd >= 0 && ::close(o.fd) != 0) Fail("close " + o.path);
  }

  size_t FileOf(uint16_t mainType, uint16_t minorType) const {
    if (mainType != kelp::kEmail && mainType != kelp::kPost && mainType != kelp::kPrePost) return areas_ + 1;
    return minorType < areas_ ? minorType : areas_;
  }

  void Append(size_t file, const unsigned char* bytes, size_t n) {
    if (n == 0) return;
    Output& o = files_[file];
    if (o.pending.empty()) touched_.push_back(file);
    o.pending.push_back(iovec{const_cast<unsigned char*>(bytes), n});
  }

  // One writev per touched file (more only past IOV_MAX pieces or on a
  // short write).
  void Flush() {
    for (size_t file : touched_) {
      Output& o = files_[file];
      Open(o);
      size_t at = 0;
      while (at < o.pending.size()) {
        const size_t count = std::min(o.pending.size() - at, kMaxIov);
        ssize_t w = ::writev(o.fd, o.pending.data() + at, static_cast<int>(count));
        if (w < 0) {
          if (errno == EINTR) continue;
          Fail("write " + o.path);
        }
        auto left = static_cast<size_t>(w);
        while (at < o.pending.size() && left >= o.pending[at].iov_len) left -= o.pending[at++].iov_len;
        if (left != 0) {
          o.pending[at].iov_base = static_cast<char*>(o.pending[at].iov_base) + left;
          o.pending[at].iov_len -= left;
        }
      }
      o.pending.clear();
    }
    touched_.clear();
  }

 private:
  void Open(Output& o) {
    if (o.fd >= 0) return;
    o.fd = ::open(o.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (o.fd < 0 && (errno == EMFILE || errno == ENFILE)) {
      // More areas than descriptors: start over with none open.
      for (Output& other : files_)
        if (other.fd >= 0) {
          ::close(other.fd);
          other.fd = -1;
        }
      o.fd = ::open(o.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    if (o.fd < 0) Fail("open " + o.path);
  }

  std::vector<Output> files_;
  std::vector<size_t> touched_;
  size_t areas_ = 0;
};

// Reads until `n` bytes are in or the file ends; returns the bytes read.
size_t ReadFull(int fd, unsigned char* into, size_t n, const char* path) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, into + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail(std::string("read ") + path);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: io_floor <LOCAL.NET> <output dir> [areas]\n");
    return 2;
  }
  const char* localPath = argv[1];
  size_t areas = 200;
  if (argc == 4) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0' || v < 1 || v > 65536) {
      std::fprintf(stderr, "io_floor: areas must be 1 to 65536\n");
      return 2;
    }
    areas = v;
  }
  Outputs out(argv[2], areas);

  const int in = ::open(localPath, O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail(std::string("open ") + localPath);
  std::vector<unsigned char> window(kWindow);
  size_t held = 0;  // bytes in the window, from its start
  size_t need = 0;  // a packet larger than the window: its size
  bool atEnd = false;
  while (!atEnd) {
    held += ReadFull(in, window.data() + held, window.size() - held, localPath);
    atEnd = held < window.size();
    size_t pos = 0;
    size_t wholeEnd = 0;  // end of the last whole packet
    while (held - pos >= kelp::kNetHeaderSize) {
      const unsigned char* h = window.data() + pos;
      const size_t textAt = pos + kelp::kNetHeaderSize + size_t{U16(h + 12)} * 2;
      const size_t next = textAt + U32(h + 18);
      if (next > held) {
        if (pos == 0 && next > window.size()) need = next;
        break;
      }
      out.Append(out.FileOf(U16(h + 8), U16(h + 10)), window.data() + textAt, next - textAt);
      pos = next;
      wholeEnd = next;
    }
    out.Flush();
    if (atEnd) {
      if (wholeEnd != held) {
        std::fprintf(stderr, "io_floor: %s ends inside a packet (%zu bytes left)\n", localPath, held - wholeEnd);
        return 1;
      }
      break;
    }
    // The packet that straddles the window's end goes on in the next one.
    std::memmove(window.data(), window.data() + wholeEnd, held - wholeEnd);
    held -= wholeEnd;
    // A packet larger than the window is taken whole into a larger one,
    // which is given back once past it.
    window.resize(std::max({kWindow, need, held}));
    need = 0;
  }
  if (::close(in) != 0) Fail(std::string("close ") + localPath);
  if (::unlink(localPath) != 0) Fail(std::string("delete ") + localPath);
  return 0;
}
