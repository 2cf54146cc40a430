#pragma once
// Fills a Word template: one handler per bookmark name; Execute makes a new document
// from the template, offers every bookmark to its handler, puts the text the handler
// gives in the bookmark's place, and leaves Word visible with the cursor at the final
// bookmark.

#include "integrations/WordAutomation.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>

class IWordTemplate;

// The handler of one bookmark: the template, the bookmark's name, LeaveAsIs (false on
// entry), Text (empty on entry), the bookmark.
using TBookmarkHandler = std::function<void(IWordTemplate& wordTemplate, const QString& name, bool& leaveAsIs,
                                            QString& text, const std::shared_ptr<Word::IBookmark>& bookmark)>;

class IWordTemplate {
public:
  virtual ~IWordTemplate() = default;
  virtual TWordApp* GetApp() = 0;
  virtual TWordDoc* GetDoc() = 0;
  virtual void AddBookmarkHandler(const QString& name, TBookmarkHandler handler) = 0;
  virtual void SetFinalBookmark(const QString& name) = 0;
  virtual void Execute() = 0;
};

class TWordTemplate : public IWordTemplate {
public:
  explicit TWordTemplate(QString templatePath) : m_templatePath(std::move(templatePath)) {}

  TWordApp* GetApp() override { return m_app.get(); }
  TWordDoc* GetDoc() override { return m_doc; }
  void AddBookmarkHandler(const QString& name, TBookmarkHandler handler) override;
  void SetFinalBookmark(const QString& name) override { m_finalBookmark = name; }
  void Execute() override;

  const QString& TemplatePath() const { return m_templatePath; }

private:
  struct CaseInsensitiveLess {
    bool operator()(const QString& a, const QString& b) const { return a.compare(b, Qt::CaseInsensitive) < 0; }
  };
  void Walk();

  QString m_templatePath;
  std::map<QString, TBookmarkHandler, CaseInsensitiveLess> m_handlers;
  std::unique_ptr<TWordApp> m_app;
  TWordDoc* m_doc = nullptr;
  QString m_finalBookmark;
};
