/*
 * Turns a template's package into a document whose bookmarks can be read and filled by cutting and
 * splicing the main part's XML text. scan() lists the elements of the text with their offsets,
 * bookmarks() pairs the start and end markers in that list, and the methods then copy, drop or
 * insert stretches of m_xml by offset. Offsets hold only for the text they were scanned from, so
 * each edit is followed by a new scan before the next one. The edited main part goes back into a
 * package only in the copy that Save makes, which Show writes to disk and opens.
 */
#include "integrations/WordDocx.h"

#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/JsonInterop.h"
#include "platform/UserInteraction.h"
#include "platform/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Word's elements are matched by this namespace and not by prefix, so a part that binds a prefix
// other than w is read just the same.
const QString WordNs = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
const QString CompatNs = QStringLiteral("http://schemas.openxmlformats.org/markup-compatibility/2006");
const QString OfficeDocumentRel =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument");
// The same relationship in the Strict form of the format. Strict parts use other namespaces, so
// WordNs would match nothing in them.
const QString StrictOfficeDocumentRel =
    QStringLiteral("http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument");

// Never returns, so code after a check can rely on what was checked.
[[noreturn]] void fail(const QString& fileName, const QString& reason) {
  throw EComError(DocxFileError(fileName, reason));
}

// One element of a scanned part: where its start tag, its content and its end tag lie
// in the text (end tag empty for <a/>), and its parent's index (-1 for the root).
struct Element {
  // Kept with its prefix as written, so that new tags can be made with the same one.
  QString qualifiedName;
  QString namespaceUri;
  QString localName;
  QXmlStreamAttributes attributes;
  // Counted in QString characters, not bytes. An element a holding the text hi, at the very start,
  // has start 0, tagEnd 3, endStart 5 and end 9.
  qsizetype start = 0, tagEnd = 0, endStart = 0, end = 0;
  int parent = -1;
  // Entities are already resolved here, unlike in raw().
  QString text;  // character data directly inside

  bool is(const QString& ns, QStringView local) const { return namespaceUri == ns && localName == local; }
  bool isWord(QStringView local) const { return is(WordNs, local); }
};

// Lists the elements in document order: a parent comes before its children, and start rises with
// the index. childOf and the loops that stop at a start offset depend on that order.
std::vector<Element> scan(const QString& xml, const QString& fileName, const QString& partName) {
  std::vector<Element> elements;
  // The elements still waiting for their end tag, innermost last. They are indices because the
  // vector moves its elements when it grows.
  std::vector<int> open;
  QXmlStreamReader reader(xml);
  qsizetype before = 0;
  auto malformed = [&](const QString& why) {
    fail(fileName, Format(u"part %s is not well-formed XML (line %d: %s)",
                          {partName, static_cast<int>(reader.lineNumber()), why}));
  };
  while (!reader.atEnd()) {
    QXmlStreamReader::TokenType token = reader.readNext();
    qsizetype after = reader.characterOffset();
    switch (token) {
      // A DOCTYPE can declare entities, whose expanded text would have no place of its own in xml.
      case QXmlStreamReader::DTD:
        fail(fileName, Format(u"part %s contains a DOCTYPE", {partName}));
      case QXmlStreamReader::EntityReference:
        malformed(QStringLiteral("an undeclared entity"));
      case QXmlStreamReader::StartElement: {
        // The offset before the token may include white space the reader skipped.
        qsizetype start = xml.indexOf(u'<', before);
        // The tag must begin inside the token just read. Otherwise the offsets would point at
        // other text and a later splice would cut in the wrong place.
        if (start < 0 || start >= after) malformed(QStringLiteral("an element out of place"));
        Element element;
        element.qualifiedName = reader.qualifiedName().toString();
        element.namespaceUri = reader.namespaceUri().toString();
        element.localName = reader.name().toString();
        element.attributes = reader.attributes();
        element.start = start;
        element.tagEnd = after;
        element.parent = open.empty() ? -1 : open.back();
        open.push_back(static_cast<int>(elements.size()));
        elements.push_back(std::move(element));
        break;
      }
      case QXmlStreamReader::EndElement: {
        Element& element = elements[static_cast<size_t>(open.back())];
        open.pop_back();
        // An empty element is reported as a start and an end at the same offset, so its endStart
        // equals tagEnd. Otherwise the last opening bracket before the token's end begins the end
        // tag.
        element.endStart = after == element.tagEnd ? after : xml.lastIndexOf(u'<', after - 1);
        element.end = after;
        break;
      }
      case QXmlStreamReader::Characters:
        // Text broken up by child elements arrives in pieces, hence the append. White space
        // outside the root belongs to no element and is passed over.
        if (!open.empty()) elements[static_cast<size_t>(open.back())].text += reader.text();
        break;
      default:
        break;
    }
    before = after;
  }
  // The loop ends on an error as well as at the end of the text, so the list may be given out only
  // after this check.
  if (reader.hasError()) malformed(reader.errorString());
  return elements;
}

