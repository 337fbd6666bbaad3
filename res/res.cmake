# Dialog templates, the string table, the icon and the desktop entry.
add_library(vistrel_res STATIC ${CMAKE_CURRENT_LIST_DIR}/dialogs.cpp ${CMAKE_CURRENT_LIST_DIR}/icons.cpp)
target_include_directories(vistrel_res PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(vistrel_res PRIVATE ${VISTREL_WARNINGS})
target_compile_definitions(vistrel_res PRIVATE VISTREL_VERSION="${PROJECT_VERSION}")

# The icon travels inside the program through the Qt resource system.
qt_add_resources(vistrel_res vistrel_icon PREFIX /vistrel BASE ${CMAKE_CURRENT_LIST_DIR}
                 FILES ${CMAKE_CURRENT_LIST_DIR}/icon128.png)
target_link_libraries(vistrel_res PUBLIC Qt6::Gui)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/icon128.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME vistrel.png)
# The desktop entry names the program and its icon by full path, so that it works from any
# prefix the user chose, also one outside the desktop's search paths.
install(CODE "
  set(VISTREL_BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(VISTREL_ICON \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps/vistrel.png\")
  set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/vistrel.desktop\")
  message(STATUS \"Installing: \${entry}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/vistrel.desktop.in\" \"\${entry}\" @ONLY)
")
