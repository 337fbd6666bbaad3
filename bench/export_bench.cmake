# The whole export, press to saved file, from simulated loggers, beside python3-xlwt writing
# the same sheet (Debian's python3, which python3-xlwt serves).
find_program(EXPORT_BENCH_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(EXPORT_BENCH_PYTHON3 python3 REQUIRED)
# The simulated loggers come from the tests' support library, built here when the tests are not.
if(NOT TARGET test_support)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/tests/support)
endif()
add_executable(export_bench ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp)
target_link_libraries(export_bench PRIVATE export_history spreadsheet_app test_support
  benchmark::benchmark)
target_compile_options(export_bench PRIVATE ${VISTREL_WARNINGS})
target_compile_definitions(export_bench PRIVATE
  SCSI_DLL_PATH="$<TARGET_FILE:scsi_sim>"
  PYTHON3="${EXPORT_BENCH_PYTHON3}"
  XLWT_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/xlwt_same_sheet.py")
add_dependencies(export_bench scsi_sim)