// w:p gives w; a name without a colon gives an empty string.
QString prefixOf(const QString& qualifiedName) {
  qsizetype colon = qualifiedName.indexOf(u':');
  return colon < 0 ? QString() : qualifiedName.left(colon);
}

// The element exactly as written, tags included, ready to be copied into new content.
QString raw(const QString& xml, const Element& element) { return xml.mid(element.start, element.end - element.start); }

// Starts above the element itself, so a run is not its own ancestor. The nearest match wins; -1
// means the root was passed.
int ancestor(const std::vector<Element>& elements, int index, const QString& ns, QStringView local) {
  for (int at = elements[static_cast<size_t>(index)].parent; at >= 0; at = elements[static_cast<size_t>(at)].parent)
    if (elements[static_cast<size_t>(at)].is(ns, local)) return at;
  return -1;
}

// Takes direct children only, so the properties of something nested deeper are not mistaken for
// the parent's own. The search stops at the first element that starts beyond the parent's end.
int childOf(const std::vector<Element>& elements, int parent, QStringView local) {
  for (size_t i = static_cast<size_t>(parent) + 1; i < elements.size() && elements[i].start < elements[static_cast<size_t>(parent)].end; ++i)
    if (elements[i].parent == parent && elements[i].isWord(local)) return static_cast<int>(i);
  return -1;
}

// The nearest text-box branch (mc:Choice or mc:Fallback) an element lies in, or -1.
int branchOf(const std::vector<Element>& elements, int index) {
  // A text box is often written twice, once for newer and once for older readers, with the same
  // bookmark ids in both. The branch keeps a start in one from being paired with an end in the
  // other.
  for (int at = elements[static_cast<size_t>(index)].parent; at >= 0; at = elements[static_cast<size_t>(at)].parent) {
    const Element& element = elements[static_cast<size_t>(at)];
    if (element.is(CompatNs, u"Choice") || element.is(CompatNs, u"Fallback")) return at;
  }
  return -1;
}

QString wordAttribute(const Element& element, QStringView local) {
  return element.attributes.value(WordNs, local.toString()).toString();
}

struct BookmarkCopy {
  // Indices into the element list of one scan, not text offsets; they mean nothing after the next
  // scan.
  int start = -1, end = -1;
};

// Every bookmark's copies by name as written, each start paired with the first end of
// the same id after it in the same text-box branch.
std::vector<std::pair<QString, std::vector<BookmarkCopy>>> bookmarks(const std::vector<Element>& elements,
                                                                     const QString& fileName) {
  // A vector keeps names and copies in document order, so front() is the copy that comes first in
  // the text.
  std::vector<std::pair<QString, std::vector<BookmarkCopy>>> found;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (!elements[i].isWord(u"bookmarkStart")) continue;
    QString name = wordAttribute(elements[i], u"name");
    QString id = wordAttribute(elements[i], u"id");
    int branch = branchOf(elements, static_cast<int>(i));
    BookmarkCopy copy{static_cast<int>(i), -1};
    for (size_t j = i + 1; j < elements.size(); ++j)
      if (elements[j].isWord(u"bookmarkEnd") && wordAttribute(elements[j], u"id") == id &&
          branchOf(elements, static_cast<int>(j)) == branch) {
        copy.end = static_cast<int>(j);
        break;
      }
    // The edits cut between the two markers, so a single bookmark without an end makes the whole
    // document unusable here.
    if (copy.end < 0) fail(fileName, Format(u"the bookmark \"%s\" has no end", {name}));
    // Names that differ only in case are one bookmark: Total and TOTAL become two copies under the
    // spelling met first.
    auto same = std::find_if(found.begin(), found.end(), [&](const auto& entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
    if (same == found.end())
      found.push_back({name, {copy}});
    else
      same->second.push_back(copy);
  }
  return found;
}

// Works one character at a time, so the ampersand of a reference just written is not escaped
// again.
QString escaped(QStringView text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (c == u'&')
      out += QLatin1String("&amp;");
    else if (c == u'<')
      out += QLatin1String("&lt;");
    else if (c == u'>')
      out += QLatin1String("&gt;");
    else
      out += c;
  }
  return out;
}

}  // namespace

