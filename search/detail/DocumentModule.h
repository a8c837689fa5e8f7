// What the document readers of search/TextExtractors.cpp ask of the document
// module (libnorvane-documents.so, built from search/module/), the one part
// of the program that links poppler and libzip: the program loads it when a
// content search first opens a PDF or a zip-based document, so a start that
// only matches names does not load those libraries and what they link. The
// module links none of the program's libraries, raises nothing but
// std::bad_alloc, and hands failures back as data; the caller keeps the
// locks that poppler and libzip need.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::detail {

/// The module's file and its entry: `IDocumentModule*
/// NorvaneDocumentModule(int pVersion)`, null when pVersion is not
/// cDocumentModuleVersion.
inline constexpr std::string_view cDocumentModuleFile = "libnorvane-documents.so";
inline constexpr std::string_view cDocumentModuleEntry = "NorvaneDocumentModule";
/// Changes with every change of this header's types.
inline constexpr int cDocumentModuleVersion = 1;

/// The bytes of an archive, served by the caller.
class IZipSource {
public:
  virtual ~IZipSource() = default;
  virtual int64_t Size() const = 0;
  /// Bytes read (0 at the end), or -1 with pErrno set.
  virtual int64_t ReadAt(int64_t pOffset, void* pData, uint64_t pLength, int& pErrno) const = 0;
};

/// An open zip archive. One thread at a time.
class IZipFile {
public:
  enum class TRead { Done, Missing, Damaged, TooLarge };
  virtual ~IZipFile() = default;
  /// The names of the entries, in the archive's order.
  virtual std::vector<std::string> Names() const = 0;
  virtual bool Has(const std::string& pName) const = 0;
  /// The decompressed entry into pData; Missing when it cannot be opened,
  /// Damaged when decompressing fails, TooLarge past pLimit bytes.
  virtual TRead Read(const std::string& pName, uint64_t pLimit, std::string& pData) const = 0;
};

/// An open PDF document. Calls into poppler: one at a time process-wide.
class IPdfFile {
public:
  virtual ~IPdfFile() = default;
  virtual bool IsLocked() const = 0;
  virtual int Pages() const = 0;
  /// The text of a page as UTF-8; false when the page cannot be made.
  virtual bool PageText(int pIndex, std::string& pText) const = 0;
};

class IDocumentModule {
public:
  virtual ~IDocumentModule() = default;
  /// Opens the archive that pSource serves (it outlives the result); null
  /// with libzip's reason in pError when it is no archive or unreadable.
  virtual std::unique_ptr<IZipFile> OpenZip(const IZipSource& pSource,
                                            std::string& pError) const = 0;
  /// Opens a PDF from its bytes (they outlive the result); null when it is
  /// no PDF or damaged.
  virtual std::unique_ptr<IPdfFile> OpenPdf(const char* pData, int pSize) const = 0;
  /// Where poppler's messages go from now on.
  virtual void SetPdfMessageHandler(void (*pHandler)(const std::string& pMessage)) const = 0;
};

} // namespace norvane::detail
