# Applied to the fetched whisper.cpp tree before a Vulkan build (run with cmake -P, SOURCE_DIR= the
# tree). At the end of each graph the Vulkan backend waits in the driver until most of the graph
# has run, then polls the final fence in a busy loop for the rest, which keeps a core busy for as
# long as the GPU takes (the GPU's share of a whole encoder pass when the early fence is not used).
# Here it polls for a few rounds (the usual case ends within them) and then waits in the driver,
# which gives the core back.
include(${CMAKE_CURRENT_LIST_DIR}/patch_text.cmake)
patch_text("${SOURCE_DIR}/ggml/src/ggml-vulkan/ggml-vulkan.cpp" "final fence wait" [==[    // Spin (w/pause) waiting for the graph to finish executing.
    vk::Result result;
    while ((result = ctx->device->device.getFenceStatus(ctx->fence)) != vk::Result::eSuccess) {
        if (result != vk::Result::eNotReady) {
            fprintf(stderr, "ggml_vulkan: error %s at %s:%d\n", to_string(result).c_str(), __FILE__, __LINE__);
            exit(1);
        }
]==] [==[    // Spin (w/pause) waiting for the graph to finish executing, for a few rounds only: then
    // wait in the driver, which gives the core back.
    vk::Result result;
    for (int polls = 0; (result = ctx->device->device.getFenceStatus(ctx->fence)) != vk::Result::eSuccess; ++polls) {
        if (result != vk::Result::eNotReady) {
            fprintf(stderr, "ggml_vulkan: error %s at %s:%d\n", to_string(result).c_str(), __FILE__, __LINE__);
            exit(1);
        }
        if (polls == 4) {
            VK_CHECK(ctx->device->device.waitForFences({ ctx->fence }, true, UINT64_MAX), "final fence");
            break;
        }
]==])
