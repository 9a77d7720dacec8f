# Sourced by scripts/fuzz and scripts/test. The one clang build with AddressSanitizer and UBSan
# (build/fuzz): it holds the libFuzzer targets and the sanitized test binaries. Every library is
# compiled with libFuzzer's coverage hooks; test binaries link without libFuzzer, and the
# sanitizer runtime answers those hooks.
sanitized_build=build/fuzz

# Configures $sanitized_build (quietly); run from the checkout's root.
configure_sanitized() {
  local flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
  cmake -S . -B "$sanitized_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DTM_BUILD_FUZZ=ON -DTM_BUILD_TESTS=ON -DTM_BUILD_UI=OFF -DTM_BUILD_BENCH=OFF -DTM_STATIC_DEPS=OFF >/dev/null
}
