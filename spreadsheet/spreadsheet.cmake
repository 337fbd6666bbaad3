# The .xls writer: compound file container and BIFF8 workbook stream, plain C++.
add_library(xls_writer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compound_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workbook.cpp
  ${CMAKE_CURRENT_LIST_DIR}/biff8_writer.cpp)
target_include_directories(xls_writer PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(xls_writer PRIVATE ${VISTREL_WARNINGS})

# The spreadsheet application behind "Excel.Application": its object model over the
# dispatch interface, saving through xls_writer.
add_library(spreadsheet_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cell_range.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application.cpp)
target_include_directories(spreadsheet_app PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(spreadsheet_app PRIVATE ${VISTREL_WARNINGS})
target_link_libraries(spreadsheet_app PUBLIC xls_writer platform_automation platform_core)
