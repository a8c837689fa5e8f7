// The least of the search engine's file-type rules that the foundation needs
// itself: the default extension of a file type, and the test of a name
// against a wildcard mask (temporary files and the process list use them).
// The file-filter types themselves (TFileFilter, TFileTypeHelper) belong to
// the search subsystem, which builds on these functions; here a file type is
// known only by its default mask.
#pragma once

#include <string>
#include <string_view>

namespace norvane {

/// What the foundation knows of a file-filter type: its default mask
/// ("*.txt", "*.xml.zip", "*.*"; empty for an undefined type). The search
/// subsystem makes one from its TFileFilter values.
struct TFileTypeMask {
  std::string DefaultMask;
};

/// The default extension of a file type: its default mask without the
/// leading "*." ("txt", "xml.zip", "*" for "*.*", empty for an empty mask).
/// A mask without "*." is returned as it is. Pure; thread-safe.
std::string GetFileTypeDefaultExtension(const TFileTypeMask& pFileType);

/// Whether a name matches a wildcard mask by the rules of TFileMask
/// (foundation/FileMask.h): "*" any run, "?" one character, letter case
/// ignored, the whole name; several masks separated by ";" (blanks around
/// each dropped), one match suffices; "*.*" matches every name; "*."
/// matches the names without an extension (no "." at all, or a name ending
/// in "."). An empty mask matches nothing. Compiles the mask on each call.
/// Pure; thread-safe.
bool MatchesExtensionMask(std::string_view pName, std::string_view pMask);

} // namespace norvane
