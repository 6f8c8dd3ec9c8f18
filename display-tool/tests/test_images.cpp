/*
 * Builds image files in memory from known pixels, so that tests can compare what they decode with
 * what went in. Pixels come from a pattern or seeded noise generator; from there they pass either
 * through the tool's own encoders or directly through an image library. The libraries' C buffers
 * and temporary files are copied into a byte vector and released before returning. A further group
 * writes headers whose stated size has little or no data behind it. Encoding failures that are
 * detected are thrown as exceptions, which end the calling test.
 */
#include "test_images.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

#include <gif_lib.h>
#include <jpeglib.h>
#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

namespace orvelle::display_tool::testing {

namespace {

// Takes the top byte first by shifting 24, 16, 8 and 0 bits, and the cast keeps only the low byte
// of each result: 258 becomes 00 00 01 02.
void PutBigEndian32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

// Lays out one PNG chunk: length, four-letter type, data, CRC. The length counts the data alone,
// while the CRC covers type and data, which is why the two are first joined in `typed`. Empty data
// gives length 0 and a CRC of the type only. `type` must have at least four characters.
void PutChunk(Bytes& out, const char* type, const Bytes& data) {
  PutBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  PutBigEndian32(out, static_cast<std::uint32_t>(crc32(0, typed.data(), typed.size())));
}

}  // namespace

// Each sample is a formula of x and y cut to the sample's width, so the same arguments give the
// same image. In 8 bits, x = 7 gives red 7 * 37 = 259, which wraps to 3. `channels` must be 1 to
// 4, because samples are taken from an array of four.
Image PatternImage(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                   std::uint32_t bitDepth) {
  Image image{width, height, channels, bitDepth, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint16_t rgba[4];
      if (bitDepth == 16) {
        rgba[0] = std::uint16_t(x * 4099 + y), rgba[1] = std::uint16_t(y * 7919 + 13),
        rgba[2] = std::uint16_t((x ^ y) * 257 + x), rgba[3] = std::uint16_t(65535 - x * 3);
      } else {
        rgba[0] = std::uint8_t(x * 37), rgba[1] = std::uint8_t(y * 59),
        rgba[2] = std::uint8_t(x ^ y), rgba[3] = std::uint8_t(255 - x);
      }
      std::vector<std::uint16_t> kept(rgba, rgba + channels);
      // The first two samples would be red and green; a two-channel image needs a grey and an
      // alpha, so red serves as grey and the fourth sample follows it.
      if (channels == 2) kept = {rgba[0], rgba[3]};
      for (std::uint16_t sample : kept) {
        if (bitDepth == 16) {
          // A 16-bit sample is copied as it lies in memory, so the pixels hold host byte order,
          // not the big-endian order of a PNG file.
          const auto* bytes = reinterpret_cast<const std::uint8_t*>(&sample);
          image.pixels.insert(image.pixels.end(), bytes, bytes + 2);
        } else {
          image.pixels.push_back(std::uint8_t(sample));
        }
      }
    }
  }
  return image;
}

Image NoiseImage(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
  Image image{width, height, channels, 8, {}};
  // The fixed seed makes the noise the same in each run, so a failure that depends on the pixels
  // can be repeated.
  std::mt19937 random(7);
  // Widening the first factor makes the whole product a size_t, so large dimensions do not wrap at
  // 32 bits.
  image.pixels.resize(std::size_t{width} * height * channels);
  for (auto& b : image.pixels) b = std::uint8_t(random());
  return image;
}

// Goes through the tool's encoder, so a fault there shows in these bytes too; SpngOf gives a file
// that does not depend on it. An empty result is thrown rather than returned.
Bytes PngOf(const Image& image) {
  auto png = EncodePng(image, SIZE_MAX);
  if (!png) throw std::runtime_error("test PNG encoding failed");
  return *png;
}

namespace {

// Finishes an spng encoder whose header (and palette or transparency) is set.
Bytes EncodeWithSpng(spng_ctx* ctx, const std::vector<std::uint8_t>& samples) {
  // SPNG_FMT_PNG means the samples are already in the header's own layout and depth, so their size
  // must match it exactly. Finalizing writes the end chunk, without which there is no complete
  // buffer to fetch.
  int rc =
      spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t size = 0;
  int error = 0;
  // Fetching the buffer hands its ownership to the caller. It therefore outlives the context freed
  // on the next line and has to be released with free() after the copy.
  auto* data = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
  spng_ctx_free(ctx);
  if (rc || !data) throw std::runtime_error("test PNG encoding failed");
  Bytes out(data, data + size);
  free(data);
  return out;
}

// Returns a context that the caller owns and passes on to EncodeWithSpng, which frees it. A
// palette or transparency has to be set between the two calls. The zeroed header leaves the
// interlace method at 0, so rows are stored in plain order.
spng_ctx* SpngEncoder(std::uint32_t width, std::uint32_t height, std::uint8_t colourType,
                      std::uint8_t bitDepth) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // Without this option libspng expects an output stream or file, and spng_get_png_buffer would
  // have nothing to return.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = bitDepth;
  ihdr.color_type = colourType;
  spng_set_ihdr(ctx, &ihdr);
  return ctx;
}

}  // namespace

