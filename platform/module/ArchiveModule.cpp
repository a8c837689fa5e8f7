// The archive module (libnorvane-archive.so): libarchive's ISO 9660 reader
// behind IArchiveModule. Loaded by platform/IsoImage.cpp on the first image
// read; links libarchive and nothing of the program.
#include "platform/detail/ArchiveModule.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <clocale>
#include <locale.h>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace norvane::detail {
namespace {

using TReader = std::unique_ptr<archive, decltype(&archive_read_free)>;

TArchiveTime TimeOf(bool pSet, time_t pSeconds, long pNanoseconds) {
  return pSet ? TArchiveTime{true, static_cast<int64_t>(pSeconds), static_cast<int32_t>(pNanoseconds)}
              : TArchiveTime{};
}

// A system error keeps its errno; what the library found wrong with the
// bytes gives 0. The library tells its own findings by EILSEQ (the format),
// EINVAL (a use it does not allow) and -1 (anything else).
bool Failed(archive* pReader, int& pErrno, std::string& pFailure) {
  const int error = archive_errno(pReader);
  pErrno = error == EILSEQ || error == EINVAL || error < 0 ? 0 : error;
  const char* message = archive_error_string(pReader);
  pFailure = message ? message : "";
  return false;
}

/// The reading thread's locale set to C.UTF-8 while it lives: the library
/// converts the images' names (Joliet's UTF-16 among them) into the locale's
/// character set, which in the C locale of a service or a test cannot hold
/// any name beyond ASCII. Where C.UTF-8 is missing, the locale stays.
class TUtf8Locale {
public:
  TUtf8Locale() : fLocale(::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (fLocale != static_cast<locale_t>(0))
      fPrevious = ::uselocale(fLocale);
  }
  ~TUtf8Locale() {
    if (fLocale != static_cast<locale_t>(0)) {
      ::uselocale(fPrevious);
      ::freelocale(fLocale);
    }
  }
  TUtf8Locale(const TUtf8Locale&) = delete;
  TUtf8Locale& operator=(const TUtf8Locale&) = delete;

private:
  locale_t fLocale;
  locale_t fPrevious = LC_GLOBAL_LOCALE;
};

// "./a/b/" as "a/b", as the program names the entries.
std::string CleanPath(std::string pPath) {
  while (pPath.starts_with("./"))
    pPath.erase(0, 2);
  while (pPath.starts_with('/'))
    pPath.erase(0, 1);
  while (pPath.ends_with('/'))
    pPath.pop_back();
  return pPath == "." ? std::string() : pPath;
}

std::string PathOf(archive_entry* pEntry) {
  const char* name = archive_entry_pathname_utf8(pEntry);
  if (name == nullptr)
    name = archive_entry_pathname(pEntry);
  return name ? name : "";
}

/// The entry's first name when it is a further name of a file, else null.
const char* HardLinkOf(archive_entry* pEntry) {
  const char* link = archive_entry_hardlink_utf8(pEntry);
  return link ? link : archive_entry_hardlink(pEntry);
}

TReader OpenIso(const std::string& pPath, int& pErrno, std::string& pFailure) {
  TReader reader(archive_read_new(), &archive_read_free);
  if (!reader) {
    pFailure = "out of memory";
    return reader;
  }
  // ISO 9660 alone: an image is read as what its name says it is, and no
  // filter unpacks something else into it.
  archive_read_support_format_iso9660(reader.get());
  if (archive_read_open_filename(reader.get(), pPath.c_str(), 64 * 1024) != ARCHIVE_OK) {
    Failed(reader.get(), pErrno, pFailure);
    reader.reset();
  }
  return reader;
}

/// Reads the data of the entry the reader stands at.
class TArchiveFileReader final : public IArchiveFileReader {
public:
  explicit TArchiveFileReader(TReader pReader) : fReader(std::move(pReader)) {}

