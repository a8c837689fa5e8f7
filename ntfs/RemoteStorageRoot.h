// What the roots of the remote sources (Azure blob containers, Amazon S3
// buckets, WebDAV and SSH folders) share: an index filled by the source's
// enumerator and searched like any other, which names its protocol in the
// vt_ProtocolPrefix column (its items are no local files), serves the file
// operations through the source's storage service, reads its entries'
// content (previews, content search) through a download of the service, and
// follows no local changes. Each source's root (ntfs/AzureBlobRoot.h,
// S3Root.h, WebDavRoot.h, SshRoot.h, SmbRoot.h) names its service.
#pragma once

#include "model/RemoteStorageInterfaces.h"
#include "ntfs/CustomRoots.h"

#include <string>

namespace norvane {

/// A remote location as a scan root. Thread-safe.
class TRemoteStorageRoot : public TVirtualMftRoot,
                           public IRemoteStorageServiceProvider,
                           public IRootContentSource {
public:
  /// vt_ProtocolPrefix the source's prefix ("s3:"), else the index root's.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  /// A remote location has no local changes to follow: the watch bit is
  /// kept out.
  void SetRootState(TRootStates pStates) override;
  /// The file downloaded by the service into an unnamed file of the
  /// program's private temporary folder (gone with the reader); EOSError
  /// from the download. Blocking.
  std::unique_ptr<IPositionalReader> OpenRootItemContent(const std::string& pFullPath) override;
  /// The sign-in of the location's own service, before its walk: a refusal
  /// ends the fill and stays with the service (GetSignInFailure).
  void AuthenticateRemoteStorage() override;

protected:
  /// {IScanRoots, enumerator, path} and the prefix of the source's
  /// enumerator.
  TRemoteStorageRoot(const TResolveArgs& pArgs, std::string pProtocolPrefix);

private:
  const std::string fProtocolPrefix;
};

} // namespace norvane
