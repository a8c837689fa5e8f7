// Item id list collections: several shell items handled together (the
// selection of a shell list, the items of a drag or the clipboard, the
// sources of a file operation), optionally relative to a base folder, with
// their longest common ancestor, the same-parent test, commands on the whole
// set and the file-list data the desktop exchanges (text/uri-list and
// GNOME's copied files) in place of the shell's data objects.
#pragma once

#include "platform/Guid.h"
#include "shell/ItemIdList.h"
#include "shell/ShellWin32.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class IItemIdListCollection;

/// Carries out commands on a whole collection that need the user interface
/// (the clipboard for copy and copy path, the property sheet, sharing); the
/// user interface installs it. Thread: the caller's.
class IItemCollectionCommandHandler {
public:
  virtual ~IItemCollectionCommandHandler() = default;
  /// True when the command was carried out; false when the handler does not
  /// know it. Failures raise.
  virtual bool InvokeCommand(IItemIdListCollection& pItems, const TShellCommand& pCommand) = 0;
};
/// Installs the handler (nullptr removes it). Thread-safe.
void SetItemCollectionCommandHandler(std::shared_ptr<IItemCollectionCommandHandler> pHandler);
std::shared_ptr<IItemCollectionCommandHandler> GetItemCollectionCommandHandler();

/// Several items handled together. One thread at a time.
class IItemIdListCollection : public ICommandInvokable {
public:
  static constexpr TGuid IID{"{A326E410-66A9-4670-B48C-5A4A9D86A2A3}"};
  virtual void Add(const TItemIdListPtr& pItemIdList) = 0;
  /// A path of its own (a native path, a drive or UNC path) becomes its item;
  /// any other text names an item below the base folder. A trailing "/*"
  /// (or "\*") is cut.
  virtual void Add(std::string_view pPath) = 0;
  virtual void Add(IItemIdListCollection& pItemIdListCollection) = 0;
  virtual void AddStrings(const std::vector<std::string>& pPaths) = 0;
  virtual int Count() = 0;
  /// The items in order.
  virtual std::vector<TItemIdListPtr> Items() = 0;
  virtual void Clear() = 0;
  /// The item at an index from 0; EArgumentOutOfRangeException outside.
  virtual TItemIdListPtr GetItem(int pIndex) = 0;
  /// The verb as a command (TShellCommand::FromString), then InvokeCommand.
  virtual void InvokeCommand(std::string_view pVerb) = 0;
  using ICommandInvokable::InvokeCommand;
  /// The display paths, joined by "\r\n".
  virtual std::string ToString() = 0;
};

/// The collection. An item is relative when the collection has a base
/// folder and the item has one id; every other item is absolute.
class TItemIdListCollection : public TInterfacedObject, public IItemIdListCollection {
public:
  TItemIdListCollection() = default;
  explicit TItemIdListCollection(TItemIdListPtr pBaseFolder)
      : fBaseFolder(std::move(pBaseFolder)) {}
  /// The items of text/uri-list data (shell/ShellWin32.h reads it strictly).
  /// The entries that name no local file go to pRejected, or, without it,
  /// to the debug log: none is dropped unseen.
  static std::shared_ptr<TItemIdListCollection>
  FromUriList(std::string_view pData, std::vector<TRejectedUri>* pRejected = nullptr);

  void Add(const TItemIdListPtr& pItemIdList) override;
  void Add(std::string_view pPath) override;
  void Add(IItemIdListCollection& pItemIdListCollection) override;
  void AddStrings(const std::vector<std::string>& pPaths) override;
  int Count() override { return static_cast<int>(fItemIdLists.size()); }
  std::vector<TItemIdListPtr> Items() override { return fItemIdLists; }
  void Clear() override { fItemIdLists.clear(); }
  TItemIdListPtr GetItem(int pIndex) override;
  void InvokeCommand(std::string_view pVerb) override;
  /// No items: nothing. One item (any command but properties), and open,
  /// explore, pin and terminal on any number: each item for itself (explore
  /// and terminal once when all share a parent deeper than a drive). Else
  /// the whole set: copy path, copy without destination, properties and
  /// sharing through the installed collection handler; delete for good item
  /// by item; any other command through the handler, else item by item.
  void InvokeCommand(const TShellCommand& pCommand) override;
  void InvokeCommand(TShellAction pAction) { InvokeCommand(TShellCommand(pAction)); }
  std::string ToString() override;

  const TItemIdListPtr& BaseFolder() const noexcept { return fBaseFolder; }
  /// Clear, then AddStrings.
  void Assign(const std::vector<std::string>& pPaths);
  void Assign(const std::vector<TItemIdListPtr>& pIdLists) { fItemIdLists = pIdLists; }
  /// Appends the display path of every item.
  void CopyTo(std::vector<std::string>& pStrings);
  /// The item made absolute (a relative one against the base folder).
  TItemIdListPtr AbsoluteItem(int pIndex);

  /// True for fewer than two items; relative items share the base folder
  /// when each has at most one id; else the parents are equal by display.
  bool HaveSameParent();
  /// The deepest item above all items (nullptr for none), and in
  /// pAllFileSystem whether every item is a file-system item.
  TItemIdListPtr GetLongestCommonAncestor(bool* pAllFileSystem = nullptr);

  /// The items as text/uri-list data (file URIs of items with a native path,
  /// the URL of remote items; items without either are left out).
  std::string ToUriList();
  /// GNOME's copied-files data: "copy" or "cut", then the URIs.
  std::string ToGnomeCopiedFiles(bool pCut);

private:
  void InvokeCommandOnEach(const TShellCommand& pCommand);

  TItemIdListPtr fBaseFolder;
  std::vector<TItemIdListPtr> fItemIdLists;
};

} // namespace norvane
