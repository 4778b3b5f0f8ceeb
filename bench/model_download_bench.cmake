# Model download against `curl | sha256sum` (needs the download tests' HTTPS server; curl and
# sha256sum on the PATH).
if(TARGET meeting_capture_model_test_server)
  add_executable(model_download_bench ${CMAKE_CURRENT_LIST_DIR}/model_download_bench.cpp)
  quillora_target(model_download_bench)
  target_link_libraries(model_download_bench PRIVATE meeting_capture_internal meeting_capture_model_test_server
                                                     benchmark::benchmark)
endif()
