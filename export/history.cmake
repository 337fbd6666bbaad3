# The history export: the pure texts and cell map, then the download and the workbook builder.
add_library(export_cells STATIC summary_texts.cpp cell_map.cpp)
target_include_directories(export_cells PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(export_cells PRIVATE ${VISTREL_WARNINGS})
target_link_libraries(export_cells PUBLIC device)
