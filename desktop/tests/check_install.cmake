# cmake -DBUILD_DIR=<build> -DPREFIX=<dir> -DLIBDIR=<libdir> -P check_install.cmake: installs the
# build into PREFIX and checks that the executable, the desktop entry (with
# the "orvane" link scheme), the icons, DuckDB's library and the open
# source notices are where a desktop and the executable look for them.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" RESULT_VARIABLE rc
                OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
foreach(f bin/orvane_app share/applications/app.orvane.Orvane.desktop
          share/icons/hicolor/32x32/apps/app.orvane.Orvane.png share/icons/hicolor/128x128/apps/app.orvane.Orvane.png
          share/icons/hicolor/256x256/apps/app.orvane.Orvane.png ${LIBDIR}/orvane/libduckdb.so
          share/doc/orvane/THIRD_PARTY_NOTICES.md)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(READ "${PREFIX}/share/applications/app.orvane.Orvane.desktop" entry)
foreach(line "MimeType=x-scheme-handler/orvane;" "Exec=orvane_app %u" "Icon=app.orvane.Orvane")
  string(FIND "${entry}" "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the desktop entry lacks ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
