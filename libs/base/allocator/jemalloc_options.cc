// The options of jemalloc, which the programs link from its archive (see cmake/deps.cmake). It
// reads this variable once, at its first allocation.
//
// Freed pages go back to the system after a second instead of ten, and at once instead of lazily:
// a build's peak memory then stays at what glibc's malloc needed (11,596 real mails: 51 instead
// of 56 MB), at the same speed.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "dirty_decay_ms:1000,muzzy_decay_ms:0";
}
