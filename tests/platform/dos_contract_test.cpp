// The file contract that every Dos keeps, run against the in-memory DOS and
// against the real host layer in a scratch directory. Both see drive C:
// mapped to an empty tree; the tree is seeded and inspected behind the DOS
// rules' back, by exact host names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_path.h"
#include "platform/memory_dos.h"
#include "platform/overlay_dos.h"
#include "platform/posix_dos.h"
#include "run/net_clock.h"

namespace kelp {
namespace {

// The typed tests reach a layer through its member names, with no common base class. A further
// layer has to offer the same set: kName, kRealDescriptors, dos(), the seeding calls, HostOf,
// EnterRoot, SetPath, LimitOpenFiles and Tree.
class MemoryLayer {
 public:
  static constexpr const char* kName = "Memory";
  MemoryLayer() {
    mem_.AddDir(kRoot);
    mem_.SetEnv("KELP_DRIVE_C", kRoot);
  }
  Dos& dos() { return mem_; }
  void LimitOpenFiles(int64_t n) { mem_.SetOpenFileLimit(n); }
  // Tells a test whether open files use up descriptors of this process; the descriptor limit test
  // asks it in sanitizer builds.
  static constexpr bool kRealDescriptors = false;
  // The inner parentheses matter: kRoot is a char pointer, and adding the literal "/" to it
  // directly would not compile. Joining "/" and rel first gives a std::string.
  void SeedFile(const std::string& rel, const std::string& bytes) { mem_.SetFile(kRoot + ("/" + rel), bytes); }
  void SeedDir(const std::string& rel) { mem_.AddDir(kRoot + ("/" + rel)); }
  // The file is made first and its flag set afterwards by host path, so one name can be seeded as
  // a program that may run or as a plain file.
  void SeedProgram(const std::string& rel, bool executable) {
    SeedFile(rel, "#!/bin/sh\n");
    mem_.SetExecutable(HostOf(rel), executable);
  }
  std::string HostOf(const std::string& rel) const { return kRoot + ("/" + rel); }
  // The drive's root becomes the current directory.
  void EnterRoot() { mem_.SetCurrentDir(kRoot); }
  // No value removes the variable, which is not the same as an empty PATH; the program search is
  // tested without one.
  void SetPath(const std::optional<std::string>& path) {
    if (path) {
      mem_.SetEnv("PATH", *path);
    } else {
      mem_.UnsetEnv("PATH");
    }
  }
  // Every entry under the drive by its exact name, directories with a
  // trailing "/", sorted.
  std::vector<std::string> Tree() const {
    // The prefix ends in "/", so the root itself is left out and what remains is relative to the
    // drive: "/scratch/Tarn" becomes "Tarn/".
    const std::string prefix = std::string(kRoot) + "/";
    std::vector<std::string> out;
    for (const std::string& d : mem_.Dirs()) {
      if (d.rfind(prefix, 0) == 0) out.push_back(d.substr(prefix.size()) + "/");
    }
    for (const std::string& f : mem_.Files()) {
      if (f.rfind(prefix, 0) == 0) out.push_back(f.substr(prefix.size()));
    }
    // Byte order puts upper case before lower case, so "Tarn/" comes before "p0.net". The expected
    // lists in the tests are written in this order.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  static constexpr const char* kRoot = "/scratch";
  MemoryDos mem_;
};

// This layer changes state of the whole process: the environment, the current directory and the
// descriptor limit. The destructor puts it back, so two of these layers must not be alive at once.
class PosixLayer {
 public:
  static constexpr const char* kName = "Posix";
  PosixLayer() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string, and afterwards it holds the name of the new directory.
    std::string pattern = ::testing::TempDir() + "kelp-contract-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // The mapping is set before the PosixDos is built, so it is in place however early the host
    // layer reads it.
    setenv("KELP_DRIVE_C", root_.c_str(), 1);
    // An unset PATH stays an empty optional here, so that the destructor unsets it again instead
    // of leaving an empty one.
    if (const char* path = getenv("PATH")) savedPath_ = path;
    dos_ = std::make_unique<PosixDos>();
  }
  ~PosixLayer() {
    // The limit goes back first, because removing the tree at the end needs descriptors to read
    // the directories.
    if (limited_) setrlimit(RLIMIT_NOFILE, &saved_);
    dos_.reset();
    unsetenv("KELP_DRIVE_C");
    SetPath(savedPath_);
    // The process has to leave the scratch directory before it is removed, or it would be left in
    // a directory that is gone. A failure is recorded, since an exception must not leave a
    // destructor.
    if (!savedCwd_.empty() && chdir(savedCwd_.c_str()) != 0) ADD_FAILURE() << "cwd not given back";
    // With an error code remove_all reports through it and does not throw for a file system error;
    // what cannot be removed is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Dos& dos() { return *dos_; }
  // The soft limit of this process, given back when the layer goes.
  static constexpr bool kRealDescriptors = true;
  // Just the soft limit is lowered. The hard limit stays, so an ordinary process may raise the
  // soft one again. The flag is set last: if either call fails, the destructor has no limit to
  // restore.
  void LimitOpenFiles(int64_t n) {
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lower = saved_;
    lower.rlim_cur = static_cast<rlim_t>(n);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lower), 0);
    limited_ = true;
  }
  // Writes with the host's own calls under the exact name given, and makes no directory, so a
  // parent has to be seeded first. A failed ASSERT leaves this helper alone, and the test that
  // called it goes on.
  void SeedFile(const std::string& rel, const std::string& bytes) {
    std::FILE* f = std::fopen((root_ + "/" + rel).c_str(), "wb");
    ASSERT_NE(f, nullptr) << rel;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  // Missing parents are made too, so "Net/Sub" gives both "Net" and "Sub".
  void SeedDir(const std::string& rel) { std::filesystem::create_directories(root_ + "/" + rel); }
  // Makes the parent directories itself, so "bin1/NETWORK1" needs no SeedDir before it. The mode
  // is set by chmod after the write, as the mode of a newly created file would depend on the
  // umask.
  void SeedProgram(const std::string& rel, bool executable) {
    std::filesystem::create_directories(std::filesystem::path(HostOf(rel)).parent_path());
    SeedFile(rel, "#!/bin/sh\n");
    ASSERT_EQ(chmod(HostOf(rel).c_str(), executable ? 0755 : 0644), 0) << rel;
  }
  std::string HostOf(const std::string& rel) const { return root_ + "/" + rel; }
  // The old directory is noted before the change; an empty savedCwd_ tells the destructor that
  // this was never called.
  void EnterRoot() {
    savedCwd_ = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(root_.c_str()), 0);
  }
  void SetPath(const std::optional<std::string>& path) {
    if (path) {
      setenv("PATH", path->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  // Reads the host's directories directly, so a name created with the wrong case shows up as it
  // is. The iterator does not report the root itself.
  std::vector<std::string> Tree() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_)) {
      std::string rel = e.path().lexically_relative(root_).generic_string();
      out.push_back(e.is_directory() ? rel + "/" : rel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string root_;
  std::unique_ptr<PosixDos> dos_;
  rlimit saved_{};
  bool limited_ = false;
  std::optional<std::string> savedPath_;
  std::string savedCwd_;
};

// The copy-on-write overlay over either host: seeded underneath, looked at
// through the overlay itself, so that the view is what the contract holds.
template <typename Base>
class OverlayLayer {
 public:
  static constexpr const char* kName = Base::kName;
  // The tests act on the overlay, while the seeding calls below go to the base underneath it.
  Dos& dos() { return overlay_; }
  void LimitOpenFiles(int64_t n) { base_.LimitOpenFiles(n); }
  static constexpr bool kRealDescriptors = Base::kRealDescriptors;
  void SeedFile(const std::string& rel, const std::string& bytes) { base_.SeedFile(rel, bytes); }
  void SeedDir(const std::string& rel) { base_.SeedDir(rel); }
  void SeedProgram(const std::string& rel, bool executable) { base_.SeedProgram(rel, executable); }
  std::string HostOf(const std::string& rel) const { return base_.HostOf(rel); }
  void EnterRoot() { base_.EnterRoot(); }
  void SetPath(const std::optional<std::string>& path) { base_.SetPath(path); }
  // The base is not asked, because a change made through the overlay need not show there.
  std::vector<std::string> Tree() {
    std::vector<std::string> out;
    Walk("", out);
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  // Lists one directory and goes down into those it finds; rel is a path with backslashes, empty
  // at the root. For "Net" holding "a.net" it adds "Net/" and then "Net/a.net", turning the
  // separators round for display.
  void Walk(const std::string& rel, std::vector<std::string>& out) {
    std::optional<std::vector<std::string>> names = overlay_.ListNames(rel.empty() ? "C:\\." : "C:\\" + rel);
    if (!names) return;
    for (const std::string& name : *names) {
      const std::string path = rel.empty() ? name : rel + "\\" + name;
      std::string shown = path;
      std::replace(shown.begin(), shown.end(), '\\', '/');
      // ListNames has no value for a file, so asking for a listing doubles as the test for a
      // directory.
      if (overlay_.ListNames("C:\\" + path)) {
        out.push_back(shown + "/");
        Walk(path, out);
      } else {
        out.push_back(shown);
      }
    }
  }
  Base base_;
  // Built from the base's Dos, so it has to be declared after base_: members are made in order of
  // declaration and destroyed in reverse, and the overlay never outlives what it sits on.
  OverlayDos overlay_{base_.dos()};
};

// Hides the kName taken over from the base layer; otherwise the results of this layer and of the
// plain memory one would carry the same name.
struct OverlayOnMemory : OverlayLayer<MemoryLayer> {
  static constexpr const char* kName = "OverlayOnMemory";
};
struct OverlayOnPosix : OverlayLayer<PosixLayer> {
  static constexpr const char* kName = "OverlayOnPosix";
};

// The DOS message of the error that `op` throws, or "no error".
std::string ErrorOf(const std::function<void()>& op) {
  // Only a DosError becomes text. Another kind of exception passes through and fails the test, so
  // it cannot be mistaken for a DOS message.
  try {
    op();
  } catch (const DosError& e) {
    return e.what();
  }
  return "no error";
}

// gtest makes a new fixture for each test, and with it a new layer with an empty drive. The layer
// is a template parameter, so the tests have to write this-> to reach the fixture's members.
template <typename Layer>
class DosContract : public ::testing::Test {
 protected:
  // Takes the size first, reads from position 1, and cuts the buffer to the count that came back,
  // so a short read shows as missing bytes and not as trailing zeros. With kReadWrite a missing
  // file would be created and read as empty.
  std::string ReadAll(const std::string& path, OpenMode mode = OpenMode::kReadExisting) {
    DosFile f(dos(), path, mode);
    std::string bytes(static_cast<size_t>(f.Size()), '\0');
    bytes.resize(f.ReadAt(1, bytes.data(), bytes.size()));
    return bytes;
  }
  Dos& dos() { return layer_.dos(); }
  Layer layer_;
};

// gtest asks this for the label of each type in the list, so a failure names the layer instead of
// an index.
struct LayerNames {
  template <typename Layer>
  static std::string GetName(int) {
    return Layer::kName;
  }
};

using Layers = ::testing::Types<MemoryLayer, PosixLayer, OverlayOnMemory, OverlayOnPosix>;
TYPED_TEST_SUITE(DosContract, Layers, LayerNames);

using Tree = std::vector<std::string>;

TYPED_TEST(DosContract, NewFileGetsLowerCaseNameInTheExistingDirectory) {
  this->layer_.SeedDir("Tarn");
  struct Case {
    const char* path;
    const char* why;
  };
  const Case cases[] = {
      {"C:\\P0.NET", "upper-case name at the drive's root"},
      {"c:\\TARN\\KELP.LOG", "directory found without regard to case keeps its spelling"},
      {"C:/tarn//Mixed.Dat", "forward slashes and an empty part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Opening for reading and writing creates the missing file at once, without a write. It closes
    // at the end of the loop body, before the tree is looked at.
    DosFile f(this->dos(), c.path, OpenMode::kReadWrite);
    EXPECT_EQ(f.Size(), 0);
  }
  EXPECT_EQ(this->layer_.Tree(), (Tree{"Tarn/", "Tarn/kelp.log", "Tarn/mixed.dat", "p0.net"}));
}

TYPED_TEST(DosContract, CreateNewMakesAFileAndNeverOpensOneThatIsThere) {
  this->layer_.SeedFile("Local.Net.Good", "keep me");
  {
    // The block closes the new file before the second part tries its name again, so the refusal
    // there comes from the file's existence and not from an open handle.
    DosFile f(this->dos(), "C:\\LOCAL.NET.TAIL", OpenMode::kCreateNew);
    f.WriteAt(1, "new", 3);
  }
  // The first path meets a seeded file under another spelling, the second the file just created.
  // Both must be refused, and the reads below show that neither lost its bytes.
  for (const char* path : {"C:\\local.net.good", "C:\\LOCAL.NET.TAIL"}) {
    SCOPED_TRACE(path);
    try {
      DosFile f(this->dos(), path, OpenMode::kCreateNew);
      ADD_FAILURE() << "opened";
    } catch (const DosError& e) {
      EXPECT_EQ(e.code(), DosCode::kAccessDenied);
    }
  }
  EXPECT_EQ(this->ReadAll("C:\\LOCAL.NET.GOOD", OpenMode::kReadExisting), "keep me");
  EXPECT_EQ(this->ReadAll("C:\\LOCAL.NET.TAIL", OpenMode::kReadExisting), "new");
  EXPECT_EQ(this->layer_.Tree(), (Tree{"Local.Net.Good", "local.net.tail"}));
}

TYPED_TEST(DosContract, ExistingFileIsFoundWithoutRegardToCase) {
  this->layer_.SeedFile("Local.Net", "abc");
  for (const char* path : {"C:\\LOCAL.NET", "c:\\local.net", "C:\\Local.Net"}) {
    // Reading and writing is the mode that could go wrong unnoticed: with an exact lookup it would
    // create an empty "local.net" beside "Local.Net".
    for (OpenMode mode : {OpenMode::kReadExisting, OpenMode::kReadWrite}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(this->ReadAll(path, mode), "abc");
    }
  }
  EXPECT_EQ(this->layer_.Tree(), Tree{"Local.Net"}) << "nothing created, nothing renamed";
}

// Needs a host file system that tells case apart, since the seeds differ in nothing else. Upper
// case has the lower byte values, so "DATA.TXT" sorts before "Data.txt" at the second letter, and
// "Data.txt" before "data.txt" at the first.
TYPED_TEST(DosContract, ExactSpellingBeforeFirstMatchInByteOrder) {
  this->layer_.SeedFile("DATA.TXT", "upper");
  this->layer_.SeedFile("Data.txt", "mixed");
  this->layer_.SeedFile("data.txt", "lower");
  this->layer_.SeedDir("Net");
  this->layer_.SeedDir("net");
  this->layer_.SeedFile("Net/a.dat", "Net");
  this->layer_.SeedFile("net/a.dat", "net");
  struct Case {
    const char* path;
    const char* expected;
    const char* why;
  };
  const Case cases[] = {
      {"C:\\data.txt", "lower", "exact spelling"},
      {"C:\\Data.txt", "mixed", "exact spelling, not the first match"},
      {"C:\\DATA.TXT", "upper", "exact spelling"},
      {"C:\\data.TXT", "upper", "no exact one: DATA.TXT < Data.txt < data.txt"},
      {"C:\\net\\A.DAT", "net", "exact directory"},
      {"C:\\NET\\a.dat", "Net", "no exact directory: Net < net"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(this->ReadAll(c.path), c.expected);
  }
}

TYPED_TEST(DosContract, ReadAndWriteAtPositionsCountedFromOne) {
  {
    DosFile f(this->dos(), "C:\\REC.DAT", OpenMode::kReadWrite);
    f.WriteAt(1, "hello");
    EXPECT_EQ(f.Size(), 5);
    f.WriteAt(1, "J");
    // The file has 5 bytes, so positions 6 and 7 are the gap and the size becomes 8.
    f.WriteAt(8, "X");  // past the end: the gap reads as zeros
    EXPECT_EQ(f.Size(), 8);
    char buf[16];
    // Positions 4 to 8 are left, so a 16-byte request returns 5 bytes. Position 9 is the first
    // past the end, and reading there gives 0 rather than an error.
    ASSERT_EQ(f.ReadAt(4, buf, sizeof buf), 5u) << "short only at the end of the file";
    EXPECT_EQ(std::string(buf, 5), std::string("lo\0\0X", 5));
    EXPECT_EQ(f.ReadAt(9, buf, sizeof buf), 0u);
    EXPECT_EQ(f.ReadAt(100, buf, sizeof buf), 0u);
  }
  EXPECT_EQ(this->ReadAll("C:\\rec.dat"), std::string("Jello\0\0X", 8)) << "kept after Close";
  EXPECT_EQ(this->dos().FileSize("C:\\Rec.Dat"), 8);
}

TYPED_TEST(DosContract, TruncateCutsAndExtendsWithZeros) {
  DosFile f(this->dos(), "C:\\CUT.DAT", OpenMode::kReadWrite);
  f.WriteAt(1, "abcdef");
  f.Truncate(3);
  EXPECT_EQ(f.Size(), 3);
  // Asked by path while the file is still open: a cut must show there at once, not just after the
  // close.
  EXPECT_EQ(this->dos().FileSize("C:\\CUT.DAT"), 3);
  // Growing again must not bring back the old "de"; the two new bytes are zeros.
  f.Truncate(5);
  EXPECT_EQ(this->ReadAll("C:\\CUT.DAT"), std::string("abc\0\0", 5));
  f.Truncate(0);
  EXPECT_EQ(this->dos().FileSize("C:\\cut.dat"), 0);
}

// Both the write and the cut must fail on a file opened with kReadExisting. The file is then read
// through a second handle while the first is still open.
TYPED_TEST(DosContract, TextFileOpenedForReadingRefusesChanges) {
  this->layer_.SeedFile("CALLOUT.NET", "@1\n");
  DosFile f(this->dos(), "C:\\CALLOUT.NET", OpenMode::kReadExisting);
  EXPECT_EQ(ErrorOf([&] { f.WriteAt(1, "x"); }), "Permission denied");
  EXPECT_EQ(ErrorOf([&] { f.Truncate(0); }), "Permission denied");
  EXPECT_EQ(this->ReadAll("C:\\CALLOUT.NET"), "@1\n");
}

TYPED_TEST(DosContract, FileSizeWithoutCreating) {
  this->layer_.SeedFile("Sized.Bin", "1234567");
  EXPECT_EQ(this->dos().FileSize("C:\\SIZED.BIN"), 7);
  // A missing file in a directory that exists has no value. A missing directory is an error
  // instead, as the table of missing paths below shows.
  EXPECT_EQ(this->dos().FileSize("C:\\NONE.DAT"), std::nullopt);
  EXPECT_EQ(this->layer_.Tree(), Tree{"Sized.Bin"});
}

TYPED_TEST(DosContract, NamesOfADirectoryAndTimesOfItsFiles) {
  this->layer_.SeedDir("Net/Sub");
  this->layer_.SeedFile("Net/a.net", "a");
  this->layer_.SeedFile("Net/NETWORK1.BSY", "");
  Dos& dos = this->dos();
  // In byte order the capitals N and S come before a, whatever the order in which the host returns
  // the entries.
  const Tree names = {"NETWORK1.BSY", "Sub", "a.net"};
  EXPECT_EQ(dos.ListNames("C:\\NET\\"), names) << "files and directories, in byte order";
  EXPECT_EQ(dos.ListNames("c:/net"), names);
  EXPECT_EQ(dos.ListNames("C:\\NONE"), std::nullopt);
  EXPECT_EQ(dos.ListNames("C:\\NET\\A.NET"), std::nullopt) << "a file is no directory";
  // Added after the directory was listed, so an answer kept from the first listing would lack it.
  this->layer_.SeedFile("Net/late.bsy", "");
  EXPECT_EQ(dos.ListNames("C:\\NET"), (Tree{"NETWORK1.BSY", "Sub", "a.net", "late.bsy"})) << "read now";

  // Passes each time's own UTC offset, negated, into the conversion, so that a file time and the
  // clock compare as the same instant even if their offsets differ.
  const auto seconds = [](const LocalTime& t) { return NetClockAt(t, -static_cast<int64_t>(t.utcOffsetSeconds)); };
  const std::optional<LocalTime> changed = dos.FileTime("C:\\net\\network1.bsy");
  ASSERT_TRUE(changed.has_value());
  const LocalTime now = dos.Now();
  EXPECT_LE(seconds(*changed), seconds(now)) << "made before the clock was read";
  // A minute of slack lets a slow run pass, while a time wrong by a whole hour, as from a mixed-up
  // offset, still fails.
  EXPECT_GE(seconds(*changed), seconds(now) - 60);
  EXPECT_EQ(dos.FileTime("C:\\NET\\SUB"), std::nullopt) << "a directory is no file";
  EXPECT_EQ(dos.FileTime("C:\\NET\\NONE.BSY"), std::nullopt);
  EXPECT_EQ(this->layer_.Tree(), (Tree{"Net/", "Net/NETWORK1.BSY", "Net/Sub/", "Net/a.net", "Net/late.bsy"}));
}

// There are three outcomes: a value for a file or directory that exists, no value for a free name
// in an existing directory, and an error when the directory itself is missing.
TYPED_TEST(DosContract, WriteAccessAsksWithoutOpening) {
  this->layer_.SeedFile("Data.Dat", "abc");
  this->layer_.SeedDir("Sub");
  const Tree before = this->layer_.Tree();
  using Answer = std::optional<bool>;
  EXPECT_EQ(this->dos().WriteAccess("C:\\DATA.DAT"), Answer(true));
  EXPECT_EQ(this->dos().WriteAccess("C:\\SUB"), Answer(true));
  EXPECT_EQ(this->dos().WriteAccess("C:\\SUB\\NEW.DAT"), Answer());
  EXPECT_EQ(ErrorOf([&] { this->dos().WriteAccess("C:\\NONE\\A.DAT"); }), "Path not found");
  EXPECT_EQ(this->layer_.Tree(), before) << "nothing created";
}

TYPED_TEST(DosContract, DeleteFindsTheFileWithoutRegardToCase) {
  this->layer_.SeedFile("LOCAL.NET", "x");
  this->layer_.SeedFile("keep.net", "y");
  // The path matches one seeded name when case is ignored. The second call finds nothing left and
  // has to report it.
  this->dos().Delete("C:\\local.net");
  EXPECT_EQ(this->layer_.Tree(), Tree{"keep.net"});
  EXPECT_EQ(ErrorOf([&] { this->dos().Delete("C:\\local.net"); }), "File not found");
}

TYPED_TEST(DosContract, MissingFilesAndDirectoriesAreReported) {
  this->layer_.SeedFile("A.TXT", "a");
  Dos& dos = this->dos();
  // The operations are stored as callables and run later inside ErrorOf. They share one tree, so
  // each has to fail without changing it, or the rows after it would start from a different state.
  struct Case {
    std::function<void()> op;
    const char* message;
    const char* why;
  };
  // The message depends on where the lookup stops: "Path not found" when the drive or a directory
  // on the way is missing, "File not found" when only the last part is.
  const Case cases[] = {
      {[&] { dos.Open("C:\\NONE.TXT", OpenMode::kReadExisting); }, "File not found",
       "a text file read must exist"},
      {[&] { dos.Open("C:\\NODIR\\X.DAT", OpenMode::kReadWrite); }, "Path not found",
       "a missing directory is never created"},
      {[&] { dos.Open("C:\\NODIR\\X.DAT", OpenMode::kReadExisting); }, "Path not found",
       "the directory is missing, not just the file"},
      {[&] { dos.Open("C:\\A.TXT\\X.DAT", OpenMode::kReadWrite); }, "Path not found",
       "a file is no directory"},
      {[&] { dos.Open("Q:\\X.DAT", OpenMode::kReadWrite); }, "Path not found",
       "a drive without a mapping"},
      {[&] { dos.FileSize("C:\\NODIR\\X.DAT"); }, "Path not found", "size in a missing directory"},
      {[&] { dos.Delete("C:\\NONE.TXT"); }, "File not found", "delete of a missing file"},
      {[&] { dos.Delete("C:\\NODIR\\X.DAT"); }, "Path not found", "delete in a missing directory"},
      {[&] { dos.Rename("C:\\NONE.TXT", "C:\\B.TXT"); }, "File not found", "rename of a missing file"},
      {[&] { dos.Rename("C:\\A.TXT", "C:\\NODIR\\B.TXT"); }, "Path not found",
       "rename into a missing directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ErrorOf(c.op), c.message);
  }
  EXPECT_EQ(this->layer_.Tree(), Tree{"A.TXT"}) << "no file or directory created, none lost";
}

TYPED_TEST(DosContract, RenameReplacesAnyDifferentlyCasedTarget) {
  this->layer_.SeedFile("LO.NET", "new");
  this->layer_.SeedFile("LOCAL.NET", "old");
  this->layer_.SeedFile("Local.net", "older");
  // Both "LOCAL.NET" and "Local.net" answer to the target and have to go. If one stayed, later
  // lookups could find the old bytes. The result is named "local.net", not as the call spells it.
  this->dos().Rename("C:\\lo.net", "C:\\Local.Net");
  EXPECT_EQ(this->layer_.Tree(), Tree{"local.net"});
  EXPECT_EQ(this->ReadAll("C:\\LOCAL.NET"), "new");
}

TYPED_TEST(DosContract, RenameGivesTheTargetALowerCaseName) {
  this->layer_.SeedDir("Sub");
  this->layer_.SeedFile("A.TXT", "a");
  this->layer_.SeedFile("B.TXT", "b");
  // Here the source also matches the target. A rename that first deleted whatever matches the
  // target would lose the file.
  this->dos().Rename("C:\\A.TXT", "C:\\A.TXT");  // only the case changes: the file stays
  this->dos().Rename("C:\\b.txt", "C:\\SUB\\MOVED.TXT");
  EXPECT_EQ(this->layer_.Tree(), (Tree{"Sub/", "Sub/moved.txt", "a.txt"}));
  EXPECT_EQ(this->ReadAll("C:\\A.TXT"), "a");
  EXPECT_EQ(this->ReadAll("C:\\SUB\\MOVED.TXT"), "b");
}

// A rename onto a name that files already answer to: between any two of
// the host's steps the name finds one of the old files and the source is
// still there, and the source takes the name in the last step alone.
TYPED_TEST(DosContract, RenameNeverLeavesTheTargetNameWithoutAFile) {
  // The watcher runs between two steps of the host, so betweenSteps is the number of steps less
  // one.
  struct Case {
    std::vector<std::pair<const char*, const char*>> seed;  // exact name, bytes
    const char* from;
    const char* to;
    int betweenSteps;  // calls of the watcher
    Tree after;
    const char* why;
  };
  // In the row with "LOCAL.NET" and "Local.net", one old file is deleted, the other is renamed to
  // "local.net", and the source is renamed over it: three steps, so two calls. A rename done in a
  // single step gives none.
  const Case cases[] = {
      {{{"KELPSCAN.NEW", "new"}, {"kelpscan.dat", "old"}}, "KELPSCAN.NEW", "KELPSCAN.DAT", 0,
       {"kelpscan.dat"}, "the target in its lower-case name is replaced in one step"},
      {{{"KELPSCAN.NEW", "new"}, {"KELPSCAN.DAT", "old"}}, "KELPSCAN.NEW", "KELPSCAN.DAT", 1,
       {"kelpscan.dat"}, "a target of another spelling takes the lower-case name first"},
      {{{"kelpsub.new", "new"}, {"N23.NET", "old"}, {"n23.net", "old"}}, "kelpsub.new", "N23.NET", 1,
       {"n23.net"}, "another spelling beside the lower-case one goes first"},
      {{{"LO.NET", "new"}, {"LOCAL.NET", "old"}, {"Local.net", "old"}}, "lo.net", "Local.Net", 2,
       {"local.net"}, "two other spellings: one goes, the other takes the lower-case name"},
      {{{"lo.net", "new"}, {"LO.NET", "old"}}, "lo.net", "LO.NET", 0, {"lo.net"},
       "the source is the lower-case name already: only the other spelling goes"},
  };
  // Each case in a directory of its own, all seeded before the first
  // lookup (the real host keeps the listings it has read).
  for (size_t i = 0; i < std::size(cases); ++i) {
    this->layer_.SeedDir("D" + std::to_string(i));
    for (const auto& [name, bytes] : cases[i].seed) this->layer_.SeedFile("D" + std::to_string(i) + "/" + name, bytes);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.why);
    const std::string dir = "D" + std::to_string(i);
    const std::string from = "C:\\" + dir + "\\" + c.from, to = "C:\\" + dir + "\\" + c.to;
    int calls = 0;
    // Reads both names at each pause: the target must still give the old bytes and the source the
    // new ones, so a run that stops there loses neither.
    this->dos().WatchSteps([&] {
      ++calls;
      EXPECT_EQ(this->ReadAll(to), "old") << "between steps " << calls << " and " << calls + 1;
      EXPECT_EQ(this->ReadAll(from), "new") << "between steps " << calls << " and " << calls + 1;
    });
    this->dos().Rename(from, to);
    // The watcher refers to locals of this loop body, so it has to be taken off before they go out
    // of scope.
    this->dos().WatchSteps({});
    EXPECT_EQ(calls, c.betweenSteps);
    Tree after;
    // Keeps the entries below this case's directory and strips its name. The length test drops the
    // directory's own entry: "D1/" has nothing after the slash.
    for (const std::string& e : this->layer_.Tree())
      if (e.rfind(dir + "/", 0) == 0 && e.size() > dir.size() + 1) after.push_back(e.substr(dir.size() + 1));
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(this->ReadAll(to), "new");
  }
}

// A link is a second name of the same file, never a copy: a write through
// one name shows under the other, and the bytes outlive the first name.
TYPED_TEST(DosContract, LinkGivesTheFileASecondNameInLowerCase) {
  this->layer_.SeedDir("Keep");
  this->layer_.SeedFile("LOCAL.NET", "packets");
  // Link returns whether it made the link, apart from the errors it throws. The new name is made
  // in lower case, while the source keeps the spelling it had.
  ASSERT_TRUE(this->dos().Link("C:\\local.net", "C:\\KEEP\\Kept.NET"));
  EXPECT_EQ(this->layer_.Tree(), (Tree{"Keep/", "Keep/kept.net", "LOCAL.NET"}));
  {
    // "packets" fills positions 1 to 7, so the write at 8 appends. The block closes the file
    // before the bytes are read through the other name.
    DosFile f(this->dos(), "C:\\LOCAL.NET", OpenMode::kReadWrite);
    f.WriteAt(8, "+");
  }
  EXPECT_EQ(this->ReadAll("C:\\KEEP\\KEPT.NET"), "packets+");
  this->dos().Delete("C:\\LOCAL.NET");
  EXPECT_EQ(this->ReadAll("C:\\KEEP\\KEPT.NET"), "packets+");
}

// Each row has to throw and leave the tree alone, as the rows share it. The source is seeded as
// "A.NET" and is refused as its own target too, where a replacing link might delete it first.
TYPED_TEST(DosContract, LinkRefusesWhatItCannotNameAndReplacesNothing) {
  this->layer_.SeedDir("Keep");
  this->layer_.SeedFile("A.NET", "a");
  this->layer_.SeedFile("Keep/OLD.NET", "old");
  Dos& dos = this->dos();
  struct Case {
    const char* from;
    const char* to;
    const char* message;
    const char* why;
  };
  const Case cases[] = {
      {"C:\\NONE.NET", "C:\\KEEP\\B.NET", "File not found", "a missing source"},
      {"C:\\KEEP", "C:\\B.NET", "File not found", "a directory is no file to link"},
      {"C:\\A.NET", "C:\\NODIR\\B.NET", "Path not found", "the target's directory is never created"},
      {"C:\\A.NET", "C:\\KEEP\\old.net", "Access denied", "a file under another spelling is not replaced"},
      {"C:\\A.NET", "C:\\A.NET", "Access denied", "nor the source itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ErrorOf([&] { dos.Link(c.from, c.to); }), c.message);
  }
  EXPECT_EQ(this->layer_.Tree(), (Tree{"A.NET", "Keep/", "Keep/OLD.NET"}));
  EXPECT_EQ(this->ReadAll("C:\\KEEP\\OLD.NET"), "old");
}

// One file by any path to it or any name it has; a copy, or a missing
// file, is another.
TYPED_TEST(DosContract, SameFileByAnyPathOrLinkButNotACopy) {
  this->layer_.SeedDir("Net");
  this->layer_.SeedFile("Net/LOCAL.NET", "packets");
  // Holds the same bytes as the seeded packet file, so a comparison by content would wrongly call
  // the two one file.
  this->layer_.SeedFile("COPY.NET", "packets");
  Dos& dos = this->dos();
  ASSERT_TRUE(dos.Link("C:\\NET\\LOCAL.NET", "C:\\KEPT.NET"));
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"C:\\NET\\LOCAL.NET", "C:\\net\\local.net", true},
      {"C:\\NET\\LOCAL.NET", "C:\\NET\\.\\LOCAL.NET", true},
      {"C:\\NET\\LOCAL.NET", "C:\\NET\\..\\NET\\LOCAL.NET", true},
      {"C:\\NET\\LOCAL.NET", "C:\\KEPT.NET", true},
      {"C:\\NET\\LOCAL.NET", "C:\\COPY.NET", false},
      {"C:\\NET\\LOCAL.NET", "C:\\NONE.NET", false},
      {"C:\\NONE.NET", "C:\\NONE.NET", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    // Asked in both orders, because the answer must not depend on which name comes first. A
    // missing file is not the same even as itself.
    EXPECT_EQ(dos.SameFile(c.a, c.b), c.same);
    EXPECT_EQ(dos.SameFile(c.b, c.a), c.same);
  }
}

// An open file holds on to its bytes, as a POSIX descriptor does: it
// follows a rename and stays readable and writable after a delete.
TYPED_TEST(DosContract, OpenFileFollowsRenameAndOutlivesDelete) {
  this->layer_.SeedFile("A.DAT", "abc");
  // Opened as a plain File rather than a DosFile, so that the test holds the pointer and can close
  // it at a chosen moment.
  std::unique_ptr<File> f = this->dos().Open("C:\\A.DAT", OpenMode::kReadWrite);
  this->dos().Rename("C:\\A.DAT", "C:\\B.DAT");
  // Position 4 follows "abc", so the read by the new name proves that the handle writes to the
  // renamed file and not to a new one under the old name.
  f->WriteAt(4, "d", 1);
  EXPECT_EQ(this->ReadAll("C:\\B.DAT"), "abcd");
  this->dos().Delete("C:\\B.DAT");
  EXPECT_EQ(this->layer_.Tree(), Tree{});
  // A write after the delete still has to work, but must not bring the name back; the size asked
  // for after the close checks that.
  f->WriteAt(5, "e", 1);
  char buf[8];
  ASSERT_EQ(f->ReadAt(1, buf, sizeof buf), 5u);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  EXPECT_EQ(f->Size(), 5);
  f.reset();
  EXPECT_EQ(this->dos().FileSize("C:\\B.DAT"), std::nullopt);
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// Gather writes and scatter reads move the same bytes as one joined write
// or read, also past the host's limit of pieces per call (1024) and with
// empty pieces among them.
TYPED_TEST(DosContract, GatherWriteAndScatterReadMatchJoinedBytes) {
  // With 2500 pieces, at least three host calls are needed at 1024 each: 1024, 1024 and 452. A
  // slip where one call ends and the next begins would shift the bytes.
  std::vector<std::string> parts;
  std::string joined;
  for (int i = 0; i < 2500; ++i) {
    // Sizes run from 1 to 13 and letters from a to z, so a misplaced piece is noticed: piece 0 is
    // "a", piece 1 is "bb", and piece 3 is empty, as is each seventh one after it.
    parts.push_back(i % 7 == 3 ? std::string() : std::string(static_cast<size_t>(1 + i % 13), static_cast<char>('a' + i % 26)));
    joined += parts.back();
  }
  // The views point into parts, which must not change while they are in use.
  std::vector<std::string_view> views(parts.begin(), parts.end());
  {
    DosFile f(this->dos(), "C:\\G.DAT", OpenMode::kReadWrite);
    f.WriteAt(1, "0123456789");
    // Position 6 is the sixth byte, so "01234" stays and "56789" is overwritten. The joined bytes
    // run far past the old end, which makes the size 5 plus their length.
    f.WriteGather(6, views);
    EXPECT_EQ(f.Size(), static_cast<int64_t>(5 + joined.size()));
  }
  EXPECT_EQ(this->ReadAll("C:\\G.DAT"), "01234" + joined);

  DosFile f(this->dos(), "C:\\G.DAT", OpenMode::kReadWrite);
  std::vector<std::string> back;
  for (const std::string& p : parts) back.emplace_back(p.size(), '\0');
  // The read count must stop at the joined length although ten more bytes are asked for. This
  // extra piece is dropped again before the buffers are compared with the parts.
  back.emplace_back(10, '\0');  // runs past the end of the file
  std::vector<std::pair<char*, size_t>> pieces;
  // Each piece points at the storage of a string in back, so back must not grow until the read is
  // done.
  for (std::string& b : back) pieces.emplace_back(b.data(), b.size());
  EXPECT_EQ(f.ReadScatter(6, pieces), joined.size());
  back.pop_back();
  EXPECT_EQ(back, parts);
}

// With the descriptor limit at 40, the layer says so; an open beyond it is
// a file access error that creates nothing, and a closed file gives its
// descriptor back.
TYPED_TEST(DosContract, OpenBeyondTheDescriptorLimitIsAnAccessError) {
#ifdef KELP_SANITIZE_BUILD
  // With every descriptor taken, the sanitizers' check of the error thrown
  // cannot open the pipe it probes memory with, and reports a false fault.
  if (TypeParam::kRealDescriptors) GTEST_SKIP() << "the release build runs this on the real host";
#endif
  // Seeded before the limit is lowered, so that making it cannot be what runs out of descriptors.
  this->layer_.SeedFile("OLD.DAT", "old");
  this->layer_.LimitOpenFiles(40);
  EXPECT_EQ(this->dos().OpenFileLimit(), 40);
  // Holds the files open so that their descriptors stay taken; removing an element closes its
  // file.
  std::vector<DosFile> open;
  std::string error = "no error";
  // Stops at the first refusal. The limit counts more than these files, so the error has to come
  // within 40 opens; if all of them worked, the check below would fail.
  for (int i = 0; i < 40 && error == "no error"; ++i)
    error = ErrorOf([&] { open.emplace_back(this->dos(), "C:\\F" + std::to_string(i), OpenMode::kReadWrite); });
  EXPECT_EQ(error, "Path/File access error");
  ASSERT_GT(open.size(), 20u) << "the standard streams and a few more take the rest";
  // A file that exists is refused in the same way, so the error comes from the limit and not from
  // creating a file.
  EXPECT_EQ(ErrorOf([&] { DosFile f(this->dos(), "C:\\OLD.DAT", OpenMode::kReadExisting); }), "Path/File access error");
  const size_t opened = open.size();
  // Gives back a single descriptor, which is just enough for the read that follows.
  open.pop_back();
  EXPECT_EQ(this->ReadAll("C:\\OLD.DAT"), "old");
  // Closed before the tree is read, because the real host needs descriptors to list directories.
  // The files opened and OLD.DAT make up the expected count.
  open.clear();
  EXPECT_EQ(this->layer_.Tree().size(), opened + 1) << "the file that found no descriptor was not created";
}

// Both hosts find programs by one rule. The drive's root is the current
// directory and PATH names directories relative to it, so that both give
// the same host paths.
TYPED_TEST(DosContract, ProgramsAreFoundOnPathExactlyFirstThenWithoutCase) {
  auto& layer = this->layer_;
  for (const char* rel : {"bin1/NETWORK1", "bin2/network1", "bin2/NETWORK2", "bin3/network2", "bin1/NETWORK3",
                          "bin2/NETWORK4", "here", "Sub/Tool"})
    layer.SeedProgram(rel, true);
  // Together with the directory "bin1/network4" below, this is a decoy: the name matches exactly
  // but cannot be run, so the search has to pass over it and take the variant in capitals.
  layer.SeedProgram("bin2/network3", false);
  layer.SeedProgram("Sub/Plain", false);
  layer.SeedDir("bin1/network4");
  // Has to come before the searches, since the PATH entries are relative and would otherwise be
  // looked up from wherever the tests were started.
  layer.EnterRoot();
  layer.SetPath("bin1:bin2:bin3");
  struct Case {
    std::string name;
    std::optional<std::string> found;
    const char* why;
  };
  // The exact name is tried over the whole PATH before case is ignored: "network1" passes over
  // "bin1/NETWORK1" and ends at "bin2/network1". A name found on PATH comes back as a relative
  // path, a DOS path as the full host path.
  const Case cases[] = {
      {"network1", "bin2/network1", "the exact name in a later directory before a case variant in an earlier one"},
      {"Network2", "bin2/NETWORK2", "no exact name: the first directory with a match"},
      {"network3", "bin1/NETWORK3", "the exact file may not run: a case variant does"},
      {"network4", "bin2/NETWORK4", "a directory of the name is no program"},
      {"nosuch", std::nullopt, "nowhere on PATH"},
      {"here", std::nullopt, "the current directory is not searched unless PATH names it"},
      {"", std::nullopt, "no name"},
      {"kElP", std::string(kSelfProgram), "KELP in any case is this very program"},
      {"C:\\SUB\\TOOL", layer.HostOf("Sub/Tool"), "a DOS path is not searched for; its parts match without case"},
      {"C:\\SUB\\PLAIN", std::nullopt, "a DOS path to a file that may not run"},
      {"C:\\SUB\\NOSUCH", std::nullopt, "a DOS path to nothing"},
      {"Q:\\NETWORK1", std::nullopt, "a drive without a mapping is no program, not an error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(this->dos().FindProgram(c.name), c.found) << c.name;
  }
  // The two colons leave an empty element between bin3 and bin1, and "HERE" matches the file
  // "here" there without regard to case.
  layer.SetPath("bin3::bin1");
  EXPECT_EQ(this->dos().FindProgram("HERE"), "./here") << "an empty PATH element names the current directory";
  // Takes the variable away altogether; "network1", found in the table above, must now give no
  // value rather than an error.
  layer.SetPath(std::nullopt);
  EXPECT_EQ(this->dos().FindProgram("network1"), std::nullopt) << "without PATH nothing is searched";
}

}  // namespace
}  // namespace kelp
