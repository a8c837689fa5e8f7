// The file-operation engine's path rules (TFileOperation): where an item
// lands when it is moved, copied or added to an archive under a destination
// folder, keeping as many of its folder levels as the operation asks. Pure
// text functions, so that stored operations, remote roots and the undo
// script all agree on one target; the engine that moves the bytes calls
// them per item.
#pragma once

#include <string>
#include <string_view>

namespace norvane {

/// Class methods of the file-operation engine; it has no instances.
class TFileOperation {
public:
  TFileOperation() = delete;

  /// The target of pSourcePath below pDestinationFolderPath.
  /// pPreserveSourceDirLevel: -1 keeps the file name alone; 0 keeps the
  /// whole path with its drive, share or host as the first folder
  /// ("C:\Data\a.txt" lands in "<dest>\C\Data\a.txt"); 1 drops that first
  /// part ("<dest>\Data\a.txt"); n > 1 drops n-1 more folders. Every "/"
  /// and "\" of a Windows-form path becomes pPathDelimiter; a native path
  /// ("/home/a.txt") has no drive part, so levels 0 and 1 both keep all of
  /// it, and a "\" in its names stays a name character. A URL source keeps
  /// its host as the first part. A ".zip" destination is not put in front:
  /// the result is then the path inside the archive. A source without URL
  /// going to a URL destination is percent-encoded. Raises EConvertError
  /// for a URL source that does not parse (TURL::Create). Pure;
  /// thread-safe.
  static std::string CombinePath(std::string_view pSourcePath,
                                 std::string_view pDestinationFolderPath,
                                 int pPreserveSourceDirLevel, std::string_view pPathDelimiter);
};

} // namespace norvane
