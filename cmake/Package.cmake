# `make package`: two Debian packages from the packaged build (scripts/package).
#
#   brindle   /usr/bin/brindle, its JavaScript engine module in /usr/lib/brindle/
#             (where the program looks beside its bin/), brindle.1
#   pavo      the program folder in /usr/lib/pavo, exactly as the build's bin/
#             holds it (pavo, pavo-guardian, pavo-webview and its page's EGL
#             display, pavo-file-chooser, pavo-skill-index, skill_catalog.json,
#             install/, runtime/, assets/, pavo_ui/), with
#             brindle-cli/brindle a link to the brindle package's program;
#             /usr/bin/pavo, the menu entry, its icon, pavo.1
#
# The program folder is installed from bin/ whole, so the package holds every
# helper and data file a program folder built here has: a file the build lays
# beside pavo is in the package without a second list to keep. The packaged
# build builds nothing else into bin/ (no tests, no developer tools).
set(bin ${PROJECT_BINARY_DIR}/bin)
set(package_files ${PROJECT_BINARY_DIR}/package-files)
set(packaging ${PROJECT_SOURCE_DIR}/desktop/packaging)
file(MAKE_DIRECTORY ${package_files})

# `make pavo` builds the program folder of pavo and nothing else: pavo needs
# every program beside it, so building it builds all of them.
add_dependencies(pavo pavo-updater pavo-skill-index officecli pdf-worker pavo_brindle_cli)
# `make brindle`: the console program and the module it loads.
add_dependencies(brindle brindle_js_engine)

file(STRINGS ${PROJECT_SOURCE_DIR}/console/src/database/database.h brindle_version_line REGEX "kAppVersion = ")
string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" BRINDLE_VERSION "${brindle_version_line}")

# --- brindle ---------------------------------------------------------------
install(TARGETS brindle RUNTIME DESTINATION bin COMPONENT brindle)
install(TARGETS brindle_js_engine LIBRARY DESTINATION lib/brindle COMPONENT brindle)

# --- pavo ------------------------------------------------------------------
install(DIRECTORY ${bin}/ DESTINATION lib/pavo COMPONENT pavo USE_SOURCE_PERMISSIONS
        REGEX "^${bin}/brindle$" EXCLUDE
        REGEX "^${bin}/brindle-cli$" EXCLUDE)
# The Codex route starts <program folder>/brindle-cli/brindle: the brindle
# package's program, the same release (pavo depends on it by its exact version).
file(MAKE_DIRECTORY ${package_files}/brindle-cli ${package_files}/bin)
file(CREATE_LINK ../../../bin/brindle ${package_files}/brindle-cli/brindle SYMBOLIC)
install(DIRECTORY ${package_files}/brindle-cli DESTINATION lib/pavo COMPONENT pavo)
file(CREATE_LINK ../lib/pavo/pavo ${package_files}/bin/pavo SYMBOLIC)
install(FILES ${package_files}/bin/pavo DESTINATION bin COMPONENT pavo)
install(FILES ${packaging}/pavo.desktop DESTINATION share/applications COMPONENT pavo)
install(FILES ${packaging}/pavo.png DESTINATION share/icons/hicolor/256x256/apps COMPONENT pavo)

# --- what Debian asks of both: manual page, copyright, changelog -----------
# brindle's page comes from its own --help and --version when the package is
# made, so it says what the program says; pavo has no command line to speak
# of and keeps a written page.
find_program(HELP2MAN help2man)
find_program(GZIP gzip REQUIRED)
if(HELP2MAN)
  add_custom_command(OUTPUT ${package_files}/brindle.1.gz
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section 1 --name "provider configurations and local proxy for coding-agent CLIs"
            --output ${package_files}/brindle.1 $<TARGET_FILE:brindle>
    COMMAND ${GZIP} -9nf ${package_files}/brindle.1
    DEPENDS brindle
    COMMENT "Writing brindle.1 from brindle --help")
  add_custom_target(brindle_manual_page ALL DEPENDS ${package_files}/brindle.1.gz)
  install(FILES ${package_files}/brindle.1.gz DESTINATION share/man/man1 COMPONENT brindle)
endif()
add_custom_command(OUTPUT ${package_files}/pavo.1.gz
  COMMAND ${GZIP} -9nc ${packaging}/pavo.1 > ${package_files}/pavo.1.gz
  DEPENDS ${packaging}/pavo.1)
