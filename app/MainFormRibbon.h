// The main window's side of its ribbon: the application modes it sets, where
// the ribbon keeps its own state ("RibbonOptions.xml" beside the settings
// file), when the result list's contextual tab shows, and the binding of the
// minimum and maximum size controls to their value editors as the ribbon
// creates and destroys their commands.
//
// The main window makes one TMainFormRibbon after its actions and settings
// exist and before the ribbon loads. GUI thread only.
#pragma once

#include "app/RibbonValueEdits.h"
#include "ui/Ribbon.h"

#include <QAction>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

class TGlobalOptions;

/// Application mode bits of the main window's ribbon.
namespace ribbon_mode {
inline constexpr uint32_t Always = 0x00000001;           // mode 0
inline constexpr uint32_t NotAdministrator = 0x00000002; // mode 1
inline constexpr uint32_t Administrator = 0x00000004;    // mode 2
inline constexpr uint32_t Always3 = 0x00000008;          // mode 3
inline constexpr uint32_t StartButton = 0x00000800;      // mode 11
inline constexpr uint32_t DebugLog = 0x80000000;         // mode 31
} // namespace ribbon_mode

/// What the modes depend on; the defaults ask the process and the debug log.
struct TRibbonModeInputs {
  std::function<bool()> IsAdministrator;
  std::function<bool()> IsDebugLogActive;
};

/// The modes for the three facts (pure).
uint32_t ComputeRibbonApplicationModes(bool pAdministrator, bool pShowStartButton,
                                       bool pDebugLogActive);
/// "RibbonOptions.xml" in the folder of pSettingsFile.
std::string RibbonSettingsFilePath(const std::string& pSettingsFile);

class TMainFormRibbon {
public:
  /// pRibbon: the window's ribbon (not yet loaded). pOptions: the program's
  /// settings (the start-button option, the size filters, the settings
  /// file). pActionLookup: the window's action of a command name (nullptr
  /// when there is none). All outlive this object except the ribbon, which
  /// may be destroyed first (the object then does nothing more).
  TMainFormRibbon(TRibbon& pRibbon, TGlobalOptions& pOptions,
                  std::function<QAction*(const std::string&)> pActionLookup,
                  TRibbonModeInputs pInputs = {});
  ~TMainFormRibbon();
  TMainFormRibbon(const TMainFormRibbon&) = delete;
  TMainFormRibbon& operator=(const TMainFormRibbon&) = delete;

  /// Registers the markup, binds the events and loads "APPLICATION", then
  /// SetRibbonApplicationModes. False when the ribbon could not load.
  bool InitRibbon();
  /// The settings file of the ribbon and the modes; again after the
  /// start-button option changed or the debug log was switched.
  void SetRibbonApplicationModes();
  /// After each paint of the result list: the contextual tab of the result
  /// list is available while the list holds an item or a search runs.
  void SearchResultListAfterPaint(bool pListHasItems, bool pSearching);

  /// The size editors (alive from creation to DoDestroy).
  TRibbonSizeValueEdit* MinSizeEdit() const { return fMinSizeEdit.get(); }
  TRibbonSizeValueEdit* MaxSizeEdit() const { return fMaxSizeEdit.get(); }
  /// Frees the size editors (the window's DoDestroy); commands the ribbon
  /// destroys later are ignored.
  void DoDestroy();

  /// The gallery actions whose command link RibbonCommandDestroy clears
  /// (FileGroups, Language, SavedSearches, VisibleColumns, SortColumn).
  void SetCollectionActions(std::vector<TRibbonCollectionAction*> pActions);

  /// Ribbon events (public for the tests; bound by InitRibbon).
  void RibbonCommandCreate(TUICommand& pCommand);
  void RibbonCommandDestroy(TUICommand& pCommand);

private:
  QPointer<TRibbon> fRibbon;
  TGlobalOptions& fOptions;
  std::function<QAction*(const std::string&)> fActionLookup;
  TRibbonModeInputs fInputs;
  std::unique_ptr<TRibbonSizeValueEdit> fMinSizeEdit;
  std::unique_ptr<TRibbonSizeValueEdit> fMaxSizeEdit;
  std::vector<TRibbonCollectionAction*> fCollectionActions;
};

} // namespace norvane
