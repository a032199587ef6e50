// PNG files of the plain kind the program's own pictures are, decoded
// without the toolkit's image reader.
//
// The toolbar's and the window's icons are small (16 to 96 pixels a side):
// the reader spent some 200,000 instructions on each, nearly all of it
// setting itself and its decoder up, and the first window reads two dozen.
// Here a file is checked, inflated in one call and its rows unfiltered.
//
// Only 8-bit RGB and RGBA without interlacing, at most 16 MB of pixels
// (2048 pixels square with alpha), holding no chunks but the
// header, the image data, the end and a background colour (which changes
// nothing of the pixels) are taken: for those the result has the pixels the
// toolkit's reader gives, as the file's bytes (RGBA8888 or RGB888: the
// caller converts them to what it draws with). Anything else (another colour type or depth, a palette, a
// transparent colour, colour space or gamma chunks, text, a checksum that
// does not match, data that does not inflate to the rows exactly) gives a
// null image, and the caller reads the file the toolkit's way, which also
// decides what is broken.
#pragma once

#include <QImage>

#include <cstddef>

namespace plat {

QImage DecodePlainPng(const unsigned char* data, size_t size);

} // namespace plat
