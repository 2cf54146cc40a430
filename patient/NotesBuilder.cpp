#include "patient/NotesBuilder.h"

#include "platform/SharedRoutines.h"

void THTMLNotesBuilder::AddNote(const QString& staffName, const QString& noteText, TDateTime dateTime) {
  // The closing tags of the name's font and bold are crossed as the page always had
  // them: browsers and the viewer close both.
  m_lines << Format(u"<p><font color=\"#000000\"><b>%s, </b></font><font color=\"#0000FF\"><b>%s</font></b>"
                    u"<pre><font face=\"MS Sans Serif\" color=\"#000000\">%s</font></pre></p>",
                    {FormatDateTime(u"dd-mmm-yyyy hh:nn am/pm", dateTime), HtmlEscape(staffName),
                     HtmlEscape(noteText)});
}

void THTMLNotesBuilder::Finish() {
  m_lines.prepend(QStringLiteral("<html>"));
  m_lines << QStringLiteral("</html>");
}
