// The options of jemalloc for `tm`, which links it from its archive (see cmake/deps.cmake); it
// reads this variable once, at its first allocation.
//
// `tm index` is a batch job: freed pages go back to the system after a second instead of ten, and
// at once instead of lazily, so that a build's peak memory stays at what glibc's malloc needed
// (11,596 real mails: 49 instead of 56 MB) at the same speed. The window keeps jemalloc's
// defaults: there, handing pages back that the next keystroke's arrays fault in again made some
// keystrokes slower (99th percentile of `mee* -invite OR folder:Inbox` at 100,000 mails: 8.2 ms
// against 7.2 ms).
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "dirty_decay_ms:1000,muzzy_decay_ms:0";
}
