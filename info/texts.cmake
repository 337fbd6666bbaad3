# The device information rules: decoding texts, label tables and the read operation.
add_library(info_rules STATIC
  ${CMAKE_CURRENT_LIST_DIR}/device_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_logger.cpp)
target_include_directories(info_rules PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(info_rules PRIVATE ${VISTREL_WARNINGS})
target_link_libraries(info_rules PUBLIC device device_session platform_core)
