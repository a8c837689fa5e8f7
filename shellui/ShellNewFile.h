// The "New" entries of the shell folder list's background menu: one per file
// of the desktop's templates folder (xdg-user-dir TEMPLATES), each making a
// copy of its template under the first free name of "D.E", "D (1).E" ...
// "D (4).E". The name is claimed and the file made in one step (O_EXCL), so a
// file another process makes meanwhile is never overwritten. No GUI.
#pragma once

#include "foundation/Exceptions.h"

#include <string>
#include <vector>

namespace norvane {

struct TVellNewFileTemplate {
  /// The template's name without its extension: the base of the new name.
  std::string Name;
  /// The extension with its dot; empty for a name without one.
  std::string Extension;
  std::string TemplatePath;
};

/// The templates folder: $XDG_TEMPLATES_DIR when it is an absolute path (as
/// xdg-user-dir answers without a user-dirs.dirs), else the XDG user folder.
std::string NewFileTemplatesFolder();

/// The regular files of the folder (links followed, hidden files skipped),
/// ordered by name; empty when the folder cannot be read.
std::vector<TVellNewFileTemplate> ReadNewFileTemplates(const std::string& pFolder);

/// The name the i-th try uses (0: "D.E", 1..4: "D (i).E").
std::string NewFileCandidateName(const std::string& pName, const std::string& pExtension, int pTry);
inline constexpr int cNewFileTries = 5;
/// The error when every candidate is taken.
inline constexpr const char* cNewFileExistsText = TranslateNoop("File already exists");

/// Makes the new file in pFolder from pTemplate (empty: an empty file) and
/// answers its path; empty with pError set when nothing was made (every name
/// taken, or the system's error; a partly written copy is removed).
std::string CreateNewFileFromTemplate(const std::string& pFolder, const TVellNewFileTemplate& pTemplate,
                                      std::string& pError);

} // namespace norvane
