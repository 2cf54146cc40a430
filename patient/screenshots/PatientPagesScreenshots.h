#pragma once
// Pictures of the notes page, the note dialog and the appointment history page over a
// sample practice in a temporary data file.

#include <QDir>

// Saves notes-page.png, note-dialog.png and appointment-history.png; false when one failed.
bool SavePatientPagesPictures(const QDir& folder);
