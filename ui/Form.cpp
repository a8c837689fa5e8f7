/*
 * Gives the program's windows a shared life cycle: the first show translates the texts, a show
 * places the window on its screen, closing asks for permission and stores the placement, and
 * destroying the main form saves the options. The form hands the program-wide steps, such as
 * shortcuts, session end and the splash screen, to an assistant. One filter on the application
 * brings the forms the wheel and hint events of their controls. Forms belong to the GUI thread; a
 * language change raised elsewhere is queued to it, and the splash hider has its own lock.
 */
#include "ui/Form.h"

#include "concurrency/Core.h"
#include "concurrency/Dispatcher.h"
#include "foundation/Exceptions.h"
#include "foundation/Product.h"
#include "foundation/SysUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "services/Debug.h"
#include "services/ExceptionReport.h"
#include "services/Localization.h"
#include "services/MessageManager.h"
#include "settings/GlobalOptionsCommon.h"
#include "ui/Clipboard.h"
#include "ui/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTabWidget>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <tuple>

namespace norvane {
namespace {

QString ToQ(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

TVELLForm* gMainForm = nullptr; // GUI thread only.

/// How long a hint of the program's forms stays.
constexpr int kHintHidePauseMs = 30000;

std::mutex gSplashLock;
std::function<void(int)> gSplashHider; // Guarded by gSplashLock.

void HideSplashScreen(int pDelayMs) {
  std::function<void(int)> hider;
  {
    // The hider is copied under the lock and called after its release: a hider that called
    // SetSplashScreenHider would otherwise deadlock, as std::mutex is not recursive.
    std::lock_guard lock(gSplashLock);
    hider = gSplashHider;
  }
  if (hider)
    hider(pDelayMs);
}

bool KeepsPlacement(TFormBorderStyle pStyle) {
  return pStyle == TFormBorderStyle::bsSingle || pStyle == TFormBorderStyle::bsSizeable ||
         pStyle == TFormBorderStyle::bsSizeToolWin;
}

// Writes the lowest byte first whatever the machine's byte order: 258 becomes 2, 1, 0, 0. The
// shifts work on the unsigned value, so -1 becomes four bytes of 255 and GetInt gives -1 back.
void PutInt(uint8_t* pTarget, int32_t pValue) {
  const auto value = static_cast<uint32_t>(pValue);
  for (int i = 0; i < 4; ++i)
    pTarget[i] = static_cast<uint8_t>(value >> (8 * i));
}

int32_t GetInt(const uint8_t* pSource) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= uint32_t{pSource[i]} << (8 * i);
  return static_cast<int32_t>(value);
}

// --- Translation of a form's texts --------------------------------------------

/// The text properties that are translated, and on which objects: "text"
/// only on labels, buttons and actions (an edit's text is the user's).
bool TranslatesProperty(const QObject& pObject, const char* pProperty) {
  if (std::strcmp(pProperty, "text") == 0)
    return pObject.inherits("QLabel") || pObject.inherits("QAbstractButton") ||
           pObject.inherits("QAction");
  // A title counts only on a widget that is its own window. The cast relies on isWidgetType having
  // been tested first.
  if (std::strcmp(pProperty, "windowTitle") == 0)
    return pObject.isWidgetType() && static_cast<const QWidget&>(pObject).isWindow();
  return true;
}

constexpr std::array<const char*, 6> kTextProperties{"text",        "title",
                                                     "placeholderText", "toolTip",
                                                     "windowTitle", "accessibleName"};

/// The English original of a text found on a widget: code may have set it
/// already translated (Tr), in this language or in the one just left.
QString OriginalOf(const QString& pShown) {
  return ToQ(TLocalization::OriginalText(pShown.toStdString()));
}

/// Translates one text property. The English original is kept beside the
/// translation; a text that code changed since (it is no longer the last
/// translation) gives the new original.
void TranslateProperty(QObject& pObject, const char* pProperty) {
  if (!TranslatesProperty(pObject, pProperty))
    return;
  // Classes without the property, or with a read-only one, are passed over, so the whole list of
  // names can be tried on any object.
  const int index = pObject.metaObject()->indexOfProperty(pProperty);
  if (index < 0 || !pObject.metaObject()->property(index).isWritable())
    return;
  const QByteArray sourceKey = QByteArray("norvaneSource_") + pProperty;
  const QByteArray shownKey = QByteArray("norvaneShown_") + pProperty;
  const QString current = pObject.property(pProperty).toString();
  QString source;
  // A label "File" shown as "Datei" still equals its recorded translation at the next language
  // change, so "File" is translated again and not the German word. The isValid test matters for an
  // empty text: a missing record also reads as empty and would pass for a match.
  if (pObject.property(shownKey.constData()).toString() == current &&
      pObject.property(sourceKey.constData()).isValid())
    source = pObject.property(sourceKey.constData()).toString();
  else
    source = OriginalOf(current);
  if (source.isEmpty())
    return;
  const QString translated = ToQ(Translate(source.toStdString()));
  // Both records are written even when the shown text does not change, so that the next language
  // change finds the source.
  pObject.setProperty(sourceKey.constData(), source);
  pObject.setProperty(shownKey.constData(), translated);
  if (translated != current)
    pObject.setProperty(pProperty, translated);
}

void TranslateObject(QObject& pObject) {
  // The mark holds for this object's own properties; TranslateTexts visits the children one by
  // one, and they need their own mark.
  if (pObject.property("norvaneNoTranslation").toBool())
    return;
  for (const char* property : kTextProperties)
    TranslateProperty(pObject, property);
}

void TranslateTabs(QTabWidget& pTabs) {
  for (int i = 0; i < pTabs.count(); ++i) {
    // The records of the tab texts sit on the tab widget under the tab's index, so tab 2 uses
    // norvaneTabSource_2. When tabs change places, a text no longer equals the record of its index
    // and OriginalOf looks up its source anew.
    const QByteArray sourceKey = "norvaneTabSource_" + QByteArray::number(i);
    const QByteArray shownKey = "norvaneTabShown_" + QByteArray::number(i);
    const QString current = pTabs.tabText(i);
    QString source;
    if (pTabs.property(shownKey.constData()).toString() == current &&
        pTabs.property(sourceKey.constData()).isValid())
      source = pTabs.property(sourceKey.constData()).toString();
    else
      source = OriginalOf(current);
    const QString translated = ToQ(Translate(source.toStdString()));
    pTabs.setProperty(sourceKey.constData(), source);
    pTabs.setProperty(shownKey.constData(), translated);
    pTabs.setTabText(i, translated);
  }
}

/// The help context and keyword of an object, from its parents when it has
/// none itself.
std::pair<int, QString> HelpOf(QObject* pSender) {
  // The nearest object with a context or a keyword wins, even if it has just one of the two. A
  // null pSender skips the loop and gives 0 and an empty keyword.
  for (QObject* object = pSender; object; object = object->parent()) {
    const int context = object->property("helpContext").toInt();
    const QString keyword = object->property("helpKeyword").toString();
    if (context > 0 || !keyword.isEmpty())
      return {context, keyword};
  }
  return {0, {}};
}

} // namespace

// ---------------------------------------------------------------------------

std::array<uint8_t, 44> TWindowPlacement::ToBytes() const {
  std::array<uint8_t, 44> bytes{};
  // Eleven values of four bytes fill the 44. FromBytes reads them at fixed offsets
  // (rcNormalPosition.Left is value 7, at offset 28), so this order and those offsets must change
  // together.
  const int32_t values[11] = {length,
                              flags,
                              showCmd,
                              ptMinPosition.X,
                              ptMinPosition.Y,
                              ptMaxPosition.X,
                              ptMaxPosition.Y,
                              rcNormalPosition.Left,
                              rcNormalPosition.Top,
                              rcNormalPosition.Right,
                              rcNormalPosition.Bottom};
  for (int i = 0; i < 11; ++i)
    PutInt(bytes.data() + 4 * i, values[i]);
  return bytes;
}

std::optional<TWindowPlacement> TWindowPlacement::FromBytes(const std::vector<uint8_t>& pBytes) {
  // The size test keeps the reads below inside the vector; bytes after the first 44 are ignored.
  // The values are not judged here: SetWindowPlacement refuses an empty rectangle.
  if (pBytes.size() < 44)
    return std::nullopt;
  const uint8_t* data = pBytes.data();
  TWindowPlacement placement;
  placement.length = GetInt(data);
  placement.flags = GetInt(data + 4);
  placement.showCmd = GetInt(data + 8);
  placement.ptMinPosition = {GetInt(data + 12), GetInt(data + 16)};
  placement.ptMaxPosition = {GetInt(data + 20), GetInt(data + 24)};
  placement.rcNormalPosition = {GetInt(data + 28), GetInt(data + 32), GetInt(data + 36),
                                GetInt(data + 40)};
  return placement;
}

std::string GetFormPersistenceName(const QWidget& pForm) {
  // A TVELLForm can fall back on its class name; another widget has just its object name, which
  // may be empty.
  if (auto* form = qobject_cast<const TVELLForm*>(&pForm))
    return form->GetPersistenceName();
  return pForm.objectName().toStdString();
}

void SetSplashScreenHider(std::function<void(int pDelayMs)> pHider) {
  std::lock_guard lock(gSplashLock);
  gSplashHider = std::move(pHider);
}

std::string HelpAddressFor(std::string_view pProgramFolder, std::string_view pLanguage,
                           int pHelpContext) {
  const std::string context =
      pHelpContext > 0 ? "?contextid=" + std::to_string(pHelpContext) : std::string();
  // "de-DE" becomes "DE" and leads to the folder HELP_DE; substr also accepts a language shorter
  // than two letters.
  std::string language(pLanguage.substr(0, 2));
  std::transform(language.begin(), language.end(), language.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string folder(pProgramFolder);
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  // Beside the program in a build, in the data folder once installed.
  for (const std::string& base : {folder, folder + "../share/norvane/"})
    for (const std::string& candidate : {base + "HELP_" + language + "/index.html",
                                         base + "HELP_EN/index.html", base + "HELP/index.html"}) {
      // The first existing page wins: the language's, then the English one, then the one without a
      // language, beside the program before the data folder. canonicalFilePath resolves the ".."
      // in the path. Help context 12 gives an address ending in index.html?contextid=12.
      const QFileInfo file(ToQ(candidate));
      if (file.exists())
        return "file://" + file.canonicalFilePath().toStdString() + context;
    }
  // Without a local page the product's help page is used. If that is empty too, the result stays
  // empty, without the context, so that callers can test for it.
  const std::string manual = ProductInfo().HelpPage({});
  return manual.empty() ? std::string() : manual + context;
}

std::string HelpTopicAddress(std::string_view pTopic) {
  // Context 0 adds no query, so the topic can follow the page directly as its fragment.
  std::string address =
      HelpAddressFor(TSystem::GetExecutingDir(), TLocalization::GetCurrentLanguage(), 0);
  if (!address.empty() && !pTopic.empty())
    address += "#" + std::string(pTopic);
  return address;
}

// --- The application's event filter for the forms ------------------------------

namespace detail {

/// One filter on the application for all forms: it hands the wheel, hint
/// and key-press events of a form's controls to that form before the
/// controls have them (the form previews its keys), so that an event costs
/// one look whatever the number of forms.
class TFormEventFilter : public QObject {
public:
  using QObject::QObject;

  /// Installs the filter on the running application once. GUI thread.
  static void Install() {
    // The QPointer turns null when the application deletes the filter, its child, so a later
    // application gets a new one; a plain pointer would stay set and prevent that.
    static QPointer<TFormEventFilter> installed; // Gone with its application.
    QCoreApplication* application = QCoreApplication::instance();
    if (installed || !application)
      return;
    installed = new TFormEventFilter(application);
    application->installEventFilter(installed);
  }

  bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
    const QEvent::Type type = pEvent->type();
    // This runs for the events of all the application's GUI-thread objects, so the cheap test of
    // the type comes first. Objects that are no widgets, such as a QWindow, must be out before the
    // cast.
    if ((type != QEvent::Wheel && type != QEvent::ToolTip && type != QEvent::KeyPress) ||
        !pWatched->isWidgetType())
      return false;
    auto* control = static_cast<QWidget*>(pWatched);
    auto* form = qobject_cast<TVELLForm*>(control->window());
    // True keeps the event from the control. Controls in windows that are no TVELLForm get their
    // events untouched.
    return form && form->FilterControlEvent(*control, *pEvent);
  }
};

} // namespace detail

// --- TFormAssistant -----------------------------------------------------------

bool TFormAssistant::CloseQuery(const std::function<bool()>& pInheritedCloseQuery) {
  // HandleEndSession has already asked and kept the answer. It serves for one close, so the user
  // is not asked twice, and later closes ask again.
  if (fDoNotQueryClose) {
    fDoNotQueryClose = false;
    return fQueryEndSessionResult;
  }
  return pInheritedCloseQuery();
}

void TFormAssistant::DoCreate() {
  fForm.TranslateTexts();
}

void TFormAssistant::DoShow() {
  // The main form is recorded on the application; while none is set, the form being shown is taken
  // instead.
  if (TVELLForm::MainForm() == &fForm || !TVELLForm::MainForm())
    QApplication::instance()->setProperty("norvaneHelpForm", QVariant::fromValue<QObject*>(&fForm));
  HideSplashScreen(150);
}

void TFormAssistant::DoClose(const std::function<void()>& pInheritedDoClose) {
  TurnOffExceptionLog();
  pInheritedDoClose();
}

void TFormAssistant::DoDestroy() {
  // The form's destructor clears the main form after this call, so the comparison still holds
  // here.
  if (TVELLForm::MainForm() == &fForm) {
    if (TVellGlobalOptions* options = TVellGlobalOptions::Instance())
      options->WriteOptionsIfIntended();
  }
  // DoClose does this too; the call here covers a form that is destroyed without having been
  // closed.
  TurnOffExceptionLog();
  // A worker waiting to hand something to this form gets its answer now,
  // before the form is gone.
  TDispatcher::ProcessPending();
}

void TFormAssistant::HandleEndSession(bool pQuery, bool pEnding) {
  if (pQuery) {
    // Asked before the flag is set: with the flag set, CloseQuery would hand back the stored
    // result instead of asking.
    fQueryEndSessionResult = fForm.CloseQuery();
    fDoNotQueryClose = true;
    return;
  }
  // An ending session closes the form with the stored answer. A session end that was called off
  // drops the answer, so the next close asks again.
  if (pEnding)
    fForm.close();
  else
    fDoNotQueryClose = false;
}

bool TFormAssistant::HandleShortCuts(int pKey, Qt::KeyboardModifiers pModifiers,
                                     const std::function<void()>& pOpenConfigFile) {
  // Other modifier bits, such as the keypad's, are masked out because the comparisons below are
  // exact.
  const Qt::KeyboardModifiers modifiers =
      pModifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
  if (modifiers == (Qt::ControlModifier | Qt::AltModifier) && pKey == Qt::Key_C) {
    if (pOpenConfigFile)
      pOpenConfigFile();
    else
      OpenGlobalOptionsFile();
    return true;
  }
  if (modifiers == all && pKey == Qt::Key_D) {
    QString caption = fForm.windowTitle();
    const QString marker = QStringLiteral(" - DEBUG MODE");
    // In both directions the message is written while debug mode is on: before switching it off
    // and after switching it on. The title is searched before the marker is added, so it does not
    // get a second one.
    if (TDebug::IsActive()) {
      TMessageManager::Write("DEBUGMODE DEACTIVATED via VELLForm", TMessageLevel::mlDebug);
      TDebug::SetActive(false);
      caption.remove(marker, Qt::CaseInsensitive);
    } else {
      TDebug::SetActive(true);
      TMessageManager::Write("DEBUGMODE ACTIVATED via VELLForm", TMessageLevel::mlDebug);
      if (!caption.contains(marker, Qt::CaseInsensitive))
        caption += marker;
    }
    fForm.setWindowTitle(caption);
    return true;
  }
  if (modifiers == all && pKey == Qt::Key_E) {
    // Raised into the program's exception handling, as a failure of a
    // command would be; an exception must not cross Qt's event loop.
    HandleApplicationException(std::make_exception_ptr(EVELLTestException()), "VELLForm");
    return true;
  }
  if (modifiers == all && pKey == Qt::Key_L) {
    CopyToClipboardWithRetry(GetClipboardWithRetry(true).get(),
                             TLocalization::GetCurrentLanguage());
    return false;
  }
  if (modifiers == Qt::AltModifier && pKey == Qt::Key_F12) {
    TDialog::OpenUrl(ProductInfo().KnowledgeBasePage());
    return true;
  }
  return false;
}

void TFormAssistant::ShowModal() {
  HideSplashScreen(0);
}

void TFormAssistant::TurnOffExceptionLog() {
  // The other forms come and go while the program runs, so their closing leaves the exception log
  // on.
  if (TVELLForm::MainForm() == &fForm)
    TExceptionLogUtils::TurnOffExceptionLog();
}

void TFormAssistant::OpenGlobalOptionsFile() {
  TVellGlobalOptions* options = TVellGlobalOptions::Instance();
  if (!options || options->GetXMLFileName().empty())
    return;
  // A file that cannot be opened is logged and no exception leaves this method, which is reached
  // from a key press in Qt's event loop.
  try {
    OpenWithDesktop(options->GetXMLFileName());
  } catch (const std::exception& e) {
    TDebug::Log("TFormAssistant.OpenGlobalOptionsFile: " + std::string(e.what()));
  }
}

// --- TVELLForm ----------------------------------------------------------------

TVELLForm::TVELLForm(QWidget* pParent, std::string_view pName)
    : QWidget(pParent, Qt::Window), fAlive(std::make_shared<char>(0)) {
  if (!pName.empty())
    setObjectName(ToQ(pName));
  // The callback holds a weak reference, so a retranslation still queued when the form dies finds
  // it gone instead of using a dead pointer. The check is made when the call runs on the GUI
  // thread, where the form is also destroyed, so the two cannot overlap.
  std::weak_ptr<char> alive = fAlive;
  fLanguageCookie = TLocalization::SubscribeChange([this, alive](std::string_view) {
    auto retranslate = [this, alive] {
      if (!alive.expired())
        ReTranslate();
    };
    if (TDispatcher::IsMainThread())
      retranslate();
    else
      TDispatcher::Queue(retranslate);
  });
  if (QGuiApplication* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(application, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
      // All forms are connected to the signal; without this test each of them would ask its close
      // question.
      if (MainForm() == this)
        QueryEndSession();
    });
  detail::TFormEventFilter::Install();
}

TVELLForm::~TVELLForm() {
  // Unsubscribing stops new language changes, and dropping fAlive disarms the queued ones. Both
  // must come before DoDestroy, whose ProcessPending may run such a queued call while the form is
  // already half destroyed.
  TLocalization::UnsubscribeChange(fLanguageCookie);
  fAlive.reset();
  try {
    // An exception that left a destructor would end the program, so it is handed to the exception
    // handling here.
    Assistant().DoDestroy();
  } catch (...) {
    HandleApplicationException(std::current_exception(), "TVELLForm.Destroy");
  }
  if (gMainForm == this)
    gMainForm = nullptr;
}

IFormAssistant& TVELLForm::Assistant() {
  // Made on first use and then kept, because it carries the answer of QueryEndSession over to the
  // later close.
  if (!fFormAssistant)
    fFormAssistant = std::make_unique<TFormAssistant>(*this);
  return *fFormAssistant;
}

TVELLForm* TVELLForm::MainForm() {
  return gMainForm;
}

void TVELLForm::SetMainForm(TVELLForm* pForm) {
  gMainForm = pForm;
}

void TVELLForm::SetBorderStyle(TFormBorderStyle pStyle) {
  fBorderStyle = pStyle;
  // The window type and the frameless bit are replaced, the other flags stay. setWindowFlags hides
  // a form that is showing, so the caller has to show it again.
  Qt::WindowFlags flags = windowFlags() & ~(Qt::WindowType_Mask | Qt::FramelessWindowHint);
  switch (pStyle) {
  case TFormBorderStyle::bsNone:
    flags |= Qt::Window | Qt::FramelessWindowHint;
    break;
  case TFormBorderStyle::bsDialog:
    flags |= Qt::Dialog;
    break;
  case TFormBorderStyle::bsToolWindow:
  case TFormBorderStyle::bsSizeToolWin:
    flags |= Qt::Tool;
    break;
  case TFormBorderStyle::bsSingle:
  case TFormBorderStyle::bsSizeable:
    flags |= Qt::Window;
    break;
  }
  setWindowFlags(flags);
}

void TVELLForm::SetHelpContext(int pContext) {
  setProperty("helpContext", pContext);
}

std::string TVELLForm::GetPersistenceName() const {
  // Forms of one class without an object name share the class name and with it one stored
  // placement.
  if (!objectName().isEmpty())
    return objectName().toStdString();
  return metaObject()->className();
}

void TVELLForm::ApplyFormPlacement() {
  // Null lets FitIntoWorkArea take the form's own screen. That is the case for the main form
  // itself, unless it is bound to the primary screen.
  QScreen* monitor = nullptr;
  if (fDefaultMonitor == TDefaultMonitor::dmPrimary && QGuiApplication::primaryScreen())
    monitor = QGuiApplication::primaryScreen();
  else if (MainForm() && MainForm() != this)
    monitor = MainForm()->screen();
  if (fPreserveFormSettings)
    RestoreWindowPlacement();
  // The fit comes after the restore, because a stored position may lie outside the screens of
  // today.
  FitIntoWorkArea(monitor);
}

void TVELLForm::TranslateTexts() {
  TranslateObject(*this);
  // findChildren walks the whole tree, so nested controls are reached from here. Actions need
  // their own test, as a QAction is no widget.
  for (QObject* child : findChildren<QObject*>()) {
    if (child->isWidgetType() || child->inherits("QAction"))
      TranslateObject(*child);
    if (auto* tabs = qobject_cast<QTabWidget*>(child))
      TranslateTabs(*tabs);
  }
}

void TVELLForm::ReTranslate() {
  TranslateTexts();
  update();
}

void TVELLForm::OpenConfigFile() {
  TFormAssistant::OpenGlobalOptionsFile();
}

void TVELLForm::ShowHelp(QObject* pSender) {
  if (TProductInfo::HelpFileName().empty())
    throw EInvalidOperation("There is no help file set for this project");
  // A null sender means the form itself. When the way up from there gives nothing, the focused
  // control is tried; HelpOf accepts that there may be none.
  auto [context, keyword] = HelpOf(pSender ? pSender : this);
  if (context <= 0 && keyword.isEmpty())
    std::tie(context, keyword) = HelpOf(QApplication::focusWidget());
  const std::string address =
      HelpAddressFor(TSystem::GetExecutingDir(), TLocalization::GetCurrentLanguage(), context);
  if (address.empty())
    throw EInvalidOperation("There is no help installed for this program");
  TDialog::OpenUrl(address);
}

void TVELLForm::DoStatusUpdate(TUpdateLevel pUpdateLevel, std::string_view pHintText) {
  if (OnStatusUpdate)
    OnStatusUpdate(*this, pUpdateLevel, std::string(pHintText));
}

int TVELLForm::ShowModal() {
  Assistant().ShowModal();
  TModalScope modal;
  // Cleared so that the result of an earlier run cannot pass for this one's.
  fModalResult = mrNone;
  setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  // Set before show, so that a SetModalResult from OnShow already closes the form.
  fModalLoop = &loop;
  show();
  // A form that did not appear (NoGUIMode) or was closed during show must not enter the loop:
  // hideEvent ends it, and that call has already passed or will not come.
  if (isVisible())
    loop.exec(QEventLoop::DialogExec);
  // The loop is a local variable; hideEvent and SetModalResult must not find its address after the
  // return.
  fModalLoop = nullptr;
  setWindowModality(Qt::NonModal);
  // A form closed without a result, for instance by its title bar's button, counts as cancelled.
  if (fModalResult == mrNone)
    fModalResult = mrCancel;
  return fModalResult;
}

void TVELLForm::SetModalResult(int pModalResult) {
  fModalResult = pModalResult;
  // Outside ShowModal the result is just stored. close still goes through CloseQuery, so a refusal
  // keeps the form open and its loop running.
  if (pModalResult != mrNone && fModalLoop)
    close();
}

bool TVELLForm::CloseQuery() {
  // After a session query the assistant answers from its stored result and OnCloseQuery is not
  // asked. A form without a handler may close.
  return Assistant().CloseQuery([this] { return OnCloseQuery ? OnCloseQuery(*this) : true; });
}

void TVELLForm::SetCaptionText(std::string_view pCaption) {
  if (!pCaption.empty()) {
    setWindowTitle(ToQ(pCaption));
    return;
  }
  const TProductInfo product = ProductInfo();
  std::string caption = product.ProductName({TAdditionalProductInfo::piEdition});
  if (TVellGlobalOptions* options = TVellGlobalOptions::Instance();
      options && options->SoftwareIsOutDated())
    caption += " - " + product.GetInfoString(
                           {TAdditionalProductInfo::piVersion, TAdditionalProductInfo::piOutDated});
  setWindowTitle(ToQ(caption));
}

bool TVELLForm::Maximize() {
  // Window states are bits that can be set together, so the competing ones are removed. Minimize,
  // in contrast, keeps the maximised bit.
  setWindowState((windowState() & ~(Qt::WindowMinimized | Qt::WindowFullScreen)) |
                 Qt::WindowMaximized);
  return true;
}

bool TVELLForm::Minimize() {
  setWindowState(windowState() | Qt::WindowMinimized);
  return true;
}

bool TVELLForm::Restore() {
  setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
  return true;
}

TWindowPlacement TVELLForm::GetWindowPlacement() const {
  TWindowPlacement placement;
  // Minimised is tested first, because a maximised form that was then minimised has both states.
  placement.showCmd = isMinimized() ? 2 : isMaximized() ? 3 : 1;
  const QRect normal = (isMinimized() || isMaximized()) && normalGeometry().isValid()
                           ? normalGeometry()
                           : geometry();
  // Right and Bottom lie one past the last pixel: x 100 and width 400 give 500, where
  // QRect::right() would give 499. SetWindowPlacement relies on this when it subtracts the edges
  // to get the size.
  placement.rcNormalPosition = {normal.x(), normal.y(), normal.x() + normal.width(),
                                normal.y() + normal.height()};
  return placement;
}

bool TVELLForm::SetWindowPlacement(const TWindowPlacement& pPlacement) {
  const TRect& rect = pPlacement.rcNormalPosition;
  // An empty or reversed rectangle is refused before anything on the form changes.
  if (rect.Right <= rect.Left || rect.Bottom <= rect.Top)
    return false;
  // The normal rectangle is set before the state, so that a maximised or minimised form has a
  // place to return to.
  setGeometry(rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top);
  if (pPlacement.showCmd == 3)
    Maximize();
  else if (pPlacement.showCmd == 2 || pPlacement.showCmd == 6)
    Minimize();
  else
    Restore();
  return true;
}

bool TVELLForm::StoreWindowPlacement() {
  if (!KeepsPlacement(fBorderStyle))
    return false;
  TWindowPlacement placement = GetWindowPlacement();
  if (placement.showCmd == 2)
    placement.showCmd = 1; // a form closed minimised opens restored
  const std::string name = GetPersistenceName() + "WindowPlacement";
  if (TVellGlobalOptions* options = TVellGlobalOptions::Instance()) {
    // Options that are not to be saved end the matter: the registry is not used in their place.
    if (!options->CheckIfOptionsShouldBySaved())
      return false;
    const int dpi = LogicalDpi(this);
    TRect& rect = placement.rcNormalPosition;
    // The size is stored without the display's scaling and scaled up again on restore, so the form
    // keeps its apparent size at another DPI; at 150 % scaling a width of 600 is stored as 400.
    // Left and Top are stored as they are.
    rect.Right = rect.Left + UnscaleFromDpi(rect.Right - rect.Left, dpi);
    rect.Bottom = rect.Top + UnscaleFromDpi(rect.Bottom - rect.Top, dpi);
    options->WriteInteger(name + ".length", placement.length);
    options->WriteInteger(name + ".flags", placement.flags);
    options->WriteInteger(name + ".showCmd", placement.showCmd);
    options->WritePoint(name + ".ptMinPosition", placement.ptMinPosition);
    options->WritePoint(name + ".ptMaxPosition", placement.ptMaxPosition);
    options->WriteRect(name + ".rcNormalPosition", placement.rcNormalPosition);
    return true;
  }
  // The registry serves when there is no options object. It takes the size unscaled by any DPI
  // step, and RestoreWindowPlacement reads it back the same way, so the two branches must not be
  // mixed.
  TRegKey key;
  if (TRegistry::CreateKey(HKEY_CURRENT_USER, TVellGlobalOptions::DefaultRegPath(), KEY_WRITE,
                           key) != ERROR_SUCCESS)
    return false;
  const std::array<uint8_t, 44> bytes = placement.ToBytes();
  return TRegistry::SetValue(key, name, TRegistryValue::FromBinary({bytes.begin(), bytes.end()})) ==
         ERROR_SUCCESS;
}

bool TVELLForm::RestoreWindowPlacement() {
  // A form that is to open centred ignores its stored placement.
  if (!KeepsPlacement(fBorderStyle) || fPosition == TPosition::poScreenCenter ||
      fPosition == TPosition::poMainFormCenter)
    return false;
  // The form's present placement supplies the default for each value missing from the options.
  TWindowPlacement placement = GetWindowPlacement();
  const std::string name = GetPersistenceName() + "WindowPlacement";
  bool found = false;
  // The length decides alone whether a placement is stored; -1 marks its absence.
  if (TVellGlobalOptions* options = TVellGlobalOptions::Instance();
      options && options->ReadInteger(name + ".length", -1) != -1) {
    placement.length = options->ReadInteger(name + ".length", placement.length);
    placement.flags = options->ReadInteger(name + ".flags", placement.flags);
    placement.showCmd = options->ReadInteger(name + ".showCmd", placement.showCmd);
    placement.ptMinPosition = options->ReadPoint(name + ".ptMinPosition", placement.ptMinPosition);
    placement.ptMaxPosition = options->ReadPoint(name + ".ptMaxPosition", placement.ptMaxPosition);
    placement.rcNormalPosition =
        options->ReadRect(name + ".rcNormalPosition", placement.rcNormalPosition);
    TRect& rect = placement.rcNormalPosition;
    rect.Right = rect.Left + ScaleToControlDpi(this, rect.Right - rect.Left);
    rect.Bottom = rect.Top + ScaleToControlDpi(this, rect.Bottom - rect.Top);
    found = true;
  } else if (!TVellGlobalOptions::Instance()) {
    // Reached when there is no options object, as in StoreWindowPlacement; options without a
    // stored placement do not lead here.
    TRegKey key;
    TRegistryValue value;
    if (TRegistry::OpenKey(HKEY_CURRENT_USER, TVellGlobalOptions::DefaultRegPath(), KEY_READ,
                           key) == ERROR_SUCCESS &&
        TRegistry::QueryValue(key, name, value) == ERROR_SUCCESS && !value.Data.empty()) {
      if (std::optional<TWindowPlacement> stored = TWindowPlacement::FromBytes(value.Data)) {
        placement = *stored;
        found = true;
      }
    }
  }
  return found && SetWindowPlacement(placement);
}

void TVELLForm::FitIntoWorkArea(QScreen* pScreen) {
  QScreen* screen = pScreen ? pScreen : this->screen();
  if (!screen)
    screen = QGuiApplication::primaryScreen();
  if (!screen)
    return;
  const QRect area = screen->availableGeometry();
  const QRect client = isMaximized() && normalGeometry().isValid() ? normalGeometry() : geometry();
  // The frame counts: the whole window must fit.
  const QRect frame = frameGeometry();
  // The frame's width on each side: a client area at y 130 in a frame at y 100 gives a top margin
  // of 30. Before the window manager has framed the window the margins are 0, which is why event()
  // fits it a second time.
  const QMargins margins(client.x() - frame.x(), client.y() - frame.y(),
                         frame.right() - client.right(), frame.bottom() - client.bottom());
  const QRect current = client.marginsAdded(margins);
  int width = current.width();
  int height = current.height();
  int x = current.x();
  // The window is moved first and shrunk last. In an area 1920 wide from 0, a window at 1800 with
  // width 400 moves to 1520. One at 100 with width 2500 would move to -580, is set back to 0 and
  // then cut to 1920. The left edge is tested last and so wins; the top edge likewise.
  if (x + width > area.x() + area.width())
    x = area.x() + area.width() - width;
  if (x < area.x())
    x = area.x();
  width = std::min(width, area.width());
  int y = current.y();
  if (y + height > area.y() + area.height())
    y = area.y() + area.height() - height;
  if (y < area.y())
    y = area.y();
  height = std::min(height, area.height());
  const QRect fitted = QRect(x, y, width, height).marginsRemoved(margins);
  if (fitted != client && !isMaximized())
    setGeometry(fitted);
}

void TVELLForm::HideFormTaskbarButton() {
  // Changing a window flag hides the window, so the visibility is read before the change and
  // brought back after it.
  const bool visible = isVisible();
  setWindowFlag(Qt::Tool, true);
  if (visible)
    show();
}

void TVELLForm::QueryEndSession() {
  Assistant().HandleEndSession(true, false);
}

void TVELLForm::EndSession(bool pEnding) {
  Assistant().HandleEndSession(false, pEnding);
}

void TVELLForm::setVisible(bool pVisible) {
  // The steps below belong to the change from hidden to visible; hiding, or showing a visible
  // form, goes straight to QWidget.
  if (pVisible && !isVisible()) {
    if (!fCreated) {
      // Set before the call, so that a show from within DoCreate does not run it twice.
      fCreated = true;
      Assistant().DoCreate();
    }
    // Without a user interface no form of the program appears.
    if (TVELLCommonGlobalOptions::NoGUIMode())
      return;
    // The native window first, so that its frame is known when it is
    // fitted into the work area.
    if (!testAttribute(Qt::WA_WState_Created))
      create();
    // Placed while still hidden, so that the window does not jump on the screen.
    ApplyFormPlacement();
    Assistant().DoShow();
    QWidget::setVisible(true);
    // Only a frame still unknown is waited for.
    fFitWhenFramed = frameGeometry() == geometry() && !isMaximized() && !isFullScreen();
    if (OnShow)
      OnShow(*this);
    return;
  }
  QWidget::setVisible(pVisible);
}

void TVELLForm::closeEvent(QCloseEvent* pEvent) {
  // A refused close ends here, before the placement is stored or the exception log is turned off.
  if (!CloseQuery()) {
    pEvent->ignore();
    return;
  }
  // A failure to store the placement is reported but does not keep the form open.
  try {
    if (fPreserveFormSettings && fBorderStyle != TFormBorderStyle::bsDialog)
      StoreWindowPlacement();
  } catch (...) {
    HandleApplicationException(std::current_exception(), "TVELLForm.StoreWindowPlacement");
  }
  Assistant().DoClose([pEvent] { pEvent->accept(); });
}

void TVELLForm::hideEvent(QHideEvent* pEvent) {
  QWidget::hideEvent(pEvent);
  // A successful close hides the form, and so does a plain hide(); either way ShowModal's loop
  // ends here.
  if (fModalLoop)
    fModalLoop->quit();
}

void TVELLForm::moveEvent(QMoveEvent* pEvent) {
  QWidget::moveEvent(pEvent);
  if (OnWindowMove)
    OnWindowMove(*this);
}

void TVELLForm::changeEvent(QEvent* pEvent) {
  QWidget::changeEvent(pEvent);
  if (pEvent->type() == QEvent::WindowStateChange && OnWindowStateChange)
    OnWindowStateChange(*this, windowState());
}

void TVELLForm::keyPressEvent(QKeyEvent* pEvent) {
  if (Assistant().HandleShortCuts(pEvent->key(), pEvent->modifiers(), [this] { OpenConfigFile(); }))
    pEvent->accept();
  else
    QWidget::keyPressEvent(pEvent);
}

bool TVELLForm::event(QEvent* pEvent) {
  // The window manager's frame is known only once it manages the window
  // (before that frameGeometry() is the client's): the window is fitted
  // into the work area once more then, so that no title bar starts above
  // the screen's top.
  if (fFitWhenFramed &&
      (pEvent->type() == QEvent::WindowActivate || pEvent->type() == QEvent::Move)) {
    // Frame and client differ, so the frame has arrived. The flag is cleared first, because
    // setGeometry in FitIntoWorkArea can bring a further Move event back here.
    if (frameGeometry() != geometry()) {
      fFitWhenFramed = false;
      FitIntoWorkArea(nullptr);
    } else if (pEvent->type() == QEvent::WindowActivate) {
      fFitWhenFramed = false; // active without a frame: nothing more to fit
    }
  }
  // The global shortcuts work wherever the focus is in the form: the key
  // press comes up to the form unless a control uses it.
  if (pEvent->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(pEvent);
    const Qt::KeyboardModifiers modifiers =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // These combinations must match those in TFormAssistant::HandleShortCuts: one added there
    // alone could be taken by a shortcut before it reaches keyPressEvent.
    const bool global =
        (modifiers == (Qt::ControlModifier | Qt::AltModifier) && key->key() == Qt::Key_C) ||
        (modifiers == (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier) &&
         (key->key() == Qt::Key_D || key->key() == Qt::Key_E || key->key() == Qt::Key_L)) ||
        (modifiers == Qt::AltModifier && key->key() == Qt::Key_F12);
    if (global) {
      // Claimed here so that no shortcut takes the key; keyPressEvent acts.
      pEvent->accept();
      return true;
    }
  }
  return QWidget::event(pEvent);
}

bool TVELLForm::FilterControlEvent(QWidget& pControl, QEvent& pEvent) {
  if (pEvent.type() == QEvent::ToolTip) {
    // The program's hints stay 30 s unless a control chose its own time.
    if (pControl.toolTipDuration() < 0)
      pControl.setToolTipDuration(kHintHidePauseMs);
    // False lets the control go on to show its hint, now with the duration set above.
    return false;
  }
  if (pEvent.type() == QEvent::Wheel) {
    // A wheel turned over a panel in a scroll box reaches the box's
    // viewport only after every control under the pointer let it pass.
    auto* box = qobject_cast<QScrollArea*>(pControl.parentWidget());
    // A scroll area as parent is not enough: the control must be its viewport and not some other
    // child.
    if (box && box->viewport() == &pControl) {
      ScrollBoxWheel(*box, static_cast<QWheelEvent&>(pEvent));
      return true;
    }
  }
  return false;
}

void TVELLForm::ScrollBoxWheel(QScrollArea& pBox, QWheelEvent& pEvent) {
  // The vertical bar, or the horizontal one when there is no vertical one;
  // one step of 20 pixels per turn of the wheel, whatever the desktop's
  // lines per notch (a touchpad's small turns each count as one).
  QScrollBar* bar = pBox.verticalScrollBar()->isVisibleTo(&pBox) ? pBox.verticalScrollBar()
                                                                 : pBox.horizontalScrollBar();
  const QPoint angle = pEvent.angleDelta();
  // A purely sideways turn counts too; when both directions are present the vertical one wins.
  const int delta = angle.y() != 0 ? angle.y() : angle.x();
  const int step = ScaleToControlDpi(&pBox, 20);
  // setValue keeps the value within the bar's range, so the ends need no test. A delta of 0 moves
  // nothing, yet the event is accepted.
  if (delta > 0)
    bar->setValue(bar->value() - step);
  else if (delta < 0)
    bar->setValue(bar->value() + step);
  pEvent.accept();
}

void TVELLForm::mousePressEvent(QMouseEvent* pEvent) {
  if (pEvent->button() == Qt::BackButton || pEvent->button() == Qt::ForwardButton) {
    SendNavigationKey(pEvent->button() == Qt::BackButton ? Qt::Key_Left : Qt::Key_Right);
    pEvent->accept();
    return;
  }
  QWidget::mousePressEvent(pEvent);
}

void TVELLForm::SendNavigationKey(int pKey) {
  const QKeySequence sequence(QKeyCombination(Qt::AltModifier, static_cast<Qt::Key>(pKey)));
  // The first enabled match ends the search: actions in the form's object tree, then actions
  // merely attached to the form, then plain shortcuts. They are triggered directly because a key
  // event sent by hand does not pass through Qt's shortcut matching.
  for (QAction* action : findChildren<QAction*>())
    if (action->isEnabled() && action->shortcuts().contains(sequence)) {
      action->trigger();
      return;
    }
  for (QAction* action : actions())
    if (action->isEnabled() && action->shortcuts().contains(sequence)) {
      action->trigger();
      return;
    }
  for (QShortcut* shortcut : findChildren<QShortcut*>())
    if (shortcut->isEnabled() && shortcut->key() == sequence) {
      emit shortcut->activated();
      return;
    }
  // With no match, Alt and the arrow key go to the focused control as a press and a release, or to
  // the form when nothing in it has the focus.
  QWidget* target = focusWidget() ? focusWidget() : this;
  QKeyEvent press(QEvent::KeyPress, pKey, Qt::AltModifier);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, pKey, Qt::AltModifier);
  QCoreApplication::sendEvent(target, &release);
}