const QString TDocxDocument::DocumentType =
    QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
const QString TDocxDocument::TemplateType =
    QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml");
const QString TDocxDocument::MacroDocumentType = QStringLiteral("application/vnd.ms-word.document.macroEnabled.main+xml");
const QString TDocxDocument::MacroTemplateType =
    QStringLiteral("application/vnd.ms-word.template.macroEnabledTemplate.main+xml");

TDocxDocument TDocxDocument::FromTemplate(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) fail(path, file.errorString());
  // Checked before reading, so that an oversized file is not loaded into memory.
  if (file.size() > TDocxPackage::MaxTotalSize) fail(path, QStringLiteral("it is too large"));
  return FromTemplateBytes(file.readAll(), path);
}

// Finds the main part through the package's relationships and not by a fixed name, gives it the
// content type of a document, and takes its text for editing. Each failure throws, so a caller
// gets a complete document or none.
TDocxDocument TDocxDocument::FromTemplateBytes(const QByteArray& bytes, const QString& fileName) {
  TDocxDocument document;
  document.m_package = TDocxPackage::Read(bytes, fileName);
  TDocxPackage& package = document.m_package;

  // The main part: the target of the package's officeDocument relationship.
  const TDocxPart* rels = package.Find(QStringLiteral("_rels/.rels"));
  if (!rels) fail(fileName, QStringLiteral("it has no package relationships"));
  QString relsXml = QString::fromUtf8(rels->data);
  QString target;
  for (const Element& element : scan(relsXml, fileName, rels->name)) {
    if (element.localName != u"Relationship") continue;
    QString type = element.attributes.value(QStringLiteral("Type")).toString();
    if (type == StrictOfficeDocumentRel)
      fail(fileName, QStringLiteral("it is saved as Strict Open XML; save it as a Word Template (.dotx)"));
    // An external target lies outside the package and cannot be the main part. The first internal
    // one ends the search.
    if (type == OfficeDocumentRel && element.attributes.value(QStringLiteral("TargetMode")) != u"External") {
      target = element.attributes.value(QStringLiteral("Target")).toString();
      break;
    }
  }
  // A target may be written from the package root, as /word/document.xml, while the parts are
  // looked up without the leading slash.
  if (target.startsWith(u'/')) target.remove(0, 1);
  if (target.isEmpty()) fail(fileName, QStringLiteral("it has no main document"));
  const TDocxPart* main = package.Find(target);
  if (!main) fail(fileName, Format(u"its main document %s is missing", {target}));
  document.m_mainPart = main->name;

  // Its content type, switched from template to document.
  const TDocxPart* types = package.Find(QStringLiteral("[Content_Types].xml"));
  if (!types) fail(fileName, QStringLiteral("it has no content types"));
  QString typesXml = QString::fromUtf8(types->data);
  std::vector<Element> typeElements = scan(typesXml, fileName, types->name);
  // The content types name a part with a leading slash, so it is put back for the comparison.
  QString partName = QLatin1Char('/') + main->name;
  QString extension = main->name.section(u'.', -1);
  const Element* over = nullptr;
  const Element* byDefault = nullptr;
  for (const Element& element : typeElements) {
    if (element.localName == u"Override" &&
        element.attributes.value(QStringLiteral("PartName")).compare(partName, Qt::CaseInsensitive) == 0)
      over = &element;
    if (element.localName == u"Default" &&
        element.attributes.value(QStringLiteral("Extension")).compare(extension, Qt::CaseInsensitive) == 0)
      byDefault = &element;
  }
  // An Override speaks for one part and outranks the Default, which speaks for an extension.
  const Element* typed = over ? over : byDefault;
  QString type = typed ? typed->attributes.value(QStringLiteral("ContentType")).toString() : QString();
  QString documentType;
  if (type == DocumentType || type == TemplateType) {
    documentType = DocumentType;
  } else if (type == MacroDocumentType || type == MacroTemplateType) {
    documentType = MacroDocumentType;
    document.m_macro = true;
  } else {
    fail(fileName, Format(u"it is not a Word document or template (%s)", {type.isEmpty() ? QStringLiteral("no content type") : type}));
  }
  if (type != documentType) {
    if (over) {
      // Only the type inside this one tag is exchanged, so its other attributes and their order
      // stay as they were.
      QString tag = typesXml.mid(over->start, over->tagEnd - over->start);
      tag.replace(tag.indexOf(type), type.size(), documentType);
      typesXml.replace(over->start, over->tagEnd - over->start, tag);
    } else {
      // The type came from the Default of the extension, which may cover other parts too. It is
      // left alone, and an Override for the main part is added just before the root's end tag,
      // with the root's prefix so that it falls in the same namespace.
      const Element& root = typeElements.front();
      QString p = prefixOf(root.qualifiedName);
      QString name = p.isEmpty() ? QStringLiteral("Override") : p + QStringLiteral(":Override");
      qsizetype at = root.endStart;
      if (root.endStart == root.tagEnd && root.end == root.tagEnd) fail(fileName, QStringLiteral("its content types are empty"));
      typesXml.insert(at, Format(u"<%s PartName=\"%s\" ContentType=\"%s\"/>", {name, escaped(partName), documentType}));
    }
    package.Replace(types->name, typesXml.toUtf8());
  }

  // UTF-16 text begins with one of these two byte order marks, and decoding it as UTF-8 would give
  // garbage.
  if (main->data.startsWith("\xFF\xFE") || main->data.startsWith("\xFE\xFF"))
    fail(fileName, QStringLiteral("its main document is not in UTF-8"));
  document.m_xml = QString::fromUtf8(main->data);
  // Checks the XML and every bookmark's end before anything is made.
  bookmarks(scan(document.m_xml, fileName, main->name), fileName);
  return document;
}

