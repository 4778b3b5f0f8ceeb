// ThreadSanitizer settings for the tests of the audio path. libpulse (a shared library) and ggml
// (linked in statically) are built without ThreadSanitizer: it cannot see their own
// synchronisation (lock-free free lists and thread pools on uninstrumented atomics). Accesses made
// from within libpulse are ignored (its locks still count), and races between ggml's compute
// threads on its own buffers are silenced. The chunk channel's lock-free queue (moodycamel)
// orders its slots with fences, which ThreadSanitizer does not model: reports inside the queue
// are silenced too. Races in the engine's code are still reported.
extern "C" const char* __tsan_default_options();
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "race:ggml_compute_forward\n"
         "race:ggml_graph_compute\n"
         "race:moodycamel::\n";
}
