# Installs the desktop entry through which GIO, xdg-open and the browsers hand
# tavrilo: links to zelt. It runs at install time, so that Exec names the
# program where this very install puts it, also when `cmake --install --prefix`
# chose another prefix than the one configured. The install rules set
# ZELT_DESKTOP_ENTRY_TEMPLATE, ZELT_BINDIR, ZELT_DATADIR and ZELT_WORK_DIR.

function(zelt_full_path variable dir)
  if(IS_ABSOLUTE "${dir}")
    set(${variable} "${dir}" PARENT_SCOPE)
  else()
    set(${variable} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# The program as one argument of an Exec line: quoted when it holds a
# character that the line would otherwise read as a separator or as shell
# syntax, with the escapes of a quoted argument; then the escapes of a string
# value, which double every backslash.
function(zelt_exec_argument variable path)
  foreach(control "\n" "\t" "\r")
    string(FIND "${path}" "${control}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "The program's path cannot stand in a desktop entry: ${path}")
    endif()
  endforeach()
  set(argument "${path}")
  string(REPLACE "%" "%%" argument "${argument}")
  if(argument MATCHES "[ \"'\\\\><~|&;$*?#()`]")
    foreach(special "\\" "\"" "`" "$")
      string(REPLACE "${special}" "\\${special}" argument "${argument}")
    endforeach()
    set(argument "\"${argument}\"")
  endif()
  string(REPLACE "\\" "\\\\" argument "${argument}")
  set(${variable} "${argument}" PARENT_SCOPE)
endfunction()

zelt_full_path(bindir "${ZELT_BINDIR}")
zelt_full_path(datadir "${ZELT_DATADIR}")
zelt_exec_argument(ZELT_EXEC "${bindir}/zelt")

# Installs for different destinations may run from one build tree at the same
# time: each writes its own copy to install from, and removes it afterwards.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(entry "${ZELT_WORK_DIR}/${destination}/zelt.desktop")
configure_file("${ZELT_DESKTOP_ENTRY_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${entry}")
file(REMOVE_RECURSE "${ZELT_WORK_DIR}/${destination}")