Bytes SpngOf(const Image& image) {
  // Indexed by channel count, so entry 0 is only a filler: 1 is grey, 2 grey with alpha, 3 RGB and
  // 4 RGBA.
  constexpr std::uint8_t kColourTypes[] = {
      0, SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, SPNG_COLOR_TYPE_TRUECOLOR,
      SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
  return EncodeWithSpng(SpngEncoder(image.width, image.height, kColourTypes[image.channels],
                                    std::uint8_t(image.bitDepth)),
                        image.pixels);
}

Bytes PalettePng(std::uint32_t width, std::uint32_t height,
                 const std::vector<std::uint8_t>& colours) {
  spng_ctx* ctx = SpngEncoder(width, height, SPNG_COLOR_TYPE_INDEXED, 8);
  spng_plte plte{};
  // Three bytes make one entry, so 12 bytes give 4 colours. There must be at least one colour,
  // since the count is a divisor below, and no more than 256, the size of the entry table.
  plte.n_entries = std::uint32_t(colours.size() / 3);
  for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
    plte.entries[i] = {colours[3 * i], colours[3 * i + 1], colours[3 * i + 2], 255};
  }
  spng_set_plte(ctx, &plte);
  std::vector<std::uint8_t> indices(std::size_t{width} * height);
  // With 3 colours the pixels run 0, 1, 2, 0, 1 and so on, across row ends, so no index points
  // past the palette.
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = std::uint8_t(i % plte.n_entries);
  return EncodeWithSpng(ctx, indices);
}

Bytes GreyPngWithTransparentValue(std::uint32_t width, std::uint32_t height,
                                  std::uint8_t transparent) {
  spng_ctx* ctx = SpngEncoder(width, height, SPNG_COLOR_TYPE_GRAYSCALE, 8);
  spng_trns trns{};
  trns.gray = transparent;
  spng_set_trns(ctx, &trns);
  std::vector<std::uint8_t> grey(std::size_t{width} * height);
  // The cast wraps after 255, so pixel 256 is grey 0 again. A transparent value of 5 matches
  // pixels 5, 261 and so on; an image of five pixels or fewer would not contain it.
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = std::uint8_t(i);
  return EncodeWithSpng(ctx, grey);
}

Bytes LibtiffOf(const Image& image, std::uint16_t extraSample) {
  char path[] = "/tmp/orvelle-tiff.XXXXXX";
  // mkstemp creates the file and so reserves a unique name. Only the name is needed, because
  // libtiff opens the path itself; hence the descriptor is closed at once.
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("no temporary file");
  close(fd);
  // The handlers are global to the process, so libtiff stays silent for later calls as well.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tiff = TIFFOpen(path, "w");
  // Two and four channels are the layouts with alpha; one and three have none and get no
  // EXTRASAMPLES tag.
  const bool alpha = image.channels % 2 == 0;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, image.bitDepth);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, image.channels);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
               image.channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Short strips make taller images span several of them: 10 rows become strips of 4, 4 and 2.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
  if (alpha) TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extraSample);
  const std::size_t rowBytes = image.pixels.size() / image.height;
  std::vector<std::uint8_t> row(rowBytes);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // The row is copied so that premultiplying changes only what is written and the caller's image
    // keeps its straight colour.
    std::memcpy(row.data(), image.pixels.data() + y * rowBytes, rowBytes);
    if (alpha && extraSample == EXTRASAMPLE_ASSOCALPHA && image.bitDepth == 8) {
      for (std::size_t at = 0; at < rowBytes; at += image.channels) {
        const unsigned a = row[at + image.channels - 1];
        for (std::uint32_t c = 0; c + 1 < image.channels; ++c) {
          // Adding 127 before dividing rounds to the nearest value: 201 at alpha 128 is 25728, and
          // (25728 + 127) / 255 gives 101 where plain division gives 100. The loop stops before
          // the last channel, so alpha itself is untouched.
          row[at + c] = std::uint8_t((row[at + c] * a + 127) / 255);
        }
      }
    }
    TIFFWriteScanline(tiff, row.data(), y, 0);
  }
  // Closing writes the last strip and the directory, so the file is complete only after this and
  // must not be read back earlier.
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  return out;
}

