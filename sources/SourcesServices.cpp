#include "sources/SourcesServices.h"

#include "foundation/LocalUNCPaths.h"
#include "services/GlobalContainer.h"
#include "shell/ItemIdList.h"
#include "sources/AzureBlobStorage.h"
#include "sources/S3Storage.h"
#include "sources/SharePointConnection.h"
#include "sources/ShellEnumerator.h"
#include "sources/WebDavStorage.h"
#include "sources/filesystem/FileSystemEnumeratorDrives.h"
#include "sources/filesystem/HierarchicalEnumerator.h"
#include "sources/filesystem/NTApiEnumerator.h"
#include "sources/network/NetworkEnumerators.h"
#include "sources/network/SshEnumerator.h"

namespace norvane {

void RegisterSourcesServices(TVellGlobalContainer& pContainer) {
  RegisterEnumeratorFactory(pContainer);
  RegisterFileSystemEnumerators();
  RegisterShellEnumerator();
  RegisterNetworkEnumerators();
  RegisterAzureBlobEnumerator();
  // Asked after SharePoint: a server that answers like a SharePoint site is
  // read as one.
  RegisterWebDavEnumerator();
  RegisterS3Enumerator();
  RegisterSshEnumerator();
  // Asked first: an http(s) address is a SharePoint site only when it
  // answers like one, and is left to the others otherwise.
  RegisterSharePointServices(pContainer);
  pContainer.RegisterType<IDriveRoots, TComputerDriveRoots>().AsSingleton();
  // A local path on a CIFS or NFS mount has the share's network form too.
  TLocalUNCPaths::SetShareSource(std::make_shared<TMountTableShareSource>());
  // "This PC" of the shell lists what the drive enumerator lists.
  SetComputerDrivesQuery([] {
    std::vector<std::string> drives = TComputerDriveRoots().GetDriveRoots(false);
    for (std::string& drive : drives)
      while (drive.size() > 1 && drive.back() == '/')
        drive.pop_back();
    return drives;
  });
}

} // namespace norvane