add_custom_target(pavo_manual_page ALL DEPENDS ${package_files}/pavo.1.gz)
install(FILES ${package_files}/pavo.1.gz DESTINATION share/man/man1 COMPONENT pavo)

string(TIMESTAMP PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(name pavo brindle)
  if(name STREQUAL pavo)
    set(PACKAGE_VERSION ${PAVO_APP_VERSION})
  else()
    set(PACKAGE_VERSION ${BRINDLE_VERSION})
  endif()
  set(PACKAGE_NAME ${name})
  configure_file(${packaging}/changelog.in ${package_files}/${name}/changelog @ONLY)
  execute_process(COMMAND ${GZIP} -9nf ${package_files}/${name}/changelog)
  install(FILES ${package_files}/${name}/changelog.gz ${packaging}/${name}/copyright
          DESTINATION share/doc/${name} COMPONENT ${name})
endforeach()
# What lintian is told to accept, each with its reason.
install(FILES ${packaging}/pavo/lintian-overrides DESTINATION share/lintian/overrides RENAME pavo COMPONENT pavo)

# --- the packages ----------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL pavo brindle)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME pavo)
set(CPACK_PACKAGE_VENDOR "Pavo")
set(CPACK_PACKAGE_CONTACT "Pavo <support@pavo-desktop.example>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian 12's dpkg and lintian read xz data members (zstd is refused); the 300
# MB Codex binary packs in parallel.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 0)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
# One package per run (scripts/package): the two carry their own releases.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/PackageParts.cmake)

set(CPACK_DEBIAN_PAVO_PACKAGE_NAME pavo)
set(CPACK_DEBIAN_BRINDLE_PACKAGE_NAME brindle)
set(CPACK_COMPONENT_PAVO_DESCRIPTION "desktop workbench for chatting with local coding agents
Pavo is a desktop window in which a signed-in user chats with agent runtimes
(Codex, Hermes, OpenCode) that carry out requests on the user's own machine.
It gives them skills from a searchable catalog, document tools for Office and
PDF files, and image, video and music generation through a local MCP server.
Its texts are Chinese.
.
The package ships the pinned Codex command-line agent it drives, its web
conversation view and its file chooser. Installed by the package manager, it
tells the user of a newer release instead of updating itself.")
set(CPACK_COMPONENT_BRINDLE_DESCRIPTION "provider configurations and local proxy for coding-agent CLIs
brindle keeps the provider configurations of coding-agent command-line tools
(Claude Code, Codex, Gemini CLI, OpenCode, OpenClaw, Hermes) in SQLite, writes
their live configuration files when the user switches provider, and runs a
local HTTP proxy with failover, a circuit breaker and conversion between the
Anthropic, Chat Completions, Responses and Gemini wire formats. It has a
command line, a terminal UI, usage statistics and WebDAV sync.")
# The libraries the programs link come from dpkg-shlibdeps; beside them, what
# they open at run time, which it cannot see: pavo opens curl, libarchive,
# libzip, OpenSSL and ImageMagick on first use (app/lazy_*.cpp), Tk's drag and
# drop, the fonts of the window's texts, the sandbox the Codex agent runs its
# commands in; brindle opens curl, libzip and OpenSSL on first use and starts
# the user's editor through sensible-editor. A library a program links as well
# stays out of this list: dpkg-shlibdeps names it already.
# (pavo-skill-index and the updater link libarchive, libzip and OpenSSL.)
set(CPACK_DEBIAN_PAVO_PACKAGE_DEPENDS
    "brindle (= ${BRINDLE_VERSION}), libcurl4, libmagickwand-6.q16-6, libmimalloc2.0, tkdnd, fonts-noto-cjk, bubblewrap, ca-certificates")
# The web view plays an answer's videos through GStreamer, whose H.264 and
# AAC decoders (what generated videos are) come in gstreamer1.0-libav;
# without them a video shows its poster and opens in the system's player.
set(CPACK_DEBIAN_PAVO_PACKAGE_RECOMMENDS "libmpv2, ffmpeg, xdg-utils, git, gstreamer1.0-libav")
set(CPACK_DEBIAN_BRINDLE_PACKAGE_DEPENDS "libcurl4, libzip4, libssl3, sensible-utils, ca-certificates")
set(CPACK_DEBIAN_BRINDLE_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PAVO_PACKAGE_SECTION utils)
configure_file(${PROJECT_SOURCE_DIR}/cmake/PackageParts.cmake.in ${PROJECT_BINARY_DIR}/PackageParts.cmake @ONLY)
include(CPack)
