// The options of jemalloc for `tm`, which links it from its archive (see cmake/deps.cmake); it
// reads this variable once, at its first allocation.
//
// `tm index` is a batch job: freed pages go back to the system after a second instead of ten, and
// at once instead of lazily, so that a build's peak memory stays at what glibc's malloc needed
// (11,596 real mails: 49 instead of 56 MB) at about the same speed. A long-lived program that
// searches on every keystroke would rather keep its pages: there, faulting in the next search's
// arrays again made keystrokes slower.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "dirty_decay_ms:1000,muzzy_decay_ms:0";
}
