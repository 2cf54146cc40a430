#pragma once
// Start-up registrations of the stored claims records: the classes the component
// stream reader creates by name, and the serializers of their JSON form. Every
// program, tool and test that reads these records calls it once at start (later
// calls do nothing), after the store's and the model's registrations.

void RegisterClaimsRecordsClasses();
