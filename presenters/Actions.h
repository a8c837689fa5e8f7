// Two actions of the item views: an action that carries one column (the
// ribbon's column galleries make one per column) and the creation of a
// portable installation in a folder the user picks (a removable drive,
// typically). GUI thread.
#pragma once

#include "foundation/ItemModelTypes.h"
#include "ui/Actions.h"

#include <functional>
#include <optional>
#include <string>

namespace norvane {

/// An action bound to a column; vt_Allocated until one is given.
class TVellMetaDataAction : public TVellCustomAction {
  Q_OBJECT

public:
  explicit TVellMetaDataAction(QObject* pOwner = nullptr);
  const TShellColumnId& Value() const { return fValue; }
  void SetValue(const TShellColumnId& pValue) { fValue = pValue; }

private:
  TShellColumnId fValue;
};

/// "&Portable installation": asks for a folder, copies the program with its
/// settings there and says so; the user may open the folder from there.
class TVellPortableAction : public TVellCustomAction {
  Q_OBJECT

public:
  explicit TVellPortableAction(QObject* pOwner = nullptr);

  /// Asks for the folder (nothing chosen: false), creates the installation
  /// and, when that worked, shows where; the result of the creation.
  bool Run();
  void ExecuteTarget(QObject* pTarget) override;

  /// The folder the user chose; nullopt for a cancel. The folder browser by
  /// default (titled "Select removable device for portable installation
  /// ...", file-system folders only).
  std::function<std::optional<std::string>()> OnChooseFolder;
  /// Creates the installation; the settings' CreatePortableInstance by
  /// default.
  std::function<bool(const std::string& pFolder)> OnCreate;
  /// Opens the folder; the desktop's "open" by default.
  std::function<void(const std::string& pFolder)> OnOpenFolder;

  /// The modal results of the dialog's buttons.
  static constexpr int cContinue = 101;
  static constexpr int cOpen = 102;
};

} // namespace norvane
