/*
 * Keeps a patient's notes and numbers new ones from a counter that outlives deleted notes.
 */
#include "model/NotesUnit.h"

#include "platform/SysUtils.h"

#include <algorithm>

ARVALE_DEFINE_CLASS(TNote,
  prop<&TNote::m_ID>("ID"),
  prop<&TNote::m_dateTime>("DateTime").AsDateTime(),
  prop<&TNote::m_staffID>("StaffID"),
  prop<&TNote::m_notes>("Notes"))

ARVALE_DEFINE_CLASS(TNotes,
  prop<&TNotes::m_items>("Items"),
  prop<&TNotes::m_lastID>("LastID"))

std::shared_ptr<INote> TNotes::GetNote(int32_t index) const {
  return std::dynamic_pointer_cast<INote>(m_items.ItemPtr(index));
}

std::shared_ptr<INote> TNotes::AddNote() {
  auto* item = static_cast<TNote*>(m_items.Add());
  try {
    item->SetID(m_lastID + 1);
    item->SetDateTime(Now());
    auto note = GetNote(item->GetIndex());
    // Moved on last, so a failed add uses up no number: after 7, a failed 8 is followed by 8
    // again.
    m_lastID = item->GetID();
    return note;
  } catch (...) {
    m_items.Delete(item->GetIndex());
    throw;
  }
}

void TNotes::Loaded() {
  TLinkedObject::Loaded();
  // A stored 9 stays above a highest ID of 7; a stored 5 becomes 7.
  for (int i = 0; i < m_items.Count(); ++i) m_lastID = std::max(m_lastID, m_items.ItemAs<TNote>(i)->GetID());
}
