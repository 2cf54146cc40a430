#pragma once
// Start-up registrations of the practice model: the stored classes the component
// stream reader creates by name, and the serializers of the JSON form. Every
// program, tool and test that reads the model's streams calls it once at start
// (later calls do nothing).

void RegisterModelClasses();