// --- TVellAutoHideForm ----------------------------------------------------------

TVellAutoHideForm::TVellAutoHideForm(QWidget* pOwner, std::string_view pName)
    : TVELLForm(pOwner, pName) {
  // Records the style for the placement code. The flags it sets are replaced by the next
  // statement, so the order matters: called later, it would turn the tool window into an ordinary
  // one.
  SetBorderStyle(TFormBorderStyle::bsNone);
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  SetPreserveFormSettings(false);
  if (QGuiApplication* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(application, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState pState) {
              // Leaving the application closes the pop-up without AutoHideCheck, even with the
              // pointer over a trigger.
              if (pState != Qt::ApplicationActive && isVisible())
                ApplicationDeactivated();
            });
}

TVELLForm* TVellAutoHideForm::ContainingForm() const {
  // Null without an owner or with one that is not itself a TVELLForm; the search does not go
  // further up.
  return qobject_cast<TVELLForm*>(parentWidget());
}

void TVellAutoHideForm::ApplicationDeactivated() {
  close();
}

bool TVellAutoHideForm::OwnsFocus() const {
  QWidget* focus = QApplication::focusWidget();
  if (!focus)
    return false;
  if (focus == this || focus->window() == this)
    return true;
  // Listed controls outside the pop-up count as part of it. The entry of a deleted control is a
  // null QPointer and cannot equal focus, which is not null here.
  return std::any_of(fFocussableControls.begin(), fFocussableControls.end(),
                     [focus](const QPointer<QWidget>& pControl) { return pControl == focus; });
}

