# Every outside library, found once. Modules link the imported targets below.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(TCL REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
# yaml-cpp and Boost.URL from their static archives: as shared libraries they
# cost every start of the console program their loading and symbol binding
# (C++ libraries bind hundreds of symbols), and nothing else shares them.
find_path(YAML_CPP_INCLUDE_DIR yaml-cpp/yaml.h REQUIRED)
find_library(YAML_CPP_STATIC_LIBRARY libyaml-cpp.a REQUIRED)
add_library(yaml-cpp STATIC IMPORTED)
set_target_properties(yaml-cpp PROPERTIES IMPORTED_LOCATION ${YAML_CPP_STATIC_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${YAML_CPP_INCLUDE_DIR})
find_package(ICU REQUIRED COMPONENTS uc i18n data)
set(Boost_NO_WARN_NEW_VERSIONS ON)
set(Boost_USE_STATIC_LIBS ON)
# CMake 3.25's FindBoost knows no header of Boost.URL and warns at each configure.
set(_Boost_URL_HEADERS "boost/url.hpp")
find_package(Boost 1.81 EXACT REQUIRED COMPONENTS json url)
find_package(X11 REQUIRED)

pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(MOZJS REQUIRED IMPORTED_TARGET mozjs-102)
pkg_check_modules(MAGICKPP REQUIRED IMPORTED_TARGET Magick++)
pkg_check_modules(MAGICKWAND REQUIRED IMPORTED_TARGET MagickWand)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
pkg_check_modules(XFT REQUIRED IMPORTED_TARGET xft)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
find_package(BZip2 REQUIRED)

# Tcl/Tk as one interface target.
add_library(dep_tcltk INTERFACE)
target_include_directories(dep_tcltk INTERFACE ${TCL_INCLUDE_PATH} ${TK_INCLUDE_PATH})
target_link_libraries(dep_tcltk INTERFACE ${TCL_LIBRARY} ${TK_LIBRARY} X11::X11)

# Howard Hinnant's date/tz (header part; tz needs the compiled library).
find_path(DATE_INCLUDE_DIR date/date.h REQUIRED)
find_library(DATE_TZ_LIBRARY date-tz REQUIRED)
add_library(dep_date INTERFACE)
target_include_directories(dep_date INTERFACE ${DATE_INCLUDE_DIR})
target_link_libraries(dep_date INTERFACE ${DATE_TZ_LIBRARY})

# Boost.Asio/Beast are header-only; keep them out of every header but the proxy's sources.
add_library(dep_asio INTERFACE)
target_link_libraries(dep_asio INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(dep_asio INTERFACE BOOST_ASIO_NO_DEPRECATED)
