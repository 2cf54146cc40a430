#include "integrations/WordTemplates.h"

#include "platform/CSIntf.h"
#include "platform/SysUtils.h"

#include <exception>

void TWordTemplate::AddBookmarkHandler(const QString& name, TBookmarkHandler handler) {
  m_handlers[name] = std::move(handler);
}

void TWordTemplate::Walk() {
  const int count = m_doc->BookmarkCount();
  for (int index = 1; index <= count; ++index) {
    std::shared_ptr<Word::IBookmark> bookmark = m_doc->GetBookmark(index);
    const QString name = bookmark->Name();
    auto handler = m_handlers.find(name);
    if (handler == m_handlers.end()) continue;
    bool leaveAsIs = false;
    QString text;
    handler->second(*this, name, leaveAsIs, text, bookmark);
    if (!leaveAsIs) bookmark->Range()->SetText(text);
  }
  if (!m_finalBookmark.isEmpty()) m_app->GoToBookmark(m_finalBookmark);
}

void TWordTemplate::Execute() {
  // Clears App and Doc on every way out; the document stays open in Word.
  struct Release {
    TWordTemplate& owner;
    ~Release() {
      owner.m_doc = nullptr;
      owner.m_app.reset();
    }
  } release{*this};
  m_app = std::make_unique<TWordApp>(true, true);
  m_doc = TWordDoc::CreateFromTemplate(*m_app, m_templatePath);
  m_app->SetScreenUpdating(false);
  std::exception_ptr failure;
  try {
    Walk();
  } catch (...) {
    failure = std::current_exception();
  }
  // Screen updating back on and Word shown whatever happened; while an error is on
  // its way, a failure here is logged and the first error passes on.
  try {
    m_app->SetScreenUpdating(true);
    m_app->SetVisible(true);
  } catch (const std::exception& error) {
    if (!failure) throw;
    CodeSite().LogError(Format(u"Word could not be shown after a failed run: %s", {QString::fromUtf8(error.what())}));
  }
  if (failure) std::rethrow_exception(failure);
}
