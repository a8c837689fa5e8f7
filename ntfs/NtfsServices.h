// The NTFS index folder's registrations with the dependency container: the
// root classes by protocol prefix, the roots registry as the IScanRoots
// service and the directory enumerators over the index. Called once by the
// program's start-up (and by tests) before the container is built.
#pragma once

namespace norvane {

class TVellGlobalContainer;

/// Registers the index root classes under "IHierarchicalRoot" + "file:",
/// "vdisk:" and "webdav:" (the names the roots registry's generic factory
/// resolves by an enumerator's protocol prefix), the roots registry
/// (TMftRoots::Instance) as the unnamed IScanRoots singleton, and the
/// enumerators that walk a filled index. Call before pContainer.Build();
/// calling it again replaces the registrations. Not thread-safe against a
/// concurrent Build of the same container.
void RegisterNtfsServices(TVellGlobalContainer& pContainer);

} // namespace norvane
