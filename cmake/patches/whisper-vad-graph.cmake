# Applied to every fetched whisper.cpp tree (run with cmake -P, SOURCE_DIR= the tree). The voice-
# activity detector is called once per 32 ms window during a recording, and each call rebuilt the
# Silero graph, split it across backends, allocated it and formatted four log lines before a
# computation of a few hundred microseconds. The graph is the same for every call (its input is
# always one window, its recurrent state lives in its own buffer), so it is now built and allocated
# on the first call and kept with the context; the per-call log lines become debug lines, compiled
# out as whisper.cpp's other per-step traces are. The computation itself is unchanged, so every
# probability stays bit for bit what it was. A failed computation now reports failure instead of
# returning the previous window's probability as new.
include(${CMAKE_CURRENT_LIST_DIR}/patch_text.cmake)
set(_file "${SOURCE_DIR}/src/whisper.cpp")

patch_text("${_file}" "kept graph" [==[    struct ggml_tensor * c_state;
    std::vector<float>   probs;
};
]==] [==[    struct ggml_tensor * c_state;
    std::vector<float>   probs;
    struct ggml_cgraph * graph = nullptr; // built and allocated by the first detection, then reused
};
]==])

patch_text("${_file}" "per-call log lines" [==[    WHISPER_LOG_INFO("%s: detecting speech in %d samples\n", __func__, n_samples);
    WHISPER_LOG_INFO("%s: n_chunks: %d\n", __func__, n_chunks);

    vctx->probs.resize(n_chunks);
    WHISPER_LOG_INFO("%s: props size: %u\n", __func__, n_chunks);
]==] [==[    WHISPER_LOG_DEBUG("%s: detecting speech in %d samples\n", __func__, n_samples);
    WHISPER_LOG_DEBUG("%s: n_chunks: %d\n", __func__, n_chunks);

    vctx->probs.resize(n_chunks);
    WHISPER_LOG_DEBUG("%s: props size: %u\n", __func__, n_chunks);
]==])

patch_text("${_file}" "graph build" [==[    ggml_cgraph * gf = whisper_vad_build_graph(*vctx);

    if (!ggml_backend_sched_alloc_graph(sched, gf)) {
        WHISPER_LOG_ERROR("%s: failed to allocate the compute buffer\n", __func__);
        return false;
    }
]==] [==[    ggml_cgraph * gf = vctx->graph;
    if (gf == nullptr) {
        gf = whisper_vad_build_graph(*vctx);

        if (!ggml_backend_sched_alloc_graph(sched, gf)) {
            WHISPER_LOG_ERROR("%s: failed to allocate the compute buffer\n", __func__);
            ggml_backend_sched_reset(sched);
            return false;
        }
        vctx->graph = gf;
    }
]==])

patch_text("${_file}" "failed computation" [==[        if (!ggml_graph_compute_helper(sched, gf, vctx->n_threads, false)) {
            WHISPER_LOG_ERROR("%s: failed to compute VAD graph\n", __func__);
            break;
        }
]==] [==[        if (!ggml_graph_compute_helper(sched, gf, vctx->n_threads, false)) {
            WHISPER_LOG_ERROR("%s: failed to compute VAD graph\n", __func__);
            vctx->graph = nullptr; // the helper has reset the scheduler: build again next time
            return false;
        }
]==])

patch_text("${_file}" "scheduler kept" [==[    vctx->t_vad_us += ggml_time_us() - t_start_vad_us;
    WHISPER_LOG_INFO("%s: vad time = %.2f ms processing %d samples\n", __func__, 1e-3f * vctx->t_vad_us, n_samples);

    ggml_backend_sched_reset(sched);

    return true;
]==] [==[    vctx->t_vad_us += ggml_time_us() - t_start_vad_us;
    WHISPER_LOG_DEBUG("%s: vad time = %.2f ms processing %d samples\n", __func__, 1e-3f * vctx->t_vad_us, n_samples);

    return true;
]==])
