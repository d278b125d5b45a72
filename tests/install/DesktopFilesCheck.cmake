# cmake -DBUILD_DIR=... -DPREFIX=... -DSOURCE_DIR=... -DEXPECTED_BINDIR=... -P DesktopFilesCheck.cmake
# Installs the desktop component alone (no program needs building) and checks that every file lands
# where Debian's desktop looks for it, that nothing else is installed, that the desktop file, the
# AppStream metadata and the polkit action pass their validators, and that they name each other.
set(app_id org.quarra.QuarraPhoto)
set(desktop_rel share/applications/quarra-photo.desktop)
set(metainfo_rel share/metainfo/${app_id}.metainfo.xml)
set(icon_rel share/icons/hicolor/scalable/apps/${app_id}.svg)
set(policy_rel share/polkit-1/actions/${app_id}.policy)
set(lang_rel share/quarra-photo/lang)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

function(require_tool var name package)
  find_program(${var} ${name})
  if(NOT ${var})
    fail("${name} is missing: scripts/install-deps.sh installs it (package ${package})")
  endif()
endfunction()

# Runs a validator; any error or warning fails, hints and pedantic notes do not.
function(validate what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0 OR out MATCHES "(error|warning|^E:|\nE:|^W:|\nW:)")
    fail("${what} rejected (${status}):\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component desktop --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  fail("cmake --install --component desktop failed (${status}):\n${out}")
endif()

# Exactly the expected files: a misplaced or stray file fails as surely as a missing one.
file(GLOB lang_tables RELATIVE ${SOURCE_DIR}/src/ui/lang ${SOURCE_DIR}/src/ui/lang/*.xml)
set(expected ${desktop_rel} ${metainfo_rel} ${icon_rel} ${policy_rel})
foreach(table IN LISTS lang_tables)
  list(APPEND expected ${lang_rel}/${table})
endforeach()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT expected)
list(SORT installed)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " expected_lines "${expected}")
  string(REPLACE ";" "\n  " installed_lines "${installed}")
  fail("installed files differ from those expected.\nExpected:\n  ${expected_lines}\nInstalled:\n  ${installed_lines}")
endif()
foreach(table IN LISTS lang_tables)
  file(SHA256 ${SOURCE_DIR}/src/ui/lang/${table} source_hash)
  file(SHA256 ${PREFIX}/${lang_rel}/${table} installed_hash)
  if(NOT source_hash STREQUAL installed_hash)
    fail("${lang_rel}/${table} is not a copy of src/ui/lang/${table}")
  endif()
endforeach()

require_tool(desktop_file_validate desktop-file-validate desktop-file-utils)
require_tool(appstreamcli appstreamcli appstream)
validate("${desktop_rel}" ${desktop_file_validate} ${PREFIX}/${desktop_rel})
validate("${metainfo_rel}" ${appstreamcli} validate --no-net ${PREFIX}/${metainfo_rel})
# The tree check follows the metadata's launchable to the installed desktop file.
validate("the installed tree" ${appstreamcli} validate-tree --no-net ${PREFIX})

# The names that tie the files together.
file(STRINGS ${PREFIX}/${desktop_rel} exec_lines REGEX "^Exec=")
file(STRINGS ${PREFIX}/${desktop_rel} icon_lines REGEX "^Icon=")
if(NOT exec_lines STREQUAL "Exec=quarra-photo")
  fail("${desktop_rel} should start quarra-photo, has '${exec_lines}'")
endif()
if(NOT icon_lines STREQUAL "Icon=${app_id}")
  fail("${desktop_rel} should name the installed icon ${app_id}, has '${icon_lines}'")
endif()
file(READ ${PREFIX}/${metainfo_rel} metainfo)
foreach(needle "<id>${app_id}</id>" "<launchable type=\"desktop-id\">quarra-photo.desktop</launchable>"
               "<binary>quarra-photo</binary>" "<binary>quarra</binary>" "<release version=\"0.4.0\" date=\"2026-12-13\"")
  string(FIND "${metainfo}" "${needle}" at)
  if(at EQUAL -1)
    fail("${metainfo_rel} lacks ${needle}")
  endif()
endforeach()
file(READ ${PREFIX}/${icon_rel} icon)
if(NOT icon MATCHES "<svg[^>]*xmlns=\"http://www.w3.org/2000/svg\"")
  fail("${icon_rel} is not an SVG picture")
endif()

# pkexec only runs the path the action names, so it must be the program's installed path.
find_program(xmllint xmllint)
if(xmllint)
  foreach(xml ${policy_rel} ${metainfo_rel} ${icon_rel})
    validate("${xml} (xmllint)" ${xmllint} --noout --nonet ${PREFIX}/${xml})
  endforeach()
  # polkitd ships the grammar of policy files; where it is installed, check against it too.
  if(EXISTS /usr/share/polkit-1/policyconfig-1.dtd)
    validate("${policy_rel} (policyconfig-1.dtd)" ${xmllint} --noout --nonet
             --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd ${PREFIX}/${policy_rel})
  endif()
endif()
file(READ ${PREFIX}/${policy_rel} policy)
foreach(needle "<policyconfig>" "</policyconfig>" "<action id=\"${app_id}.read-devices\">"
               "<allow_active>auth_admin_keep</allow_active>"
               "<annotate key=\"org.freedesktop.policykit.exec.path\">${EXPECTED_BINDIR}/quarra-photo</annotate>"
               "<annotate key=\"org.freedesktop.policykit.exec.allow_gui\">true</annotate>")
  string(FIND "${policy}" "${needle}" at)
  if(at EQUAL -1)
    fail("${policy_rel} lacks ${needle}")
  endif()
endforeach()
if(policy MATCHES "@[A-Za-z_]+@")
  fail("${policy_rel} still holds an unfilled ${CMAKE_MATCH_0}")
endif()
file(REMOVE_RECURSE ${PREFIX})