QStringList TDocxDocument::Bookmarks() const {
  QStringList names;
  // Copies are already gathered under one name, so a bookmark repeated in a text box is listed
  // once.
  for (const auto& [name, copies] : bookmarks(scan(m_xml, m_package.FileName(), m_mainPart), m_package.FileName()))
    if (!name.startsWith(u'_')) names << name;
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  return names;
}

QString TDocxDocument::BookmarkText(const QString& name) const {
  std::vector<Element> elements = scan(m_xml, m_package.FileName(), m_mainPart);
  for (const auto& [found, copies] : bookmarks(elements, m_package.FileName())) {
    if (found.compare(name, Qt::CaseInsensitive) != 0) continue;
    // Where there are several copies, the first one in the document answers for them.
    const BookmarkCopy& copy = copies.front();
    qsizetype from = elements[static_cast<size_t>(copy.start)].end, to = elements[static_cast<size_t>(copy.end)].start;
    // Each piece carries the offset it belongs at, since the elements are not met in the order of
    // their text.
    std::vector<std::pair<qsizetype, QString>> pieces;
    for (const Element& element : elements) {
      if (element.start >= from && element.start < to) {
        if (element.isWord(u"t")) pieces.push_back({element.start, element.text});
        if (element.isWord(u"tab")) pieces.push_back({element.start, QStringLiteral("\t")});
        if (element.isWord(u"br")) pieces.push_back({element.start, QStringLiteral("\n")});
      }
      // A paragraph counts at its end, and only if that end lies inside the bookmark. A bookmark
      // from A in one paragraph to B in the next gives A, CR, B, with no CR after B.
      if (element.isWord(u"p") && element.end > from && element.end <= to) pieces.push_back({element.end, QStringLiteral("\r")});
    }
    // The elements come in order of their starts, but a paragraph's CR is placed by its end, so it
    // was added ahead of the paragraph's own text.
    std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QString text;
    for (const auto& piece : pieces) text += piece.second;
    return text;
  }
  throw EComError(Format(u"The bookmark \"%s\" is not in document \"%s\"", {name, m_package.FileName()}));
}

