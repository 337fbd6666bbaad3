# The Automation call gate of the workbook builder.
add_library(export_autowrap STATIC ${CMAKE_CURRENT_LIST_DIR}/auto_wrap.cpp)
target_include_directories(export_autowrap PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(export_autowrap PRIVATE ${VISTREL_WARNINGS})
target_link_libraries(export_autowrap PUBLIC platform_automation platform_core)
