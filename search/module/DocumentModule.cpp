// The document module (libnorvane-documents.so): libzip and poppler-cpp
// behind IDocumentModule, for the content search's readers of zip-based
// documents and PDF files. Loaded by search/TextExtractors.cpp on the first
// such document; links those libraries and nothing of the program.
#include "search/detail/DocumentModule.h"

#include <cerrno>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <zip.h>

namespace norvane::detail {
namespace {

/// What libzip reads an archive through: positional reads of the caller's
/// source, so the archive shares the caller's open file.
struct TZipReader {
  // Held by reference, so the caller's source must live as long as the archive opened over it.
  const IZipSource& Source;
  int64_t Offset = 0;
  // Filled by the command that fails; libzip then fetches it with ZIP_SOURCE_ERROR.
  zip_error_t Error;
  explicit TZipReader(const IZipSource& pSource) : Source(pSource) { zip_error_init(&Error); }
  ~TZipReader() { zip_error_fini(&Error); }
  TZipReader(const TZipReader&) = delete;
  TZipReader& operator=(const TZipReader&) = delete;
};

// libzip calls this for each operation on the source, with pState being the TZipReader given in
// OpenZip. The meaning of pData, pLength and the result depends on the command; a failure stores
// its cause in Error and returns -1.
zip_int64_t ZipReaderCallback(void* pState, void* pData, zip_uint64_t pLength,
                              zip_source_cmd_t pCommand) {
  auto* reader = static_cast<TZipReader*>(pState);
  switch (pCommand) {
  case ZIP_SOURCE_OPEN:
    reader->Offset = 0;
    return 0;
  case ZIP_SOURCE_READ: {
    int error = 0;
    const int64_t read = reader->Source.ReadAt(reader->Offset, pData, pLength, error);
    if (read < 0) {
      // EIO stands in when the source reports a failure without an error number, so that the error
      // never carries the system code 0.
      zip_error_set(&reader->Error, ZIP_ER_READ, error != 0 ? error : EIO);
      return -1;
    }
    // Moves on by what was really read, so after a short read libzip's next request continues at
    // the right byte. A read of 0 tells it the end.
    reader->Offset += read;
    return read;
  }
  case ZIP_SOURCE_CLOSE:
  // Nothing is released here: the reader belongs to OpenZip's unique_ptr and later to the
  // TZipFile, and the open file to the caller.
  case ZIP_SOURCE_FREE:
    return 0;
  case ZIP_SOURCE_STAT: {
    if (pLength < sizeof(zip_stat_t)) {
      zip_error_set(&reader->Error, ZIP_ER_INVAL, 0);
      return -1;
    }
    auto* stat = static_cast<zip_stat_t*>(pData);
    zip_stat_init(stat);
    stat->size = static_cast<zip_uint64_t>(reader->Source.Size());
    // Marks the size as the one known field, so libzip does not rely on the others. The result is
    // the number of bytes filled in.
    stat->valid |= ZIP_STAT_SIZE;
    return sizeof(zip_stat_t);
  }
  case ZIP_SOURCE_ERROR:
    return zip_error_to_data(&reader->Error, pData, pLength);
  case ZIP_SOURCE_SEEK: {
    // Turns the start, current or end based request into an absolute offset and refuses one
    // outside the source. With Offset 100 and a size of 1000, 50 from the current position gives
    // 150, and -22 from the end gives 978.
    const zip_int64_t offset = zip_source_seek_compute_offset(
        static_cast<zip_uint64_t>(reader->Offset), static_cast<zip_uint64_t>(reader->Source.Size()),
        pData, pLength, &reader->Error);
    if (offset < 0)
      return -1;
    reader->Offset = offset;
    return 0;
  }
  case ZIP_SOURCE_TELL:
    return reader->Offset;
  case ZIP_SOURCE_SUPPORTS:
    // The -1 ends the variable argument list and must stay last.
    return zip_source_make_command_bitmap(
        ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
        ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
  default:
    zip_error_set(&reader->Error, ZIP_ER_OPNOTSUPP, 0);
    return -1;
  }
}

class TZipFile final : public IZipFile {
public:
  TZipFile(std::unique_ptr<TZipReader> pReader, zip_t* pArchive)
      : fReader(std::move(pReader)), fArchive(pArchive) {}
  // Closes the archive without writing anything. libzip may still call ZipReaderCallback here,
  // which works because members are destroyed after the destructor's body.
  ~TZipFile() override { zip_discard(fArchive); }
  TZipFile(const TZipFile&) = delete;
  TZipFile& operator=(const TZipFile&) = delete;

  std::vector<std::string> Names() const override {
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(fArchive, 0);
    for (zip_int64_t i = 0; i < count; ++i)
      if (const char* name = zip_get_name(fArchive, static_cast<zip_uint64_t>(i), 0))
        names.emplace_back(name);
    return names;
  }

  bool Has(const std::string& pName) const override {
    return zip_name_locate(fArchive, pName.c_str(), 0) >= 0;
  }

  TRead Read(const std::string& pName, uint64_t pLimit, std::string& pData) const override {
    pData.clear();
    zip_file_t* file = zip_fopen(fArchive, pName.c_str(), 0);
    if (!file)
      return TRead::Missing;
    char buffer[65536];
    for (;;) {
      const zip_int64_t read = zip_fread(file, buffer, sizeof buffer);
      if (read < 0) {
        zip_fclose(file);
        return TRead::Damaged;
      }
      if (read == 0)
        break;
      // Checked on the unpacked bytes before they are appended, so pData never grows past pLimit,
      // whatever size the archive states. With a limit of 100000, a first full buffer of 65536
      // fits and a second one gives TooLarge; exactly pLimit bytes are still accepted.
      if (pData.size() + static_cast<size_t>(read) > pLimit) {
        zip_fclose(file);
        return TRead::TooLarge;
      }
      pData.append(buffer, static_cast<size_t>(read));
    }
    zip_fclose(file);
    return TRead::Done;
  }

private:
  std::unique_ptr<TZipReader> fReader; // Read by fArchive; outlives it.
  zip_t* fArchive;
};

class TPdfFile final : public IPdfFile {
public:
  explicit TPdfFile(std::unique_ptr<poppler::document> pDocument)
      : fDocument(std::move(pDocument)) {}
  bool IsLocked() const override { return fDocument->is_locked(); }
  int Pages() const override { return fDocument->pages(); }
  bool PageText(int pIndex, std::string& pText) const override {
    // The caller owns the page that create_page returns; it is null when the page cannot be made,
    // and pText then stays untouched.
    std::unique_ptr<poppler::page> page(fDocument->create_page(pIndex));
    if (!page)
      return false;
    const poppler::byte_array bytes = page->text().to_utf8();
    pText.assign(bytes.begin(), bytes.end());
    return true;
  }

private:
  std::unique_ptr<poppler::document> fDocument;
};

void (*gPdfMessageHandler)(const std::string&) = nullptr; // Set under the caller's poppler lock.

// Stands between poppler and the handler, so that a null handler just drops the messages. The
// unused argument is the closure pointer, registered as nullptr.
void PopplerMessage(const std::string& pMessage, void*) {
  if (gPdfMessageHandler)
    gPdfMessageHandler(pMessage);
}

class TDocumentModule final : public IDocumentModule {
public:
  std::unique_ptr<IZipFile> OpenZip(const IZipSource& pSource, std::string& pError) const override {
    // On the heap because libzip keeps its address: moving the unique_ptr into the TZipFile leaves
    // the reader where it is.
    auto reader = std::make_unique<TZipReader>(pSource);
    zip_error_t error;
    zip_error_init(&error);
    zip_t* archive = nullptr;
    if (zip_source_t* source =
            zip_source_function_create(ZipReaderCallback, reader.get(), &error)) {
      archive = zip_open_from_source(source, ZIP_RDONLY, &error);
      if (!archive)
        zip_source_free(source); // The archive owns the source only once it is open.
    }
    // Copied before zip_error_fini, which frees the text that zip_error_strerror returns.
    if (!archive)
      pError = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (!archive)
      return nullptr;
    return std::make_unique<TZipFile>(std::move(reader), archive);
  }

  // poppler does not copy the bytes, so pData must stay valid and unchanged for as long as the
  // returned file lives. A document that needs a password is still returned, with IsLocked true.
  std::unique_ptr<IPdfFile> OpenPdf(const char* pData, int pSize) const override {
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(pData, pSize));
    if (!document)
      return nullptr;
    return std::make_unique<TPdfFile>(std::move(document));
  }

  void SetPdfMessageHandler(void (*pHandler)(const std::string&)) const override {
    gPdfMessageHandler = pHandler;
    poppler::set_debug_error_function(PopplerMessage, nullptr);
  }
};

} // namespace
} // namespace norvane::detail

extern "C" __attribute__((visibility("default"))) norvane::detail::IDocumentModule*
NorvaneDocumentModule(int pVersion) {
  // One instance for the whole process, owned by the module: callers must not delete it. Another
  // version gives null, so a caller built for a different interface never calls through it.
  static norvane::detail::TDocumentModule sModule;
  return pVersion == norvane::detail::cDocumentModuleVersion ? &sModule : nullptr;
}
