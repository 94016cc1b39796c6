// ImageMagick's MagickWand, opened on the first picture decoded (see
// platform/lazy_library.h): with MagickCore it brings some twenty
// libraries (colour management, FFTW, OpenMP, XML, GLib...), and only a
// Markdown picture in a conversation needs it.
#include <wand/MagickWand.h>

#include "platform/lazy_library.h"

namespace {
// Both parts of the name must fit the headers: 6 is the major version, whose header lives under
// wand/, and Q16 is the quantum depth, 16 bits per channel, which ImageMagick also fixes at
// compile time.
constexpr const char* kMagickWand = "libMagickWand-6.Q16.so.6";
} // namespace

// Each use below becomes one forwarder to kMagickWand; the wand functions therefore cannot end up
// in different libraries.
#define PAVO_MAGICK_FORWARD(ret, name, params, args) PAVO_LAZY_FORWARD(kMagickWand, ret, name, params, args)

extern "C" {

// MagickWandGenesis is forwarded like the rest, so the call that sets up the library can also be
// the one that opens it. The const on by-value parameters such as columns is not part of a
// function's type in C++; the one in const MagickWand* is, and has to match the header.
PAVO_MAGICK_FORWARD(void, MagickWandGenesis, (), ())
PAVO_MAGICK_FORWARD(MagickWand*, NewMagickWand, (), ())
PAVO_MAGICK_FORWARD(MagickWand*, DestroyMagickWand, (MagickWand * wand), (wand))
PAVO_MAGICK_FORWARD(MagickBooleanType, MagickSetFormat, (MagickWand * wand, const char* format), (wand, format))
PAVO_MAGICK_FORWARD(MagickBooleanType, MagickPingImageBlob, (MagickWand * wand, const void* blob, const size_t length),
                    (wand, blob, length))
PAVO_MAGICK_FORWARD(MagickBooleanType, MagickReadImageBlob, (MagickWand * wand, const void* blob, const size_t length),
                    (wand, blob, length))
PAVO_MAGICK_FORWARD(void, MagickSetFirstIterator, (MagickWand * wand), (wand))
PAVO_MAGICK_FORWARD(size_t, MagickGetImageWidth, (MagickWand * wand), (wand))
PAVO_MAGICK_FORWARD(size_t, MagickGetImageHeight, (MagickWand * wand), (wand))
PAVO_MAGICK_FORWARD(ExceptionType, MagickGetExceptionType, (const MagickWand* wand), (wand))
PAVO_MAGICK_FORWARD(MagickBooleanType, MagickResizeImage,
                    (MagickWand * wand, const size_t columns, const size_t rows, const FilterTypes filter,
                     const double blur),
                    (wand, columns, rows, filter, blur))
PAVO_MAGICK_FORWARD(MagickBooleanType, MagickExportImagePixels,
                    (MagickWand * wand, const ssize_t x, const ssize_t y, const size_t columns, const size_t rows,
                     const char* map, const StorageType storage, void* pixels),
                    (wand, x, y, columns, rows, map, storage, pixels))
}
