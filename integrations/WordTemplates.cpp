#include "integrations/WordTemplates.h"

#include "platform/CSIntf.h"
#include "platform/SysUtils.h"

#include <exception>
#include <functional>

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
  // Screen updating back on and Word shown whatever happened, each tried even when the
  // other fails; while an error is on its way, a failure here is logged and the first
  // error passes on.
  for (const auto& step : {std::function<void()>([this] { m_app->SetScreenUpdating(true); }),
                           std::function<void()>([this] { m_app->SetVisible(true); })}) {
    try {
      step();
    } catch (const std::exception& error) {
      if (failure) {
        CodeSite().LogError(Format(u"Word could not be shown after a failed run: %s", {QString::fromUtf8(error.what())}));
      } else {
        failure = std::current_exception();
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
}
