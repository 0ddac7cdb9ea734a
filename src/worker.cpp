// worker.cpp: a job on a thread of its own (worker.h).
//
// SDL's threads rather than std::thread: a build without threads gets a null
// thread and an error it can go on from, where std::thread would throw.
#include "worker.h"

#include <SDL.h>

#include "check.h"

namespace {

int _worker_run(void *data)
{
    worker_t *worker = static_cast<worker_t *>(data);
    worker->job(worker->data);
    __atomic_store_n(&worker->finished, 1, __ATOMIC_RELEASE);
    return 0;
}

}  // namespace

void worker_start(worker_t *worker, const char *name, void (*job)(void *data), void *data)
{
    ASSERT(!worker->running);
    worker->job = job;
    worker->data = data;
    worker->finished = 0;
    worker->running = 1;
    worker->thread = SDL_CreateThread(_worker_run, name, worker);
    if (!worker->thread) {
        // No thread here: the job runs now, and is done at the next question.
        _worker_run(worker);
    }
}

bool worker_done(worker_t *worker)
{
    if (!worker->running)
        return true;
    if (!__atomic_load_n(&worker->finished, __ATOMIC_ACQUIRE))
        return false;
    // Finished: the join takes no longer than the thread's return.
    worker_wait(worker);
    return true;
}

void worker_wait(worker_t *worker)
{
    if (!worker->running)
        return;
    if (worker->thread)
        SDL_WaitThread(worker->thread, nullptr);
    worker->thread = nullptr;
    worker->running = 0;
}
