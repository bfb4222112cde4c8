# Run by `cmake --install`: writes quenlor.desktop for the program installed
# under CMAKE_INSTALL_PREFIX into $XDG_DATA_HOME/applications (by default
# ~/.local/share/applications).
if("$ENV{XDG_DATA_HOME}" MATCHES "^/")
  set(applications "$ENV{XDG_DATA_HOME}/applications")
else()
  set(applications "$ENV{HOME}/.local/share/applications")
endif()
get_filename_component(program "${CMAKE_INSTALL_PREFIX}/quenlor" ABSOLUTE)
# Exec takes the path in double quotes, where \ " ` $ carry a backslash and %
# is doubled; the value's own escaping then doubles every backslash.
string(REGEX REPLACE "([\\\"`$])" "\\\\\\1" quenlor_exec "${program}")
string(REPLACE "%" "%%" quenlor_exec "${quenlor_exec}")
string(REPLACE "\\" "\\\\" quenlor_exec "\"${quenlor_exec}\"")
set(launcher "$ENV{DESTDIR}${applications}/quenlor.desktop")
message(STATUS "Installing: ${launcher}")
configure_file("${quenlor_launcher_template}" "${launcher}" @ONLY)
