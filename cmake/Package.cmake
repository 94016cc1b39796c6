# `make package`: the desktop program as a Debian package. The program folder
# is laid out as build/bin holds it and installed whole under /opt/pavo:
#
#   /opt/pavo/pavo, pavo-webview, pavo-skill-index   the programs
#   /opt/pavo/install/pavo-updater, ensure_pavo_git.sh
#   /opt/pavo/brindle-cli/brindle (+ its JavaScript engine module)
#   /opt/pavo/runtime/...    officecli, the PDF worker, the pinned Codex CLI
#   /opt/pavo/assets/, /opt/pavo/pavo_ui/web_markdown_assets/
#   /usr/bin/pavo -> /opt/pavo/pavo, a .desktop entry and its icon
#
# The install rules exist in every build; the package is made from the
# packaged build (PAVO_COMPILED_BUILD, scripts/package).
set(bin ${PROJECT_BINARY_DIR}/bin)
install(TARGETS pavo pavo-webview pavo-skill-index RUNTIME DESTINATION .)
install(TARGETS pavo-updater RUNTIME DESTINATION install)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/desktop/pavo_runtime/skills/install/ensure_pavo_git.sh DESTINATION install)
install(TARGETS brindle RUNTIME DESTINATION brindle-cli)
install(TARGETS brindle_js_engine LIBRARY DESTINATION brindle-cli)
install(TARGETS officecli RUNTIME DESTINATION runtime/tools/officecli/bin)
install(FILES ${PROJECT_SOURCE_DIR}/desktop/officecli/metadata.json DESTINATION runtime/tools/officecli)
install(TARGETS pdf-worker RUNTIME DESTINATION runtime/environments/document-parser/bin)
install(FILES ${PROJECT_SOURCE_DIR}/desktop/pdf_worker/pdf_worker.json DESTINATION runtime/environments/document-parser)
if(PAVO_CODEX_RUNTIME)
  install(PROGRAMS ${PAVO_CODEX_RUNTIME_DIR}/codex DESTINATION runtime/agents/codex)
  install(DIRECTORY ${PAVO_CODEX_RUNTIME_DIR}/codex-path DESTINATION runtime/agents/codex USE_SOURCE_PERMISSIONS)
endif()
# The pictures, the media demo and the web view's page with its scripts, as
# the build copied them beside pavo.
install(DIRECTORY ${bin}/assets ${bin}/pavo_ui DESTINATION .)

# The desktop's entries, outside the program folder.
set(PAVO_INSTALL_DIR /opt/pavo)
install(FILES ${PROJECT_SOURCE_DIR}/desktop/packaging/pavo.desktop DESTINATION /usr/share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/desktop/packaging/pavo.png DESTINATION /usr/share/icons/hicolor/256x256/apps)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/package-links)
file(CREATE_LINK ${PAVO_INSTALL_DIR}/pavo ${PROJECT_BINARY_DIR}/package-links/pavo SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/package-links/pavo DESTINATION /usr/bin)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pavo)
set(CPACK_PACKAGE_VERSION ${PAVO_APP_VERSION})
set(CPACK_PACKAGE_VENDOR "Pavo")
set(CPACK_PACKAGE_CONTACT "Pavo <support@pavo-desktop.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pavo desktop workbench: chat with local coding agents")
set(CPACK_PACKAGING_INSTALL_PREFIX ${PAVO_INSTALL_DIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the programs link, as dpkg-shlibdeps finds them, and what they
# open at run time: the libraries pavo opens on first use (curl, libarchive,
# ImageMagick; app/lazy_*.cpp), Tk's drag and drop, the fonts of the window's
# texts, the sandbox the Codex agent runs its commands in; the audio player
# (libmpv) and the media tools are recommended.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcurl4, libarchive13, libmagickwand-6.q16-6, tkdnd, fonts-noto-cjk, bubblewrap, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libmpv2, ffmpeg, xdg-utils, git")
# zstd packs the 300 MB Codex binary in seconds where xz takes minutes.
set(CPACK_DEBIAN_COMPRESSION_TYPE zstd)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