// Fills one copy per turn of the loop: the new runs go in right after the start marker, and the
// old runs up to the end marker are taken out.
void TDocxDocument::SetBookmarkText(const QString& name, const QString& text) {
  const QString& fileName = m_package.FileName();
  QString lines = text;
  // CR LF becomes one paragraph break. A lone LF stays and is made a line break by RunXml.
  lines.replace(QLatin1String("\r\n"), QLatin1String("\r"));
  // A fill keeps its own bookmark's markers, so the next index finds the next copy. Running past
  // the last copy is the way out.
  for (size_t copyIndex = 0;; ++copyIndex) {
    // Each copy is found again in the part as the previous fill left it.
    std::vector<Element> elements = scan(m_xml, fileName, m_mainPart);
    const std::vector<BookmarkCopy>* copies = nullptr;
    // Must live as long as copies, which points into it.
    auto all = bookmarks(elements, fileName);
    for (const auto& [found, its] : all)
      if (found.compare(name, Qt::CaseInsensitive) == 0) copies = &its;
    if (!copies) throw EComError(Format(u"The bookmark \"%s\" is not in document \"%s\"", {name, fileName}));
    if (copyIndex >= copies->size()) return;
    const int si = (*copies)[copyIndex].start, ei = (*copies)[copyIndex].end;
    const Element& start = elements[static_cast<size_t>(si)];
    const Element& end = elements[static_cast<size_t>(ei)];
    const int first = ancestor(elements, si, WordNs, u"p"), last = ancestor(elements, ei, WordNs, u"p");
    if (first < 0 || last < 0) fail(fileName, Format(u"the bookmark \"%s\" is not inside paragraphs", {name}));
    const bool joined = first != last;
    // Cutting from one paragraph into another keeps the tags paired only if both markers sit
    // directly in their paragraphs and these share a parent. The cut then takes out as many
    // paragraph ends as starts.
    if (joined && (start.parent != first || end.parent != last ||
                   elements[static_cast<size_t>(first)].parent != elements[static_cast<size_t>(last)].parent))
      fail(fileName, Format(u"the bookmark \"%s\" spans more than paragraphs", {name}));
    const QString p = prefixOf(start.qualifiedName);

    // The replaced runs: those wholly between the bookmark's start and end, not nested.
    const qsizetype from = start.end, to = end.start;
    std::vector<int> runs;
    for (size_t i = 0; i < elements.size(); ++i)
      if (elements[i].isWord(u"r") && elements[i].start >= from && elements[i].end <= to) {
        // A run of a text box lies inside the run that holds the box.
        int outer = ancestor(elements, static_cast<int>(i), WordNs, u"r");
        // When the bookmark itself is in the text box, the outer run starts before it, so the runs
        // inside the box still count as the ones to replace.
        if (outer < 0 || elements[static_cast<size_t>(outer)].start < from) runs.push_back(static_cast<int>(i));
      }
    int propertiesOf = runs.empty() ? -1 : runs.front();
    // With no run to replace, as in an empty bookmark, the properties come from the same
    // paragraph. Each match overwrites the one before, so the run nearest to the bookmark wins.
    if (propertiesOf < 0)
      for (size_t i = 0; i < elements.size() && elements[i].start < start.start; ++i)
        if (elements[i].isWord(u"r") && elements[i].end <= start.start && ancestor(elements, static_cast<int>(i), WordNs, u"p") == first)
          propertiesOf = static_cast<int>(i);
    QString runProperties;
    if (propertiesOf >= 0) {
      int rPr = childOf(elements, propertiesOf, u"rPr");
      if (rPr >= 0) runProperties = raw(m_xml, elements[static_cast<size_t>(rPr)]);
    }
    QString paragraphProperties;
    if (int pPr = childOf(elements, first, u"pPr"); pPr >= 0) {
      const Element& properties = elements[static_cast<size_t>(pPr)];
      paragraphProperties = raw(m_xml, properties);
      // A copied section break would start a new section at every new paragraph.
      int sectPr = childOf(elements, pPr, u"sectPr");
      if (sectPr >= 0) {
        const Element& section = elements[static_cast<size_t>(sectPr)];
        // The offsets are those of the whole part; subtracting the start of the properties makes
        // them fit the copy. A break at 150 in properties starting at 100 is removed from position
        // 50.
        paragraphProperties.remove(section.start - properties.start, section.end - section.start);
      }
    }

    // The new content: one run per line, a paragraph started at every CR.
    QString content;
    // The list has at least one item. Empty text gives one empty line, for which RunXml writes
    // nothing, so the bookmark is simply emptied.
    const QStringList paragraphs = lines.split(u'\r');
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
      if (i > 0) {
        // The start marker lies in a wrapper inside the paragraph, such as a hyperlink. Closing
        // the paragraph here would cut through that wrapper, so a line break is written instead.
        if (start.parent != first) {
          content += RunXml(u"\n", runProperties, p);
        } else {
          // The paragraph end tag already standing after the bookmark closes the last paragraph
          // opened here.
          content += Format(u"</%s:p><%s:p>%s", {p, p, paragraphProperties});
        }
      }
      content += RunXml(paragraphs[i], runProperties, p);
    }

    QString middle;
    if (joined) {
      // Paragraphs joined: the span goes, the bookmark markers in it stay.
      for (size_t i = 0; i < elements.size(); ++i)
        if ((elements[i].isWord(u"bookmarkStart") || elements[i].isWord(u"bookmarkEnd")) && elements[i].start >= from &&
            elements[i].end <= to)
          middle += raw(m_xml, elements[i]);
    } else {
      // Inside one paragraph only the runs are cut out. What stands between them, such as other
      // markers or the tags of a wrapper, is kept, so the tags stay paired.
      qsizetype at = from;
      for (int run : runs) {
        middle += m_xml.mid(at, elements[static_cast<size_t>(run)].start - at);
        at = elements[static_cast<size_t>(run)].end;
      }
      middle += m_xml.mid(at, to - at);
    }
    // The new content comes before what was kept, directly behind the start marker, and so lies
    // within the bookmark.
    m_xml = m_xml.left(from) + content + middle + m_xml.mid(to);
  }
}