  int64_t Read(char* pBuffer, size_t pSize, int& pErrno, std::string& pFailure) override {
    const la_ssize_t read = archive_read_data(fReader.get(), pBuffer, pSize);
    if (read >= 0)
      return read;
    Failed(fReader.get(), pErrno, pFailure);
    return -1;
  }

private:
  TReader fReader;
};

class TArchiveModule : public IArchiveModule {
public:
  std::unique_ptr<IArchiveFileReader> OpenIsoImageFile(const std::string& pPath,
                                                       const std::string& pInside, int& pErrno,
                                                       std::string& pFailure) const override {
    pErrno = 0;
    pFailure.clear();
    const TUtf8Locale utf8;
    std::string wanted = pInside;
    // A further name of a file holds no bytes of its own: its first name,
    // listed before it, does; one more pass finds that.
    for (int pass = 0; pass < 2; ++pass) {
      TReader reader = OpenIso(pPath, pErrno, pFailure);
      if (!reader)
        return nullptr;
      archive_entry* entry = nullptr;
      int result;
      while ((result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK ||
             result == ARCHIVE_WARN) {
        if (CleanPath(PathOf(entry)) != wanted)
          continue;
        const char* link = HardLinkOf(entry);
        if (link && pass == 0) {
          wanted = CleanPath(link);
          break;
        }
        if (archive_entry_filetype(entry) != AE_IFREG) {
          pErrno = EISDIR;
          pFailure = "\"" + pInside + "\" is no file of the image";
          return nullptr;
        }
        return std::make_unique<TArchiveFileReader>(std::move(reader));
      }
      if (result != ARCHIVE_OK && result != ARCHIVE_WARN && result != ARCHIVE_EOF) {
        Failed(reader.get(), pErrno, pFailure);
        return nullptr;
      }
      if (wanted == pInside)
        break;
    }
    pErrno = ENOENT;
    pFailure = "the image has no file \"" + pInside + "\"";
    return nullptr;
  }

  bool ListIsoImage(const std::string& pPath, std::vector<TArchiveEntry>& pEntries, int& pErrno,
                    std::string& pFailure) const override {
    pEntries.clear();
    pErrno = 0;
    pFailure.clear();
    const TUtf8Locale utf8; // before the reader, which asks the locale once
    TReader reader = OpenIso(pPath, pErrno, pFailure);
    if (!reader)
      return false;
    archive_entry* entry = nullptr;
    int result;
    while ((result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK ||
           result == ARCHIVE_WARN) {
      TArchiveEntry item;
      item.Path = PathOf(entry);
      const mode_t type = archive_entry_filetype(entry);
      item.Kind = type == AE_IFDIR   ? TArchiveEntryKind::aekFolder
                  : type == AE_IFLNK ? TArchiveEntryKind::aekSymbolicLink
                  : type == AE_IFREG ? TArchiveEntryKind::aekFile
                                     : TArchiveEntryKind::aekOther;
      item.Size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
      item.Modification = TimeOf(archive_entry_mtime_is_set(entry), archive_entry_mtime(entry),
                                 archive_entry_mtime_nsec(entry));
      item.Access = TimeOf(archive_entry_atime_is_set(entry), archive_entry_atime(entry),
                           archive_entry_atime_nsec(entry));
      item.Change = TimeOf(archive_entry_ctime_is_set(entry), archive_entry_ctime(entry),
                           archive_entry_ctime_nsec(entry));
      item.Birth = TimeOf(archive_entry_birthtime_is_set(entry), archive_entry_birthtime(entry),
                          archive_entry_birthtime_nsec(entry));
      if (const char* link = HardLinkOf(entry)) {
        item.HardLink = true;
        item.LinkTarget = link;
      } else if (const char* target = archive_entry_symlink_utf8(entry);
                 target || archive_entry_symlink(entry)) {
        item.LinkTarget = target ? target : archive_entry_symlink(entry);
      }
      pEntries.push_back(std::move(item));
    }
    if (result != ARCHIVE_EOF)
      return Failed(reader.get(), pErrno, pFailure);
    return true;
  }
};

} // namespace
} // namespace norvane::detail

extern "C" __attribute__((visibility("default"))) norvane::detail::IArchiveModule*
NorvaneArchiveModule(int pVersion) {
  static norvane::detail::TArchiveModule sModule;
  return pVersion == norvane::detail::cArchiveModuleVersion ? &sModule : nullptr;
}
