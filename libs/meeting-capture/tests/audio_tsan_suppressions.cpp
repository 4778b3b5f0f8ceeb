// ThreadSanitizer settings for the tests against the audio server. libpulse (a shared library)
// and ggml (linked in statically) are built without ThreadSanitizer: it cannot see their own
// synchronisation (lock-free free lists and thread pools on uninstrumented atomics). Accesses made
// from within libpulse are ignored (its locks still count), and races between ggml's compute
// threads on its own buffers are silenced. Races in the engine's code are still reported.
extern "C" const char* __tsan_default_options();
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "race:ggml_compute_forward\n"
         "race:ggml_graph_compute\n";
}
