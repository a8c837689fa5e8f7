// The shell enumerator: reads folders of the desktop's namespace that are
// not plain file-system folders (the desktop, the trash, display-name paths
// such as "Trash" or "Documents\x", "shell:" texts) through the folder
// engine (shell/Vistrel.h), and hands over to the enumerator factory as soon
// as an item has a file-system path, so that the file-system enumerators read
// everything below it.
#pragma once

#include "shell/ItemIdList.h"
#include "sources/filesystem/HierarchicalEnumerator.h"

#include <memory>
#include <string>

namespace norvane {

class TVistrel;

/// The current item's id list of an enumerator that has one (in place of
/// asking the enumerator for the item id list interface).
class IItemIdListProvider {
public:
  virtual ~IItemIdListProvider() = default;
  /// The current item (the enumerated folder before the first Next).
  virtual TItemIdListPtr GetItemIdList() = 0;
};

/// The enumerator. One thread at a time (the engine is not thread-safe).
class TShellEnumerator : public TBaseHierarchicalEnumerator,
                         public IImageProvider,
                         public IItemIdListProvider {
public:
  /// pPromptForPasswords: the engine may show the desktop's prompts (only
  /// on the main thread and for recursive scans).
  TShellEnumerator(TItemIdListPtr pItemIdList, THierarchicalEnumeratorOptions pOptions,
                   bool pPromptForPasswords);
  /// The same, prompts allowed on the main thread unless heoNoRecursive.
  TShellEnumerator(TItemIdListPtr pItemIdList, THierarchicalEnumeratorOptions pOptions);
  ~TShellEnumerator() override;

  /// Whose path this is: a "shell:" text (any other scheme: nullptr), or a
  /// text that is not rooted ("\\*" aside: rooted paths are the file
  /// system's). A text naming an item with a file-system path goes to the
  /// factory for that path; the network to the network enumerators ("\\*");
  /// "This PC" to the drive enumerator, which lists the same mount points
  /// with their drive columns (nullptr here); a text that names nothing but
  /// starts with "This PC" and "\" gives an enumerator over it; any other
  /// item an enumerator over it, prompts allowed unless the program runs
  /// without user interface.
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions);
  static std::string ProtocolPrefix() { return "shell"; }

  /// Creates the engine on first use and moves it to the next child.
  bool Next() override;
  /// Drops the engine (the next Next starts again) and stores the flags.
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  /// A child with a file-system path that exists: the factory's enumerator
  /// for it; one whose path does not exist: nullptr; one without path: a
  /// shell enumerator over it (no prompts).
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;

  /// The in-folder display name.
  std::string GetObjectName() override;
  /// The display path.
  std::string GetFullPath() override;
  std::string GetEnumeratedPath() override;
  bool IsFolder() override;
  /// The attributes property (with the directory bit for folders), else bits
  /// from the item's flags: directory, reparse point for links, read-only,
  /// system, hidden.
  TAttributes GetAttributes() override;
  /// 0 for folders except "*.zip"; else the size property.
  int64_t GetSize() override;
  int64_t GetAllocated() override { return GetSize(); }
  TVellFileTime GetLastChangeDate() override;
  TVellFileTime GetCreationDate() override;
  /// vt_FullPath and the item id list column.
  TMetaDataArray GetAdditionalMetaData() override;
  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }

  /// ikNormal and ikSelected: the engine's icon numbers; ikOverlay: its
  /// overlay index (false when it has none); ikState: -1 and false.
  bool GetImage(TImageKind pImageKind, int pLongestEdge, int& pImageIndex) override;
  TItemIdListPtr GetItemIdList() override;

  bool PromptForPasswords() const noexcept { return fPromptForPasswords; }

private:
  TItemIdListPtr Current();

  std::unique_ptr<TVistrel> fVistrel;
  TItemIdListPtr fItemIdList;
  bool fPromptForPasswords;
};

/// Registers the shell enumerator with the factory at the front of the list
/// (before the share and file-system enumerators). Repeating it is harmless.
void RegisterShellEnumerator();

} // namespace norvane