std::array<std::uint8_t, 3> GifColour(std::uint8_t index) {
  // Red equals the index, so no two indices share a colour. Index 40 gives 40, 215 and 24, the
  // last being 280 wrapped at 256.
  return {index, std::uint8_t(255 - index), std::uint8_t(index * 7)};
}

Bytes GifOf(std::uint32_t screenWidth, std::uint32_t screenHeight,
            const std::vector<GifFrame>& frames, int transparent) {
  Bytes out;
  // giflib takes a plain function pointer, so the lambda captures nothing and finds the output
  // vector through UserData, which EGifOpen sets to its first argument. Returning the full length
  // reports that everything was written.
  auto write = [](GifFileType* gif, const GifByteType* data, int length) {
    auto* bytes = static_cast<Bytes*>(gif->UserData);
    bytes->insert(bytes->end(), data, data + length);
    return length;
  };
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write, &error);
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) {
    auto c = GifColour(std::uint8_t(i));
    colours[i] = {c[0], c[1], c[2]};
  }
  ColorMapObject* map = GifMakeMapObject(256, colours);
  bool ok = gif && EGifPutScreenDesc(gif, int(screenWidth), int(screenHeight), 8, 0, map) == GIF_OK;
  for (const GifFrame& frame : frames) {
    // A graphics control block applies to the next image only, so it is written again before each
    // frame. Its delay of 10 is in hundredths of a second.
    if (ok && transparent >= 0) {
      GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10, transparent};
      GifByteType extension[4];
      EGifGCBToExtension(&control, extension);
      ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, int(frame.left), int(frame.top), int(frame.width),
                                int(frame.height), frame.interlaced, nullptr) == GIF_OK;
    std::vector<std::uint32_t> order;
    if (frame.interlaced) {
      // giflib writes lines in the order given, so the four interlace passes are laid out here. A
      // frame of 8 rows is sent as 0, 4, 2, 6, 1, 3, 5, 7.
      for (auto [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}}) {
        for (std::uint32_t y = start; y < frame.height; y += step) order.push_back(y);
      }
    } else {
      for (std::uint32_t y = 0; y < frame.height; ++y) order.push_back(y);
    }
    for (std::uint32_t y : order) {
      // EGifPutLine takes a non-const pointer, hence the cast. `indices` must hold width * height
      // entries, or this reads past its end.
      auto* line = const_cast<GifPixelType*>(frame.indices.data() + y * frame.width);
      ok = ok && EGifPutLine(gif, line, int(frame.width)) == GIF_OK;
    }
  }
  GifFreeMapObject(map);
  // The close call stands before `&& ok` so that it runs, and frees the handle, even after an
  // earlier step failed.
  if (gif) ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
  if (!ok) throw std::runtime_error("test GIF encoding failed");
  return out;
}

Bytes WebpOf(const Image& image) {
  std::uint8_t* data = nullptr;
  const int stride = int(image.width * image.channels);
  // Four channels are read as RGBA and any other count as RGB, so other images must have exactly
  // three. libwebp returns size 0 on failure. By default it may change the colour under fully
  // transparent pixels, even in lossless mode.
  std::size_t size = image.channels == 4
                         ? WebPEncodeLosslessRGBA(image.pixels.data(), int(image.width),
                                                  int(image.height), stride, &data)
                         : WebPEncodeLosslessRGB(image.pixels.data(), int(image.width),
                                                 int(image.height), stride, &data);
  if (size == 0) throw std::runtime_error("test WebP encoding failed");
  Bytes out(data, data + size);
  WebPFree(data);
  return out;
}

// The first frame sets the canvas size, so `frames` must not be empty. Frames are imported as
// RGBA, with a stride of four bytes a pixel.
Bytes AnimatedWebp(const std::vector<Image>& frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder =
      WebPAnimEncoderNew(int(frames[0].width), int(frames[0].height), &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  bool ok = encoder != nullptr;
  int timestamp = 0;
  for (const Image& frame : frames) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Lossless coding works on ARGB; keeping the picture in that form avoids a lossy conversion to
    // YUV.
    picture.use_argb = 1;
    picture.width = int(frame.width);
    picture.height = int(frame.height);
    ok = ok && WebPPictureImportRGBA(&picture, frame.pixels.data(), int(frame.width * 4)) &&
         WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  WebPData data;
  WebPDataInit(&data);
  // The call without a picture marks the end of the animation and so gives the last frame its
  // duration: three frames start at 0, 100 and 200 ms and end at 300.
  ok = ok && WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr) &&
       WebPAnimEncoderAssemble(encoder, &data);
  WebPAnimEncoderDelete(encoder);
  if (!ok) throw std::runtime_error("test WebP animation failed");
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  return out;
}

