// The actions that the program's menus, ribbon and dialogs share: a base
// action that is enabled whatever control has the focus and keeps its texts
// in the interface language, an action that opens a web address (https for
// "www" addresses, started as one argument of the desktop's opener), the
// help action, the knowledge-base, what-is-new and feedback actions, and one
// action per interface language that switches the program to it.
//
// GUI thread only. The event OnExecute is a std::function member, as
// everywhere in this library; Qt's triggered signal stays inside.
#pragma once

#include <QAction>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QActionGroup;

namespace norvane {

/// The base of the program's actions.
class TVellCustomAction : public QAction {
  Q_OBJECT

public:
  explicit TVellCustomAction(QObject* pOwner = nullptr);
  ~TVellCustomAction() override;

  /// Runs when the action executes; while it is set, it replaces the
  /// action's own target work (ExecuteTarget), as an event handler does.
  std::function<void(TVellCustomAction& pSender)> OnExecute;

  /// True for every target: the action stays enabled whatever control has
  /// the focus.
  virtual bool HandlesTarget(QObject* pTarget) const;
  /// Brings enabled and checked up to date (the action's update).
  virtual void UpdateTarget(QObject* pTarget);
  /// UpdateTarget for the control with the focus.
  void Update();
  /// What triggering does: OnExecute when set, else ExecuteTarget. A
  /// failure goes to the program's exception handling, never into Qt's
  /// event loop.
  virtual void Execute();
  virtual void ExecuteTarget(QObject* pTarget);

  /// Caption and hint are given in English and shown in the interface
  /// language, again after every change of it. An "&" marks the access key.
  void SetCaption(std::string_view pCaption);
  /// The English caption.
  std::string Caption() const;
  void SetHint(std::string_view pHint);
  std::string Hint() const;

protected:
  /// After a change of the interface language (on the GUI thread): the
  /// texts again; derived actions rebuild what depends on the language.
  virtual void LanguageChanged();

private:
  size_t fLanguageCookie = 0;
  std::shared_ptr<char> fAlive; // Queued language changes check it.
};

/// Opens a web address. Enabled exactly when the address is longer than 5
/// characters.
class TVellCustomURLAction : public TVellCustomAction {
  Q_OBJECT

public:
  explicit TVellCustomURLAction(QObject* pOwner = nullptr);

  const std::string& Url() const { return fUrl; }
  /// Stores the address; one that starts with "www" (any case) is reached
  /// over https. Without a caption yet, the caption becomes "&Open <url>".
  void SetUrl(std::string_view pUrl);

  void UpdateTarget(QObject* pTarget) override;
  /// OnExecute (when set), then the address is opened in the browser.
  void Execute() override;

private:
  std::string fUrl;
};

/// "Show &help": the program's help for the active form.
class TShowHelpAction : public TVellCustomAction {
  Q_OBJECT

public:
  explicit TShowHelpAction(QObject* pOwner = nullptr);
  /// The active form's help with this action as sender (the main form's
  /// when no form of the program is active).
  void ExecuteTarget(QObject* pTarget) override;
};

/// "&Frequently Asked Questions": the support page, or one knowledge-base
/// article; both follow the interface language.
class TShowKnowledgeBaseAction : public TVellCustomURLAction {
  Q_OBJECT

public:
  explicit TShowKnowledgeBaseAction(QObject* pOwner = nullptr);

  const std::string& ArticleID() const { return fArticleId; }
  void SetArticleID(std::string_view pArticleId);
  /// The address is computed again, then opened.
  void Execute() override;

protected:
  void LanguageChanged() override;

private:
  /// The article's address (its identifier percent-encoded), else the
  /// support page.
  void ComputeUrl();
  std::string fArticleId;
};

/// "&What is new?": the product page's list of changes.
class TShowChangesAction : public TVellCustomURLAction {
  Q_OBJECT

public:
  explicit TShowChangesAction(QObject* pOwner = nullptr);
};

/// "Feature Voting": the product's feedback platform.
class TGiveFeedbackAction : public TVellCustomURLAction {
  Q_OBJECT

public:
  explicit TGiveFeedbackAction(QObject* pOwner = nullptr);
};

/// Switches the interface language. Checkable; checked exactly while the
/// interface language is LangID. Its caption is the language's own name
/// (first letter upper case), its hint names it in the current language.
class TLanguageSelectionAction : public TVellCustomAction {
  Q_OBJECT

public:
  explicit TLanguageSelectionAction(QObject* pOwner = nullptr, std::string_view pLangID = "en");

  const std::string& LangID() const { return fLangID; }
  /// A different language rebuilds the texts.
  void SetLangID(std::string_view pLangID);

  void UpdateTarget(QObject* pTarget) override;
  /// The interface language becomes LangID; every form translates itself.
  void ExecuteTarget(QObject* pTarget) override;

  /// One action per available language, in an exclusive group owned by
  /// pOwner, in the order of the available languages.
  static QActionGroup* CreateForAvailableLanguages(QObject* pOwner);

protected:
  void LanguageChanged() override;

private:
  void UpdateStringResources();
  std::string fLangID;
};

} // namespace norvane
