// The walk of one folder of a remote listing that comes in pages and names
// its entries by their whole path within a container or bucket (Azure blob
// storage, Amazon S3): the folder's prefix is cut off, virtual folders end
// with "/", and names that could leave a local folder are left out. The
// enumerators of sources/AzureBlobStorage.h and sources/S3Storage.h derive
// from it and read the pages.
#pragma once

#include "sources/filesystem/HierarchicalEnumerator.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norvane::detail {

/// The name within the folder of pPrefix of the entry pPath; nullopt for an
/// entry the folder does not list: one outside the prefix, the folder's own
/// marker ("dir/", which some tools write), and a name that cannot be a
/// local name (logged as pWhat + " \"<path>\": it cannot be a local name").
std::optional<std::string_view> NameWithinFolder(std::string_view pPath, std::string_view pPrefix,
                                                 bool pFolder, std::string_view pWhat);

/// TListing is one page: its Entries (each with its path at cEntryPath,
/// Prefix for a virtual folder, Size and LastModified in seconds since 1970)
/// and the next page's token at cNextPage, empty on the last page. TService
/// signs in (Authenticate) before the first page is read. One thread at a
/// time.
template <typename TService, typename TListing, auto cEntryPath, auto cNextPage>
class TPagedListingEnumerator : public TBaseHierarchicalEnumeratorUnix {
public:
  using TEntry = typename decltype(TListing::Entries)::value_type;

  std::string GetEnumeratedPath() override { return fPath; }
  bool Next() override;
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  std::string GetObjectName() override { return fName; }
  TAttributes GetAttributes() override { return Current().Prefix ? 0x10 : 0x20; }
  int64_t GetSize() override { return Current().Size; }
  TVellFileTime GetLastChangeDate() override { return FileTimeOf(Current().LastModified); }
  TVellFileTime GetLastAccessDate() override { return GetLastChangeDate(); }
  TVellFileTime GetCreationDate() override { return GetLastChangeDate(); }

protected:
  /// pWhat names the enumerator and the kind of name in the log line of a
  /// name left out ("TS3Enumerator: left out the key").
  TPagedListingEnumerator(std::shared_ptr<TService> pService, std::string pPath,
                          std::string pPrefix, THierarchicalEnumeratorOptions pOptions,
                          std::string_view pWhat)
      : TBaseHierarchicalEnumeratorUnix(std::move(pOptions)), fService(std::move(pService)),
        fPath(std::move(pPath)), fPrefix(std::move(pPrefix)), fWhat(pWhat) {}

  /// The page that follows the token (the first for an empty one).
  virtual TListing ReadPage(const std::string& pToken) = 0;

  const TEntry& Current() const { return fPage.Entries.at(fIndex); }
  static TVellFileTime FileTimeOf(const std::optional<int64_t>& pTime) {
    return pTime ? TVellFileTime::FromUnixTime(*pTime) : TVellFileTime{};
  }

  std::shared_ptr<TService> fService;
  std::string fPath;
  /// The folder's path within the listing, ending with "/"; empty at the top.
  std::string fPrefix;
  std::string fName; // The current entry's name within the folder.

private:
  void LoadPage() {
    fPage = ReadPage(fPage.*cNextPage);
    fIndex = SIZE_MAX;
  }

  std::string_view fWhat;
  TListing fPage;
  size_t fIndex = SIZE_MAX;
  bool fStarted = false;
};

template <typename TService, typename TListing, auto cEntryPath, auto cNextPage>
bool TPagedListingEnumerator<TService, TListing, cEntryPath, cNextPage>::Next() {
  if (!fStarted) {
    fStarted = true;
    fService->Authenticate();
    LoadPage();
  }
  for (;;) {
    ++fIndex;
    if (fIndex >= fPage.Entries.size()) {
      if ((fPage.*cNextPage).empty()) {
        fIndex = fPage.Entries.size();
        return false;
      }
      LoadPage();
      continue;
    }
    const TEntry& entry = Current();
    if (const std::optional<std::string_view> name =
            NameWithinFolder(entry.*cEntryPath, fPrefix, entry.Prefix, fWhat)) {
      fName = std::string(*name);
      return true;
    }
  }
}

template <typename TService, typename TListing, auto cEntryPath, auto cNextPage>
void TPagedListingEnumerator<TService, TListing, cEntryPath, cNextPage>::Reset(
    THierarchicalEnumeratorFlags pFlags) {
  TBaseHierarchicalEnumeratorUnix::Reset(pFlags);
  fStarted = false;
  fPage = {};
  fIndex = SIZE_MAX;
}

} // namespace norvane::detail
