# The simulated logger: the image format and its rules, our device library SCSI.dll, and
# the loggersim tool.
add_library(simulator_image STATIC
  ${CMAKE_CURRENT_LIST_DIR}/image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/create.cpp
  ${CMAKE_CURRENT_LIST_DIR}/describe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve.cpp)
target_include_directories(simulator_image PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(simulator_image PRIVATE ${VISTREL_WARNINGS})
target_link_libraries(simulator_image PUBLIC device platform_core)

# The device library as the program expects it: SCSI.dll beside the executable, exporting
# only the three entry points.
add_library(scsi_sim SHARED ${CMAKE_CURRENT_LIST_DIR}/scsi_sim.cpp)
set_target_properties(scsi_sim PROPERTIES
  OUTPUT_NAME "SCSI" PREFIX "" SUFFIX ".dll"
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_compile_options(scsi_sim PRIVATE ${VISTREL_WARNINGS})
target_link_libraries(scsi_sim PRIVATE simulator_image ${CMAKE_DL_LIBS})
target_link_options(scsi_sim PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)

add_executable(loggersim ${CMAKE_CURRENT_LIST_DIR}/loggersim.cpp)
target_compile_options(loggersim PRIVATE ${VISTREL_WARNINGS})
target_link_libraries(loggersim PRIVATE simulator_image)
