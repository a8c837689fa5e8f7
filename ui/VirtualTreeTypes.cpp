// The names of the virtual tree's enumerations, for messages and settings.
#include "ui/VirtualTreeTypes.h"

#include "ui/VirtualStringTree.h"

#include <iterator>

namespace norvane {

namespace {

// Looks a name up by position. N is deduced from the array argument, so the bound follows the
// length of the list passed in and needs no separate count to keep in step. The returned view
// refers to the characters of a string literal, which live as long as the program, so callers may
// keep it.
template <size_t N> std::string_view NameAt(size_t pIndex, const std::string_view (&pNames)[N]) {
  // An index past the end gives an empty view instead of an error, so a caller can tell an unnamed
  // value by its empty name. One comparison is enough because pIndex is unsigned: a negative value
  // cast to size_t becomes huge and fails it too.
  return pIndex < N ? pNames[pIndex] : std::string_view{};
}

} // namespace

// Each use defines two overloads for one enumeration, chosen by argument type; EnumTypeName
// ignores the value it is given. The value itself is the index into kNames, so the strings must
// follow the enumerators' order, starting at 0 without gaps. For TSmartAutoFitType, smaSmart is 1
// and gives "smaSmart", while a cast 3 gives an empty view. The compiler does not check the match:
// an enumerator inserted in the middle without its string shifts the names after it, and one added
// at the end has an empty name.
#define NORVANE_ENUM_NAMES(Type, ...)                                                              \
  std::string_view EnumTypeName(Type) {                                                            \
    return #Type;                                                                                  \
  }                                                                                                \
  std::string_view EnumIdentifier(Type pValue) {                                                   \
    static constexpr std::string_view kNames[] = {__VA_ARGS__};                                    \
    return NameAt(static_cast<size_t>(pValue), kNames);                                            \
  }

// The uses take no semicolon, since each expands to complete function definitions. They have to
// stand inside namespace norvane, so that the functions define the overloads declared there.
NORVANE_ENUM_NAMES(TCheckState, "csUncheckedNormal", "csUncheckedPressed", "csCheckedNormal",
                   "csCheckedPressed", "csMixedNormal", "csMixedPressed", "csUncheckedDisabled",
                   "csCheckedDisabled", "csMixedDisabled")
NORVANE_ENUM_NAMES(TCheckType, "ctNone", "ctTriStateCheckBox", "ctCheckBox", "ctRadioButton",
                   "ctButton")
NORVANE_ENUM_NAMES(TVirtualNodeState, "vsInitialized", "vsHasChildren", "vsChildrenKnown",
                   "vsExpanded", "vsSelected", "vsHidden", "vsFiltered", "vsDisabled",
                   "vsCutOrCopy", "vsDeleting")
NORVANE_ENUM_NAMES(TVirtualNodeInitState, "ivsDisabled", "ivsExpanded", "ivsHasChildren",
                   "ivsMultiline", "ivsSelected", "ivsFiltered", "ivsReInit", "ivsHidden")
NORVANE_ENUM_NAMES(TVTAutoOption, "toAutoDropExpand", "toAutoExpand", "toAutoScroll",
                   "toAutoScrollOnExpand", "toAutoSort", "toAutoSpanColumns",
                   "toAutoTristateTracking", "toAutoHideButtons", "toAutoDeleteMovedNodes",
                   "toDisableAutoscrollOnFocus", "toAutoChangeScale", "toAutoFreeOnCollapse",
                   "toDisableAutoscrollOnEdit", "toAutoBidiColumnOrdering")
NORVANE_ENUM_NAMES(TVTSelectionOption, "toDisableDrawSelection", "toExtendedFocus",
                   "toFullRowSelect", "toLevelSelectConstraint", "toMiddleClickSelect",
                   "toMultiSelect", "toRightClickSelect", "toSiblingSelectConstraint",
                   "toCenterScrollIntoView", "toSimpleDrawSelection", "toAlwaysSelectNode",
                   "toRestoreSelection", "toSyncCheckboxesWithSelection",
                   "toSelectNextNodeOnRemoval")
NORVANE_ENUM_NAMES(TVTPaintOption, "toHideFocusRect", "toHideSelection", "toHotTrack",
                   "toPopupMode", "toShowBackground", "toShowButtons", "toShowDropmark",
                   "toShowHorzGridLines", "toShowRoot", "toShowTreeLines", "toShowVertGridLines",
                   "toThemeAware", "toUseBlendedImages", "toGhostedIfUnfocused",
                   "toFullVertGridLines", "toAlwaysHideSelection", "toUseBlendedSelection",
                   "toStaticBackground", "toChildrenAbove", "toFixedIndent", "toUseExplorerTheme",
                   "toHideTreeLinesIfThemed", "toShowFilteredNodes")
NORVANE_ENUM_NAMES(TVTMiscOption, "toAcceptOLEDrop", "toCheckSupport", "toEditable",
                   "toFullRepaintOnResize", "toGridExtensions", "toInitOnSave", "toReportMode",
                   "toToggleOnDblClick", "toWheelPanning", "toReadOnly", "toVariableNodeHeight",
                   "toFullRowDrag", "toNodeHeightResize", "toNodeHeightDblClickResize",
                   "toEditOnClick", "toEditOnDblClick", "toReverseFullExpandHotKey")
NORVANE_ENUM_NAMES(TVTHeaderOption, "hoAutoResize", "hoColumnResize", "hoDblClickResize", "hoDrag",
                   "hoHotTrack", "hoOwnerDraw", "hoRestrictDrag", "hoShowHint", "hoShowImages",
                   "hoShowSortGlyphs", "hoVisible", "hoAutoSpring", "hoFullRepaintOnResize",
                   "hoDisableAnimatedResize", "hoHeightResize", "hoHeightDblClickResize",
                   "hoHeaderClickAutoSort", "hoAutoColumnPopupMenu")
NORVANE_ENUM_NAMES(TVTColumnOption, "coAllowClick", "coDraggable", "coEnabled", "coParentBidiMode",
                   "coParentColor", "coResizable", "coShowDropMark", "coVisible", "coAutoSpring",
                   "coFixed", "coSmartResize", "coAllowFocus", "coDisableAnimatedResize",
                   "coWrapCaption", "coUseCaptionAlignment", "coEditable")
NORVANE_ENUM_NAMES(TVSTTextType, "ttNormal", "ttStatic")
NORVANE_ENUM_NAMES(TVTImageKind, "ikNormal", "ikSelected", "ikState", "ikOverlay")
NORVANE_ENUM_NAMES(TVTIncrementalSearch, "isAll", "isNone", "isInitializedOnly", "isVisibleOnly")
NORVANE_ENUM_NAMES(TDropMode, "dmNowhere", "dmAbove", "dmOnNode", "dmBelow")
NORVANE_ENUM_NAMES(TDragState, "dsDragEnter", "dsDragLeave", "dsDragMove")
NORVANE_ENUM_NAMES(TDragType, "dtOLE", "dtVCL")
NORVANE_ENUM_NAMES(TVTCellPaintMode, "cpmPaint", "cpmGetContentMargin")
NORVANE_ENUM_NAMES(THitPosition, "hiAbove", "hiBelow", "hiNowhere", "hiOnItem", "hiOnItemButton",
                   "hiOnItemCheckbox", "hiOnItemIndent", "hiOnItemLabel", "hiOnItemLeft",
                   "hiOnItemRight", "hiOnNormalIcon", "hiToLeft", "hiToRight")
NORVANE_ENUM_NAMES(TVTHeaderHitPosition, "hhiNoWhere", "hhiOnColumn", "hhiOnIcon", "hhiOnCheckbox")
NORVANE_ENUM_NAMES(TSmartAutoFitType, "smaAllRows", "smaSmart", "smaUseColumnOption")
NORVANE_ENUM_NAMES(TDragMode, "dmManual", "dmAutomatic")

#undef NORVANE_ENUM_NAMES

TCheckKind CheckKindOf(TCheckState pState) {
  // Folds the normal, pressed and disabled variants of a state into one kind, so csMixedPressed
  // and csMixedDisabled both give ckMixed. The cases name the enumerators and do not depend on
  // their numeric order. There is no default label, which lets a compiler that checks switches
  // over enumerations warn when a new state is not handled here.
  switch (pState) {
  case TCheckState::csCheckedNormal:
  case TCheckState::csCheckedPressed:
  case TCheckState::csCheckedDisabled:
    return TCheckKind::ckChecked;
  case TCheckState::csMixedNormal:
  case TCheckState::csMixedPressed:
  case TCheckState::csMixedDisabled:
    return TCheckKind::ckMixed;
  case TCheckState::csUncheckedNormal:
  case TCheckState::csUncheckedPressed:
  case TCheckState::csUncheckedDisabled:
    return TCheckKind::ckUnchecked;
  }
  // Reached only by a value that matches none of the cases, such as one cast from an out-of-range
  // integer. Without the throw the function would run off its end with no return value, which is
  // undefined behaviour.
  throw UnknownEnum(pState);
}

// Independent of the check kind: each of the three kinds has one disabled variant. Unlike
// CheckKindOf it does not throw on an unknown value but returns false, and no compiler warning
// points here when a further disabled state is added, so it must be extended by hand.
bool IsDisabledCheckState(TCheckState pState) {
  return pState == TCheckState::csUncheckedDisabled || pState == TCheckState::csCheckedDisabled ||
         pState == TCheckState::csMixedDisabled;
}

} // namespace norvane
