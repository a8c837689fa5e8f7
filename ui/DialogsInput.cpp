// The prompts of TInputQuery; the file dialogs are in DialogsInputFiles.cpp.
#include "ui/DialogsInput.h"

#include "concurrency/Dispatcher.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "settings/GlobalOptionsCommon.h"
#include "ui/ComboBox.h"
#include "ui/Edit.h"
#include "ui/Form.h"
#include "ui/SpinEdit.h"
#include "ui/Style.h"
#include "ui/Translate.h"
#include "ui/detail/Translation.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

namespace norvane {

using detail::ToQ;

namespace {

// This is the text of the exception raised when a prompt form or the file name dialog is started
// on another thread. Password, Credentials and Certificate move themselves to the main thread
// first, so a caller on a worker thread does not meet it there.
constexpr std::string_view kMainThreadOnly =
    "This TInputQuery function can only be used from the MainThread by now.";

bool NoGui() {
  return TVELLCommonGlobalOptions::NoGUIMode();
}

std::string FromQ(const QString& pText) {
  return pText.toStdString();
}

// Throws EInvalidOperation off the main thread. TQueryForm reaches it through its base-class
// argument and PromptForFileNames calls it directly, so both stop before they create a Qt object.
void RequireMainThread() {
  if (!TDispatcher::IsMainThread())
    throw EInvalidOperation(std::string(kMainThreadOnly));
}

/// No parent; raises before any widget is made off the GUI thread.
QWidget* NoParentOnTheMainThread() {
  // This runs while the arguments for the TVELLForm base are evaluated. A check in the body of
  // TQueryForm's constructor would come too late, because the base widget would exist by then.
  RequireMainThread();
  return nullptr;
}

/// The form of one prompt, built in the order of its controls: labels,
/// fields and check boxes stacked from the top with the prompt's margins
/// (h, the font's height, at the sides; more room above a label than above
/// its field), the buttons centred at the bottom.
class TQueryForm : public TVELLForm {
public:
  // pX and pY are the wanted screen position, and -1 for both means centred on the primary screen.
  // pAlign says which part of the window pX refers to; Place works this out once the size is
  // known.
  TQueryForm(std::string_view pCaption, int pX, int pY, TAlignment pAlign)
      : TVELLForm(NoParentOnTheMainThread(), "TInputQueryForm"), fX(pX), fY(pY), fAlign(pAlign) {
    SetPreserveFormSettings(false);
    SetBorderStyle(TFormBorderStyle::bsDialog);
    setWindowTitle(ToQ(pCaption));
    // The font height is the unit for the margins, gaps, button sizes and default widths below, so
    // the form grows with its font. It must be set before any Add method runs, since they all use
    // it.
    fH = std::abs(fontMetrics().height());
    fLayout = new QVBoxLayout(this);
    fLayout->setContentsMargins(fH, 0, fH, 0);
    // Spacing is zero because AddControl and AddButtons insert their own gaps; a layout spacing
    // would be added on top of those.
    fLayout->setSpacing(0);
    // Multiplying before dividing keeps the fraction that integer division would lose: a height of
    // 15 gives 15 * 90 / 4 = 337, while 90 / 4 taken first would give 330. It is a lower limit,
    // because Run widens the form when the fields need more.
    fClientWidth = fH * 90 / 4;
  }

  int H() const { return fH; }
  // Takes effect in Run, so it has to be called before that.
  void SetClientWidth(int pWidth) { fClientWidth = pWidth; }

