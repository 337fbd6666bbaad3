# The history export: the pure summary texts and cell map, then the download and the
# workbook builder, which reach the logger and the spreadsheet application.
add_library(export_cells STATIC
  ${CMAKE_CURRENT_LIST_DIR}/summary_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cell_map.cpp)
target_include_directories(export_cells PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(export_cells PRIVATE ${VISTREL_WARNINGS})
target_link_libraries(export_cells PUBLIC device info_rules)

add_library(export_history STATIC
  ${CMAKE_CURRENT_LIST_DIR}/history_export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/excel_exporter.cpp)
target_include_directories(export_history PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(export_history PRIVATE ${VISTREL_WARNINGS})
target_link_libraries(export_history PUBLIC export_cells info_rules device_session platform_core
  platform_automation export_autowrap)
