// worker.h: one job at a time, off the frame loop.
//
// A save of the player's files may wait for another game's lock or for a
// slow disk's sync: run on the frame loop, it would freeze the picture.  A
// worker runs such a job on a thread of its own, and the frame loop asks
// once a frame whether it has finished; only then may it read what the job
// wrote.  Where no thread can start (a browser build without threads, whose
// files live in memory and whose locks never wait), the job runs at once,
// inside worker_start, and is finished by the next question.
//
// The record is the caller's, zero-filled before its first use; one job runs
// at a time.  Main thread only, but for the job itself.
#pragma once

struct SDL_Thread;

struct worker_t {
    SDL_Thread *thread;  // the job's thread, until worker_done or worker_wait joins it; null when it ran at once
    int running;         // a job was started and has not been joined
    int finished;        // set by the job's thread as its last act (read atomically)
    void (*job)(void *data);
    void *data;
};

// Run `job(data)` on a thread named `name`, or at once when no thread can
// start.  No job may be running.
void worker_start(worker_t *worker, const char *name, void (*job)(void *data), void *data);
// True when no job runs: none was started, or the last one finished (and its
// thread is joined, so everything it wrote may be read).  Never waits for it.
bool worker_done(worker_t *worker);
// Wait until the job started last has finished.
void worker_wait(worker_t *worker);
