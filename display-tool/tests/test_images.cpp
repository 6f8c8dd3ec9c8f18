#include "test_images.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

#include <jpeglib.h>
#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <zlib.h>

namespace orvelle::display_tool::testing {

namespace {

void PutBigEndian32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

void PutChunk(Bytes& out, const char* type, const Bytes& data) {
  PutBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  PutBigEndian32(out, static_cast<std::uint32_t>(crc32(0, typed.data(), typed.size())));
}

}  // namespace

Image PatternImage(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
  Image image{width, height, channels, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t px[4] = {std::uint8_t(x * 37), std::uint8_t(y * 59), std::uint8_t(x ^ y),
                            std::uint8_t(255 - x)};
      image.pixels.insert(image.pixels.end(), px, px + channels);
    }
  }
  return image;
}

Image NoiseImage(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
  Image image{width, height, channels, {}};
  std::mt19937 random(7);
  image.pixels.resize(std::size_t{width} * height * channels);
  for (auto& b : image.pixels) b = std::uint8_t(random());
  return image;
}

Bytes PngOf(const Image& image) {
  auto png = EncodePng(image, SIZE_MAX);
  if (!png) throw std::runtime_error("test PNG encoding failed");
  return *png;
}

Bytes TiffOf(const Image& image) {
  auto tiff = EncodeTiff(image);
  if (!tiff) throw std::runtime_error("test TIFF encoding failed");
  return *tiff;
}

Bytes JpegOf(const Image& image) {
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int format = image.channels == 4 ? TJPF_RGBA : TJPF_RGB;
  int rc = tjCompress2(handle, image.pixels.data(), int(image.width), 0, int(image.height), format,
                       &jpeg, &size, TJSAMP_444, 100, 0);
  tjDestroy(handle);
  if (rc != 0) throw std::runtime_error("test JPEG encoding failed");
  Bytes out(jpeg, jpeg + size);
  tjFree(jpeg);
  return out;
}

Bytes CmykJpeg(std::uint32_t width, std::uint32_t height, const std::uint8_t (&cmyk)[4]) {
  Bytes pixels;
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    pixels.insert(pixels.end(), cmyk, cmyk + 4);
  }
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(handle, pixels.data(), int(width), 0, int(height), TJPF_CMYK, &jpeg, &size,
                       TJSAMP_444, 100, 0);
  tjDestroy(handle);
  if (rc != 0) throw std::runtime_error("test JPEG encoding failed");
  Bytes out(jpeg, jpeg + size);
  tjFree(jpeg);
  return out;
}

Bytes ProgressiveJpeg(std::uint32_t width, std::uint32_t height, int scans) {
  std::vector<jpeg_scan_info> script;
  script.push_back({1, {0}, 0, 0, 0, 0});
  for (int k = 1; k <= 63 && int(script.size()) < scans; ++k) {
    script.push_back({1, {0}, k, k, 0, 10});
    for (int bit = 10; bit >= 1 && int(script.size()) < scans; --bit)
      script.push_back({1, {0}, k, k, bit, bit - 1});
  }
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  cinfo.scan_info = script.data();
  cinfo.num_scans = int(script.size());
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(width);
  while (cinfo.next_scanline < height) {
    for (std::uint32_t x = 0; x < width; ++x) row[x] = JSAMPLE((x + cinfo.next_scanline) % 256);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes bytes(out, out + size);
  free(out);
  return bytes;
}

Bytes BlackPng(std::uint32_t width, std::uint32_t height) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 1;
  ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  spng_set_ihdr(ctx, &ihdr);
  Bytes rows(std::size_t{(width + 7) / 8} * height, 0);
  int rc = spng_encode_image(ctx, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t size = 0;
  int error = 0;
  auto* data = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
  spng_ctx_free(ctx);
  if (rc || !data) throw std::runtime_error("test PNG encoding failed");
  Bytes out(data, data + size);
  free(data);
  return out;
}

Bytes PngClaiming(std::uint32_t width, std::uint32_t height) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  PutBigEndian32(ihdr, width);
  PutBigEndian32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  PutChunk(out, "IHDR", ihdr);
  PutChunk(out, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});  // empty stream
  PutChunk(out, "IEND", {});
  return out;
}

Bytes JpegClaiming(std::uint16_t width, std::uint16_t height) {
  Bytes jpeg = JpegOf(PatternImage(16, 16, 3));
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {  // baseline frame header: P, Y, X follow
      jpeg[i + 5] = std::uint8_t(height >> 8);
      jpeg[i + 6] = std::uint8_t(height);
      jpeg[i + 7] = std::uint8_t(width >> 8);
      jpeg[i + 8] = std::uint8_t(width);
      return jpeg;
    }
  }
  throw std::runtime_error("no frame header in the test JPEG");
}

Bytes TiffClaiming(std::uint32_t width, std::uint32_t height) {
  char path[] = "/tmp/orvelle-tiff.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("no temporary file");
  close(fd);
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tiff = TIFFOpen(path, "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  Bytes row(std::size_t{width} * 3, 0x80);
  TIFFWriteScanline(tiff, row.data(), 0, 0);  // one row of the many the header promises
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  return out;
}

}  // namespace orvelle::display_tool::testing