  /// A control below the ones before it.
  void AddControl(QWidget* pControl, int pTopMargin = -1) {
    // The form becomes the parent and so the owner: controls made with new are deleted with the
    // form, which the prompts keep on the stack. Their values must therefore be read before the
    // prompt returns.
    pControl->setParent(this);
    // A negative margin selects the default of half the font height, so 0 stays usable as a real
    // "no gap".
    fLayout->addSpacing(pTopMargin < 0 ? fH / 2 : pTopMargin);
    fLayout->addWidget(pControl);
  }
  QLabel* AddLabel(std::string_view pText, const char* pName = "PromptLabel") {
    auto* label = new QLabel(ToQ(pText), this);
    label->setObjectName(QString::fromLatin1(pName));
    // Wrapping makes the label's height depend on its width, which is why Run asks the layout for
    // a height at a given width.
    label->setWordWrap(true);
    AddControl(label, fH);
    return label;
  }
  TVELLEdit* AddEdit(std::string_view pValue, const char* pName, char32_t pPasswordChar = 0,
                     QLabel* pLabel = nullptr) {
    auto* edit = new TVELLEdit(this);
    edit->setObjectName(QString::fromLatin1(pName));
    edit->setProperty("norvaneNoTranslation", true); // the user's value, not a text of ours
    edit->SetText(pValue);
    // With the whole text selected, the first key typed replaces the suggested value.
    edit->selectAll();
    // Any nonzero character just switches the field to Qt's password echo; the character itself is
    // not passed on, so '*' and '#' look the same. Zero leaves the text readable.
    if (pPasswordChar != 0)
      edit->setEchoMode(QLineEdit::Password);
    // The buddy link lets a mnemonic in the label, such as the one in "&Username", move the focus
    // to this field.
    if (pLabel)
      pLabel->setBuddy(edit);
    AddControl(edit);
    return edit;
  }
  QCheckBox* AddCheckBox(std::string_view pCaption, bool pChecked) {
    auto* box = new QCheckBox(ToQ(pCaption), this);
    box->setObjectName(QStringLiteral("CheckBox"));
    box->setChecked(pChecked);
    AddControl(box, fH);
    return box;
  }
  /// OK (default) and, when asked, Cancel; returns OK.
  QPushButton* AddButtons(bool pWithCancel) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, fH / 2, 0, fH / 2);
    row->setSpacing(fH / 2);
    // This stretch and the one after the last button share the spare width equally, which centres
    // the buttons.
    row->addStretch(1);
    auto* ok = new QPushButton(ToQ(Translate("OK")), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setDefault(true);
    ok->setAutoDefault(true);
    // For a font height of 16 the minimum is 16 * 25 / 4 = 100 by 16 * 14 / 8 = 28 pixels. A
    // longer translation can still make the button wider.
    ok->setMinimumSize(fH * 25 / 4, fH * 14 / 8);
    connect(ok, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
    row->addWidget(ok);
    // Kept for keyPressEvent, which clicks this button on Enter. The QPointer turns null by itself
    // if the button is ever deleted.
    fOk = ok;
    if (pWithCancel) {
      auto* cancel = new QPushButton(ToQ(Translate("Cancel")), this);
      cancel->setObjectName(QStringLiteral("CancelButton"));
      cancel->setAutoDefault(false);
      cancel->setMinimumSize(fH * 25 / 4, fH * 14 / 8);
      connect(cancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
      row->addWidget(cancel);
    }
    row->addStretch(1);
    fLayout->addSpacing(fH / 2);
    fLayout->addLayout(row);
    return ok;
  }

  /// Shows the form modally; true for OK. Without a user interface: false.
  bool Run() {
    // Callers see the same result as for Cancel, so without a user interface their values stay
    // untouched and ComboBox returns -2.
    if (NoGui())
      return false;
    // As wide as asked (or as the fields need), as high as the wrapped
    // labels are at that width.
    fLayout->activate();
    // Every control must have been added by now, as the size is computed here and then fixed. With
    // a wanted width of 360 and fields that need 420, the form becomes 420 wide.
    const int width = std::max(fClientWidth, fLayout->minimumSize().width());
    // With wrapped labels the height is only right for the width just chosen; the plain size hint
    // assumes the layout's own preferred width and could cut text off or leave a gap.
    const int height = fLayout->hasHeightForWidth() ? fLayout->totalHeightForWidth(width)
                                                    : fLayout->totalSizeHint().height();
    setFixedSize(width, height);
    Place();
    return ShowModal() == mrOk;
  }

protected:
  // The first Place call, in Run, happens before the window is shown, when frameGeometry may not
  // yet include the title bar and borders. Repeating it here corrects the centring and the right
  // or centre alignment.
  void showEvent(QShowEvent* pEvent) override {
    TVELLForm::showEvent(pEvent);
    Place(); // again, now that the window's frame is known
  }
  void keyPressEvent(QKeyEvent* pEvent) override {
    // Escape works as Cancel even on a form built without a Cancel button, so a ComboBox with
    // pShowCancel false can still return -2. Escape with a modifier goes on to the base class.
    if (pEvent->key() == Qt::Key_Escape && pEvent->modifiers() == Qt::NoModifier) {
      SetModalResult(mrCancel);
      return;
    }
    // The form is no QDialog, so its default button takes no Enter by
    // itself; an Enter that no field used means OK (while OK may be pressed).
    const Qt::KeyboardModifiers modifiers = pEvent->modifiers() & ~Qt::KeypadModifier;
    // The keypad's Enter key carries KeypadModifier, which was masked out above so that it counts
    // like Return. Combinations such as Ctrl+Enter do not match and go to the base class.
    if ((pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter) &&
        modifiers == Qt::NoModifier && fOk) {
      // A disabled OK button swallows the key: the form stays open and the base class does not see
      // the Enter. This keeps the confirm rules of Credentials and Certificate in force for the
      // keyboard too.
      if (fOk->isEnabled())
        fOk->click();
      return;
    }
    TVELLForm::keyPressEvent(pEvent);
  }

private:
  /// The position names the outer edges of the window, frame included.
  void Place() {
    const int outerWidth = frameGeometry().width();
    const int outerHeight = frameGeometry().height();
    // Both coordinates must be -1 to centre; a single -1 is taken as a real position. If Qt
    // reports no primary screen, the window stays where it is.
    if (fX == -1 && fY == -1) {
      QScreen* screen = QGuiApplication::primaryScreen();
      if (screen) {
        // The available geometry leaves out areas such as a task bar, so the form is centred in
        // the space that is really free.
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(outerWidth / 2, outerHeight / 2));
      }
      return;
    }
    // With fX = 500 and an outer width of 300, left alignment puts the window's left edge at 500,
    // right alignment at 200, so that it ends at 500, and centre alignment at 350. The alignment
    // does not affect fY, which is the top edge in all three cases.
    int left = fX;
    if (fAlign == TAlignment::taRightJustify)
      left = fX - outerWidth;
    else if (fAlign == TAlignment::taCenter)
      left = fX - outerWidth / 2;
    move(left, fY);
  }
  QVBoxLayout* fLayout = nullptr;
  QPointer<QPushButton> fOk;
  int fH = 0;
  int fClientWidth = 0;
  int fX;
  int fY;
  TAlignment fAlign;
};

// Tells the caller whether the control accepted the focus, so that it can choose another one. A
// null, disabled or unfocusable control gives false and changes nothing.
bool FocusIfPossible(QWidget* pControl) {
  if (pControl && pControl->isEnabled() && pControl->focusPolicy() != Qt::NoFocus) {
    pControl->setFocus();
    return true;
  }
  return false;
}

/// The path field of the login choice: an edit and a button that picks a
/// certificate file.
class TCertificatePathField : public QWidget {
public:
  explicit TCertificatePathField(QWidget* pParent) : QWidget(pParent) {
    auto* row = new QHBoxLayout(this);
    // Without margins the edit lines up with the other fields, since the form's layout already
    // supplies the side margins.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(ScaleToControlDpi(this, 4));
    fEdit = new TVELLEdit(this);
    fEdit->setObjectName(QStringLiteral("PathEdit"));
    fEdit->setProperty("norvaneNoTranslation", true);
    fBrowse = new QToolButton(this);
    fBrowse->setObjectName(QStringLiteral("BrowseButton"));
    fBrowse->setText(QStringLiteral("..."));
    // The stretch factor of 1 gives the edit all the spare width, while the button keeps its
    // natural size.
    row->addWidget(fEdit, 1);
    row->addWidget(fBrowse);
    connect(fBrowse, &QToolButton::clicked, this, [this] {
      TVELLCheckBoxOpenDialog dialog;
      dialog.ExtraNameFilters = {Translate("Certificates") + " (*.pfx)"};
      // The dialog starts from the path already typed, and the edit is changed only when Execute
      // reports success.
      dialog.FileName = fEdit->Text();
      if (dialog.Execute(window()))
        fEdit->SetText(dialog.FileName);
    });
    // Setting the focus on the whole field lands in its edit, so the form can treat the pair as
    // one control.
    setFocusProxy(fEdit);
  }
  TVELLEdit* Edit() const { return fEdit; }

private:
  TVELLEdit* fEdit = nullptr;
  QToolButton* fBrowse = nullptr;
};

} // namespace

// --- Settings -----------------------------------------------------------------------

TInputQuerySettings TInputQuerySettings::Create(std::string_view pCaption,
                                                std::string_view pAdditionalText) {
  TInputQuerySettings settings;
  // An empty caption falls back to the application's title, so a prompt made through Create does
  // not ask for a window title of its own.
  settings.Caption = pCaption.empty() ? TProcessState::ApplicationTitle() : std::string(pCaption);
  settings.AdditionalText = pAdditionalText;
  settings.PasswordChar = U'*';
  settings.UserPrompt = TrNoop("&Username"); // the form translates its texts
  settings.PwdPrompt = TrNoop("&Password");
  // A non-empty prompt is what makes the check box appear. A caller that clears it gets a form
  // without the box, and Persist then keeps the value it had.
  settings.PersistPrompt = TrNoop("Save these credentials for future usage");
  return settings;
}

// --- Rules ----------------------------------------------------------------------------

bool TInputQuery::CredentialsCanConfirm(std::string_view pUser, std::string_view pPassword) {
  // A user name is required, and a password too unless the name starts with the marker that
  // CertificateUser writes. So "anna" with no password is refused, while
  // "certificate:/keys/me.pfx" with no password is accepted. The prefix comparison is
  // case-sensitive.
  return !pUser.empty() && (!pPassword.empty() || pUser.starts_with("certificate:"));
}

// The Windows account needs no further input. Otherwise some name or path must be present; the
// password is not part of the rule, so OK is available without one.
bool TInputQuery::CertificateCanConfirm(bool pWindowsAccount, std::string_view pPath) {
  return pWindowsAccount || !pPath.empty();
}

// Turns the choice on the Certificate form into one user string. The account gives its fixed
// marker whatever the path field holds, "/keys/me.pfx" gives "certificate:/keys/me.pfx", and a
// plain name such as "anna" is returned unchanged.
std::string TInputQuery::CertificateUser(bool pWindowsAccount, std::string_view pPath) {
  // The account needs no path, and a path glued to the marker would make a
  // different, unknown marker.
  if (pWindowsAccount)
    return "auth:MSAL";
  if (EndsWithText(pPath, ".pfx"))
    return "certificate:" + std::string(pPath);
  return std::string(pPath);
}

// --- One-field prompts ----------------------------------------------------------------

bool TInputQuery::QueryString(std::string_view pCaption, std::string_view pPrompt,
                              std::string& pValue) {
  // Character 0 means no masking, so this is the password prompt with readable text. It goes
  // through the settings overload and can therefore also be called from a worker thread.
  return Password(pCaption, pPrompt, 0, pValue);
}

bool TInputQuery::Password(std::string_view pCaption, std::string_view pPrompt,
                           char32_t pPasswordChar, std::string& pValue) {
  TPasswordQuerySettings settings;
  settings.Caption = pCaption;
  settings.Prompt = pPrompt;
  settings.PasswordChar = pPasswordChar;
  settings.Value = pValue;
  const bool result = Password(settings);
  // Copying back without looking at the result is correct because the settings overload changes
  // Value only on OK; after Cancel this writes back the text that came in.
  pValue = settings.Value;
  return result;
}

// On OK the new text is stored in pSettings.Value and true is returned; on Cancel pSettings stays
// as it was. Called on another thread, the method runs itself once more on the main thread.
bool TInputQuery::Password(TPasswordQuerySettings& pSettings) {
  if (!TDispatcher::IsMainThread()) {
    // The settings travel to the GUI thread and back as a copy, so nothing
    // of the caller is touched there.
    auto copy = std::make_shared<TPasswordQuerySettings>(pSettings);
    bool result = false;
    // The lambda writes to a local variable by reference, and that variable is read right after
    // the call. This depends on Synchronize returning only once the lambda has finished; a queued
    // call that returned at once would break it.
    TDispatcher::Synchronize([&result, copy] { result = Password(*copy); });
    if (result)
      pSettings.Value = copy->Value;
    return result;
  }
  TQueryForm form(pSettings.Caption, pSettings.DialogPosition.X, pSettings.DialogPosition.Y,
                  pSettings.Align);
  QLabel* label = form.AddLabel(pSettings.Prompt);
  TVELLEdit* edit = form.AddEdit(pSettings.Value, "ValueEdit", pSettings.PasswordChar, label);
  form.AddButtons(true);
  edit->setFocus();
  if (!form.Run())
    return false;
  pSettings.Value = edit->Text();
  return true;
}

bool TInputQuery::UserAndPwd(std::string_view pCaption, std::string_view pUserPrompt,
                             std::string_view pPwdPrompt, char32_t pPasswordChar,
                             std::string& pUser, std::string& pPassword) {
  // There is no hand-over to the main thread here, so off that thread the form's constructor
  // throws. -1, -1 asks for a centred window, and the alignment then plays no part.
  TQueryForm form(pCaption, -1, -1, TAlignment::taLeftJustify);
  QLabel* userLabel = form.AddLabel(pUserPrompt, "UserLabel");
  TVELLEdit* user = form.AddEdit(pUser, "UserEdit", 0, userLabel);
  QLabel* passwordLabel = form.AddLabel(pPwdPrompt, "PasswordLabel");
  TVELLEdit* password = form.AddEdit(pPassword, "PasswordEdit", pPasswordChar, passwordLabel);
  form.AddButtons(true);
  if (!form.Run())
    return false;
  // Both values are written together and only after OK, so a cancelled prompt cannot leave a new
  // user name beside an old password.
  pUser = user->Text();
  pPassword = password->Text();
  return true;
}

bool TInputQuery::Query3Strings(std::string_view pCaption, std::string_view pValue1Prompt,
                                std::string_view pValue2Prompt, std::string_view pValue3Prompt,
                                char32_t pPasswordChar, std::string& pValue1, std::string& pValue2,
                                std::string& pValue3) {
  TQuery3StringsSettings settings;
  settings.Caption = pCaption;
  settings.Prompt1 = pValue1Prompt;
  settings.Prompt2 = pValue2Prompt;
  settings.Prompt3 = pValue3Prompt;
  settings.PasswordChar = pPasswordChar;
  settings.Value1 = pValue1;
  settings.Value2 = pValue2;
  settings.Value3 = pValue3;
  // As in Password, the values can be copied back in either case, because the overload below fills
  // them in only on OK.
  const bool result = Query3Strings(settings);
  pValue1 = settings.Value1;
  pValue2 = settings.Value2;
  pValue3 = settings.Value3;
  return result;
}

bool TInputQuery::Query3Strings(TQuery3StringsSettings& pSettings) {
  TQueryForm form(pSettings.Caption, -1, -1, TAlignment::taLeftJustify);
  // The nested AddLabel call is an argument, so it runs before AddEdit's body. That is what places
  // each label above its field and gives the edit a label to become the buddy of.
  TVELLEdit* value1 =
      form.AddEdit(pSettings.Value1, "Value1Edit", 0, form.AddLabel(pSettings.Prompt1, "Label1"));
  TVELLEdit* value2 =
      form.AddEdit(pSettings.Value2, "Value2Edit", 0, form.AddLabel(pSettings.Prompt2, "Label2"));
  TVELLEdit* value3 = form.AddEdit(pSettings.Value3, "Value3Edit", pSettings.PasswordChar,
                                   form.AddLabel(pSettings.Prompt3, "Label3"));
  // With an empty prompt no box is made, and the null pointer later tells the code to leave
  // CheckBoxChecked alone.
  QCheckBox* check = pSettings.CheckBoxPrompt.empty()
                         ? nullptr
                         : form.AddCheckBox(pSettings.CheckBoxPrompt, pSettings.CheckBoxChecked);
  form.AddButtons(true);
  if (!form.Run())
    return false;
  pSettings.Value1 = value1->Text();
  pSettings.Value2 = value2->Text();
  pSettings.Value3 = value3->Text();
  if (check)
    pSettings.CheckBoxChecked = check->isChecked();
  return true;
}

// --- Numbers --------------------------------------------------------------------------

bool TInputQuery::QueryInteger(std::string_view pCaption, std::string_view pPrompt, int64_t& pValue,
                               int64_t pMinValue, int64_t pMaxValue, int64_t pIncrementValue) {
  TQueryForm form(pCaption, -1, -1, TAlignment::taLeftJustify);
  QLabel* label = form.AddLabel(pPrompt);
  auto* box = new TVellSpinEditEx(&form);
  box->setObjectName(QStringLiteral("ValueEdit"));
  // The step and both limits are in place before the starting value is given to the box. pValue
  // itself is written only after OK.
  box->SetSmallStep(static_cast<long double>(pIncrementValue));
  box->SetMaxValue(static_cast<long double>(pMaxValue));
  box->SetMinValue(static_cast<long double>(pMinValue));
  box->SetIntValue(pValue);
  label->setBuddy(box);
  form.AddControl(box);
  form.AddButtons(true);
  box->setFocus();
  if (!form.Run())
    return false;
  pValue = box->IntValue();
  return true;
}

bool TInputQuery::QuerySizeValue(std::string_view pCaption, std::string_view pPrompt,
                                 int64_t& pValue) {
  TQueryForm form(pCaption, -1, -1, TAlignment::taLeftJustify);
  QLabel* label = form.AddLabel(pPrompt);
  // The control works on an int64_t through SetValue and Value, so this prompt does no parsing or
  // formatting of sizes itself. After Cancel pValue keeps its old number.
  auto* edit = new TSizeValueEdit(&form);
  edit->setObjectName(QStringLiteral("ValueEdit"));
  edit->SetValue(pValue);
  label->setBuddy(edit);
  form.AddControl(edit);
  form.AddButtons(true);
  edit->setFocus();
  if (!form.Run())
    return false;
  pValue = edit->Value();
  return true;
}

// --- Logins ----------------------------------------------------------------------------

bool TInputQuery::Credentials(TInputQuerySettings& pSettings) {
  if (!TDispatcher::IsMainThread()) {
    auto copy = std::make_shared<TInputQuerySettings>(pSettings);
    bool result = false;
    TDispatcher::Synchronize([&result, copy] { result = Credentials(*copy); });
    // The whole structure is copied back, but only on OK. After Cancel the caller's settings stay
    // untouched, just as in the direct call on the main thread.
    if (result)
      pSettings = *copy;
    return result;
  }
  TQueryForm form(pSettings.Caption, -1, -1, TAlignment::taLeftJustify);
  // A width below 1 means "use the default", which is 16 * 125 / 4 = 500 pixels for a font height
  // of 16. A given width is first scaled to the display's DPI.
  form.SetClientWidth(pSettings.DialogWidth < 1 ? form.H() * 125 / 4
                                                : ScaleToControlDpi(&form, pSettings.DialogWidth));
  if (!pSettings.AdditionalText.empty())
    form.AddLabel(pSettings.AdditionalText, "AdditionalLabel");
  TVELLEdit* user =
      form.AddEdit(pSettings.User, "UserEdit", 0, form.AddLabel(pSettings.UserPrompt, "UserLabel"));
  TVELLEdit* password = form.AddEdit(pSettings.Password, "PasswordEdit", pSettings.PasswordChar,
                                     form.AddLabel(pSettings.PwdPrompt, "PasswordLabel"));
  QCheckBox* persist = pSettings.PersistPrompt.empty()
                           ? nullptr
                           : form.AddCheckBox(pSettings.PersistPrompt, pSettings.Persist);
  QPushButton* ok = form.AddButtons(true);
  // The lambda holds plain pointers to children of the form. The connections use the form as their
  // context object, so they end with it and cannot outlive the controls.
  auto update = [ok, user, password] {
    ok->setEnabled(CredentialsCanConfirm(user->Text(), password->Text()));
  };
  // The first call is needed because the texts were set before the signals were connected; without
  // it OK would be enabled on an empty form until something was typed.
  update();
  QObject::connect(user, &QLineEdit::textChanged, &form, update);
  QObject::connect(password, &QLineEdit::textChanged, &form, update);
  // With a known user the focus goes straight to the password. An empty user ends the test early,
  // so the password field is not focused first, and the user field takes the focus then or when
  // the password field cannot.
  if (pSettings.User.empty() || !FocusIfPossible(password))
    user->setFocus();
  if (!form.Run())
    return false;
  pSettings.User = user->Text();
  pSettings.Password = password->Text();
  if (persist)
    pSettings.Persist = persist->isChecked();
  return true;
}

bool TInputQuery::Certificate(TInputQuerySettings& pSettings) {
  if (!TDispatcher::IsMainThread()) {
    auto copy = std::make_shared<TInputQuerySettings>(pSettings);
    bool result = false;
    TDispatcher::Synchronize([&result, copy] { result = Certificate(*copy); });
    if (result)
      pSettings = *copy;
    return result;
  }
  TQueryForm form(pSettings.Caption, -1, -1, TAlignment::taLeftJustify);
  form.SetClientWidth(pSettings.DialogWidth < 1 ? form.H() * 125 / 4
                                                : ScaleToControlDpi(&form, pSettings.DialogWidth));
  if (!pSettings.AdditionalText.empty())
    form.AddLabel(pSettings.AdditionalText, "AdditionalLabel");
  form.AddLabel(Translate("Login with:"), "LoginLabel");
  auto* account = new QRadioButton(ToQ(Translate("My Windows account")), &form);
  account->setObjectName(QStringLiteral("WindowsAccountRadio"));
  account->setChecked(true);
  // Both radio buttons end up as children of the form, and Qt makes radio buttons with the same
  // parent exclusive. Giving one of them another parent would allow both to be checked.
  form.AddControl(account);
  auto* named = new QRadioButton(ToQ(Translate("User name or certificate")), &form);
  named->setObjectName(QStringLiteral("UserOrCertificateRadio"));
  form.AddControl(named, form.H() / 4);
  QLabel* userLabel = form.AddLabel(pSettings.UserPrompt, "UserLabel");
  auto* path = new TCertificatePathField(&form);
  path->setObjectName(QStringLiteral("PathField"));
  userLabel->setBuddy(path->Edit());
  form.AddControl(path);
  QLabel* passwordLabel = form.AddLabel(pSettings.PwdPrompt, "PasswordLabel");
  TVELLEdit* password =
      form.AddEdit(pSettings.Password, "PasswordEdit", pSettings.PasswordChar, passwordLabel);
  QCheckBox* persist = pSettings.PersistPrompt.empty()
                           ? nullptr
                           : form.AddCheckBox(pSettings.PersistPrompt, pSettings.Persist);
  QPushButton* ok = form.AddButtons(true);
  // Derives the enabled states afresh from the controls each time and keeps no state of its own. A
  // switch between the radio buttons sends a toggled signal from each of them, and the repeated
  // run does no harm.
  auto apply = [=] {
    const bool byName = named->isChecked();
    for (QWidget* control : {static_cast<QWidget*>(userLabel), static_cast<QWidget*>(path),
                             static_cast<QWidget*>(passwordLabel), static_cast<QWidget*>(password)})
      control->setEnabled(byName);
    ok->setEnabled(CertificateCanConfirm(account->isChecked(), path->Edit()->Text()));
  };
  // The Windows account is preselected, so this first call greys out the name, path and password
  // controls and leaves OK enabled.
  apply();
  QObject::connect(account, &QRadioButton::toggled, &form, apply);
  QObject::connect(named, &QRadioButton::toggled, &form, apply);
  QObject::connect(path->Edit(), &QLineEdit::textChanged, &form, apply);
  QObject::connect(password, &QLineEdit::textChanged, &form, apply);
  if (!form.Run())
    return false;
  // The user string is built from the radio choice first, so a path typed before switching back to
  // the Windows account does not get into it.
  pSettings.User = CertificateUser(account->isChecked(), path->Edit()->Text());
  pSettings.Password = password->Text();
  if (persist)
    pSettings.Persist = persist->isChecked();
  return true;
}

// --- Date and choice -------------------------------------------------------------------

namespace {

// A TDateTime counts days from 1899-12-30, with the time of day as the fraction. 1.5 splits into 1
// day and 0.5 * 86400000 = 43200000 ms, which is 1899-12-31 12:00.
QDateTime ToQDateTime(TDateTime pValue) {
  const QDate base(1899, 12, 30);
  const double days = std::floor(pValue);
  const double fraction = std::fabs(pValue - days);
  const auto milliseconds = static_cast<qint64>(std::llround(fraction * 86400000.0));
  return QDateTime(base.addDays(static_cast<qint64>(days)),
                   QTime(0, 0).addMSecs(static_cast<int>(milliseconds % 86400000)));
}

// The reverse of ToQDateTime with the same base date: 1899-12-31 12:00 is 1 day plus 43200000 /
// 86400000, so 1.5. Midnight gives a whole number, which DatePicker relies on when it compares
// dates.
TDateTime FromQDateTime(const QDateTime& pValue) {
  const QDate base(1899, 12, 30);
  const double days = static_cast<double>(base.daysTo(pValue.date()));
  return days + pValue.time().msecsSinceStartOfDay() / 86400000.0;
}

} // namespace

bool TInputQuery::DatePicker(std::string_view pCaption, std::string_view pPrompt, TDateTime& pValue,
                             TDateTime pMinValue, TDateTime pMaxValue, TDateTimeKind pDateKind,
                             bool pReturnFalseIfValueNotChanged) {
  TQueryForm form(pCaption, -1, -1, TAlignment::taLeftJustify);
  QLabel* label = form.AddLabel(pPrompt);
  // A value above 1 with a fraction, such as 45000.25, holds a day and a time and gets two
  // pickers, whatever pDateKind says. 45000.0 has no time part, and 0.5 is not above 1, so both
  // use the single picker chosen by pDateKind.
  const bool hasTime = pValue > 1 && pValue - std::floor(pValue) > 0;
  auto* row = new QWidget(&form);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(ScaleToControlDpi(&form, 10));
  const QDateTime initial = ToQDateTime(pValue);
  auto* date = new QDateTimeEdit(row);
  date->setObjectName(QStringLiteral("DatePicker"));
  date->setCalendarPopup(true);
  QTimeEdit* time = nullptr;
  // The limits apply only when the maximum is above the minimum, so passing two equal values, such
  // as 0 and 0, means no limits. They are whole days, and the range is set first so that the date
  // is held to it.
  auto clampedDate = [&](QDateTimeEdit* pPicker) {
    if (pMaxValue > pMinValue)
      pPicker->setDateRange(ToQDateTime(pMinValue).date(), ToQDateTime(pMaxValue).date());
    pPicker->setDate(initial.date()); // out of range: the picker keeps its limit
  };
  rowLayout->addStretch(1);
  if (hasTime) {
    date->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    clampedDate(date);
    time = new QTimeEdit(row);
    time->setObjectName(QStringLiteral("TimePicker"));
    time->setDisplayFormat(QLocale().timeFormat(QLocale::ShortFormat));
    time->setTime(initial.time());
    rowLayout->addWidget(date);
    rowLayout->addWidget(time);
  } else {
    switch (pDateKind) {
    case TDateTimeKind::dtkDate:
      date->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
      clampedDate(date);
      break;
    case TDateTimeKind::dtkTime:
      date->setDisplayFormat(QLocale().timeFormat(QLocale::ShortFormat));
      date->setDateTime(initial);
      break;
    case TDateTimeKind::dtkDateTime:
      date->setDisplayFormat(QLocale().dateTimeFormat(QLocale::ShortFormat));
      date->setDateTime(initial);
      break;
    }
    rowLayout->addWidget(date);
  }
  rowLayout->addStretch(1);
  date->setMinimumWidth(ScaleToControlDpi(&form, 100));
  label->setBuddy(date);
  form.AddControl(row);
  form.AddButtons(true);
  if (!form.Run())
    return false;
  if (hasTime) {
    // Dates and times are compared as Qt values rather than as doubles, which avoids false
    // differences from rounding. A starting date outside the limits was moved by the picker, so it
    // counts as changed even if the user touched nothing.
    const bool unchanged = date->date() == initial.date() && time->time() == initial.time();
    if (pReturnFalseIfValueNotChanged && unchanged)
      return false;
    pValue = FromQDateTime(QDateTime(date->date(), time->time()));
    return true;
  }
  // For a pure date the time is forced to midnight, so the result is a whole number and can be
  // compared exactly with a whole pValue. The other kinds keep the picker's time.
  const TDateTime picked = pDateKind == TDateTimeKind::dtkDate
                               ? FromQDateTime(QDateTime(date->date(), QTime(0, 0)))
                               : FromQDateTime(date->dateTime());
  // OK without a change is reported like Cancel when the caller asked for that, and pValue is not
  // written.
  if (pReturnFalseIfValueNotChanged && picked == pValue)
    return false;
  pValue = picked;
  return true;
}

// Returns the index of the chosen entry, -1 when the text matches no entry, or -2 when the prompt
// was cancelled or could not be shown. pSelectedText is replaced only after OK.
int TInputQuery::ComboBox(std::string_view pCaption, std::string_view pPrompt,
                          const std::vector<std::string>& pValues, std::string& pSelectedText,
                          const std::vector<QIcon>* pImages, bool pFixedList, bool pShowCancel,
                          int pDropDownCount) {
  TQueryForm form(pCaption, -1, -1, TAlignment::taLeftJustify);
  QLabel* label = form.AddLabel(pPrompt);
  auto* box = new TVellComboBoxEx(&form);
  box->setObjectName(QStringLiteral("ComboBox"));
  box->setProperty("norvaneNoTranslation", true);
  box->setMaxVisibleItems(pDropDownCount);
  for (size_t i = 0; i < pValues.size(); ++i) {
    // The image list may be shorter than the value list; entries beyond its end are added without
    // an icon.
    if (pImages && i < pImages->size())
      box->addItem((*pImages)[i], ToQ(pValues[i]));
    else
      box->addItem(ToQ(pValues[i]));
  }
  // Passing images makes the list fixed, even if pFixedList is false. A fixed list starts at its
  // first entry and does not look at the incoming pSelectedText.
  const bool fixed = pFixedList || pImages;
  box->setEditable(!fixed);
  // A line edit exists only while the box is editable, hence the check.
  if (box->lineEdit())
    box->lineEdit()->setProperty("norvaneNoTranslation", true);
  if (!pValues.empty())
    box->setCurrentIndex(0);
  // This has to follow setCurrentIndex, which puts the first entry's text into the edit and would
  // overwrite the caller's text.
  if (!fixed)
    box->setEditText(ToQ(pSelectedText));
  label->setBuddy(box);
  form.AddControl(box);
  form.AddButtons(pShowCancel);
  box->setFocus();
  if (!form.Run())
    return -2;
  pSelectedText = FromQ(box->currentText());
  if (!fixed) {
    // Typed text may equal an entry without that entry having been picked, so the index is looked
    // up from the text. With duplicates the first match is returned, and free text gives -1.
    const int index = box->findText(box->currentText(), Qt::MatchExactly);
    return index;
  }
  return box->currentIndex();
}

// --- File names -----------------------------------------------------------------------

std::string TInputQuery::PromptForFileNames(TFileFilters pExtensions, TFileFilter pDefaultExt,
                                            std::string_view pCaption,
                                            TFileDialogOptions pAdditionalOptions,
                                            bool pSaveFileDialog, std::string_view pInitialDir) {
  // A dialog off the GUI thread would take Qt down with it.
  RequireMainThread();
  // The save dialog is held through a pointer to the open dialog, so the setup, the call and the
  // reading of the name below are shared by both kinds.
  std::unique_ptr<TVELLCheckBoxOpenDialog> dialog;
  if (pSaveFileDialog)
    dialog = std::make_unique<TVELLCheckBoxSaveDialog>();
  else
    dialog = std::make_unique<TVELLCheckBoxOpenDialog>();
  dialog->Title = pCaption;
  // The caller's options are added to those the dialog already has; none can be switched off this
  // way.
  dialog->Options |= pAdditionalOptions;
  dialog->SetFileFilters(pExtensions);
  dialog->SetFileType(pDefaultExt);
  if (!pInitialDir.empty())
    dialog->DefaultFolder = pInitialDir;
  dialog->Execute();
  const std::string name = dialog->FileName;
  if (name.empty())
    return {};
  // Only the part after the last slash is searched for a dot, so in "/data.v2/report" the dot in
  // the folder name does not pass for an extension.
  const size_t slash = name.rfind('/');
  const std::string_view leaf =
      std::string_view(name).substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = leaf.rfind('.');
  // A dot at position 0 marks a hidden name, not an extension: ".profile" goes on to get the
  // default one, while "report.txt" is returned as it is.
  if (dot != std::string_view::npos && dot > 0)
    return name;
  const std::string extension = TFileTypeHelper::GetDefaultExtension(pDefaultExt);
  // Without a concrete default extension, or with the wildcard "*", the name stays bare. Otherwise
  // "/data/report" with the extension "csv" becomes "/data/report.csv".
  if (extension.empty() || extension == "*")
    return name;
  return name + "." + extension;
}

} // namespace norvane
