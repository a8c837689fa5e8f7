// A ribbon's groups short of width, as the tests see them: how much room
// each gives up, and what a person would see cut (a group beyond the panel's
// right edge, a group narrower than its caption or its controls, a control
// outside its group or narrower than it asks to be). For the ribbon tests of
// the Qt folders.
#pragma once

#include "ui/Ribbon.h"
#include "ui/detail/RibbonWidgets.h"

#include <QFontMetrics>
#include <QLayout>
#include <string>
#include <utility>
#include <vector>

namespace norvane::test {

/// How much each group of the shown tab gives up for want of width, left
/// to right as (group id, level): 0 nothing, 1 its large buttons are small,
/// 2 its small buttons show their image only, 3 it is collapsed into one
/// button that opens its controls in a pop-up.
inline std::vector<std::pair<int, int>> RibbonGroupLevels(const TRibbon& pRibbon) {
  std::vector<std::pair<int, int>> levels;
  if (auto* panel = dynamic_cast<detail::TRibbonPanel*>(pRibbon.findChild<QWidget*>("RibbonPanel")))
    for (const detail::TRibbonGroupBox* group : panel->Groups())
      levels.emplace_back(group->CommandId(), group->Level());
  return levels;
}

/// The cut places of the ribbon's shown tab, one line each (empty: none).
inline std::vector<std::string> RibbonClipped(const TRibbon& pRibbon) {
  std::vector<std::string> clipped;
  auto* panel = dynamic_cast<detail::TRibbonPanel*>(pRibbon.findChild<QWidget*>("RibbonPanel"));
  if (!panel)
    return {"no panel"};
  const QMargins margins = panel->layout()->contentsMargins();
  const int right = panel->width() - margins.right();
  for (detail::TRibbonGroupBox* group : panel->Groups()) {
    const std::string name = detail::StripAccessKey(group->Caption()).toStdString();
    const bool collapsed = group->Level() == detail::TRibbonGroupBox::cCollapsed;
    const QRect box(group->mapTo(panel, QPoint(0, 0)), group->size());
    if (box.right() >= right)
      clipped.push_back(name + " beyond the edge");
    if (group->width() < group->sizeHint().width())
      clipped.push_back(name + " squeezed");
    if (!collapsed &&
        QFontMetrics(group->font()).horizontalAdvance(detail::StripAccessKey(group->Caption())) >
            group->width() - 2)
      clipped.push_back(name + " caption cut");
    std::vector<QWidget*> controls;
    if (collapsed) {
      controls.push_back(group->CollapsedButton());
    } else {
      for (QWidget* control : group->Content()->findChildren<QWidget*>())
        if (control->property("norvaneCommandId").toInt() != 0)
          controls.push_back(control);
    }
    for (QWidget* control : controls) {
      if (!control->isVisibleTo(group))
        continue;
      const QRect place(control->mapTo(group, QPoint(0, 0)), control->size());
      const QSize wanted =
          control->sizeHint().boundedTo(control->maximumSize()).expandedTo(control->minimumSize());
      if (!group->rect().contains(place) || control->width() < wanted.width())
        clipped.push_back(name + ": " + control->metaObject()->className() + " " +
                          control->accessibleName().toStdString() + " cut");
    }
  }
  return clipped;
}

} // namespace norvane::test
