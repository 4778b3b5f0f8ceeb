# Applied to every fetched whisper.cpp tree (run with cmake -P, SOURCE_DIR= the tree). ggml's CPU
# thread pool (built without OpenMP) waits by spinning: at each barrier between two operations,
# and for the next graph. A thread that spins while the thread it waits for has been descheduled
# burns the core that thread needs, so one busy process on the same cores (the call a meeting is
# held in) made a transcription several times slower. Here a waiting thread spins briefly, as
# before (most barriers end within it, so a transcription alone never yields), then yields the
# core between polls; waiting for the next graph spins as briefly before it takes the pool's
# existing condition-variable path.
#
# Chosen by measurement (bench/whisper_compete_bench, base model, 2 threads on 2 cores of a loaded
# machine): yielding gave 7.1-7.5 s next to a busy process and ~5 s alone; sleeping on a futex
# after the spin, or after the spin and 64 yields, gave 8.8-9.7 s and 6.0-6.7 s, since a woken
# thread waits for a core again; the unpatched spin gave 16-22 s.
include(${CMAKE_CURRENT_LIST_DIR}/patch_text.cmake)
set(_file "${SOURCE_DIR}/ggml/src/ggml-cpu/ggml-cpu.c")

patch_text("${_file}" "spin budget" [==[void ggml_barrier(struct ggml_threadpool * tp) {
]==] [==[// Relax iterations a waiting thread spins before it gives its core back (tens of microseconds).
#define GGML_WAIT_SPINS 2048

void ggml_barrier(struct ggml_threadpool * tp) {
]==])

patch_text("${_file}" "barrier wait" [==[    // wait for other threads
    while (atomic_load_explicit(&tp->n_barrier_passed, memory_order_relaxed) == n_passed) {
        ggml_thread_cpu_relax();
    }
]==] [==[    // wait for other threads: spin for a short while, then yield the core between polls
    for (int spins = 0; atomic_load_explicit(&tp->n_barrier_passed, memory_order_relaxed) == n_passed;) {
        if (spins < GGML_WAIT_SPINS) {
            ggml_thread_cpu_relax();
            spins++;
        } else {
            sched_yield();
        }
    }
]==])

patch_text("${_file}" "polling for the next graph" [==[    const uint64_t n_rounds = 1024UL * 128 * threadpool->poll;
]==] [==[    const uint64_t n_rounds = threadpool->poll ? GGML_WAIT_SPINS : 0;
]==])
