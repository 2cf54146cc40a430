#pragma once
// A thin layer over Word's automation objects (WordObjects.h): TWordApp stands for Word
// (attached to a running one or started), TWordDoc for one of its open documents, and
// TWordEventSink follows Word's events so that the list of document wrappers keeps up
// with what the user does in Word. Main thread only.

#include "integrations/WordObjects.h"

#include <QString>

#include <memory>
#include <vector>

class TWordApp;

class TWordDoc {
public:
  enum TState { wsCreating = 0, wsReady = 1, wsDestroying = 2 };

  // A new document from a template, registered in app's list.
  static TWordDoc* CreateFromTemplate(TWordApp& app, const QString& templatePath);
  // The wrapper of a document already open, registered.
  static TWordDoc* CreateForDocument(TWordApp& app, std::shared_ptr<Word::IDocument> document);
  // The wrapper of Word's active document, registered; nullptr when Word has none.
  static TWordDoc* CreateForActive(TWordApp& app);

  int BookmarkCount();
  // Bookmarks.Item (from 1); "Bookmark No %d not found in document \"%s\"" when refused.
  std::shared_ptr<Word::IBookmark> GetBookmark(int index);
  bool IsActive();

  const std::shared_ptr<Word::IDocument>& Document() const { return m_document; }
  TWordApp& App() const { return m_app; }
  const QString& FullName() const { return m_fullName; }
  void RefreshFullName();
  int Index() const { return m_index; }
  TState State() const { return m_state; }

private:
  friend class TWordApp;
  TWordDoc(TWordApp& app, std::shared_ptr<Word::IDocument> document);
  static TWordDoc* Register(std::unique_ptr<TWordDoc> wrapper);

  TWordApp& m_app;
  std::shared_ptr<Word::IDocument> m_document;
  QString m_fullName;
  int m_index = -1;
  TState m_state = wsCreating;
};

class TWordEventSink : public Word::IEventSink {
public:
  TWordEventSink(TWordApp& app, std::shared_ptr<Word::IApplication> application);
  void Invoke(int dispatchId) override;
  // Connects to the application's events, and ends both connections.
  void ConnectApplication();
  void DisconnectAll();

private:
  void FollowActiveDocument();

  TWordApp& m_app;
  std::shared_ptr<Word::IApplication> m_application;
  std::shared_ptr<Word::IDocument> m_followed;
  uint32_t m_applicationCookie = 0, m_documentCookie = 0;
};

class TWordApp {
public:
  // attach: use a running Word when there is one; events: follow Word's events.
  TWordApp(bool attach, bool events);
  // Frees the wrappers; Word keeps running with its documents.
  ~TWordApp();
  TWordApp(const TWordApp&) = delete;
  TWordApp& operator=(const TWordApp&) = delete;

  void SetVisible(bool visible);
  void SetScreenUpdating(bool on);
  void TypeText(const QString& text);
  void MoveRight(int unit, int count, int extend);
  void GoToBookmark(const QString& name);
  // The wrapper of Word's active document; nullptr when Word has no documents.
  TWordDoc* ActiveDocument();
  int DocumentCount() const { return static_cast<int>(m_documents.size()); }
  // The wrapper at a list position.
  TWordDoc* DocumentAt(int index) const { return m_documents[static_cast<size_t>(index)].get(); }

  const std::shared_ptr<Word::IApplication>& Application() const { return m_application; }
  bool Attached() const { return m_attached; }
  TWordEventSink* Sink() const { return m_sink.get(); }

  // Brings the wrapper list in step with Word's open documents.
  void Synchronise();
  // Frees every wrapper, last first (Word quit).
  void FreeAll();
  // False once the list is gone (the application wrapper is being destroyed).
  bool HasList() const { return m_hasList; }

private:
  friend class TWordDoc;
  void Free(TWordDoc* wrapper);
  bool Holds(const TWordDoc* wrapper) const;

  std::shared_ptr<Word::IApplication> m_application;
  bool m_attached = false;
  std::unique_ptr<TWordEventSink> m_sink;
  std::vector<std::unique_ptr<TWordDoc>> m_documents;
  bool m_hasList = false;
};
