# The device information page (dialog 132) on the dialog layer.
add_library(info_page STATIC ${CMAKE_CURRENT_LIST_DIR}/page.cpp)
target_include_directories(info_page PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(info_page PRIVATE ${VISTREL_WARNINGS})
target_link_libraries(info_page PUBLIC platform_ui vistrel_res info_rules export_history)
