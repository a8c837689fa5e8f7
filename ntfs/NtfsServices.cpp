#include "ntfs/NtfsServices.h"

#include "ntfs/AzureBlobRoot.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/FileSystemStorage.h"
#include "ntfs/MftEnumerators.h"
#include "ntfs/MftRoot.h"
#include "ntfs/Roots.h"
#include "ntfs/S3Root.h"
#include "ntfs/SmbRoot.h"
#include "ntfs/SshRoot.h"
#include "ntfs/VirtualDisk.h"
#include "ntfs/WebDavRoot.h"
#include "services/GlobalContainer.h"
#include "shell/ItemIdList.h"

#include <string>
#include <vector>

namespace norvane {

void RegisterNtfsServices(TVellGlobalContainer& pContainer) {
  // The generic factory of the registry resolves these by the protocol
  // prefix of a path's enumerator, with {owner, enumerator, path}.
  pContainer.RegisterType<IHierarchicalRoot, TMftRoot>("file:");
  pContainer.RegisterType<IHierarchicalRoot, TFileChangeMftRoot>("vdisk:");
  pContainer.RegisterType<IHierarchicalRoot, TVirtualSharepointMftRoot>("sharepoint:");
  RegisterAzureBlobRoot(pContainer);
  RegisterWebDavRoot(pContainer);
  RegisterS3Root(pContainer);
  RegisterSshRoot(pContainer);
  RegisterSmbRoot(pContainer);
  // One registry for the process: every resolution answers the same one.
  pContainer.RegisterType<IScanRoots>().DelegateTo(
      [] { return std::static_pointer_cast<IScanRoots>(TMftRoots::Instance()); });
  // The drive enumerator that reads folders from a volume's index.
  RegisterMftEnumerators();
  // Partitioned images: asked before the index enumerators, which read a
  // partitionless NTFS image (the virtual-disk enumerator declines those).
  RegisterVirtualDiskEnumerator();
  // The storage service of file-system roots (trash, delete, copy, columns)
  // and the shadow copy framework behind the link resolution.
  RegisterFileSystemStorage(pContainer);
  // "This PC" (and so the drive list) shows the NTFS images the index reads.
  SetComputerImageRootsQuery([] {
    std::vector<std::string> images;
    for (std::string& path : TMftRoots::Instance()->GetStringRepresentation())
      if (IsVDiskPath(path)) {
        while (path.size() > cVDiskPrefix.size() + 1 && path.back() == '/')
          path.pop_back();
        images.push_back(std::move(path));
      }
    return images;
  });
}

} // namespace norvane
