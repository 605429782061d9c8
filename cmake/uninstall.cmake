# The uninstall target: removes every file install_manifest.txt lists (which
# includes the caches the install wrote), the project's own folders once
# empty, then refreshes the loaders cache and MIME database the way the
# install did. Included by CMakeLists.txt it defines the target; run with
# cmake -P it does the work.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(uninstall_args -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt)
  if(TARGET pixbufloader-velm)
    list(APPEND uninstall_args -DDESKTOP_CACHES=${PROJECT_SOURCE_DIR}/desktop/update-caches.cmake
      -Dsystem_moduledir=${GDK_PIXBUF_MODULEDIR} -Dquery=${GDK_PIXBUF_QUERY_LOADERS}
      -Dmoduledir=${VELM_PIXBUF_MODULEDIR} -Ddatadir=${CMAKE_INSTALL_DATADIR})
  endif()
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} ${uninstall_args} -P ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Removing what cmake --install wrote" VERBATIM)
  return()
endif()

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: ${MANIFEST} not found; nothing was installed from this build tree")
endif()
file(STRINGS "${MANIFEST}" files)
set(folders)
set(prefix "")
foreach(f IN LISTS files)
  if(EXISTS "${f}" OR IS_SYMLINK "${f}")
    message(STATUS "Removing ${f}")
    file(REMOVE "${f}")
    if(EXISTS "${f}" OR IS_SYMLINK "${f}")
      message(FATAL_ERROR "uninstall: could not remove ${f}")
    endif()
  endif()
  # The prefix: what every installed file starts with; the header folder
  # lies at PREFIX/include/velm.
  if(f MATCHES "^(.*)/include/velm/velm\\.h$")
    set(prefix "${CMAKE_MATCH_1}")
  endif()
  get_filename_component(dir "${f}" DIRECTORY)
  list(APPEND folders "${dir}")
endforeach()
list(REMOVE_DUPLICATES folders)
# Folders of the project's own (include/velm, lib/cmake/velm, share/velm,
# the Python package), with the bytecode Python left in them, once empty.
foreach(dir IN LISTS folders)
  get_filename_component(name "${dir}" NAME)
  if(name STREQUAL "velm" AND IS_DIRECTORY "${dir}")
    file(REMOVE_RECURSE "${dir}/__pycache__")
    file(GLOB left "${dir}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${dir}")
    endif()
  endif()
endforeach()

if(DESKTOP_CACHES AND prefix)
  set(CMAKE_INSTALL_PREFIX "${prefix}")
  include("${DESKTOP_CACHES}")
endif()
file(REMOVE "${MANIFEST}")
