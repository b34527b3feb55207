// NamingDos's files.
#include "platform/naming_dos.h"

namespace kelp {
namespace {

// Wraps a file opened through NamingDos, so that errors raised later, while it is read, written,
// sized or truncated, carry the path it was opened by. Open hands back this wrapper, which owns
// the inner file and forwards its calls inside Naming. A failure of the open itself is named in
// Open's catch block and rethrown as the same exception.
class NamingFile : public File {
 public:
  NamingFile(std::unique_ptr<File> inner, std::string_view path) : inner_(std::move(inner)), path_(path) {}

  size_t ReadAt(int64_t pos, void* buf, size_t n) override {
    return Naming(DosVerb::kRead, path_, [&] { return inner_->ReadAt(pos, buf, n); });
  }
  void WriteAt(int64_t pos, const void* buf, size_t n) override {
    Naming(DosVerb::kWrite, path_, [&] { inner_->WriteAt(pos, buf, n); });
  }
  size_t ReadScatter(int64_t pos, const std::vector<std::pair<char*, size_t>>& pieces) override {
    return Naming(DosVerb::kRead, path_, [&] { return inner_->ReadScatter(pos, pieces); });
  }
  void WriteGather(int64_t pos, const std::vector<std::string_view>& pieces) override {
    Naming(DosVerb::kWrite, path_, [&] { inner_->WriteGather(pos, pieces); });
  }
  int64_t Size() override {
    return Naming(DosVerb::kRead, path_, [&] { return inner_->Size(); });
  }
  void Truncate(int64_t size) override {
    Naming(DosVerb::kWrite, path_, [&] { inner_->Truncate(size); });
  }

 private:
  std::unique_ptr<File> inner_;
  std::string path_;
};

}  // namespace

std::unique_ptr<File> NamingDos::Open(std::string_view path, OpenMode mode) {
  try {
    return std::make_unique<NamingFile>(inner_.Open(path, mode), path);
  } catch (DosError& e) {
    // A file that is not there was to be created; asked only once the open
    // has failed, so a run pays nothing for it.
    bool missing = false;
    if (mode == OpenMode::kCreateNew) missing = true;
    // kReadWrite may create, so its failure is a kCreate only if the file proves absent; after
    // kPathNotFound the size is not asked for and the verb stays kOpen.
    if (mode == OpenMode::kReadWrite && e.code() != DosCode::kPathNotFound) {
      try {
        // A DosError from this query is dropped, so the one from the open still goes out.
        missing = !inner_.FileSize(path).has_value();
      } catch (const DosError&) {
      }
    }
    e.Name(missing ? DosVerb::kCreate : DosVerb::kOpen, path);
    throw;
  }
}

}  // namespace kelp
