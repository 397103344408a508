# The image core, its base and the core's tests that need nothing else, built alone with
# AddressSanitizer and UBSan (configured with -DVISTREL_SANITIZED_CORE=ON): the readers of outside
# files run their tests once more where a stray read or write, a leak, or undefined behaviour ends
# the test. scripts/run-tests builds it beside the main build; it takes a minute or two.
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

find_package(PkgConfig REQUIRED)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
find_package(Threads REQUIRED)
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

add_subdirectory(src/platform/base)
add_subdirectory(src/platform/imagecore)

# The core's tests that use neither the GUI toolkit nor the test support built on it.
set(dir ${PROJECT_SOURCE_DIR}/tests/platform/imagecore)
add_executable(test_imagecore_sanitized
  ${dir}/JpegReader_test.cpp ${dir}/ParallelJpegDecoder_test.cpp ${dir}/LanczosFilter_test.cpp
  ${dir}/TiffStripCodec_test.cpp)
target_include_directories(test_imagecore_sanitized PRIVATE ${dir} ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(test_imagecore_sanitized PRIVATE vistrel_imagecore GTest::gtest GTest::gtest_main)
gtest_discover_tests(test_imagecore_sanitized DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS sanitized)
