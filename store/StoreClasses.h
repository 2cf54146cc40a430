#pragma once
// Registers the store's streamable classes so that streams naming them can be read.
// Call once at start (both programs, tools and tests); calling again does nothing.
// The model registers its own classes after these.

void RegisterStoreClasses();
