#pragma once
// What the store benchmark needs from the machine: the facts its table prints
// (file system, kernel, CPU, cores, commit, load), the refusal of a memory file
// system, dropping a file's cached pages, and the peak memory of a phase.

#include <QString>

#include <cstdint>

struct TMachineFacts {
  QString FileSystem;  // type and device of the folder's mount, e.g. "ext4 (/dev/vda)"
  QString Kernel;      // release and machine
  QString Cpu;         // model name
  int Cores = 0;       // online
  QString Commit;      // short commit of the source tree, "+changes" when it has some
  QString Load;        // load averages over 1, 5 and 15 minutes
};

TMachineFacts MachineFacts(const QString& folder, const QString& sourceDir);
QString LoadAverage();

// Empty when the folder lies on a disk-backed file system; else why it cannot be
// used (timings on a memory file system say nothing about a practice's disk).
QString MemoryFileSystemProblem(const QString& folder);

// Syncs the file and asks the kernel to drop its cached pages.
void DropFilePages(const QString& fileName);

// The peak resident memory of this process since the last reset (Linux keeps one
// mark per process; a reset sets it to what is resident now).
void ResetPeakMemory();
int64_t PeakMemoryBytes();
