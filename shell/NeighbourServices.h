#pragma once
// What the main window uses of the claims and the integrations layers, which sit above
// the shell: their windows, importers and reconciliation routines. The programs fill
// these tables in at start-up (apps/), so the shell never links those layers; tests
// fill them with recording fakes. An empty entry means the service is not part of this
// build: the menu command that needs it then says that it is not available in this
// version (TMainForm::NotAvailableText), never fails silently.
//
// One entry per operation the shell calls, named after the operation, taking and
// answering plain values (IDs, dates, file names), so that neither side needs the
// other's classes.

#include <functional>

// The claims layer: EDI and eDental windows, the response and schedule routines.
struct TClaimsServices {
};

// The integrations layer: importers, reminders, SMS preferences, the patient list
// export and the update check.
struct TIntegrationsServices {
};

// The process-wide tables (filled by the programs before the main window opens).
TClaimsServices& ClaimsServices();
TIntegrationsServices& IntegrationsServices();
