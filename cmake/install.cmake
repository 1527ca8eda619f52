# Desktop installation: the client and its pictures in lib/ovidra (the client
# finds res/ and the updater beside its own executable), bin/ links, the menu
# entry and the application icon in the hicolor theme at the sizes the art
# tool draws (64 and 128 pixels). `cpack -G DEB` packs the same tree.
if(NOT OVIDRA_BUILD_UI OR NOT OVIDRA_SANITIZER STREQUAL "")
  return()
endif()

include(GNUInstallDirs)
set(OVIDRA_APP_DIR ${CMAKE_INSTALL_LIBDIR}/ovidra)

install(TARGETS ovidra ovidra-cli RUNTIME DESTINATION ${OVIDRA_APP_DIR})
install(DIRECTORY $<TARGET_FILE_DIR:ovidra>/res/ DESTINATION ${OVIDRA_APP_DIR}/res
        PATTERN ".ovidra_art.stamp" EXCLUDE)

# Relative links, so the tree works wherever it is unpacked.
set(link_dir ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${link_dir})
foreach(program ovidra ovidra-cli)
  file(RELATIVE_PATH target ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
       ${CMAKE_INSTALL_PREFIX}/${OVIDRA_APP_DIR}/${program})
  file(CREATE_LINK ${target} ${link_dir}/${program} SYMBOLIC)
  install(FILES ${link_dir}/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/packaging/ovidra.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES $<TARGET_FILE_DIR:ovidra>/res/bitmap_390.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps RENAME ovidra.png)
install(FILES $<TARGET_FILE_DIR:ovidra>/res/bitmap_390@2x.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME ovidra.png)

set(CPACK_PACKAGE_NAME ovidra)
set(CPACK_PACKAGE_VENDOR "Ovidra")
set(CPACK_PACKAGE_CONTACT "Ovidra developers <dev@ovidra.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client for cloud-connected network cameras")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# Shared libraries come from dpkg-shlibdeps; these are loaded at run time
# (the Qt platform plugins, the CJK labels' font, xdg-open for go-to).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wqy-microhei, xdg-utils")
include(CPack)

if(OVIDRA_BUILD_TESTS)
  # Builds the .deb, unpacks it into a scratch root and starts the client
  # from there; nothing outside the build folder changes.
  add_test(NAME DebPackageInstallsAndStarts
           COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/deb_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(DebPackageInstallsAndStarts PROPERTIES TIMEOUT 600)
endif()
