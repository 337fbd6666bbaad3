# Profile files (no window toolkit) and the dialog layer on Qt Widgets.
add_library(platform_profile STATIC ${CMAKE_CURRENT_LIST_DIR}/profile.cpp)
target_include_directories(platform_profile PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(platform_profile PRIVATE ${VISTREL_WARNINGS})

add_library(platform_ui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/number_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/time_value.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tab_ctrl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt_message_box.cpp)
target_include_directories(platform_ui PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(platform_ui PRIVATE ${VISTREL_WARNINGS})
target_link_libraries(platform_ui PUBLIC platform_core Qt6::Widgets)
