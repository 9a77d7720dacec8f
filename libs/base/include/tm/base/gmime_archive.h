#pragma once
// Included once by each library that starts GMime (after <gmime/gmime.h>).
//
// Linked from its static archive, GMime's start-up function registers every stream type it
// has, among them the one over GIO's files, and that one object pulls in most of GIO (files,
// D-Bus, sockets, and libmount, libblkid and libselinux behind them): 2 MB of code and 1,400
// relocations that every `tm` process maps and fixes up before it does anything, for a type we
// never use. This definition takes the place of that registration, so the linker has no reason
// to pull those objects in. It is weak, so the libraries that include it can be linked into
// one program; and where GMime is a shared object (TM_GMIME_ARCHIVE not defined), nothing
// here is compiled and GMime keeps its own.
#if defined(TM_GMIME_ARCHIVE)
extern "C" __attribute__((weak)) GType g_mime_stream_gio_get_type(void) { return G_TYPE_INVALID; }
#endif
