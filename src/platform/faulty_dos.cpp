// FaultyDos: counts the chosen file operations and fails the planned one
// without carrying it out (a failing partial write lands half its bytes).
#include "platform/faulty_dos.h"

#include "platform/dos_path.h"

namespace kelp {
namespace {

bool ContainsIgnoreAsciiCase(std::string_view text, std::string_view part) {
  return LowerAscii(text).find(LowerAscii(part)) != std::string::npos;
}

}  // namespace

bool FaultyDos::Trip(FaultOp op, std::string_view path) {
  if (!(plan_.ops & op)) return false;
  if (!plan_.pathContains.empty() && !ContainsIgnoreAsciiCase(path, plan_.pathContains)) return false;
  ++count_;
  if (plan_.failAt <= 0) return false;
  bool fail = count_ == plan_.failAt || (plan_.persistent && count_ > plan_.failAt);
  if (fail) fired_ = true;
  return fail;
}

void FaultyDos::Fail(std::string_view site, std::string_view path) {
  if (plan_.kill) throw FaultKill{};
  throw DosError(plan_.code, std::string(site), std::string(path));
}

// A file of the wrapped layer, known by the DOS path it was opened by: the
// path filter of a plan looks at that path.
class FaultyDos::FaultyFile : public File {
 public:
  FaultyFile(FaultyDos& dos, std::unique_ptr<File> inner, std::string path)
      : dos_(dos), inner_(std::move(inner)), path_(std::move(path)) {}

  size_t ReadAt(int64_t pos, void* buf, size_t n) override {
    if (dos_.Trip(kFaultRead, path_)) dos_.Fail("read", path_);
    return inner_->ReadAt(pos, buf, n);
  }

  void WriteAt(int64_t pos, const void* buf, size_t n) override {
    if (dos_.Trip(kFaultWrite, path_)) {
      // A disk that fills up mid-write keeps what fitted.
      if (dos_.plan_.partialWrite && n / 2 > 0) inner_->WriteAt(pos, buf, n / 2);
      dos_.Fail("write", path_);
    }
    inner_->WriteAt(pos, buf, n);
  }

  size_t ReadScatter(int64_t pos, const std::vector<std::pair<char*, size_t>>& pieces) override {
    if (dos_.Trip(kFaultRead, path_)) dos_.Fail("read", path_);
    return inner_->ReadScatter(pos, pieces);
  }

  void WriteGather(int64_t pos, const std::vector<std::string_view>& pieces) override {
    if (dos_.Trip(kFaultWrite, path_)) {
      if (dos_.plan_.partialWrite) {
        // The first half of the bytes, as WriteAt keeps: the leading pieces,
        // the last of them cut.
        size_t total = 0;
        for (std::string_view p : pieces) total += p.size();
        std::vector<std::string_view> fitted;
        for (size_t left = total / 2, i = 0; left > 0; ++i) {
          fitted.push_back(pieces[i].substr(0, left));
          left -= fitted.back().size();
        }
        if (!fitted.empty()) inner_->WriteGather(pos, fitted);
      }
      dos_.Fail("write", path_);
    }
    inner_->WriteGather(pos, pieces);
  }

  int64_t Size() override {
    if (dos_.Trip(kFaultSize, path_)) dos_.Fail("size", path_);
    return inner_->Size();
  }

  void Truncate(int64_t size) override {
    if (dos_.Trip(kFaultTruncate, path_)) dos_.Fail("truncate", path_);
    inner_->Truncate(size);
  }

 private:
  FaultyDos& dos_;
  std::unique_ptr<File> inner_;
  std::string path_;
};

std::unique_ptr<File> FaultyDos::Open(std::string_view path, OpenMode mode) {
  if (Trip(kFaultOpen, path)) Fail("open", path);
  return std::make_unique<FaultyFile>(*this, inner_.Open(path, mode), std::string(path));
}

std::optional<int64_t> FaultyDos::FileSize(std::string_view path) {
  if (Trip(kFaultSize, path)) Fail("size", path);
  return inner_.FileSize(path);
}

void FaultyDos::Delete(std::string_view path) {
  if (Trip(kFaultDelete, path)) Fail("delete", path);
  inner_.Delete(path);
}

void FaultyDos::Rename(std::string_view from, std::string_view to) {
  // The filter looks at both names: a rename onto a watched file counts too.
  std::string both = std::string(from) + "\n" + std::string(to);
  if (Trip(kFaultRename, both)) Fail("rename", from);
  renaming_.emplace(std::move(both), std::string(from));
  struct Done {
    std::optional<std::pair<std::string, std::string>>& renaming;
    ~Done() { renaming.reset(); }
  } done{renaming_};
  inner_.Rename(from, to);
}

bool FaultyDos::Link(std::string_view from, std::string_view to) {
  if (Trip(kFaultLink, std::string(from) + "\n" + std::string(to))) Fail("link", from);
  return inner_.Link(from, to);
}

void FaultyDos::BetweenSteps() {
  // A step of an operation that did not come through this layer is not
  // this layer's to count.
  if (renaming_ && Trip(kFaultRename, renaming_->first)) Fail("rename", renaming_->second);
  if (outer_) outer_();
}

}  // namespace kelp
