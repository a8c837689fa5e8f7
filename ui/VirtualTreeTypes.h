// The plain types of the virtual tree (ui/VirtualStringTree.h): the node
// record every row of a tree is, its states, check states and check types,
// the option sets and the small enumerations of the tree's events. Kept free
// of Qt so that the node store and its tests need no widget.
//
// A node is a 32-byte record in a block of the tree's node store, followed by
// the tree's node data (NodeDataSize bytes). Nothing in it is a QObject or a
// string; texts, images and colours are asked from the tree's events when a
// row is painted.
#pragma once

#include "platform/Enums.h"
#include "settings/Options.h" // TSortDirection, shared with the stored column settings

#include <cstdint>
#include <string_view>

namespace norvane {

namespace detail {
struct TNodeChildren;
}

/// The position of a column in the header's column list; NoColumn stands for
/// "no column" (a tree without columns paints its one text as NoColumn).
using TColumnIndex = int32_t;
inline constexpr TColumnIndex NoColumn = -1;

/// The check state of a node (and of a header column's check box).
enum class TCheckState : uint8_t {
  csUncheckedNormal,
  csUncheckedPressed,
  csCheckedNormal,
  csCheckedPressed,
  csMixedNormal,
  csMixedPressed,
  csUncheckedDisabled,
  csCheckedDisabled,
  csMixedDisabled
};
std::string_view EnumTypeName(TCheckState);
std::string_view EnumIdentifier(TCheckState pValue);

/// What kind of check box a node shows.
enum class TCheckType : uint8_t { ctNone, ctTriStateCheckBox, ctCheckBox, ctRadioButton, ctButton };
std::string_view EnumTypeName(TCheckType);
std::string_view EnumIdentifier(TCheckType pValue);

/// The three check states without their pressed or disabled look.
enum class TCheckKind : uint8_t { ckUnchecked, ckChecked, ckMixed };
TCheckKind CheckKindOf(TCheckState pState);
/// csUncheckedDisabled, csCheckedDisabled, csMixedDisabled.
bool IsDisabledCheckState(TCheckState pState);

/// The states of a node, one bit each in TVirtualNode::States.
enum class TVirtualNodeState : uint8_t {
  vsInitialized,   ///< OnInitNode ran.
  vsHasChildren,   ///< The node has (or may have) children.
  vsChildrenKnown, ///< The child count is known (OnInitChildren ran or it was set).
  vsExpanded,      ///< The children are shown.
  vsSelected,      ///< Part of the selection.
  vsHidden,        ///< Not shown, and neither are its descendants.
  vsFiltered,      ///< Filtered out: not shown, like vsHidden.
  vsDisabled,      ///< Shown dimmed; takes no check clicks.
  vsCutOrCopy,     ///< Marked for a cut or copy (painted ghosted).
  vsDeleting,      ///< Being freed.
};
std::string_view EnumTypeName(TVirtualNodeState);
std::string_view EnumIdentifier(TVirtualNodeState pValue);

/// What OnInitNode may set on a node it initialises.
enum class TVirtualNodeInitState : uint8_t {
  ivsDisabled,
  ivsExpanded,
  ivsHasChildren,
  ivsMultiline, ///< Accepted for compatibility; rows have one height.
  ivsSelected,
  ivsFiltered,
  ivsReInit,
  ivsHidden
};
std::string_view EnumTypeName(TVirtualNodeInitState);
std::string_view EnumIdentifier(TVirtualNodeInitState pValue);
using TVirtualNodeInitStates = TEnumSet<TVirtualNodeInitState>;

/// One node of a tree. A plain record owned by the tree's node store: never
/// create, copy or free one yourself. Its data follows it in memory
/// (TVirtualStringTree::GetNodeData).
struct TVirtualNode {
  TVirtualNode* Parent = nullptr;            ///< The root node for top-level nodes.
  detail::TNodeChildren* Children = nullptr; ///< nullptr until it has a child count.
  uint32_t Index = 0;                        ///< Position among its siblings.
  uint32_t ChildCount = 0;
  uint32_t TotalRows = 0; ///< Rows this node and its shown descendants take.
  uint16_t States = 0;    ///< TVirtualNodeState bits.
  TCheckState CheckState = TCheckState::csUncheckedNormal;
  TCheckType CheckType = TCheckType::ctNone;