QByteArray TDocxDocument::Save() const {
  // The edited part goes into a copy, so the document is unchanged and can be edited and saved
  // again.
  TDocxPackage package = m_package;
  package.Replace(m_mainPart, m_xml.toUtf8());
  return package.Write();
}

QString TDocxDocument::Show(const QString& folder) const {
  // Done first, so that a failure here leaves neither a folder nor a file behind.
  QByteArray bytes = Save();
  // A user without the folder (no Documents folder yet) gets it made; where it cannot
  // be made, the write below fails and names the folder.
  QDir().mkpath(folder);
  QDir dir(folder);
  const QString extension = m_macro ? QStringLiteral(".docm") : QStringLiteral(".docx");
  QString path;
  // Takes the lowest free number: with Document1 and Document3 present, it is Document2.
  for (int number = 1;; ++number) {
    path = dir.filePath(Format(u"Document%d", {number}) + extension);
    if (!QFileInfo::exists(path)) break;
  }
  try {
    AtomicFile::write(path, bytes);
  } catch (const Exception& error) {
    throw EComError(Format(u"The document cannot be written to folder \"%s\": %s", {QDir::toNativeSeparators(folder), error.message()}));
  }
  // If opening fails, the file written above stays in the folder.
  if (!ShellOpen::open(path))
    throw EComError(Format(u"The document \"%s\" cannot be opened", {QDir::toNativeSeparators(path)}));
  return path;
}

