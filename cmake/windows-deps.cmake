# The libraries of the archive layer and the companion for the Windows build, from the build
# machine's Debian packages (libcli11-dev, libxxhash-dev, nlohmann-json3-dev): CLI11 and
# nlohmann-json are headers only, and xxHash is built from its header (XXH_INLINE_ALL), so no
# Windows library is needed. Only those headers are copied into the build, so that the cross
# compiler never sees the build machine's system headers.
find_path(QUELLBRAND_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          REQUIRED)
find_path(QUELLBRAND_XXHASH_INCLUDE xxhash.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          REQUIRED)
find_path(QUELLBRAND_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          REQUIRED)
set(QUELLBRAND_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(COPY ${QUELLBRAND_CLI11_INCLUDE}/CLI ${QUELLBRAND_XXHASH_INCLUDE}/xxhash.h
          ${QUELLBRAND_JSON_INCLUDE}/nlohmann DESTINATION ${QUELLBRAND_HOST_HEADERS})

# The names the Linux build's find_package and pkg_check_modules give them.
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${QUELLBRAND_HOST_HEADERS})
add_library(PkgConfig::XXHASH INTERFACE IMPORTED)
target_include_directories(PkgConfig::XXHASH SYSTEM INTERFACE ${QUELLBRAND_HOST_HEADERS})
target_compile_definitions(PkgConfig::XXHASH INTERFACE XXH_INLINE_ALL)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${QUELLBRAND_HOST_HEADERS})
