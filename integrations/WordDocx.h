#pragma once
// A word-processing document made from a template, worked on as Word would for the
// operations the program asks of it: its bookmarks, and a bookmark's text replaced.
// The main part is edited as text at the places its elements were found, so that
// everything not touched (prefixes, namespace declarations, attribute order, other
// parts) stays byte for byte as read. The format: FORMAT-Docx.md.

#include "integrations/DocxPackage.h"

#include <QString>
#include <QStringList>

class TDocxDocument {
public:
  // The four content types of a main part; a template's is switched to its document's.
  static const QString DocumentType, TemplateType, MacroDocumentType, MacroTemplateType;

  // A new document from the template file at path. EComError naming the file when it
  // is not a Word document or template the program can fill.
  static TDocxDocument FromTemplate(const QString& path);
  static TDocxDocument FromTemplateBytes(const QByteArray& bytes, const QString& fileName);

  // The names of the document's bookmarks, sorted without case, hidden ones ("_GoBack")
  // left out.
  QStringList Bookmarks() const;
  // The text between a bookmark's start and end (paragraphs joined by CR).
  QString BookmarkText(const QString& name) const;
  // Replaces the bookmark's content by text: one run with the properties of the first
  // replaced run (else of the run before the bookmark); CR starts a paragraph, LF is a
  // line break, tab a tab, other control characters are dropped. The bookmark stays
  // around the new text. Every copy of the bookmark (a text box's) is filled.
  void SetBookmarkText(const QString& name, const QString& text);

  // Puts a table (its XML) in the bookmark's place: the bookmark's text removed, its
  // paragraph split there and the table between the two parts (an empty first part
  // dropped; a paragraph always follows). The bookmark stays in the part after.
  void InsertTableAtBookmark(const QString& name, const QString& tableXml);
  // The run of one line of text with these run properties (their XML) in namespace
  // prefix p: LF a line break, tab a tab, other control characters dropped, markup
  // escaped; empty when nothing is left.
  static QString RunXml(QStringView line, const QString& runProperties, const QString& p);
  // The prefix of the main part's WordprocessingML namespace ("w").
  QString WordPrefix() const;

  // The main part's name and its XML as it stands.
  const QString& MainPart() const { return m_mainPart; }
  const QString& MainXml() const { return m_xml; }
  // True when the document carries macros (to be written as .docm).
  bool MacroEnabled() const { return m_macro; }
  // The package with the edited main part, ready to write.
  QByteArray Save() const;

  // Shows the document as Word's Visible would: writes it whole into folder (made
  // when missing, with the folders above it) as the first free "Document%d" (.docx, .docm with macros) and opens it in the desktop's
  // program for it. Answers the file's path. EComError naming the folder when it
  // cannot be written (no partial file is left), naming the file when it cannot be
  // opened.
  QString Show(const QString& folder) const;

private:
  TDocxPackage m_package;
  QString m_mainPart;
  QString m_xml;
  bool m_macro = false;
};
