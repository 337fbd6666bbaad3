// SPDX-License-Identifier: GPL-3.0-or-later
// The PDF writer's page contents deflated at zlib's fastest level, with a vectorised checksum.
//
// Qt's PDF writer deflates each page's content stream at zlib's default level and has no
// setting for another. A page of samples is one text operator per glyph, some 150 KB before
// compression, and at the default level deflating them took a third of a long report's time;
// the fastest level takes two fifths of that, for a file about a quarter larger that every
// reader decodes alike.
//
// So zlib's deflateInit_ is defined here, where the writer's call binds to it: the report target
// compiles this file into every program and module that writes reports and exports the symbol
// from programs, and the dynamic linker looks in a program, and in a module opened with dlopen,
// before the libraries they load. Every request for the default level in such a program gets
// the fastest one (the embedded fonts, which Qt compresses by qCompress, too); any other
// request is zlib's own. The report tests check each page stream's zlib header for the
// fastest level, so that a change of linking cannot lose this unnoticed. Every front end writes
// the same bytes for the same record.
//
// zlib's Adler-32 is defined here too, for the same reason: deflate checksums every byte it is
// given through it (some 20 MB of page contents for a long report) one byte at a time, and
// libdeflate's vector code gives the same checksum in an eighth of the time. Every caller gets
// the same values as from zlib's own.
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>

extern "C" __attribute__((visibility("default"))) int deflateInit_(z_streamp stream, int level,
                                                                   const char* version,
                                                                   int streamSize) {
    // zlib's own deflateInit_ with the level replaced: a 32 KiB window, memory level 8.
    return deflateInit2_(stream, level == Z_DEFAULT_COMPRESSION ? Z_BEST_SPEED : level, Z_DEFLATED,
                         MAX_WBITS, 8, Z_DEFAULT_STRATEGY, version, streamSize);
}

extern "C" __attribute__((visibility("default"))) uLong adler32_z(uLong adler, const Bytef* buf,
                                                                  z_size_t len) {
    // As zlib's: the initial value for no buffer, otherwise the running checksum updated (its
    // two halves are each below 65521, so the value fits 32 bits).
    if (buf == nullptr) return 1;
    return libdeflate_adler32(static_cast<std::uint32_t>(adler), buf, len);
}

extern "C" __attribute__((visibility("default"))) uLong adler32(uLong adler, const Bytef* buf,
                                                                uInt len) {
    return adler32_z(adler, buf, len);
}
