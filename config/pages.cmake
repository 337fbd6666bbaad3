# The settings file (no window toolkit) and the unit, alarm and interval pages.
add_library(config_settings STATIC ${CMAKE_CURRENT_LIST_DIR}/settings_file.cpp)
target_include_directories(config_settings PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(config_settings PRIVATE ${VISTREL_WARNINGS})
target_link_libraries(config_settings PUBLIC platform_profile platform_core device)

add_library(config_pages STATIC ${CMAKE_CURRENT_LIST_DIR}/pages.cpp)
target_include_directories(config_pages PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(config_pages PRIVATE ${VISTREL_WARNINGS})
target_link_libraries(config_pages PUBLIC platform_ui vistrel_res config_settings)
