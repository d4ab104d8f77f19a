# orbcam_install_data: the installation's registry contents (install/orbcam.reg) compiled into the
# program as text, and OpenInstalledStore (host/registry/install_data.h), which fills an empty store
# from them. Included once by whichever CMakeLists.txt comes first to need it.
if(NOT TARGET orbcam_install_data)
  get_filename_component(_orbcam_install_reg ${CMAKE_CURRENT_LIST_DIR}/../../install/orbcam.reg ABSOLUTE)
  set(_orbcam_install_cpp ${CMAKE_CURRENT_BINARY_DIR}/install_data_text.cpp)
  add_custom_command(
    OUTPUT ${_orbcam_install_cpp}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${_orbcam_install_reg} -DOUTPUT=${_orbcam_install_cpp}
            -P ${CMAKE_CURRENT_LIST_DIR}/install_data/embed_text.cmake
    DEPENDS ${_orbcam_install_reg} ${CMAKE_CURRENT_LIST_DIR}/install_data/embed_text.cmake
    COMMENT "Embedding install/orbcam.reg"
    VERBATIM)
  add_library(orbcam_install_data STATIC ${_orbcam_install_cpp}
                                         ${CMAKE_CURRENT_LIST_DIR}/install_data/open_installed_store.cpp)
  target_link_libraries(orbcam_install_data PUBLIC orbcam_host_registry)
endif()