void TVellAutoHideForm::AutoHideCheck() {
  if (!isVisible())
    return;
  // While the pointer is over a trigger or something inside it, the pop-up stays open whatever the
  // focus; after that the focus decides.
  QWidget* under = QApplication::widgetAt(QCursor::pos());
  for (const QPointer<QWidget>& trigger : fTrigger)
    if (trigger && under && (under == trigger || trigger->isAncestorOf(under)))
      return;
  if (OwnsFocus())
    return;
  close();
}

void TVellAutoHideForm::keyPressEvent(QKeyEvent* pEvent) {
  TVELLForm::keyPressEvent(pEvent);
  if (pEvent->key() == Qt::Key_Escape) {
    // SetModalResult closes the form just while ShowModal runs; the close below serves a pop-up
    // opened with show().
    SetModalResult(mrCancel);
    close();
  }
}

void TVellAutoHideForm::changeEvent(QEvent* pEvent) {
  TVELLForm::changeEvent(pEvent);
  // The loss of activation is only a reason to look: AutoHideCheck keeps the pop-up when the focus
  // went to one of its listed controls.
  if (pEvent->type() == QEvent::ActivationChange && !isActiveWindow())
    AutoHideCheck();
}

void TVellAutoHideForm::paintEvent(QPaintEvent* pEvent) {
  TVELLForm::paintEvent(pEvent);
  // A pop-up without a frame of the window manager draws its own thin one.
  QPainter painter(this);
  painter.setPen(ToQColor(clActiveBorder));
  painter.setBrush(Qt::NoBrush);
  // A one-pixel pen draws the right and bottom lines one pixel past the rectangle's size; without
  // the -1 they would fall outside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace norvane
