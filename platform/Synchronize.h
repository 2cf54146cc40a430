#pragma once
// Runs work on the main thread for a worker, and waits for it: the one hand-over
// from a worker thread to the windows and the data objects. A main thread that waits
// for a worker (TInterfacedThread::WaitFor) serves the pending calls meanwhile, so
// that neither waits for the other for ever.

#include <functional>

// Whether the caller runs on the main thread (the application object's thread; with
// no application object every thread counts as the main one).
bool IsMainThread();

// Runs `work` on the main thread and returns when it has run: at once when called
// there. An exception that `work` raises is raised again in the caller; it never
// reaches the event loop.
void Synchronize(const std::function<void()>& work);

// Hands `work` to the main thread without waiting (the end event of a thread). It
// runs from the event loop, or from a wait that serves pending calls. An exception
// it raises is dropped (and noted in the debug log).
void Queue(std::function<void()> work);

// Runs every call handed to the main thread so far. Main thread only. Answers
// whether it ran any.
bool CheckSynchronize();

// Main thread: serves handed-over calls until `done` answers true. `done` is asked
// again after every call served and whenever WakeMainThread is called.
void WaitServingCalls(const std::function<bool()>& done);

// Tells a main thread in WaitServingCalls to look at its condition again.
void WakeMainThread();

// Main thread, at the process's end only (exit() however reached): the calls the main
// thread was running for workers when exit() was called inside them never return.
// Their workers stop waiting, with EAbort raised in them, so that the end can wait
// for those workers.
void AbandonCallsRunning();
