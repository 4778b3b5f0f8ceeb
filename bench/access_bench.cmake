# --- Application manifest: context build and the access test of one command call --------------
foreach(name access_bench context_bench)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE quillora_config benchmark::benchmark)
  quillora_target(${name})
endforeach()
