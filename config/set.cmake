# The Set command and its rules: no window toolkit.
add_library(config_set STATIC ${CMAKE_CURRENT_LIST_DIR}/set_rules.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/set_command.cpp)
target_include_directories(config_set PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(config_set PRIVATE ${VISTREL_WARNINGS})
target_link_libraries(config_set PUBLIC device device_session platform_core)
