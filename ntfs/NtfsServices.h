// The NTFS index folder's registrations with the dependency container: the
// root classes by protocol prefix, the roots registry as the IScanRoots
// service, the directory enumerators over the index and images, and the
// storage service of file-system roots. Called once by the
// program's start-up (and by tests) before the container is built.
#pragma once

namespace norvane {

class TVellGlobalContainer;

/// Registers the index root classes under "IHierarchicalRoot" + "file:"
/// (TMftRoot), "vdisk:" (TFileChangeMftRoot), "webdav:" (TWebDavRoot),
/// "sharepoint:" (TVirtualSharepointMftRoot), "azureblob:" (TAzureBlobRoot), "s3:" (TS3Root) and "ssh:"
/// (TSshRoot) - the names the roots registry's
/// generic factory resolves by an enumerator's protocol prefix - the roots
/// registry (TMftRoots::Instance) as the unnamed IScanRoots, the drive
/// enumerator that reads folders from a volume's index, the virtual-disk
/// enumerator and the file-system storage service (RegisterFileSystemStorage).
/// Call before pContainer.Build(); calling it again replaces the
/// registrations. Not thread-safe against a concurrent Build of the same
/// container.
void RegisterNtfsServices(TVellGlobalContainer& pContainer);

} // namespace norvane
