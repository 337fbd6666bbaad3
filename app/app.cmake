# The application shell: tab page host, main dialog, About box, application object; and the
# program itself.
add_library(app_shell STATIC
    ${CMAKE_CURRENT_LIST_DIR}/tab_host.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vistrel_dlg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/about_dlg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vistrel_app.cpp)
target_include_directories(app_shell PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(app_shell PRIVATE ${VISTREL_WARNINGS})
target_link_libraries(app_shell PUBLIC platform_ui vistrel_res config_pages config_set info_page)

add_executable(vistrel ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_compile_options(vistrel PRIVATE ${VISTREL_WARNINGS})
target_link_libraries(vistrel PRIVATE app_shell spreadsheet_app)
# The device library is loaded at run time from beside the program: build it with it.
if(TARGET scsi_sim)
  add_dependencies(vistrel scsi_sim)
endif()

# The program, the device library and the logger tool go into one directory of the prefix,
# which also receives the settings file and the workbooks.
install(TARGETS vistrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET scsi_sim)
  install(TARGETS scsi_sim LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET loggersim)
  install(TARGETS loggersim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