StoredPng ReadStoredPng(const Bytes& png) {
  StoredPng stored;
  // Bytes 24 and 25 are read directly, so a shorter input returns the defaults, with colour type
  // -1.
  if (png.size() < 26) return stored;
  stored.bitDepth = png[24];  // after the signature, IHDR's length and type, width and height
  stored.colourType = png[25];
  spng_ctx* ctx = spng_ctx_new(0);
  std::size_t size = 0;
  // SPNG_FMT_PNG asks for the samples as stored, without expanding a palette or widening to RGBA.
  // When decoding fails, the depth and colour type read above stay set and only the samples are
  // empty.
  if (spng_set_png_buffer(ctx, png.data(), png.size()) == 0 &&
      spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size) == 0) {
    stored.samples.resize(size);
    if (spng_decode_image(ctx, stored.samples.data(), size, SPNG_FMT_PNG, 0) != 0) {
      stored.samples.clear();
    }
  }
  spng_ctx_free(ctx);
  return stored;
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
  // Handles 1, 3 or 4 channels; JPEG has no alpha, so that of an RGBA image is dropped. The pitch
  // of 0 passed below means rows are packed without padding.
  int format = image.channels == 4 ? TJPF_RGBA : image.channels == 1 ? TJPF_GRAY : TJPF_RGB;
  int rc = tjCompress2(handle, image.pixels.data(), int(image.width), 0, int(image.height), format,
                       &jpeg, &size, image.channels == 1 ? TJSAMP_GRAY : TJSAMP_444, 100, 0);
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

// Builds its own scan script, because the number of scans is the point of the file. Each
// coefficient takes 11 scans, a first one at bit 10 and ten refinements down to bit 0, so 1 + 63 *
// 11 = 694 is the most. With `scans` = 5 the script is DC, then coefficient 1 at bits 10, 9, 8 and
// 7. Values below 1 still give the DC scan.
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
  // The standard error handler ends the process on a fatal error, so the calls below return no
  // status to check.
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
  // Set after jpeg_set_defaults, which clears any script. libjpeg keeps the pointer, so `script`
  // must live until compression finishes.
  cinfo.scan_info = script.data();
  cinfo.num_scans = int(script.size());
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(width);
  while (cinfo.next_scanline < height) {
    // Each write advances next_scanline, which is both the loop counter and the row number here;
    // the gradient runs diagonally and wraps at 256.
    for (std::uint32_t x = 0; x < width; ++x) row[x] = JSAMPLE((x + cinfo.next_scanline) % 256);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  // Finishing runs the remaining scans and stores the final buffer address and size in `out` and
  // `size`, which are not valid before.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes bytes(out, out + size);
  free(out);
  return bytes;
}

Bytes BlackPng(std::uint32_t width, std::uint32_t height) {
  // Eight pixels share a byte and each row starts on a new one, so a width of 10 takes 2 bytes.
  // Zero bits are black in greyscale.
  const Bytes rows(std::size_t{(width + 7) / 8} * height, 0);
  return EncodeWithSpng(SpngEncoder(width, height, SPNG_COLOR_TYPE_GRAYSCALE, 1), rows);
}

// The chunks and their CRCs are well formed, so a reader gets as far as the stated dimensions and
// only the pixel data is lacking.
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
  // Overwrites the size in a real 16 x 16 file. After the two marker bytes come two of length and
  // one of precision, which puts the height at offset 5 and the width at 7, high byte first: a
  // height of 40000 becomes 9c 40. The bound keeps offset 8 inside the file.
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
  // One strip is declared to hold the whole image, so the single row written below leaves that
  // strip short instead of leaving later strips absent.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  // The row is really allocated at full width, so a large claimed width costs memory here, while a
  // large height costs none.
  Bytes row(std::size_t{width} * 3, 0x80);
  TIFFWriteScanline(tiff, row.data(), 0, 0);  // one row of the many the header promises
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  return out;
}

}  // namespace orvelle::display_tool::testing
