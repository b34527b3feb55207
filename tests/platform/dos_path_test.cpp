// The DOS path rules over a fake directory tree: splitting, drive mapping,
// lookup without regard to case and the names that new files get.
#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelp {
namespace {

using Names = std::vector<std::string>;

// The map is moved into the lambda, so the lookup owns its variables and can outlive this call. A
// name that is absent gives nullopt, while one set to "" gives an empty string. The tests need
// both, because an unset drive and an empty one reach the same error by different ways.
EnvLookup EnvOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Only C has a usable directory here. E is set but empty, and every other letter is unset.
const EnvLookup kEnv = EnvOf({{"KELP_DRIVE_C", "/srv/dos"}, {"KELP_DRIVE_E", ""}});

// The DOS message and path of the error that `op` throws, or "no error".
std::string ErrorOf(const std::function<void()>& op) {
  // Only DosError is turned into text. Any other exception leaves this function and fails the
  // calling test, so a wrong error type can't pass as "no error".
  try {
    op();
  } catch (const DosError& e) {
    return std::string(e.what()) + " [" + e.path() + "]";
  }
  return "no error";
}

TEST(DosPath, SplitsAtEitherSeparatorAndMapsDrives) {
  struct Case {
    const char* path;
    const char* root;
    Names parts;
    const char* why;
  };
  const Case cases[] = {
      {"C:\\TARN\\MSGS", "/srv/dos", {"TARN", "MSGS"}, "drive maps to KELP_DRIVE_C"},
      {"c:/tarn/msgs", "/srv/dos", {"tarn", "msgs"}, "lower-case drive letter, forward slashes"},
      {"C:TARN", "/srv/dos", {"TARN"}, "no separator after the drive"},
      {"C:\\TARN\\\\DATA\\", "/srv/dos", {"TARN", "DATA"}, "HomeDir + \\ + \\DATA and a trailing separator"},
      {"\\TARN\\DATA", "/", {"TARN", "DATA"}, "leading backslash is the host root"},
      {"/srv/x", "/", {"srv", "x"}, "host-absolute path"},
      {"tarn\\kelp.log", "", {"tarn", "kelp.log"}, "relative to the current directory"},
      {"a//b\\/c", "", {"a", "b", "c"}, "runs of mixed separators"},
      {"..\\up", "", {"..", "up"}, "dot parts are kept"},
      {"1:x", "", {"1:x"}, "only a letter makes a drive"},
  };
  for (const Case& c : cases) {
    // The trace adds the reason to any failure in this pass of the loop, which would otherwise not
    // show the row it came from.
    SCOPED_TRACE(c.why);
    DosPathParts got = SplitDosPath(c.path, kEnv);
    EXPECT_EQ(got.root, c.root);
    EXPECT_EQ(got.parts, c.parts);
  }
}

TEST(DosPath, UnmappedDriveOrNoPartsIsPathNotFound) {
  struct Case {
    const char* path;
    const char* why;
  };
  const Case cases[] = {
      {"Q:\\X.DAT", "no KELP_DRIVE_Q"},
      {"q:x.dat", "lower-case letter looks up KELP_DRIVE_Q too"},
      {"E:\\X.DAT", "an empty KELP_DRIVE_E maps nowhere"},
      {"", "empty path"},
      {"C:\\", "the drive alone names no file"},
      {"\\\\/", "separators alone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The error must carry the path exactly as the caller gave it, with its own case and
    // separators, not a mapped or split form.
    EXPECT_EQ(ErrorOf([&] { SplitDosPath(c.path, kEnv); }),
              std::string("Path not found [") + c.path + "]");
  }
  // KELP_DRIVE_c is not how drive c is named.
  EXPECT_EQ(ErrorOf([] { SplitDosPath("c:\\x", EnvOf({{"KELP_DRIVE_c", "/x"}})); }),
            "Path not found [c:\\x]");
}

TEST(DosDirectory, MatchTakesExactSpellingThenFirstInByteOrder) {
  struct Case {
    Names entries;
    const char* name;
    std::optional<std::string> expected;
    const char* why;
  };
  // Two rows use bytes that differ only by 0x20, the ASCII case bit: 0xC4 with 0xE4, and '_'
  // (0x5F) with DEL (0x7F). Folding by that bit alone would wrongly match them. The literal
  // "a\x7F" "b" is split because b is a hex digit and would otherwise be read as part of the
  // escape.
  const Case cases[] = {
      {{"DATA.TXT", "Data.txt", "data.txt"}, "Data.txt", "Data.txt", "exact spelling, not the first match"},
      {{"data.txt", "Data.txt", "DATA.TXT"}, "daTA.txt", "DATA.TXT", "byte order of names, not listing order"},
      {{"Net", "net"}, "NET", "Net", "'N' < 'n'"},
      {{"local.net"}, "LOCAL.NET", "local.net", "the one match"},
      {{"data.txt"}, "data.tx", std::nullopt, "a prefix is no match"},
      {{"\xC4RGER"}, "\xE4rger", std::nullopt, "only ASCII letters fold"},
      {{"A_B"}, "a\x7F" "b", std::nullopt, "'_' and DEL are not a letter pair"},
      {{}, "x", std::nullopt, "empty directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(DosDirectory(c.entries).Match(c.name), c.expected);
  }
}

// Entries that come and go keep the rule: each spelling of a name stays
// reachable by its exact spelling, and the first one in byte order by any
// other.
TEST(DosDirectory, AddedAndRemovedEntriesKeepTheRule) {
  DosDirectory dir({"data.txt", "other"});
  dir.Add("Data.txt");
  dir.Add("DATA.TXT");
  dir.Add("DATA.TXT");  // twice is once
  // Upper-case letters have lower byte values than lower-case ones, so DATA.TXT comes before
  // Data.txt, and that before data.txt, whatever order they were added in.
  EXPECT_EQ(dir.Spellings("DaTa.TxT"), (Names{"DATA.TXT", "Data.txt", "data.txt"}));
  EXPECT_EQ(dir.Match("Data.txt"), "Data.txt");
  EXPECT_EQ(dir.Match("data.TXT"), "DATA.TXT");
  // Removal goes by exact spelling. If it ignored case, the two other spellings would vanish here
  // as well and the next checks would fail.
  dir.Remove("DATA.TXT");
  EXPECT_EQ(dir.Match("data.TXT"), "Data.txt") << "the next in byte order";
  EXPECT_EQ(dir.Match("data.txt"), "data.txt");
  dir.Remove("Data.txt");
  dir.Remove("data.txt");
  dir.Remove("gone");  // not there: nothing changes
  EXPECT_EQ(dir.Match("DATA.TXT"), std::nullopt);
  EXPECT_EQ(dir.Spellings("data.txt"), Names{});
  EXPECT_EQ(dir.Match("OTHER"), "other");
}

// Through growth, removals and names made again, a large directory answers
// as a plain sorted list of its entries would.
TEST(DosDirectory, ManyEntriesComingAndGoingAnswerAsAList) {
  // A std::set of strings iterates in byte order, so walking the model yields spellings in the
  // very order that Spellings must return. The two seed names never come out of nameOf, whose
  // names begin with "area" in some case, so they stay until the final removals.
  std::set<std::string> model;
  DosDirectory dir(Names{"seed.dat", "SEED.DAT"});
  model = {"seed.dat", "SEED.DAT"};
  uint32_t x = 12345;
  // The fixed seed makes each run repeat the same steps, and unsigned overflow simply wraps. The
  // low bits of such a generator repeat after short periods, which is why names are drawn from the
  // value shifted right by 4.
  const auto next = [&x] { return x = x * 1103515245u + 12345u; };
  // The remainder by 3000 picks the name, and the eight bits from bit 12 pick the letters to
  // raise, each bit serving positions i and i + 8. For r = 8192 the remainder is 2192 and only the
  // second bit is set, so positions 1 and 9 are raised: "aRea2192.Dat".
  const auto nameOf = [](uint32_t r) {
    // Few distinct names, each in several spellings, so that spellings meet.
    std::string n = "area" + std::to_string(r % 3000) + ".dat";
    for (size_t i = 0; i < n.size(); ++i)
      if (((r >> 12) >> (i % 8)) & 1) n[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(n[i])));
    return n;
  };
  for (int step = 0; step < 40000; ++step) {
    const std::string n = nameOf(next() >> 4);
    // About one step in three removes, often a name that isn't there, so the directory grows over
    // the run while removals of absent names are tested too.
    if (next() % 3 == 0) {
      dir.Remove(n);
      model.erase(n);
    } else {
      dir.Add(n);
      model.insert(n);
    }
    // The check below scans the whole model, so it runs only on every 97th step.
    if (step % 97 != 0) continue;
    const std::string probe = nameOf(next() >> 4);
    Names spellings;
    for (const std::string& m : model)
      if (EqualsIgnoreAsciiCase(m, probe)) spellings.push_back(m);
    ASSERT_EQ(dir.Spellings(probe), spellings) << probe << " at step " << step;
    // This restates the rule of Match on the plain list: the exact spelling if present, else the
    // first in byte order, else nothing.
    const std::optional<std::string> want =
        model.count(probe) ? std::optional<std::string>(probe)
                           : spellings.empty() ? std::nullopt : std::optional<std::string>(spellings.front());
    ASSERT_EQ(dir.Match(probe), want) << probe << " at step " << step;
  }
  for (const std::string& m : model) ASSERT_EQ(dir.Match(m), m);
  for (const std::string& m : std::set<std::string>(model)) dir.Remove(m);
  EXPECT_EQ(dir.Match("seed.dat"), std::nullopt) << "all removed";
}

TEST(DosPath, CaseHelpersTouchAsciiLettersOnly) {
  // The characters @ [ ` { sit just outside the ranges A-Z and a-z, so an off-by-one in either
  // bound would show here.
  EXPECT_EQ(LowerAscii("P0.NET \xC4@[`{"), "p0.net \xC4@[`{");
  EXPECT_TRUE(EqualsIgnoreAsciiCase("Local.Net", "LOCAL.NET"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("@", "`"));  // 0x40 and 0x60 differ by the case bit only
  EXPECT_FALSE(EqualsIgnoreAsciiCase("ab", "abc"));
  // An empty directory must not gain a slash, or a relative name would turn into one at the host
  // root. A directory that already ends in a slash gets no second one.
  EXPECT_EQ(JoinHost("", "a"), "a");
  EXPECT_EQ(JoinHost("/", "a"), "/a");
  EXPECT_EQ(JoinHost("/srv/dos", "a"), "/srv/dos/a");
  EXPECT_EQ(JoinHost("/srv/dos/", "a"), "/srv/dos/a");
}

// A host tree of directories and files by exact host path; "" is the
// current directory. Directories are listed after lexical normalisation,
// as the host resolves "." and "..".
class FakeTree {
 public:
  FakeTree(std::set<std::string> dirs, std::set<std::string> files)
      : dirs_(std::move(dirs)), files_(std::move(files)) {}

  // The path is recorded as asked for, before it is normalised, so a test can see the exact
  // requests. Normalising "/srv/dos/TARN/MSGS/.." leaves a trailing slash, which is cut to match
  // the entries of dirs_; the root "/" keeps its slash. A path that names a file gives nullopt,
  // just like a missing one.
  std::optional<Names> List(const std::string& hostDir) {
    listed_.push_back(hostDir);
    std::string dir = std::filesystem::path(hostDir).lexically_normal().generic_string();
    if (dir == ".") dir = "";
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!dirs_.count(dir)) return std::nullopt;
    Names out;
    // An entry is listed only under its direct parent: "Rel" has the parent "", "/srv" has "/",
    // and "/srv/dos" has "/srv". The two roots have no parent and are skipped.
    auto add = [&](const std::string& p) {
      if (p.empty() || p == "/") return;
      size_t slash = p.rfind('/');
      std::string parent = slash == std::string::npos ? "" : slash == 0 ? "/" : p.substr(0, slash);
      if (parent == dir) out.push_back(p.substr(slash == std::string::npos ? 0 : slash + 1));
    };
    for (const std::string& d : dirs_) add(d);
    for (const std::string& f : files_) add(f);
    std::reverse(out.begin(), out.end());  // listing order is not byte order
    return out;
  }
  // The lister holds a pointer to this tree, so the tree must outlive it. Each successful call
  // replaces the DosDirectory that the previous one pointed to, so a caller must finish with one
  // listing before asking for the next.
  DirLister Lister() {
    return [this](const std::string& d) -> const DosDirectory* {
      std::optional<Names> names = List(d);
      if (!names) return nullptr;
      return &current_.emplace(*names);
    };
  }
  const Names& listed() const { return listed_; }

 private:
  std::set<std::string> dirs_, files_;
  Names listed_;
  std::optional<DosDirectory> current_;  // the last listing handed out
};

// Net and net both hold a.dat, so the resolved path shows which of the two directories was chosen.
FakeTree SampleTree() {
  return FakeTree({"", "Rel", "/", "/srv", "/srv/dos", "/srv/dos/TARN", "/srv/dos/TARN/MSGS",
                   "/srv/dos/Net", "/srv/dos/net"},
                  {"Rel/X.DAT", "/srv/dos/FILE.TXT", "/srv/dos/TARN/KELP.LOG",
                   "/srv/dos/TARN/MSGS/GENERAL.DAT", "/srv/dos/Net/a.dat", "/srv/dos/net/a.dat"});
}

TEST(DosPath, ResolvesEveryPartWithoutRegardToCase) {
  struct Case {
    const char* path;
    const char* hostPath;
    bool exists;
    const char* why;
  };
  // Only a last part that is missing gets lowered: C:\Tarn\New.Dat finds TARN in the listing of
  // /srv/dos, finds no New.Dat in TARN, and so ends as new.dat with exists false. The fake tree
  // never lists "." or "..", so these parts can't be found by matching and must be passed through
  // as they are.
  const Case cases[] = {
      {"C:\\TARN\\MSGS\\GENERAL.DAT", "/srv/dos/TARN/MSGS/GENERAL.DAT", true, "exact spelling"},
      {"c:/tarn/msgs/general.dat", "/srv/dos/TARN/MSGS/GENERAL.DAT", true, "every part found without case"},
      {"C:\\TARN\\P0.NET", "/srv/dos/TARN/p0.net", false, "new file: lower case, directory keeps its spelling"},
      {"C:\\Tarn\\New.Dat", "/srv/dos/TARN/new.dat", false, "mixed case new name"},
      {"C:\\NET\\A.DAT", "/srv/dos/Net/a.dat", true, "no exact directory: Net < net"},
      {"C:\\net\\A.DAT", "/srv/dos/net/a.dat", true, "exact directory before the first match"},
      {"\\SRV\\DOS\\file.txt", "/srv/dos/FILE.TXT", true, "host-absolute from a backslash"},
      {"rel\\x.dat", "Rel/X.DAT", true, "relative to the current directory"},
      {"REL\\NEW", "Rel/new", false, "new file in a relative directory"},
      {"C:\\TARN\\.\\KELP.LOG", "/srv/dos/TARN/./KELP.LOG", true, "a dot part passes through"},
      {"C:\\TARN\\MSGS\\..\\kelp.log", "/srv/dos/TARN/MSGS/../KELP.LOG", true, "so does a parent part"},
      {"C:\\TARN\\", "/srv/dos/TARN", true, "a directory names an existing entry"},
      {"C:\\TARN\\..", "/srv/dos/TARN/..", true, "a last parent part"},
      {"C:\\TARN\\KELP.LOG\\", "/srv/dos/TARN/KELP.LOG", true, "a trailing separator is dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeTree tree = SampleTree();
    ResolvedPath got = ResolveDosPath(c.path, kEnv, tree.Lister());
    EXPECT_EQ(got.hostPath, c.hostPath);
    EXPECT_EQ(got.exists, c.exists);
  }
}

// For reports: as far as the path resolves, then as written; never a throw.
TEST(DosPath, DescribesTheHostPathOfAnyPathForReports) {
  // The paths are std::string because one holds NUL bytes. Its length of 17 is given explicitly,
  // since a plain literal would end at GEN. Unlike a resolved new file, a missing last part keeps
  // its upper case here.
  const std::pair<std::string, const char*> cases[] = {
      {"c:\\tarn\\msgs\\general.dat", "/srv/dos/TARN/MSGS/GENERAL.DAT"},
      {"C:\\TARN\\NOWHERE\\X.DAT", "/srv/dos/TARN/NOWHERE/X.DAT"},
      {"C:\\TARN\\KELP.LOG\\X", "/srv/dos/TARN/KELP.LOG/X"},
      {std::string("C:\\TARN\\GEN\0\0.DAT", 17), "/srv/dos/TARN/GEN\\x00\\x00.DAT"},
      {"D:\\TARN\\SYSPATHS.CFG", "no KELP_DRIVE_D set"},
      {"E:\\X", "no KELP_DRIVE_E set"},
      {"rel\\x.dat", "Rel/X.DAT"},
  };
  for (const auto& [path, host] : cases) {
    SCOPED_TRACE(VisibleText(path));
    FakeTree tree = SampleTree();
    EXPECT_EQ(DescribeHostPath(path, kEnv, tree.Lister()), host);
  }
  EXPECT_EQ(VisibleText(std::string("a\0b\x1f\x7f\xe9", 6)), "a\\x00b\\x1F\\x7F\xe9");
}

TEST(DosPath, MissingOrFileDirectoryPartIsPathNotFound) {
  struct Case {
    const char* path;
    const char* why;
  };
  // The row KELP.LOG\.. needs the file itself to be tried as a directory. The fake tree would
  // normalise the joined path to /srv/dos/TARN and list it without complaint.
  const Case cases[] = {
      {"C:\\NODIR\\X.DAT", "a missing directory is never created"},
      {"C:\\TARN\\NODIR\\MORE\\X.DAT", "missing deeper down"},
      {"C:\\FILE.TXT\\X.DAT", "a file is no directory"},
      {"C:\\TARN\\KELP.LOG\\..", "nor has a file a parent entry"},
      {"Q:\\X.DAT", "unmapped drive"},
      {"nodir\\x", "missing relative directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeTree tree = SampleTree();
    EXPECT_EQ(ErrorOf([&] { ResolveDosPath(c.path, kEnv, tree.Lister()); }),
              std::string("Path not found [") + c.path + "]");
  }
}

TEST(DosPath, MissingDriveDirectoryIsPathNotFound) {
  FakeTree tree = SampleTree();
  EnvLookup env = EnvOf({{"KELP_DRIVE_D", "/gone"}});
  EXPECT_EQ(ErrorOf([&] { ResolveDosPath("D:\\X.DAT", env, tree.Lister()); }),
            "Path not found [D:\\X.DAT]");
  // The drive's directory is asked for once and nothing else is tried after it fails.
  EXPECT_EQ(tree.listed(), Names{"/gone"});
}

// A host whose lookups fail: what cannot be read is passed over, and the
// search goes on to the next PATH directory.
TEST(DosPath, ProgramSearchPassesOverWhatCannotBeRead) {
  ProgramHost host;
  host.resolve = [](std::string_view dosPath) -> std::optional<std::string> {
    throw DosError(DosCode::kPermissionDenied, "path", std::string(dosPath));
  };
  host.list = [](const std::string& dir) -> std::optional<std::vector<std::string>> {
    if (dir == "/locked") throw DosError(DosCode::kPermissionDenied, "path", dir);
    if (dir == "/open") return Names{"Tool"};
    return std::nullopt;
  };
  // The file in /locked would count as runnable, so a search that guessed names in a directory it
  // couldn't list would return the wrong program.
  host.runnable = [](const std::string& hostPath) { return hostPath == "/locked/TOOL" || hostPath == "/open/Tool"; };
  // The result takes the spelling of the directory entry, Tool, not the one typed.
  EXPECT_EQ(FindProgramFile("tool", "/locked:/gone:/open", host), "/open/Tool");
  // A name with a drive goes through resolve, whose error must become "not found" rather than
  // escape. PATH is not consulted, although /open holds a match.
  EXPECT_EQ(FindProgramFile("C:\\TOOL", "/open", host), std::nullopt);
}

}  // namespace
}  // namespace kelp
