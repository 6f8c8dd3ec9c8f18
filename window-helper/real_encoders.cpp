/*
 * Hands the helper its working JPEG and PNG encoders, JPEG first.
 */
#include "helper.h"
#include "image_encoding.h"

namespace orvelle::window_helper {

Encoders RealEncoders() { return Encoders{EncodeJpeg, EncodePng}; }

}  // namespace orvelle::window_helper
