/*
 * Implements actions that keep their texts in the interface language, refresh their own state and
 * run through one virtual Execute. A trigger enters Execute, which prefers OnExecute to
 * ExecuteTarget and passes failures of either to the program's handler; address actions go on to
 * open their stored address. Language changes reach each action through a subscription, are moved
 * to the main thread when needed and end in the virtual LanguageChanged. Constructors with a fixed
 * caption set it before the address, because SetUrl makes up a caption when there is none.
 */
#include "ui/Actions.h"

#include "concurrency/Dispatcher.h"
#include "foundation/Product.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "services/Localization.h"
#include "ui/Dialogs.h"
#include "ui/Form.h"
#include "ui/detail/Translation.h"

#include <QActionGroup>
#include <QApplication>

namespace norvane {
namespace {

using detail::ToQ;

/// The number of code points of a UTF-8 text.
size_t CodePoints(std::string_view pText) {
  size_t count = 0;
  // Counts the bytes that do not continue a character; continuation bytes have the form 10xxxxxx.
  // "é" is 0xC3 0xA9: the first byte counts, the second masks to 0x80 and does not, which gives 1.
  for (char c : pText)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
      ++count;
  return count;
}

/// The text with its first character in upper case.
std::string FirstUpper(std::string_view pText) {
  // Finds the byte length of the first character, so that a multi-byte letter is not split: for
  // "č" (0xC4 0x8D) first becomes 2. An empty text leaves it at 1, where the second substr would
  // throw, hence the return before it.
  size_t first = 1;
  while (first < pText.size() && (static_cast<unsigned char>(pText[first]) & 0xC0) == 0x80)
    ++first;
  if (pText.empty())
    return {};
  return UpperCase(pText.substr(0, first)) + std::string(pText.substr(first));
}

/// An "&" of an address shown in a caption is a character, not an access key.
std::string EscapeAccessKeys(std::string_view pText) {
  // Qt shows "&&" as a single "&", so "a&b" has to be stored as "a&&b".
  std::string result;
  for (char c : pText) {
    result += c;
    if (c == '&')
      result += '&';
  }
  return result;
}

} // namespace

// ---------------------------------------------------------------------------
// TVellCustomAction

TVellCustomAction::TVellCustomAction(QObject* pOwner)
    : QAction(pOwner), fAlive(std::make_shared<char>(0)) {
  connect(this, &QAction::triggered, this, [this] { Execute(); });
  // Unsubscribing cannot take back a change that is already queued, and that closure holds a bare
  // this. The weak pointer lets it notice that the action is gone before touching it.
  std::weak_ptr<char> alive = fAlive;
  fLanguageCookie = TLocalization::SubscribeChange([this, alive](std::string_view) {
    auto changed = [this, alive] {
      if (!alive.expired())
        LanguageChanged();
    };
    if (TDispatcher::IsMainThread())
      changed();
    else
      TDispatcher::Queue(changed);
  });
}

TVellCustomAction::~TVellCustomAction() {
  TLocalization::UnsubscribeChange(fLanguageCookie);
  fAlive.reset();
}

bool TVellCustomAction::HandlesTarget(QObject*) const {
  return true;
}

void TVellCustomAction::UpdateTarget(QObject*) {}

void TVellCustomAction::Update() {
  // The focus widget is nullptr when no control has the focus, so an override of UpdateTarget or
  // ExecuteTarget must accept that.
  UpdateTarget(QApplication::focusWidget());
}

void TVellCustomAction::Execute() {
  try {
    if (OnExecute)
      OnExecute(*this);
    else
      ExecuteTarget(QApplication::focusWidget());
  } catch (...) {
    HandleApplicationException(std::current_exception(), "TVellCustomAction.Execute");
  }
}

void TVellCustomAction::ExecuteTarget(QObject*) {}

void TVellCustomAction::SetCaption(std::string_view pCaption) {
  detail::SetTranslatedText(*this, "text", pCaption);
}

std::string TVellCustomAction::Caption() const {
  return detail::TranslationSource(*this, "text");
}

void TVellCustomAction::SetHint(std::string_view pHint) {
  detail::SetTranslatedText(*this, "toolTip", pHint);
  // The status tip is a copy of the translated tooltip, so it has to be set again whenever the
  // tooltip changes, as LanguageChanged does.
  setStatusTip(toolTip());
}

std::string TVellCustomAction::Hint() const {
  return detail::TranslationSource(*this, "toolTip");
}

void TVellCustomAction::LanguageChanged() {
  // Marked actions have texts put together from an address or a language name, which a fresh
  // translation would overwrite. The mark covers the caption and the hint alike.
  if (property("norvaneNoTranslation").toBool())
    return;
  detail::ReTranslateText(*this, "text");
  detail::ReTranslateText(*this, "toolTip");
  setStatusTip(toolTip());
}

// ---------------------------------------------------------------------------
// Address actions

TVellCustomURLAction::TVellCustomURLAction(QObject* pOwner) : TVellCustomAction(pOwner) {
  // A virtual call in a constructor reaches this class's UpdateTarget at the furthest; with the
  // address still empty, the action starts disabled.
  Update();
}

void TVellCustomURLAction::SetUrl(std::string_view pUrl) {
  fUrl = std::string(pUrl);
  // A "www" address without a scheme: the browser gets it over https.
  if (StartsWithText(fUrl, "www"))
    fUrl = "https://" + fUrl;
  if (text().isEmpty()) {
    // The address goes into the translated pattern, so the original kept
    // for later translations is the pattern with the address.
    const std::string pattern = Translate("&Open %s");
    // In "&Open %s" the placeholder is at 6, so the address goes between the first 6 characters
    // and whatever follows position 8. A translation without "%s" is shown as it is, without the
    // address.
    const size_t at = pattern.find("%s");
    const std::string caption =
        at == std::string::npos
            ? pattern
            : pattern.substr(0, at) + EscapeAccessKeys(fUrl) + pattern.substr(at + 2);
    setText(ToQ(caption));
    setProperty("norvaneNoTranslation", true);
  }
  Update();
}

void TVellCustomURLAction::UpdateTarget(QObject*) {
  setEnabled(CodePoints(fUrl) > 5);
}

void TVellCustomURLAction::Execute() {
  // The base call handles a failing OnExecute itself, so the address is opened even then. The
  // length is tested again because Execute can be called directly, where the disabled state does
  // not stop it, and because OnExecute may have changed the address.
  TVellCustomAction::Execute();
  if (CodePoints(fUrl) > 5)
    TDialog::OpenUrl(fUrl);
}

TShowHelpAction::TShowHelpAction(QObject* pOwner) : TVellCustomAction(pOwner) {
  SetCaption("Show &help");
  SetHint("Open the product help for this software.");
}

void TShowHelpAction::ExecuteTarget(QObject*) {
  // The cast also gives nullptr when the active window is not a TVELLForm, and the main form is
  // taken then. When run through Execute, the exception below ends in the program's handler.
  TVELLForm* form = qobject_cast<TVELLForm*>(QApplication::activeWindow());
  if (!form)
    form = TVELLForm::MainForm();
  if (!form)
    throw EInvalidOperation("There is no form to show the help for");
  form->ShowHelp(this);
}

TShowKnowledgeBaseAction::TShowKnowledgeBaseAction(QObject* pOwner) : TVellCustomURLAction(pOwner) {
  SetCaption("&Frequently Asked Questions");
  SetHint("Show Frequently Asked Questions (FAQ).");
  ComputeUrl();
}

void TShowKnowledgeBaseAction::SetArticleID(std::string_view pArticleId) {
  fArticleId = std::string(pArticleId);
  ComputeUrl();
}

void TShowKnowledgeBaseAction::ComputeUrl() {
  // An article's identifier is encoded into the path, so whatever text it
  // holds cannot change what the address asks for.
  SetUrl(fArticleId.empty() ? ProductInfo().KnowledgeBasePage()
                            : TDialog::HelpAddress({}, fArticleId));
}

void TShowKnowledgeBaseAction::Execute() {
  // Computed again so that the address opened fits the product data and language of this moment.
  ComputeUrl();
  TVellCustomURLAction::Execute();
}

void TShowKnowledgeBaseAction::LanguageChanged() {
  TVellCustomURLAction::LanguageChanged();
  ComputeUrl();
}

TShowChangesAction::TShowChangesAction(QObject* pOwner) : TVellCustomURLAction(pOwner) {
  SetCaption("&What is new?");
  SetHint("Show changes that were introduced in the most recent updates.");
  const std::string page = ProductInfo().ProductPage();
  // An unknown product page must leave the address empty, which disables the action. The suffix
  // alone has 14 characters and would enable it. The feedback action below follows the same rule.
  SetUrl(page.empty() ? page : page + "/changes.shtml");
}

TGiveFeedbackAction::TGiveFeedbackAction(QObject* pOwner) : TVellCustomURLAction(pOwner) {
  SetCaption("Feature Voting");
  SetHint("Navigate to our feedback platform. You can vote for new features, tell us what you "
          "like and what you don't like.");
  const std::string page = ProductInfo().ProductPage();
  SetUrl(page.empty() ? page : page + "/voting.shtml");
}

// ---------------------------------------------------------------------------
// Language actions

TLanguageSelectionAction::TLanguageSelectionAction(QObject* pOwner, std::string_view pLangID)
    : TVellCustomAction(pOwner), fLangID(pLangID) {
  // Comes before Update, which sets the check mark, since a check shows only on a checkable
  // action.
  setCheckable(true);
  // The texts are built from the language, not translated from a caption.
  setProperty("norvaneNoTranslation", true);
  UpdateStringResources();
  Update();
}

void TLanguageSelectionAction::SetLangID(std::string_view pLangID) {
  if (pLangID == fLangID)
    return;
  fLangID = std::string(pLangID);
  UpdateStringResources();
  Update();
}

void TLanguageSelectionAction::UpdateStringResources() {
  setText(ToQ(FirstUpper(TLocalization::GetNativeName(fLangID))));
  // {0} takes the language's name in the interface language and {1} its identifier: for "de" in an
  // English interface the hint begins "Use language German [de]".
  setToolTip(ToQ(FormatPlaceholders2(
      Translate("Use language {0} [{1}] for the interface of this application."),
      TLocalization::GetLocalizedName(fLangID), fLangID)));
  setStatusTip(toolTip());
}

void TLanguageSelectionAction::UpdateTarget(QObject*) {
  setChecked(TLocalization::GetCurrentLanguage() == fLangID);
}

void TLanguageSelectionAction::ExecuteTarget(QObject*) {
  TLocalization::SetCurrentLanguage(fLangID);
  // A language that could not be chosen leaves the check where it was.
  Update();
}

void TLanguageSelectionAction::LanguageChanged() {
  // The base version is not called, since these texts are built from fLangID. Each language action
  // gets this call, so the former language's action loses its check and the new one gains it.
  UpdateStringResources();
  Update();
}

QActionGroup* TLanguageSelectionAction::CreateForAvailableLanguages(QObject* pOwner) {
  // The group owns its actions and pOwner owns the group, so deleting pOwner frees them all; with
  // a null pOwner the caller has to delete the group.
  auto* group = new QActionGroup(pOwner);
  group->setExclusive(true);
  for (const std::string& language : TLocalization::GetAvailableLanguages())
    group->addAction(new TLanguageSelectionAction(group, language));
  return group;
}

} // namespace norvane
