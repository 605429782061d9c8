# Run at `cmake --install` time (see CMakeLists.txt), and by the uninstall
# target after the files went (cmake/uninstall.cmake), with system_moduledir,
# query, moduledir (relative to the prefix) and datadir set by the caller.
#
# Installed into the system's own loader folder, the loader is registered
# with `gdk-pixbuf-query-loaders --update-cache`, as Debian's trigger on that
# folder does for packages. Installed anywhere else, a loaders.cache for that
# prefix is written beside the loader folder, holding the system's loaders and
# ours, for GDK_PIXBUF_MODULE_FILE to point at. Either way the prefix's MIME
# database is rebuilt with update-mime-database, as shared-mime-info's
# trigger does. With the loader gone (uninstall), the prefix's own cache
# goes with it, and a MIME database with no types left in mime/packages is
# removed rather than rebuilt empty.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "DESTDIR is set: the loaders cache and the MIME database are left to the package's triggers")
  return()
endif()

set(loader_dir "${CMAKE_INSTALL_PREFIX}/${moduledir}")
set(loader "${loader_dir}/libpixbufloader-velm.so")
file(REAL_PATH "${loader_dir}" real_loader_dir)
file(REAL_PATH "${system_moduledir}" real_system_dir)
if(NOT EXISTS "${query}")
  message(WARNING "${query} not found: register ${loader} with gdk-pixbuf-query-loaders yourself")
elseif(real_loader_dir STREQUAL real_system_dir)
  message(STATUS "Updating the system's gdk-pixbuf loaders cache")
  execute_process(COMMAND "${query}" --update-cache RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "gdk-pixbuf-query-loaders --update-cache failed (${rc})")
  endif()
elseif(NOT EXISTS "${loader}")
  get_filename_component(cache "${loader_dir}/../loaders.cache" ABSOLUTE)
  file(REMOVE "${cache}")
else()
  get_filename_component(cache "${loader_dir}/../loaders.cache" ABSOLUTE)
  # Written by the install, so the uninstall removes it too.
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${cache}")
  file(GLOB system_loaders "${system_moduledir}/*.so")
  message(STATUS "Writing ${cache}")
  execute_process(COMMAND "${query}" ${system_loaders} "${loader}" OUTPUT_FILE "${cache}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "gdk-pixbuf-query-loaders failed (${rc}); ${cache} may be incomplete")
  endif()
  # GTK programs read the system's loaders cache, which gdk-pixbuf (and
  # Debian's trigger) builds from the system's loader folder alone: a loader
  # anywhere else, /usr/local included, is known only in a session that
  # names this cache.
  set(data_dir "${CMAKE_INSTALL_PREFIX}/${datadir}")
  set(data_line "")
  if(NOT data_dir STREQUAL "/usr/local/share" AND NOT data_dir STREQUAL "/usr/share")
    set(data_line "\n  export XDG_DATA_DIRS=${data_dir}:\${XDG_DATA_DIRS:-/usr/local/share:/usr/share}")
  endif()
  message(NOTICE "
The gdk-pixbuf loader is in ${loader_dir}, outside gdk-pixbuf's own folder
${system_moduledir}, the only one GTK programs take loaders from by default.
For image viewers and thumbnails to know VELM files, add to the session
(~/.profile, then log in again):
  export GDK_PIXBUF_MODULE_FILE=${cache}${data_line}
After gdk-pixbuf's own loaders change, write that cache again with
  ${query} ${system_moduledir}/*.so ${loader} > ${cache}
Or install with -DCMAKE_INSTALL_PREFIX=/usr for every session, as the
velm-pixbuf-loader package does.
")
endif()

set(mime_dir "${CMAKE_INSTALL_PREFIX}/${datadir}/mime")
file(GLOB mime_types "${mime_dir}/packages/*.xml")
find_program(update_mime update-mime-database)
if(NOT mime_types)
  # Nothing left to describe: what update-mime-database wrote goes.
  file(GLOB generated LIST_DIRECTORIES true "${mime_dir}/*")
  list(REMOVE_ITEM generated "${mime_dir}/packages")
  if(generated)
    message(STATUS "Removing the MIME database in ${mime_dir}: no types left")
    file(REMOVE_RECURSE ${generated})
  endif()
elseif(update_mime)
  message(STATUS "Updating the MIME database in ${CMAKE_INSTALL_PREFIX}/${datadir}/mime")
  execute_process(COMMAND "${update_mime}" "${CMAKE_INSTALL_PREFIX}/${datadir}/mime" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "update-mime-database failed (${rc})")
  endif()
else()
  message(STATUS "update-mime-database not found (shared-mime-info): the MIME database was not rebuilt")
endif()