// Plain characters gather in pending until a break, a tab or the end flushes them into one text
// element. The line a, tab, b thus becomes text, tab, text within a single run.
QString TDocxDocument::RunXml(QStringView line, const QString& runProperties, const QString& p) {
  QString body, pending;
  auto flush = [&] {
    if (pending.isEmpty()) return;
    // Without the preserve mark, spaces at the ends of the text could be lost on reading.
    body += Format(u"<%s:t xml:space=\"preserve\">%s</%s:t>", {p, escaped(pending), p});
    pending.clear();
  };
  for (QChar c : line) {
    if (c == u'\n') {
      flush();
      body += Format(u"<%s:br/>", {p});
    } else if (c == u'\t') {
      flush();
      body += Format(u"<%s:tab/>", {p});
    } else if (c.unicode() >= 0x20 && c.unicode() != 0xFFFE && c.unicode() != 0xFFFF) {
      // Other control characters, FFFE and FFFF are passed over, since XML 1.0 cannot hold them.
      // The halves of a surrogate pair arrive one after the other and stay together.
      pending += c;
    }
  }
  flush();
  if (body.isEmpty()) return QString();
  // The properties go first because the format wants them ahead of a run's content.
  return Format(u"<%s:r>%s%s</%s:r>", {p, runProperties, body, p});
}

QString TDocxDocument::WordPrefix() const {
  std::vector<Element> elements = scan(m_xml, m_package.FileName(), m_mainPart);
  // Read off the root element's tag: w:document gives w.
  return elements.empty() ? QStringLiteral("w") : prefixOf(elements.front().qualifiedName);
}

void TDocxDocument::InsertTableAtBookmark(const QString& name, const QString& tableXml) {
  // Emptying the bookmark also joins the paragraphs it spanned, so one paragraph is left to split.
  // An unknown name already throws here.
  SetBookmarkText(name, QString());
  const QString& fileName = m_package.FileName();
  std::vector<Element> elements = scan(m_xml, fileName, m_mainPart);
  for (const auto& [found, copies] : bookmarks(elements, fileName)) {
    if (found.compare(name, Qt::CaseInsensitive) != 0) continue;
    const int si = copies.front().start;
    const Element& start = elements[static_cast<size_t>(si)];
    const int paragraph = ancestor(elements, si, WordNs, u"p");
    // The paragraph is closed and reopened at the marker, which is possible only if no other
    // element is open between the two.
    if (paragraph < 0 || start.parent != paragraph)
      throw EComError(Format(u"A table cannot be added at bookmark \"%s\" in document \"%s\"", {name, fileName}));
    const Element& p = elements[static_cast<size_t>(paragraph)];
    const QString prefix = prefixOf(p.qualifiedName);
    QString paragraphProperties;
    // Where the paragraph's content begins: after its start tag, or after its properties when it
    // has some.
    qsizetype contentFrom = p.tagEnd;
    if (int pPr = childOf(elements, paragraph, u"pPr"); pPr >= 0) {
      paragraphProperties = raw(m_xml, elements[static_cast<size_t>(pPr)]);
      contentFrom = elements[static_cast<size_t>(pPr)].end;
      // The properties are written again for the paragraph after the table, so a section break
      // among them would be doubled.
      if (int sectPr = childOf(elements, pPr, u"sectPr"); sectPr >= 0)
        throw EComError(Format(u"A table cannot be added at bookmark \"%s\" in document \"%s\"", {name, fileName}));
    }
    // The first part: the paragraph up to the bookmark, dropped when it holds no run.
    bool firstHasContent = false;
    // Looks at direct children between the properties and the bookmark. Markers of other bookmarks
    // do not count as content, so a paragraph holding only those is dropped.
    for (size_t i = static_cast<size_t>(paragraph) + 1; i < elements.size() && elements[i].start < start.start; ++i)
      if (elements[i].parent == paragraph && elements[i].start >= contentFrom && !elements[i].isWord(u"bookmarkStart") &&
          !elements[i].isWord(u"bookmarkEnd"))
        firstHasContent = true;
    QString replacement;
    // With a run Intro before the bookmark, the result is a paragraph with Intro, the table, and a
    // paragraph that starts at the bookmark.
    if (firstHasContent) replacement = m_xml.mid(p.start, start.start - p.start) + Format(u"</%s:p>", {prefix});
    replacement += tableXml;
    replacement += Format(u"<%s:p>%s", {prefix, paragraphProperties});
    if (!firstHasContent) replacement += m_xml.mid(contentFrom, start.start - contentFrom);  // markers before it
    // The text from the start marker on follows unchanged, and the old paragraph's end tag now
    // closes the new paragraph.
    m_xml = m_xml.left(p.start) + replacement + m_xml.mid(start.start);
    return;
  }
  throw EComError(Format(u"The bookmark \"%s\" is not in document \"%s\"", {name, fileName}));
}
