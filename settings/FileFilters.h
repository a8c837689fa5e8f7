// The file types of the program's open and save dialogs: caption, default
// mask and masks of each TFileFilter value (settings/ExportTypes.h), the
// dialogs' filter strings ("Text Files (*.txt)|*.txt|...") and their
// file-type items, and the type of a file by its name.
#pragma once

#include "settings/ExportTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// One entry of a file dialog's type list.
struct TFileTypeItem {
  /// Caption and masks: "Text Files (*.txt)".
  std::string DisplayName;
  /// The masks, ";"-separated: "*.txt".
  std::string FileMask;
  bool operator==(const TFileTypeItem&) const = default;
};

/// The per-value operations. Each raises EUnknownEnumException for a value
/// outside TFileFilter. Pure; thread-safe.
struct TFileTypeHelper {
  /// The translated caption ("Text Files"); empty for ffUndefined.
  static std::string GetCaption(TFileFilter pValue);
  /// "*.txt", "*.xml.zip", "*.*"; empty for ffUndefined.
  static std::string GetDefaultMask(TFileFilter pValue);
  /// The default mask without its leading "*.": "txt", "xml.zip"; "*" for
  /// ffAllFiles and ffSupported; empty for ffUndefined.
  static std::string GetDefaultExtension(TFileFilter pValue);
  /// The ";"-separated masks ("*.html;*.htm").
  static std::string GetMasks(TFileFilter pValue);
  /// Display name caption + " (" + masks + ")", file mask the masks.
  static TFileTypeItem FillItem(TFileFilter pValue);
};

/// The per-set operations. Pure; thread-safe.
struct TFileTypesHelper {
  /// The types of a ";"-separated mask text: "*.*" gives ffAllFiles, any
  /// other part the type of a file of that name (ffUndefined when none).
  static TFileFilters FromMasks(std::string_view pMasks);
  /// One item per member in ascending order, without ffAllFiles,
  /// ffSupported, and ffExcelOpen when ffExcelSave is a member; then
  /// "All Files" (*.*) for ffAllFiles and for ffSupported when members.
  static std::vector<TFileTypeItem> FillItems(TFileFilters pFilters);
  /// The items of the set without pSelected, with pSelected's item first.
  static std::vector<TFileTypeItem> FillItemsWithDefault(TFileFilters pFilters,
                                                         TFileFilter pSelected);
};

/// The dialogs' filter strings and the type of a file. Pure; thread-safe.
struct TFileFilterUtils {
  /// The first type (ffText to ffSQLite, without ffXmlZippedOpen and
  /// ffExcelOpen, which come last in this order) whose masks match the
  /// name; ffUndefined when none does.
  static TFileFilter GetFileType(std::string_view pFilePath);
  /// The file-dialog filter text: "caption (masks)|masks" (or
  /// "caption|masks") per member joined by "|", then "All Files" for
  /// ffAllFiles (or for ffSupported when no other member gave masks), else
  /// with ffSupported a leading "Supported Files|<all masks>" entry.
  static std::string GetFilterString(TFileFilters pFilters, bool pShowExtensionInCaption);
  /// The filter of pSelectedFileType first, then those of the rest of
  /// pFilters, extensions shown in the captions.
  static std::string GetFilterString(TFileFilters pFilters, TFileFilter pSelectedFileType);
  /// The default extension of the lowest member; empty for an empty set.
  static std::string GetDefaultExt(TFileFilters pFilters);
};

} // namespace norvane
