# cmake --install: the kernel, the host library, the conversion library,
# the plugins, the headers, the tool and its man page, a CMake package and
# pkg-config files. The kernel's test controls (src/kernel/testing) are the
# test suite's and stay out.
include(CMakePackageConfigHelpers)

# The plugins, which the host loads with dlopen (the filter module) and the
# OCR helper program loads when text is asked for (the OCR library), and
# that helper: in velm's private folder LIBDIR/velm, where the host looks
# first, with no link for the linker and no CMake target, since nothing
# links them. The libraries' run path finds the kernel one folder up in an
# install of another prefix, or beside them in a flat layout (a wheel); the
# helper finds the OCR library beside itself.
set(VELM_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/velm)
set(velm_plugins velm_filter)
if(TARGET velm_ocr)
  list(APPEND velm_plugins velm_ocr)
endif()
set_target_properties(${velm_plugins} PROPERTIES INSTALL_RPATH "$ORIGIN/..;$ORIGIN")
install(TARGETS ${velm_plugins} LIBRARY DESTINATION ${VELM_PLUGIN_INSTALL_DIR} NAMELINK_SKIP)
if(TARGET velm_ocr_helper)
  install(TARGETS velm_ocr_helper RUNTIME DESTINATION ${VELM_PLUGIN_INSTALL_DIR})
endif()

set(velm_installed_libraries velm_kernel velm_host)
if(TARGET velm_convert_shared)
  list(APPEND velm_installed_libraries velm_convert_shared)
  install(FILES include/velm/convert.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velm)
endif()
install(TARGETS ${velm_installed_libraries} EXPORT velmTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET velm)
  install(TARGETS velm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/velm.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES include/velm/platform.h include/velm/kernel.h include/velm/memory_files.h include/velm/results.h
              include/velm/host_api.h include/velm/kernel_outputs.h
              include/velm/pixel_limit.h include/velm/write_ranges.h include/velm/options.h include/velm/empty_reads.h
              include/velm/filter.h include/velm/host.hpp include/velm/velm.h include/velm/output_file.hpp include/velm/plain_text.hpp
              include/velm/colour_text.hpp
              ${PROJECT_BINARY_DIR}/include/velm/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velm)
install(EXPORT velmTargets NAMESPACE velm:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velm)
configure_package_config_file(cmake/velmConfig.cmake.in ${CMAKE_BINARY_DIR}/velmConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velm)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/velmConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/velmConfig.cmake ${CMAKE_BINARY_DIR}/velmConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velm)

# The pkg-config files name the prefix they are installed under, as it is
# at install time (cmake --install --prefix): pkg-config then recognises
# /usr/include and /usr/lib/TRIPLET as the system's folders and leaves them
# out of the flags. Made twice: the version and folders now, the prefix
# when installed.
set(VELM_PC_PREFIX "@VELM_PC_PREFIX@")
set(velm_pc_files velm.pc)
if(TARGET velm_convert_shared)
  list(APPEND velm_pc_files velm-convert.pc)
endif()
foreach(pc IN LISTS velm_pc_files)
  string(REPLACE ".pc" ".pc.in" template "${pc}")
  configure_file(cmake/${template} ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.in @ONLY)
  install(CODE "
    set(VELM_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${CMAKE_BINARY_DIR}/pkgconfig/${pc}.in\" \"${CMAKE_BINARY_DIR}/pkgconfig/installed/${pc}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
         FILES \"${CMAKE_BINARY_DIR}/pkgconfig/installed/${pc}\")")
endforeach()
