#pragma once
// What the program reads from a component stream, shown through its own classes: the
// stream is read as the repository reads a stored object (registered classes and
// aliases, declared defaults first, the after-reading steps), then each object is
// printed as JSON from its property table, or written back with the stream writer.
// The JSON is described in store/FORMAT.md ("Property dump").

#include "store/Classes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <vector>

// Every top-level component of the bytes: one root stream ("TPF0" and a component)
// after another, at least one, up to the end. Raises the reader's EReadError or
// EClassNotFound; no object is handed back then.
std::vector<std::shared_ptr<TComponent>> ReadRootComponents(QByteArrayView bytes);

// The JSON document of the objects: an array with one entry per object.
QByteArray PropertyDumpJson(const std::vector<std::shared_ptr<TComponent>>& objects);

// The objects written back, each as a root stream, one after another.
QByteArray RootComponentsToBytes(const std::vector<std::shared_ptr<TComponent>>& objects);
