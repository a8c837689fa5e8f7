#include "app/MainFormFilters.h"

#include "app/Accessibility.h"
#include "app/MainFormActions.h"
#include "app/MainFormRibbon.h"
#include "app/SearchBoxFilters.h"
#include "platform/Exceptions.h"
#include "settings/Options.h"
#include "settings/OptionsFilters.h"
#include "ui/Actions.h"
#include "ui/Ribbon.h"

#include <QAction>
#include <QEvent>
#include <QResizeEvent>
#include <QToolButton>
#include <QWidget>

namespace norvane {
namespace {

/// Rebuilds the bar when its width changes (its labels wrap into rows).
class TBarWatcher final : public QObject {
public:
  explicit TBarWatcher(std::function<void()> pOnWidthChange)
      : fOnWidthChange(std::move(pOnWidthChange)) {}
  bool eventFilter(QObject*, QEvent* pEvent) override {
    if (pEvent->type() == QEvent::Resize && !fBusy) {
      auto* resize = static_cast<QResizeEvent*>(pEvent);
      if (resize->size().width() != resize->oldSize().width()) {
        // The rebuild sets the bar's height: one more resize, not a loop.
        fBusy = true;
        fOnWidthChange();
        fBusy = false;
      }
    }
    return false;
  }

private:
  std::function<void()> fOnWidthChange;
  bool fBusy = false;
};

} // namespace

TMainFormFilters::TMainFormFilters(TMainFormFilterControls pControls,
                                   std::shared_ptr<TGlobalOptions> pOptions)
    : fControls(std::move(pControls)), fOptions(std::move(pOptions)) {
  if (!fControls.Window)
    throw EArgumentNilException("pControls.Window");
  if (!fControls.FilterBar)
    throw EArgumentNilException("pControls.FilterBar");
  if (!fOptions)
    throw EArgumentNilException("pOptions");
  if (fControls.Ribbon && fControls.Ribbon->accessibleName().isEmpty())
    fControls.Ribbon->setAccessibleName(
        QString::fromUtf8(cRibbonAccessibleName.data(), cRibbonAccessibleName.size()));
  TSearchBoxFilterControls controls;
  controls.FilterBar = fControls.FilterBar;
  // The bar sits in the window's layout, which sizes the panels around it.
  controls.UpperPanel = nullptr;
  controls.LowerPanel = fControls.LowerPanel;
  controls.PopupOwner = fControls.Window;
  controls.SearchField = fControls.SearchField;
  controls.ContentField = fControls.ContentField;
  controls.Ribbon = fControls.Ribbon;
  QPointer<QWidget> window = fControls.Window;
  controls.FindRibbonCommand = [window](const QString& pCaption, bool pShortPath) {
    return window ? FindRibbonCommand(window, pCaption, pShortPath) : QRect();
  };
  fFilters = std::make_shared<TSearchBoxFilters>(controls, fOptions);
  fFilters->OnSizeFiltersChanged = [this] { UpdateRibbonSizeEdits(); };
  fBarWatcher = std::make_unique<TBarWatcher>([this] { fFilters->UpdateFilterPanel(); });
  fControls.FilterBar->installEventFilter(fBarWatcher.get());
  BindRibbonCommands();
  UpdateRibbonSizeEdits();
}

TMainFormFilters::~TMainFormFilters() {
  // The commands taken over point here.
  for (const QPointer<QAction>& action : fBound)
    if (auto* custom = qobject_cast<TVellCustomAction*>(action.data()))
      custom->OnExecute = nullptr;
  if (fControls.FilterBar)
    fControls.FilterBar->removeEventFilter(fBarWatcher.get());
  fFilters.reset();
}

void TMainFormFilters::Attach(const std::shared_ptr<TSearchBoxPresenter>& pPresenter) {
  fFilters->SetPresenter(pPresenter);
}

QRect TMainFormFilters::FindRibbonCommand(QWidget* pWindow, const QString& pCaption,
                                          bool pShortPath) {
  if (!pWindow)
    return {};
  const std::string title = pWindow->windowTitle().toStdString();
  const TAccessibilityElement element =
      pShortPath ? FindAccessibleElement(pWindow, pCaption.toStdString(), {title}, 0)
                 : FindAccessibleElement(pWindow, pCaption.toStdString(),
                                         {title, std::string(cRibbonAccessibleName)}, 1);
  return element.Dimension;
}

void TMainFormFilters::SetExecute(const char* pName, std::function<void()> pExecute) {
  if (!fControls.ActionLookup)
    return;
  auto* action = qobject_cast<TVellCustomAction*>(fControls.ActionLookup(pName));
  if (!action)
    return;
  action->OnExecute = [execute = std::move(pExecute)](TVellCustomAction&) { execute(); };
  fBound.emplace_back(action);
}

void TMainFormFilters::BindRibbonCommands() {
  // Weakly: the window's commands and controls may outlive the filters.
  std::weak_ptr<TSearchBoxFilters> weak = fFilters;
  const auto with = [weak](std::function<void(TSearchBoxFilters&)> pCall) {
    return [weak, call = std::move(pCall)] {
      if (std::shared_ptr<TSearchBoxFilters> filters = weak.lock())
        call(*filters);
    };
  };
  // The date filters' check boxes switch the filter (or ask for an
  // interval first); the interval buttons beside them and the input help
  // are the search box's dialogs (ISearchBoxDialogs), which the window's
  // commands reach through the presenter.
  for (int which = 0; which < 3; ++which) {
    static constexpr const char* checkBoxes[3] = {
        "DateAccessedCheckBoxAction", "DateCreatedCheckBoxAction", "DateModifiedCheckBoxAction"};
    SetExecute(checkBoxes[which],
               with([which](TSearchBoxFilters& f) { f.DateCheckBoxExecute(which, nullptr); }));
  }
  // The ribbon's "Size filter" opens the size pop-up below itself.
  SetExecute("SizeFilterPopupAction", with([](TSearchBoxFilters& f) { f.ShowSizeFilter(nullptr); }));
  // The size filters' check boxes show and switch the settings' filters.
  SetExecute("MinSizeCheckBoxAction",
             with([](TSearchBoxFilters& f) { f.MinSizeCheckBoxExecute(); }));
  SetExecute("MaxSizeCheckBoxAction",
             with([](TSearchBoxFilters& f) { f.MaxSizeCheckBoxExecute(); }));
  std::shared_ptr<TGlobalOptions> options = fOptions;
  for (const char* name : {"MinSizeCheckBoxAction", "MaxSizeCheckBoxAction"})
    if (auto* action = fControls.ActionLookup
                           ? qobject_cast<TMainFormAction*>(fControls.ActionLookup(name))
                           : nullptr) {
      const bool minimum = std::string_view(name) == "MinSizeCheckBoxAction";
      action->OnUpdate = [options, minimum](TMainFormAction& pAction) {
        const TNRVFilterOptions& filter = *options->GetFilterOptions();
        pAction.setChecked(minimum ? filter.GetMinSizeFilterActive()
                                   : filter.GetMaxSizeFilterActive());
      };
    }
  // The size editors: a value the user enters switches its filter on, and
  // the ribbon's check box with it.
  if (fControls.RibbonEdits) {
    const auto lookup = fControls.ActionLookup;
    const auto check = [lookup](const char* pName) {
      if (QAction* action = lookup ? lookup(pName) : nullptr)
        action->setChecked(true);
    };
    if (TRibbonSizeValueEdit* edit = fControls.RibbonEdits->MinSizeEdit())
      edit->SetOnUserInput(with([edit, check](TSearchBoxFilters& f) {
        f.MinSizeEditChanged(edit->Value());
        check("MinSizeCheckBoxAction");
      }));
    if (TRibbonSizeValueEdit* edit = fControls.RibbonEdits->MaxSizeEdit())
      edit->SetOnUserInput(with([edit, check](TSearchBoxFilters& f) {
        f.MaxSizeEditChanged(edit->Value());
        check("MaxSizeCheckBoxAction");
      }));
  }
  // The button beside the search field runs the input help's command.
  if (QPointer<QToolButton> button = fControls.QueryComposerButton) {
    const auto lookup = fControls.ActionLookup;
    QObject::connect(button, &QToolButton::clicked, button, [lookup] {
      if (QAction* action = lookup ? lookup("QueryComposerAction") : nullptr)
        action->trigger();
    });
  }
}

void TMainFormFilters::UpdateRibbonSizeEdits() {
  if (!fControls.RibbonEdits)
    return;
  const TNRVFilterOptions& filter = *fOptions->GetFilterOptions();
  if (TRibbonSizeValueEdit* edit = fControls.RibbonEdits->MinSizeEdit())
    edit->SetValue(filter.GetMinSizeFilter());
  if (TRibbonSizeValueEdit* edit = fControls.RibbonEdits->MaxSizeEdit())
    edit->SetValue(filter.GetMaxSizeFilter());
}

} // namespace norvane
