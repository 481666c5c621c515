# Windows (the MinGW-w64 cross-build of scripts/windows.sh): the static dependencies of the
# prefix, under the target names the Linux build gets from pkg-config, so every
# CMakeLists.txt links the same names on both platforms.
find_package(libzip CONFIG REQUIRED)
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
target_link_libraries(PkgConfig::LIBZIP INTERFACE libzip::zip ZLIB::ZLIB)
target_compile_definitions(PkgConfig::LIBZIP INTERFACE ZIP_STATIC)

# cpp-httplib as its single header, with TLS and gzip.
find_path(TARVIK_HTTPLIB_INCLUDE httplib.h REQUIRED)
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB INTERFACE ${TARVIK_HTTPLIB_INCLUDE})
target_compile_definitions(PkgConfig::HTTPLIB INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB ws2_32 crypt32)

# Unicode Windows API throughout; no min/max macros from windows.h.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
# OpenSSL's static libcrypto needs these after it.
link_libraries(ws2_32 crypt32 bcrypt)