  bool Has(TVirtualNodeState pState) const {
    return (States & (uint16_t{1} << static_cast<unsigned>(pState))) != 0;
  }
  void Set(TVirtualNodeState pState, bool pOn) {
    const auto bit = static_cast<uint16_t>(uint16_t{1} << static_cast<unsigned>(pState));
    States = static_cast<uint16_t>(pOn ? (States | bit) : (States & ~bit));
  }
};
static_assert(sizeof(TVirtualNode) == 32, "a node is a 32-byte record");

// --- Options -----------------------------------------------------------------

enum class TVTAutoOption : uint8_t {
  toAutoDropExpand,
  toAutoExpand,
  toAutoScroll,
  toAutoScrollOnExpand,
  toAutoSort,
  toAutoSpanColumns,
  toAutoTristateTracking,
  toAutoHideButtons,
  toAutoDeleteMovedNodes,
  toDisableAutoscrollOnFocus,
  toAutoChangeScale,
  toAutoFreeOnCollapse,
  toDisableAutoscrollOnEdit,
  toAutoBidiColumnOrdering
};
std::string_view EnumTypeName(TVTAutoOption);
std::string_view EnumIdentifier(TVTAutoOption pValue);
using TVTAutoOptions = TEnumSet<TVTAutoOption>;

enum class TVTSelectionOption : uint8_t {
  toDisableDrawSelection,
  toExtendedFocus,
  toFullRowSelect,
  toLevelSelectConstraint,
  toMiddleClickSelect,
  toMultiSelect,
  toRightClickSelect,
  toSiblingSelectConstraint,
  toCenterScrollIntoView,
  toSimpleDrawSelection,
  toAlwaysSelectNode,
  toRestoreSelection,
  toSyncCheckboxesWithSelection,
  toSelectNextNodeOnRemoval
};
std::string_view EnumTypeName(TVTSelectionOption);
std::string_view EnumIdentifier(TVTSelectionOption pValue);
using TVTSelectionOptions = TEnumSet<TVTSelectionOption>;

enum class TVTPaintOption : uint8_t {
  toHideFocusRect,
  toHideSelection,
  toHotTrack,
  toPopupMode,
  toShowBackground,
  toShowButtons,
  toShowDropmark,
  toShowHorzGridLines,
  toShowRoot,
  toShowTreeLines,
  toShowVertGridLines,
  toThemeAware,
  toUseBlendedImages,
  toGhostedIfUnfocused,
  toFullVertGridLines,
  toAlwaysHideSelection,
  toUseBlendedSelection,
  toStaticBackground,
  toChildrenAbove,
  toFixedIndent,
  toUseExplorerTheme,
  toHideTreeLinesIfThemed,
  toShowFilteredNodes
};
std::string_view EnumTypeName(TVTPaintOption);
std::string_view EnumIdentifier(TVTPaintOption pValue);
using TVTPaintOptions = TEnumSet<TVTPaintOption>;

enum class TVTMiscOption : uint8_t {
  toAcceptOLEDrop,
  toCheckSupport,
  toEditable,
  toFullRepaintOnResize,
  toGridExtensions,
  toInitOnSave,
  toReportMode,
  toToggleOnDblClick,
  toWheelPanning,
  toReadOnly,
  toVariableNodeHeight,
  toFullRowDrag,
  toNodeHeightResize,
  toNodeHeightDblClickResize,
  toEditOnClick,
  toEditOnDblClick,
  toReverseFullExpandHotKey
};
std::string_view EnumTypeName(TVTMiscOption);
std::string_view EnumIdentifier(TVTMiscOption pValue);
using TVTMiscOptions = TEnumSet<TVTMiscOption>;

/// Options of the header.
enum class TVTHeaderOption : uint8_t {
  hoAutoResize,
  hoColumnResize,
  hoDblClickResize,
  hoDrag,
  hoHotTrack,
  hoOwnerDraw,
  hoRestrictDrag,
  hoShowHint,
  hoShowImages,
  hoShowSortGlyphs,
  hoVisible,
  hoAutoSpring,
  hoFullRepaintOnResize,
  hoDisableAnimatedResize,
  hoHeightResize,
  hoHeightDblClickResize,
  hoHeaderClickAutoSort,
  hoAutoColumnPopupMenu
};
std::string_view EnumTypeName(TVTHeaderOption);
std::string_view EnumIdentifier(TVTHeaderOption pValue);
using TVTHeaderOptions = TEnumSet<TVTHeaderOption>;

/// Options of a column.
enum class TVTColumnOption : uint8_t {
  coAllowClick,
  coDraggable,
  coEnabled,
  coParentBidiMode,
  coParentColor,
  coResizable,
  coShowDropMark,
  coVisible,
  coAutoSpring,
  coFixed,
  coSmartResize,
  coAllowFocus,
  coDisableAnimatedResize,
  coWrapCaption,
  coUseCaptionAlignment,
  coEditable
};
std::string_view EnumTypeName(TVTColumnOption);
std::string_view EnumIdentifier(TVTColumnOption pValue);
using TVTColumnOptions = TEnumSet<TVTColumnOption>;

/// Which text of a cell is asked for.
enum class TVSTTextType : uint8_t { ttNormal, ttStatic };
std::string_view EnumTypeName(TVSTTextType);
std::string_view EnumIdentifier(TVSTTextType pValue);

/// Which image of a cell is asked for.
enum class TVTImageKind : uint8_t { ikNormal, ikSelected, ikState, ikOverlay };
std::string_view EnumTypeName(TVTImageKind);
std::string_view EnumIdentifier(TVTImageKind pValue);

/// Which nodes type-ahead looks at.
enum class TVTIncrementalSearch : uint8_t { isAll, isNone, isInitializedOnly, isVisibleOnly };
std::string_view EnumTypeName(TVTIncrementalSearch);
std::string_view EnumIdentifier(TVTIncrementalSearch pValue);

/// Where a drop lands relative to the node under the pointer.
enum class TDropMode : uint8_t { dmNowhere, dmAbove, dmOnNode, dmBelow };
std::string_view EnumTypeName(TDropMode);
std::string_view EnumIdentifier(TDropMode pValue);

/// The phase of a drag over the tree.
enum class TDragState : uint8_t { dsDragEnter, dsDragLeave, dsDragMove };
std::string_view EnumTypeName(TDragState);
std::string_view EnumIdentifier(TDragState pValue);

/// Where a drag comes from: a tree or control of this program (the
/// library's own drag) or another program (through the desktop).
enum class TDragType : uint8_t { dtOLE, dtVCL };
std::string_view EnumTypeName(TDragType);
std::string_view EnumIdentifier(TDragType pValue);

/// How a cell is being painted (for OnBeforeCellPaint).
enum class TVTCellPaintMode : uint8_t { cpmPaint, cpmGetContentMargin };
std::string_view EnumTypeName(TVTCellPaintMode);
std::string_view EnumIdentifier(TVTCellPaintMode pValue);

} // namespace norvane
