# cmake --install: the module, the kernel, the host library, the conversion
# library, the headers, the tool and its man page, a CMake package and
# pkg-config files. The kernel's test controls (src/kernel/testing/kernel_control.h) are
# the test suite's and stay out.
include(CMakePackageConfigHelpers)

set(velm_installed_libraries velm_kernel velm_filter velm_host)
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
if(TARGET velm_ocr)
  install(TARGETS velm_ocr LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
  install(TARGETS velm_ocr_helper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/velm)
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

# Relocatable: the prefix is found from where the .pc file lies.
file(RELATIVE_PATH VELM_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
configure_file(cmake/velm.pc.in ${CMAKE_BINARY_DIR}/velm.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/velm.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET velm_convert_shared)
  configure_file(cmake/velm-convert.pc.in ${CMAKE_BINARY_DIR}/velm-convert.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/velm-convert.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
