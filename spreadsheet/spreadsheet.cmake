# The .xls writer: compound file container and BIFF8 workbook stream, plain C++.
add_library(xls_writer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compound_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workbook.cpp
  ${CMAKE_CURRENT_LIST_DIR}/biff8_writer.cpp)
target_include_directories(xls_writer PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(xls_writer PRIVATE ${VISTREL_WARNINGS})
