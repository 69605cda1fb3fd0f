# Third-party libraries, found once for every target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(SQLite3 REQUIRED)
# Unicode case mapping and white space of local search.
find_package(ICU REQUIRED COMPONENTS uc)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS headers)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
find_package(ICU REQUIRED COMPONENTS uc)
# Photo decoding and thumbnails.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(GIF REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
# Text recognition of photos: Tesseract 5 over Leptonica.
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
# The process allocator (ORVANE_MALLOC), where a build uses one.
if(ORVANE_MALLOC STREQUAL "mimalloc" AND NOT ORVANE_SANITIZE AND NOT ORVANE_TSAN)
  find_package(mimalloc 2.0 REQUIRED)
  set(ORVANE_PROCESS_ALLOCATOR mimalloc)
elseif(NOT ORVANE_MALLOC STREQUAL "mimalloc" AND NOT ORVANE_MALLOC STREQUAL "system")
  message(FATAL_ERROR "ORVANE_MALLOC must be mimalloc or system, not ${ORVANE_MALLOC}")
endif()
