# Automation stand-in: VARIANT, SAFEARRAY, BSTR, IDispatch and the registry of in-process
# servers. No window toolkit.
add_library(platform_automation STATIC ${CMAKE_CURRENT_LIST_DIR}/automation.cpp)
target_include_directories(platform_automation PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(platform_automation PRIVATE ${VISTREL_WARNINGS})
