# Included by src/ui/CMakeLists.txt: the icons compiled into quarra_ui, and what the desktop needs
# beside the program (menu entry, software-centre metadata, theme icon, polkit action, languages).
# All of it is the "desktop" component, so it can be installed and checked without building
# the programs.
target_sources(quarra_ui PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/icons.qrc)

set(QUARRA_DESKTOP_DATA ${PROJECT_SOURCE_DIR}/data)
# pkexec runs only the exact path the action names, so it must be the installed program's.
configure_file(${QUARRA_DESKTOP_DATA}/org.quarra.QuarraPhoto.policy
               ${CMAKE_CURRENT_BINARY_DIR}/org.quarra.QuarraPhoto.policy @ONLY)

install(FILES ${QUARRA_DESKTOP_DATA}/quarra-photo.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
install(FILES ${QUARRA_DESKTOP_DATA}/org.quarra.QuarraPhoto.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT desktop)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/app.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME org.quarra.QuarraPhoto.svg COMPONENT desktop)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/org.quarra.QuarraPhoto.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions COMPONENT desktop)
# The folder is read at install time, so a new table needs no reconfigure; the glob only makes the
# build reconfigure when the folder first appears with tables in it.
file(GLOB QUARRA_LANG_TABLES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/lang/*.xml)
if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/lang)
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/lang/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quarra-photo/lang
          COMPONENT desktop FILES_MATCHING PATTERN "*.xml")
endif()
